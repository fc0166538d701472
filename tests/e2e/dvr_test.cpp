#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "common/power.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "store/store_records.h"
#include "test_util.h"
#include "e2e_records.h"

namespace {

using e2e::ReadRecords;
using e2e::Recorded;

namespace fs = std::filesystem;

// The recorder started in the background on a prepared temp root, with an
// empty working folder and HOME, so anything it wrote outside the root shows.
class Recorder {
 public:
  // extra: settings lines added to the prepared ones (later keys win).
  explicit Recorder(const std::string& extra = "") {
    SIM_PrepareRoot(root_.path());
    if (!extra.empty())
      testutil::WriteFile(root_.path() + "/board/settings", testutil::ReadFile(root_.path() + "/board/settings") + extra);
    fs::create_directories(cwd_.path());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd_.path().c_str()) != 0) _exit(126);
      int log = open((root_.path() + "/dvr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      setenv("DVR_ROOT", root_.path().c_str(), 1);
      setenv("HOME", cwd_.path().c_str(), 1);
      execl(DVR_BIN, DVR_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Recorder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  testutil::RunResult Console(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::Run(argv);
  }
  // Up means past start-up: the board answers and the program named its console.
  bool WaitReady() {
    return testutil::WaitUntil(
        [&] { return Log().find("Board console: ") != std::string::npos && Console({"ping"}).out == "pong\n"; },
        60000);
  }
  // Waits for the exit; returns the exit code, or -1 on a signal or time-out.
  int WaitExit() {
    int st = 0;
    bool done = testutil::WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 60000);
    if (!done) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_.path(); }
  std::string Log() const { return testutil::ReadFile(root_.path() + "/dvr.log"); }
  bool CwdEmpty() const { return fs::is_empty(cwd_.path()); }

 private:
  testutil::TempDir root_;
  testutil::TempDir cwd_;
  pid_t pid_ = -1;
};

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
  auto on_disks = [&] {
    Recorded all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rec.root(), ec))
      if (e.path().filename().string().rfind("ext_", 0) == 0) {
        Recorded r = ReadRecords(e.path() / "INDEX/", false);
        all.channels.insert(r.channels.begin(), r.channels.end());
      }
    return all.channels.size() == 16;  // the prepared board's channels
  };
  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil(on_disks, 200000));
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
  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return !ReadRecords(rec.root(), false).channels.empty(); }, 200000));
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
