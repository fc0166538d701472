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
  const std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempDir root, logs;
  ASSERT_EQ(SIM_PrepareRoot(root.path()), 0);
  const std::string settings = root.path() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) + "enc.size = 176x120\n");
  const std::string disk = root.path() + "/board/disks/disk0";
  testutil::TestMount tmpfs = testutil::TestMount::Tmpfs(disk, "size=48m");
  if (!tmpfs.why().empty()) GTEST_SKIP() << tmpfs.why();

  const std::string log = logs.path() + "/dvr.log";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("DVR_ROOT", root.path().c_str(), 1);
    setenv("HOME", logs.path().c_str(), 1);
    execl(DVR_BIN, DVR_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > 0; }, 200000));
  const std::string foreign = disk + "/foreign.bin";
  ASSERT_TRUE(FillDisk(foreign));

  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording pauses"); }, 60000))
      << testutil::ReadFile(log).substr(0, 4000);
  const long paused = e2e::ReadRecords(disk, true).records;
  // Still mounted: the board's table and the link to the disk are there.
  EXPECT_TRUE(Contains(root.path() + "/proc/mounts", " /ext_000 "));
  EXPECT_TRUE(fs::is_symlink(root.path() + "/ext_000"));
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
  EXPECT_FALSE(Contains(log, "Input/output error"));

  ASSERT_EQ(unlink(foreign.c_str()), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording resumes"); }, 30000));
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > paused; }, 30000));
  EXPECT_TRUE(Contains(root.path() + "/proc/mounts", " /ext_000 "));

  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30000));
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 12);  // an application exit kills the group
  e2e::Recorded r = e2e::ReadRecords(disk, true);
  EXPECT_GT(r.records, paused);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
}

}  // namespace
