// The recorder on a small tmpfs disk with free-running encoders and
// overwrite on (the default): it writes more than twice the disk, keeps
// recording, drops its oldest files without gaps between the files it keeps,
// and leaves a disk that passes the index check.
// ctest-timeout: 1500
// ctest-run-alone
// (It fills a gigabyte of memory-backed disk as fast as the machine writes:
// beside it other whole-road runs starve and trip their stall checks.)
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
#include "disk_run.h"
#include "e2e_records.h"
#include "hal/root_path.h"
#include "sim/board_prepare.h"
#include "store/list_check.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Just above the purge's reserve (40 files of 20 MiB and a tenth of the
// disk), so about nine files are kept and twice the disk is written soon.
constexpr long long kDiskBytes = 1100LL << 20;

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
  // Free-running encoders reach the end of the early drop in moments, so
  // the unit starts as a user's does, without the harness's lead.
  e2e::DiskRun run("enc.pace = free\nenc.lead = 0\n", "size=" + std::to_string(kDiskBytes >> 20) + "m");
  if (!run.why().empty()) GTEST_SKIP() << run.why();
  ASSERT_GT(run.pid(), 0);
  const std::string& disk = run.disk();
  const pid_t pid = run.pid();

  ASSERT_TRUE(testutil::WaitUntil([&] { return !e2e::ReadRecords(disk, true).spans.empty(); }, 300000));
  const e2e::Recorded early = e2e::ReadRecords(disk, true);
  const std::string oldest = std::min_element(early.spans.begin(), early.spans.end(), [](auto& a, auto& b) {
                               return a.first < b.first;
                             })->idx;

  // Twice the disk through the process, then a little more on the disk.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Written(pid) > 2 * kDiskBytes; }, 1500000))
      << Written(pid) << " bytes written\n" << testutil::ReadFile(run.log()).substr(0, 4000);
  const long before = e2e::ReadRecords(disk, true).records;
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records != before; }, 60000))
      << "recording stopped";
  EXPECT_FALSE(fs::exists(oldest)) << oldest << " was not overwritten";
  EXPECT_NE(testutil::ReadFile(run.root() + "/proc/mounts").find(" /ext_000 "), std::string::npos);

  int st = 0;
  ASSERT_TRUE(run.Stop(60000, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 12);

  // The files kept follow one another: no gap longer than one pass of the
  // supervision loop (3 s) and the second the times are counted in.
  e2e::Recorded r = e2e::ReadRecords(disk, true);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  std::sort(r.spans.begin(), r.spans.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < r.spans.size(); ++i)
    EXPECT_LE(r.spans[i].first, r.spans[i - 1].last + 4) << r.spans[i - 1].idx << " -> " << r.spans[i].idx;

  // The shutdown took the disk's link away; its folders are checked in place.
  ROOT_Set(run.root());
  EXPECT_GE(list_check_disk("/board/disks/disk0"), 0);
}

}  // namespace
