/*
 * Checks how the mount table is built from the text of /proc/mounts, looked up by device, and
 * saved to flash and loaded again. A scan fills a table shared by the whole process, and the
 * quantity, save and load calls work on that table, so a test scans or loads before it asks. The
 * bit masks are indexed by mount number, the number at the end of /ext_NNN.
 */
#include <gtest/gtest.h>

#include <string>

#include "mount_fixture.h"

namespace {

using mount_table = mtest::MountTest;

// Of seven mounts three remain. The rows come out by mount number, 0, 5, 18, not in the order of
// the file, where the NAS line follows the SCSI disks.
TEST_F(mount_table, ScanKeepsStoreMountsOnly) {
  // IDE letters count from this one, so hde belongs to mount number 0 and hda falls outside the
  // unit's range.
  DVR_GetStateDesc()->first_ide_letter = 'e';
  for (const char* d : {"/dev/hde1", "/dev/sdc1", "/dev/sda1"}) AddDisk(d);
  Mount("/dev/hde1", "/ext_000");
  Mount("/dev/sdc1", "/ext_018");
  Mount("/dev/sda1", "/ext_016");
  std::string mounts = Read("/proc/mounts");
  mounts += "10.0.0.5:/share /ext_005 nfs rw 0 0\n"   // NAS: mount number 5
            "10.0.0.5:/far /ext_020 nfs rw 0 0\n"     // outside 4-15
            "10.0.0.6:/old /nfs70x nfs rw 0 0\n"
            "/dev/hda1 /ext_001 ext3 rw 0 0\n";       // not this unit's IDE letters
  Write("/proc/mounts", mounts);
  ASSERT_EQ(SIM_DiskDetach("sda"), 0);  // the USB disk's node vanishes

  testing::internal::CaptureStdout();
  hd_mt_entry rows[kMtRows];
  int n = -1;
  uint32_t mt = 0;
  ASSERT_EQ(get_hd_mt_list(rows, &n, &mt), 0);
  std::string log = testing::internal::GetCapturedStdout();

  ASSERT_EQ(n, 3);
  EXPECT_EQ(get_hd_quantity(), 3);
  const char* want[][2] = {{"/dev/hde1", "/ext_000"}, {"10.0.0.5:/share", "/ext_005"}, {"/dev/sdc1", "/ext_018"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(rows[i].hd_partition, want[i][0]);
    EXPECT_STREQ(rows[i].mount_point, want[i][1]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rows[i].uuid), 16), std::string(16, '\0'));
  }
  // The row after the last one has an empty name, so a reader can stop there without the count.
  EXPECT_EQ(rows[3].hd_partition[0], '\0');
  EXPECT_EQ(mt, (1u << 0) | (1u << 5) | (1u << 18));
  EXPECT_NE(log.find("(S) I will umount /ext_016"), std::string::npos) << log;
  // The scan changes the system as well as reading it: the mount whose device node has vanished is
  // really undone.
  EXPECT_EQ(Read("/proc/mounts").find("/ext_016"), std::string::npos);

  uint32_t attach = 0, mtf = 0;
  EXPECT_EQ(check_hd_in_proc_mounts(nullptr, &mtf, nullptr), -1);
  int32_t no[kMtRows];
  ASSERT_EQ(check_hd_in_proc_mounts(&attach, &mtf, no), 0);
  EXPECT_EQ(attach, (1u << 0) | (1u << 5) | (1u << 18));  // port of sdc is 18
  // The array is indexed by port and holds the mount number, with -1 where nothing is mounted.
  EXPECT_EQ(no[18], 18);
  EXPECT_EQ(no[16], -1);
}

// The result is 1 for a store mount, 0 for a device that isn't listed, and -1 for one that is
// listed without a usable store mount point. In the last two cases the outputs stay empty.
TEST_F(mount_table, MountPointByDevice) {
  Write("/proc/mounts",
        "/dev/sdc1 /ext_018 ext3 rw 0 0\n/dev/sdd1 /mnt ext3 rw 0 0\n/dev/sde1\n");
  struct Case {
    const char* dev;
    int rc;
    const char* mp;
    uint32_t mt;
  } cases[] = {
      {"/dev/sdc1", 1, "/ext_018", 1u << 18},
      {"/dev/sdd1", -1, "", 0},
      {"/dev/sde1", -1, "", 0},  // a line without a mount point
      {"/dev/sdf1", 0, "", 0},
      {"/dev/sdc", 0, "", 0},    // exact device only
  };
  for (const Case& c : cases) {
    char mp[256] = {};
    uint32_t mt = 0;
    EXPECT_EQ(get_mount_point_by_dev(c.dev, mp, &mt), c.rc) << c.dev;
    EXPECT_STREQ(mp, c.mp) << c.dev;
    EXPECT_EQ(mt, c.mt) << c.dev;
  }
  char mp[256];
  EXPECT_EQ(get_mount_point_by_dev(nullptr, mp, nullptr), -1);
  EXPECT_EQ(get_mount_point_by_dev("/dev/sdc1", nullptr, nullptr), -1);
}

// The mark on /ext_000 is left from an earlier recording disk. Saving must remove it and set one
// on the current point, so that at most one mounted disk carries it.
TEST_F(mount_table, SaveWritesTheRowsAndMarksOnlyTheRecordingDisk) {
  for (const char* d : {"/dev/hda1", "/dev/sdb1"}) AddDisk(d);
  Mount("/dev/hda1", "/ext_000");
  Mount("/dev/sdb1", "/ext_017");
  Write("/ext_000/LAST_REC_HD", "");
  get_hd_mt_list(nullptr, nullptr, nullptr);
  set_cur_mp("/ext_017");

  ASSERT_EQ(save_hd_mt(), 0);
  std::string flash = Read("/mtd1/HD_MT");
  // A row takes 528 bytes, with the device at 0 and the mount point at 256, so the second row's
  // device starts at 528 and its file is 1056 bytes long.
  ASSERT_EQ(flash.size(), 2 * sizeof(hd_mt_entry));
  EXPECT_STREQ(flash.c_str(), "/dev/hda1");
  EXPECT_STREQ(flash.c_str() + 256, "/ext_000");
  EXPECT_STREQ(flash.c_str() + 528, "/dev/sdb1");
  EXPECT_FALSE(Exists("/ext_000/LAST_REC_HD"));
  EXPECT_TRUE(Exists("/ext_017/LAST_REC_HD"));

  // Read back by the uncalled loader, then a recording point that is no path.
  MT_SetTable(nullptr, 0);
  // The table was emptied just before, so a quantity of 2 can only come from the file.
  ASSERT_EQ(load_hd_mt(), 0);
  EXPECT_EQ(get_hd_quantity(), 2);
  set_cur_mp("NONE");
  EXPECT_EQ(save_hd_mt(), 0);
  EXPECT_FALSE(Exists("/ext_017/LAST_REC_HD"));
}

// A plain file in the folder's place makes the write fail even for root, whom permission bits
// would not stop.
TEST_F(mount_table, UnwritableFlashFails) {
  ROOT_Rmdir("/mtd1");
  Write("/mtd1", "a file where the folder should be");
  EXPECT_EQ(save_hd_mt(), -1);
}

}  // namespace
