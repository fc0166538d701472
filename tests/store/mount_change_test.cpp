#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/byte_order.h"
#include "common/clock.h"
#include "mount_fixture.h"
#include "store/storage_change.h"

namespace {

using mount_change = mtest::MountTest;
using mtest::kOtherMacField;
using mtest::kSysType;

uint32_t word(const std::string& rec, size_t off) {
  return rd_be32(reinterpret_cast<const uint8_t*>(rec.data()), off);
}

TEST_F(mount_change, AddPicksTheMountNumber) {
  for (const char* d : {"/dev/sda1", "/dev/sdb1", "/dev/sdc1", "/dev/hda1"}) AddDisk(d, "WDC");
  // The first storage becomes the recording disk.
  EXPECT_EQ(add_dev_to_mt("/dev/sdb1"), 1);
  char cur[256];
  get_cur_mp(cur);
  EXPECT_STREQ(cur, "/ext_016");
  // What another unit wrote there never runs, is a device or is followed.
  EXPECT_NE(Read("/proc/mounts").find("/ext_016 ext3 rw,nosuid,nodev,noexec,nosymfollow"), std::string::npos)
      << Read("/proc/mounts");
  std::string rec = Read("/ext_016/MOUNT_RECORD");
  ASSERT_EQ(rec.size(), 32u);
  EXPECT_EQ(word(rec, 12), kMrInUse);
  EXPECT_EQ(word(rec, 16), 1u);

  EXPECT_EQ(add_dev_to_mt("/dev/sda1"), 2);  // 17
  EXPECT_EQ(add_dev_to_mt("/dev/hda1"), 3);  // internal: its own port
  Write("/proc/mounts", Read("/proc/mounts") + "/dev/sdd1 /ext_018 ext3 rw 0 0\n");
  AddDisk("/dev/sdd1", "WDC");
  EXPECT_EQ(add_dev_to_mt("/dev/sdc1"), 5);  // 16, 17, 18 taken
  char mp[256];
  EXPECT_EQ(get_mount_point_by_dev("/dev/sdc1", mp, nullptr), 1);
  EXPECT_STREQ(mp, "/ext_019");
  EXPECT_EQ(word(Read("/ext_000/MOUNT_RECORD"), 16), 0u);  // internal class
  // Already mounted: nothing new, the count stays.
  EXPECT_EQ(add_dev_to_mt("/dev/sdb1"), 5);
}

TEST_F(mount_change, AddRefusals) {
  AddDisk("/dev/sdb1", "WDC");
  Write(Data("/dev/sdb1") + "/MOUNT_RECORD", Record(kMrInUse, 1, kSysType, kOtherMacField));
  AddDisk("/dev/hde1");
  AddDisk("/dev/sdc1");
  ROOT_Mkdir("/ext_016", 0755);
  struct Case {
    const char* dev;
  } cases[] = {
      {"/dev/sdb1"},   // another unit's disk
      {"/dev/hde1"},   // port 4 on a unit whose first IDE letter is 'a'
      {"/dev/sdx1"},   // no such partition
      {"/dev/sdc10"},  // not nine characters
  };
  for (const Case& c : cases) EXPECT_EQ(add_dev_to_mt(c.dev), -1) << c.dev;
  EXPECT_EQ(Read("/proc/mounts"), "");

  // A failed mount answers -1; the table is refreshed all the same.
  ROOT_Rmdir("/ext_016");
  Write("/ext_016", "in the way");
  EXPECT_EQ(add_dev_to_mt("/dev/sdc1"), -1);
  EXPECT_EQ(get_hd_quantity(), 0);
}

TEST_F(mount_change, RemoveStampsTheRecordAndReAddRestoresIt) {
  CLK_FakeEnable({1600000000, 0});
  for (const char* d : {"/dev/sda1", "/dev/sdb1"}) {
    AddDisk(d, "WDC");
    add_dev_to_mt(d);
  }
  ASSERT_EQ(get_hd_quantity(), 2);
  CLK_FakeAdvance(5'000'000'000);
  EXPECT_EQ(rm_dev_from_mt("/dev/sda1"), 1);
  hd_mt_entry rows[kMtRows];
  int n = 0;
  MT_CopyTable(rows, &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(rows[0].hd_partition, "/dev/sdb1");
  std::string rec = Read(Data("/dev/sda1") + "/MOUNT_RECORD");
  EXPECT_EQ(word(rec, 4), 1600000005u);
  EXPECT_EQ(word(rec, 12), kMrRemoved);
  EXPECT_EQ(word(rec, 16), 1u);
  EXPECT_EQ(Read("/proc/mounts").find("/dev/sda1"), std::string::npos);
  EXPECT_FALSE(Exists("/ext_ext_mp"));

  EXPECT_EQ(add_dev_to_mt("/dev/sda1"), 2);
  rec = Read(Data("/dev/sda1") + "/MOUNT_RECORD");
  EXPECT_EQ(word(rec, 4), 0u);
  EXPECT_EQ(word(rec, 12), kMrInUse);
  CLK_FakeDisable();

  // Not mounted: refused; mounted without a row: rows kept.
  EXPECT_EQ(rm_dev_from_mt("/dev/sdc1"), -1);
  AddDisk("/dev/sdc1");
  Mount("/dev/sdc1", "/mnt");
  EXPECT_EQ(rm_dev_from_mt("/dev/sdc1"), 2);
  EXPECT_EQ(get_hd_quantity(), 2);
}

TEST_F(mount_change, RemovalLetsGoOfAnotherThreadsFile) {
  AddDisk("/dev/sdb1", "WDC");
  ASSERT_EQ(add_dev_to_mt("/dev/sdb1"), 1);
  Write("/ext_016/other.dat", "keep");
  int fd = ROOT_Open("/ext_016/rec.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  int spare = ROOT_Open("/mtd1/spare", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);  // not below the mount
  ASSERT_GE(spare, 0);

  int removed = -2;
  std::thread remover([&] { removed = rm_dev_from_mt("/dev/sdb1"); });
  remover.join();
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(Read("/proc/mounts").find("/ext_016"), std::string::npos);
  // The holder's next write fails; its number is not handed to anyone else.
  EXPECT_EQ(write(fd, "x", 1), -1);
  int next = ROOT_Open("/mtd1/next", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_NE(next, fd);
  EXPECT_EQ(write(spare, "y", 1), 1);
  EXPECT_EQ(Read(Data("/dev/sdb1") + "/rec.dat"), "");
  EXPECT_EQ(Read(Data("/dev/sdb1") + "/other.dat"), "keep");
  close(fd);
  close(spare);
  close(next);
}

}  // namespace
