// ctest-labels: sim
#include "disk/dev_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_mount.h"
#include "disk_fixture.h"
#include "hal/hal.h"

namespace {

// Runs disk discovery against simulated drives and checks the records it returns. Each test
// attaches units to a fresh DiskRoot, calls Dev_Get or Dev_GetHDStat, and compares names, models,
// flags and sizes. The lookup here searches only the first n records, those that Dev_Get reported
// as filled, and returns a pointer into the vector, or null when no path matches. That pointer is
// good only while the vector is neither resized nor destroyed.
const tDevInfo* find(const std::vector<tDevInfo>& devs, int n, const char* path) {
  for (int i = 0; i < n; ++i)
    if (strcmp(devs[i].dev_path, path) == 0) return &devs[i];
  return nullptr;
}

TEST(DevGet, OneTableOfUnits) {
  DiskRoot root;
  mkdir((root.path() + "/board/disks/f").c_str(), 0755);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"model", "WDC WD5000AAKS-00A7B0"}, {"folder", "/board/disks/f"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hdc"}, {"media", "cdrom"}, {"model", "IDE DVD"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}, {"scsi", "0:0:0:0"}, {"bus", "ata"}, {"model", "ST3500418AS"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"scsi", "1:0:0:0"}, {"bus", "usb"}, {"model", "Kingston DT"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdc"}, {"sg", "2"}, {"scsi", "2:0:0:0"}, {"bus", "ieee1394"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdd"}, {"sg", "3"}, {"scsi", "3:0:0:0"}, {"state", "notready"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "4"}, {"scsi", "4:0:0:0"}, {"model", "TSST DVD-RW"}}), 0);
  // Dev_Get is given no length, so the array must have room for the full 32 records it may write.
  std::vector<tDevInfo> devs(32);
  int n;
  {
    AutoClock clock;  // the not-ready units cost their three tries on the pinned clock
    n = Dev_Get(devs.data());
  }
  // Seven units are attached, but the IDE optical drive hdc and the not-ready disk sdd are left
  // out, which gives five.
  ASSERT_EQ(n, 5);
  const tDevInfo* hda = find(devs, n, "/dev/hda");
  ASSERT_TRUE(hda);
  // The hyphen of the attached model is dropped: AAKS-00A7B0 becomes AAKS00A7B0.
  EXPECT_STREQ(hda->model, "WDC WD5000AAKS00A7B0");
  // An IDE disk has no SCSI address, so host is -1, target holds the drive letter, and the generic
  // path repeats the device path.
  EXPECT_EQ(hda->host, -1);
  EXPECT_EQ(hda->target, 'a');
  EXPECT_STREQ(hda->sg_path, "/dev/hda");
  EXPECT_FALSE(find(devs, n, "/dev/hdc"));
  EXPECT_FALSE(find(devs, n, "/dev/sdd"));
  struct Case {
    const char* dev;
    const char* sg;
    // Host type follows the attached bus: ata gives 0, usb 1 and ieee1394 2; sr0 names no bus and
    // is expected as 0. The optical drive holds no disc, hence ready 0 although it is listed.
    int host_type, optical, ready;
    const char* model;
  } cases[] = {
      {"/dev/sda", "/dev/sg0", 0, 0, 1, "ATA ST3500418AS"},
      {"/dev/sdb", "/dev/sg1", 1, 0, 1, "KingstonDT"},  // vendor fills its 8 characters
      {"/dev/sdc", "/dev/sg2", 2, 0, 1, "STANDIN DISK"},
      {"/dev/sr0", "/dev/sg4", 0, 1, 0, "TSST DVDRW"},
  };
  for (const Case& c : cases) {
    const tDevInfo* d = find(devs, n, c.dev);
    ASSERT_TRUE(d) << c.dev;
    EXPECT_STREQ(d->sg_path, c.sg);
    EXPECT_EQ(d->host_type, c.host_type) << c.dev;
    EXPECT_EQ(d->optical, c.optical) << c.dev;
    EXPECT_EQ(d->ready, c.ready) << c.dev;
    EXPECT_STREQ(d->model, c.model);
  }
  // No size was given when sda was attached, so this is the simulator's default of 1 GiB.
  EXPECT_EQ(find(devs, n, "/dev/sda")->stat.dev_bytes, uint64_t{1} << 30);
}

TEST(DevGet, AtMost32Units) {
  DiskRoot root;
  for (int i = 0; i < 33; ++i) {
    // The first 26 units are sda to sdz and the other seven scd0 to scd6, for example i = 32 gives
    // scd6.
    std::string dev = i < 26 ? std::string("sd") + char('a' + i) : "scd" + std::to_string(i - 26);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"sg", std::to_string(i)}, {"scsi", std::to_string(i) + ":0:0:0"},
                              {"state", "ready"}}),
              0);
  }
  // One record more than the limit keeps the sentinel at index 32 inside the vector, so an overrun
  // would show as a changed byte.
  std::vector<tDevInfo> devs(33);
  memset(devs[32].model, 'x', 1);
  EXPECT_EQ(Dev_Get(devs.data()), 32);
  EXPECT_EQ(devs[32].model[0], 'x');  // the 33rd record is never touched
  EXPECT_EQ(Dev_Get(nullptr), 0);
}

TEST(DevGetHDStat, MountedAndTemporary) {
  DiskRoot root;
  const std::string r = root.path();
  mkdir((r + "/board/disks/f").c_str(), 0755);
  mkdir((r + "/ext_mp_01").c_str(), 0755);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"folder", "/board/disks/f"}, {"size", "2G"},
                            {"figures", "1073741824:536870912:1000"}}),
            0);
  tDevInfo d = {};
  strcpy(d.dev_path, "/dev/sdb");
  // The result 1 means that nothing was mounted and a temporary mount was used; the second half
  // expects 0 for a disk that is already mounted.
  EXPECT_EQ(Dev_GetHDStat(&d, kFsIndexAny), 1);  // measured through a temporary mount
  EXPECT_STREQ(d.mount_point, "");
  EXPECT_EQ(d.stat.total_bytes, uint64_t{1} << 30);
  // The first two figures given at attach are total and free bytes: 1073741824 is 1 << 30 and
  // 536870912 is 1 << 29. The device size comes from the separate 2G setting.
  EXPECT_EQ(d.stat.free_bytes, uint64_t{1} << 29);
  EXPECT_EQ(d.stat.block_size, 4096u);
  EXPECT_EQ(d.stat.dev_bytes, uint64_t{2} << 30);
  EXPECT_EQ(root.mounts().find("Dev_GetHDStat"), std::string::npos);

  // The partition sdb1 is mounted while the record names the whole disk sdb, so the lookup has to
  // match a disk to the mount of its partition.
  ASSERT_EQ(hal_mount("/dev/sdb1", "/ext_mp_01", "ext3", 0, nullptr), 0);
  tDevInfo m = {};
  strcpy(m.dev_path, "/dev/sdb");
  EXPECT_EQ(Dev_GetHDStat(&m, kFsIndexAny), 0);
  EXPECT_STREQ(m.mount_point, "/ext_mp_01");
  EXPECT_EQ(m.stat.total_bytes, uint64_t{1} << 30);
  EXPECT_EQ(hal_umount("/ext_mp_01"), 0);
}

}  // namespace
