// The recorder on a small tmpfs disk that a foreign file fills: recording
// pauses in the disk-full state with the disk still mounted, and resumes on
// the same disk once the file is removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../mountns_util.h"
#include "sim/board_prepare.h"
#include "store/store_records.h"
#include "test_util.h"
#include "disk_run.h"
#include "e2e_records.h"

namespace {

namespace fs = std::filesystem;

// Writes a file until the disk refuses more: false unless it ended on ENOSPC.
bool FillDisk(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  int err = 0;
  for (;;) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n < 0) {
      err = errno;
      break;
    }
  }
  close(fd);
  return err == ENOSPC;
}

bool Contains(const std::string& file, const std::string& text) {
  return testutil::ReadFile(file).find(text) != std::string::npos;
}

TEST(RecorderDiskFull, PausesOnAFullDiskAndResumesOnItWhenAFileIsRemoved) {
  e2e::DiskRun run("enc.size = 176x120\n", "size=48m");
  if (!run.why().empty()) GTEST_SKIP() << run.why();
  ASSERT_GT(run.pid(), 0);
  const std::string& disk = run.disk();
  const std::string& log = run.log();

  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > 0; }, 200000));
  const std::string foreign = disk + "/foreign.bin";
  ASSERT_TRUE(FillDisk(foreign));

  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording pauses"); }, 60000))
      << testutil::ReadFile(log).substr(0, 4000);
  const long paused = e2e::ReadRecords(disk, true).records;
  // Still mounted: the board's table and the link to the disk are there.
  EXPECT_TRUE(Contains(run.root() + "/proc/mounts", " /ext_000 "));
  EXPECT_TRUE(fs::is_symlink(run.root() + "/ext_000"));
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
  EXPECT_FALSE(Contains(log, "Input/output error"));

  ASSERT_EQ(unlink(foreign.c_str()), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording resumes"); }, 30000));
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > paused; }, 30000));
  EXPECT_TRUE(Contains(run.root() + "/proc/mounts", " /ext_000 "));

  int st = 0;
  ASSERT_TRUE(run.Stop(30000, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 12);  // an application exit kills the group
  e2e::Recorded r = e2e::ReadRecords(disk, true);
  EXPECT_GT(r.records, paused);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
}

}  // namespace
