/*
 * Checks the disk totals against real tmpfs mounts of known size, made inside a private mount
 * namespace. The test first runs with an empty mount table, then attaches simulated disks, writes
 * the table by hand and compares the returned row count and byte sums. It skips where the
 * namespace or a mount cannot be made.
 */
#include "store/disk_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/disk_space.h"
#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "mountns_util.h"
#include "test_util.h"

namespace {

using testutil::TestMount;

constexpr uint64_t kGiB = 1ull << 30;

TEST(DiskTotals, TotalsOverTheMountTable) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  SIM_DisksClear();
  harddisk_info_set_write_test(0);
  std::vector<TestMount> mounts;
  for (auto [mp, size] : {std::pair{"ext_000", "1g"}, {"ext_016", "2g"}, {"ext_005", "4g"}}) {
    mounts.push_back(TestMount::Tmpfs(root / mp, std::string("size=") + size));
    if (!mounts.back().why().empty()) GTEST_SKIP() << mounts.back().why();
  }
  // Uses 1 MiB of the 2 GiB mount, so that free and total must differ by that amount.
  testutil::WriteFile(root / "ext_016/used", std::string(1 << 20, 'x'));

  // Starting at 1 shows that the call writes zeros even with no rows.
  uint64_t total = 1, free = 1;
  testutil::WriteFile(root / "proc/mounts", "");
  EXPECT_EQ(get_total_harddisk_info(&total, &free), 0);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);

  // The mount table is built from the board's mounts of the disks attached now.
  for (const char* dev : {"hda", "sda", "sdb"}) {
    ASSERT_EQ(ROOT_Mkdir((std::string("/disk_") + dev).c_str(), 0755), 0);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"folder", std::string("/disk_") + dev}}), 0) << dev;
  }
  testutil::WriteFile(root / "proc/mounts",
                      "/dev/hda1 /ext_000 ext3 rw 0 0\n"
                      "/dev/sda1 /ext_016 ext3 rw 0 0\n"
                      "/dev/hdb1 /ext_005 ext3 rw 0 0\n"    // its disk is gone: no row
                      "/dev/sdz1 /ext_040 ext3 rw 0 0\n"    // no such mount number
                      "/dev/sdb1 /ext_017 ext3 rw 0 0\n");  // a row, nothing mounted: counted, adds nothing
  EXPECT_EQ(get_total_harddisk_info(&total, &free), 3);
  // 1 GiB (ext_000) + 2 GiB (ext_016) + 0 (ext_017); counting ext_005 would give 7.
  EXPECT_EQ(total, 3 * kGiB);
  EXPECT_EQ(free, 3 * kGiB - (1 << 20));
  SIM_DisksClear();
}

}  // namespace
