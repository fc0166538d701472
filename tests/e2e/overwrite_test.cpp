// The recorder on a small tmpfs disk with free-running encoders and
// overwrite on (the default): it writes more than twice the disk, keeps
// recording, drops its oldest files without gaps between the files it keeps,
// and leaves a disk that passes the index check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../mountns_util.h"
#include "e2e_records.h"
#include "hal/root_path.h"
#include "sim/board_prepare.h"
#include "store/list_check.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kDiskBytes = 1600LL << 20;

// Bytes the process has written (its /proc io counter).
long long Written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long v = 0;
  while (io >> key >> v)
    if (key == "wchar:") return v;
  return -1;
}

TEST(RecorderOverwrite, KeepsRecordingPastTwiceTheDiskAndDropsTheOldestFiles) {
  const std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempDir root, logs;
  ASSERT_EQ(SIM_PrepareRoot(root.path()), 0);
  const std::string settings = root.path() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) + "enc.pace = free\n");
  const std::string disk = root.path() + "/board/disks/disk0";
  testutil::TestMount tmpfs = testutil::TestMount::Tmpfs(disk, "size=1600m");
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

  ASSERT_TRUE(testutil::WaitUntil([&] { return !e2e::ReadRecords(disk, true).spans.empty(); }, 300000));
  const e2e::Recorded early = e2e::ReadRecords(disk, true);
  const std::string oldest = std::min_element(early.spans.begin(), early.spans.end(), [](auto& a, auto& b) {
                               return a.first < b.first;
                             })->idx;

  // Twice the disk through the process, then a little more on the disk.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Written(pid) > 2 * kDiskBytes; }, 1500000))
      << Written(pid) << " bytes written\n" << testutil::ReadFile(log).substr(0, 4000);
  const long before = e2e::ReadRecords(disk, true).records;
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records != before; }, 60000))
      << "recording stopped";
  EXPECT_FALSE(fs::exists(oldest)) << oldest << " was not overwritten";
  EXPECT_NE(testutil::ReadFile(root.path() + "/proc/mounts").find(" /ext_000 "), std::string::npos);

  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 60000));
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 12);

  // The files kept follow one another: no gap longer than one pass of the
  // supervision loop (3 s) and the second the times are counted in.
  e2e::Recorded r = e2e::ReadRecords(disk, true);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  std::sort(r.spans.begin(), r.spans.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < r.spans.size(); ++i)
    EXPECT_LE(r.spans[i].first, r.spans[i - 1].last + 4) << r.spans[i - 1].idx << " -> " << r.spans[i].idx;

  // The shutdown took the disk's link away; its folders are checked in place.
  ROOT_Set(root.path());
  EXPECT_GE(list_check_disk("/board/disks/disk0"), 0);
}

}  // namespace
