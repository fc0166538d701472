#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/power.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "store/store_records.h"
#include "test_util.h"
#include "dvr_run.h"
#include "survivors.h"
#include "e2e_records.h"

namespace {

using e2e::ReadRecords;
using e2e::Recorded;

namespace fs = std::filesystem;

using e2e::Recorder;

TEST(Recorder, VersionAnswersWithoutRoot) {
  testutil::RunResult r = testutil::Run({DVR_BIN, "--version"}, {"-DVR_ROOT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Model: hx930, Version: " DVR_VERSION_TEXT "\n");
  r = testutil::Run({DVR_BIN, "-v"}, {"-DVR_ROOT"});
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Recorder, RefusesToStartWithoutRoot) {
  testutil::TempDir cwd;
  std::string here = fs::current_path();
  fs::current_path(cwd.path());
  testutil::RunResult r = testutil::Run({DVR_BIN}, {"-DVR_ROOT"});
  fs::current_path(here);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("DVR_ROOT"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Recorder, OptionMessages) {
  testutil::RunResult r =
      testutil::Run({DVR_BIN, "--guioff", "-w", "--channel", "33", "--version"}, {"-DVR_ROOT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Turn off GUI by command line\n"
            "Turn off watchdog by command line\n"
            "channel cnt[33] out of range! Use the real value\n"
            "Model: hx930, Version: " DVR_VERSION_TEXT "\n");
}

TEST(Recorder, ConsoleHaltEndsWithHaltCode) {
  Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  testutil::RunResult r = rec.Console({"halt"});
  EXPECT_EQ(r.out, "halting\n");
  EXPECT_EQ(rec.WaitExit(), 10);
  std::string j = testutil::ReadFile(rec.root() + "/board/journal");
  EXPECT_NE(j.find("power halt"), std::string::npos) << j;
  EXPECT_TRUE(rec.CwdEmpty());
}

TEST(Recorder, TermSignalEndsCleanly) {
  Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);  // an application exit ends by killing the group
  EXPECT_FALSE(fs::exists(rec.root() + kSimSocketPath));
  const std::string log = rec.Log();
  const size_t close = log.find("Close database and umount disks");
  EXPECT_NE(close, std::string::npos) << log;
  EXPECT_NE(log.find("Terminate hx930 Main Program [", close), std::string::npos) << log;
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/proc/mounts").find("/ext_000"), std::string::npos);
  EXPECT_TRUE(rec.CwdEmpty());
}

TEST(Recorder, RecordsEveryChannelUntilTermAndLeavesWholeRecords) {
  Recorder rec("enc.size = 176x120\n");  // small pictures: the encoders start sooner
  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(rec.WaitRecording(16));  // the prepared board's channels
  kill(rec.pid(), SIGTERM);
  ASSERT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);

  // After the stop the files are read wherever the disk keeps them.
  Recorded r = ReadRecords(rec.root(), true);
  EXPECT_GT(r.files, 0);
  EXPECT_EQ(r.channels.size(), 16u);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_TRUE(rec.CwdEmpty());
}

// Index files of no bytes under dir: a pair opened and never written.
int EmptyIndexes(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".idx" && fs::file_size(it->path(), ec) == 0) ++n;
  return n;
}

// The console's halt is the power button: the recorder stops as on SIGTERM
// (counters saved, files closed whole), then ends with the halt code.
TEST(Recorder, ConsoleHaltWhileRecordingStopsInOrder) {
  Recorder rec("enc.size = 176x120\n");
  ASSERT_TRUE(rec.WaitRecording());
  const std::string counters = rec.root() + "/mtd1/FILE_RECORD";
  ASSERT_FALSE(fs::exists(counters));  // saved only by the stop
  EXPECT_EQ(rec.Console({"halt"}).out, "halting\n");
  EXPECT_EQ(rec.WaitExit(), 10);

  EXPECT_EQ(fs::file_size(counters), 32u);
  Recorded r = ReadRecords(rec.root(), true);
  EXPECT_GT(r.files, 0);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_EQ(EmptyIndexes(rec.root()), 0);
  EXPECT_NE(testutil::ReadFile(rec.root() + "/board/journal").find("power halt board console"), std::string::npos);
  EXPECT_TRUE(rec.CwdEmpty());
  // Nothing the recorder started (gpg's agent of the start-up's key check,
  // any other child) outlives its halt.
  EXPECT_EQ(e2e::SurvivorsAfterEnd(rec.root()), "");
}

// A power cut, for crash tests: the process ends at once and saves nothing.
TEST(Recorder, ConsolePowerCutEndsAtOnce) {
  Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  EXPECT_EQ(rec.Console({"power-cut"}).out, "power cut\n");
  EXPECT_EQ(rec.WaitExit(), 10);
  EXPECT_FALSE(fs::exists(rec.root() + "/mtd1/FILE_RECORD"));
  EXPECT_NE(testutil::ReadFile(rec.root() + "/board/journal").find("power cut board console"), std::string::npos);
}

}  // namespace
