// Start-up mounting on real ext3 images, loop-mounted inside the process's
// own mount namespace.
#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "mount_fixture.h"
#include "sim/board_mounts.h"
#include "store/system_boot.h"

namespace {

using mtest::kMyMacField;
using mtest::kSysType;

class mount_loop : public mtest::MountTest {
 protected:
  // An ext3 image of folder `content` (board paths), attached as disk dev
  // with one partition.
  void Image(const std::string& dev, const std::string& content, const std::string& img) {
    ROOT_Mkdir("/board/disks", 0755);
    auto r = testutil::Run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext3", "-d", Host(content), Host(img), "16M"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    SimDiskFields f = {{"dev", dev}, {"image", img}, {"size", "250G"}, {"parts", "1"}, {"model", "WDC WD2500"}};
    if (dev[0] == 's') {
      std::string k = std::to_string(dev[2] - 'a');
      f.insert({{"bus", "usb"}, {"scsi", k + ":0:0:0"}, {"sg", k}, {"port", k}, {"vendor", "SanDisk"}});
    }
    ASSERT_EQ(SIM_DiskAttach(f), 0) << dev;
  }
  std::string Cat(const std::string& img) {
    auto r = testutil::Run({"/usr/sbin/debugfs", "-R", "cat /MOUNT_RECORD", Host(img)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  bool Clean(const std::string& img) {
    return testutil::Run({"/usr/sbin/e2fsck", "-fn", Host(img)}).exit_code == 0;
  }
};

TEST_F(mount_loop, BootMountsImagesByTheirPortsAndShutdownLeavesThemClean) {
  if (!SIM_LoopMountsPermitted()) GTEST_SKIP() << "loop mounts in a private mount namespace are not permitted here";
  // sdc: this unit's, in use at the last stop, removed once at time 7.
  ROOT_Mkdir("/content_sdc", 0755);
  Write("/content_sdc/MOUNT_RECORD", Record(kMrInUse, 1, kSysType, kMyMacField, 10, 7));
  Image("sdc", "/content_sdc", "/board/disks/sdc.img");
  // hda: an internal disk without a record yet.
  ROOT_Mkdir("/content_hda", 0755);
  Image("hda", "/content_hda", "/board/disks/hda.img");
  Write("/proc/partitions", "major minor  #blocks  name\n   3  0 262144000 hda\n   3  2 262144000 hda2\n");
  for (char c = 'a'; c <= 'h'; ++c) ROOT_Unlink((std::string("/proc/ide/hd") + c + "/media").c_str());

  const uint32_t before = static_cast<uint32_t>(CLK_Time(nullptr));
  testing::internal::CaptureStdout();
  ASSERT_EQ(system_boot(0), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  const uint32_t after = static_cast<uint32_t>(CLK_Time(nullptr));

  hd_mt_entry rows[kMtRows];
  int n = 0;
  MT_CopyTable(rows, &n);
  ASSERT_EQ(n, 2) << log;
  EXPECT_STREQ(rows[0].hd_partition, "/dev/hda1");
  EXPECT_STREQ(rows[0].mount_point, "/ext_000");
  EXPECT_STREQ(rows[1].hd_partition, "/dev/sdc1");
  EXPECT_STREQ(rows[1].mount_point, "/ext_018");
  for (const char* mp : {"/ext_000", "/ext_018"}) {
    struct statfs st {};
    ASSERT_EQ(hal_statfs(mp, &st), 0) << mp;
    EXPECT_EQ(st.f_type, 0xEF53) << mp;  // the image itself, not a folder
  }
  EXPECT_FALSE(Exists("/ext_mp_02"));

  ASSERT_EQ(system_hd_shutdown(), 0);
  ASSERT_EQ(MT_Umount("/ext_018", 3), 0);
  ASSERT_EQ(MT_Umount("/ext_000", 3), 0);

  // Re-mounted: write time now, removal time kept, in use, external, ours.
  const std::string sdc = Cat("/board/disks/sdc.img");
  ASSERT_EQ(sdc.size(), 32u);
  const uint32_t wt = rd_be32(reinterpret_cast<const uint8_t*>(sdc.data()), 0);
  EXPECT_GE(wt, before);
  EXPECT_LE(wt, after);
  EXPECT_EQ(sdc.substr(4), Record(kMrInUse, 1, kSysType, kMyMacField, 0, 7).substr(4));
  // Stamped fresh as an internal disk.
  const std::string hda = Cat("/board/disks/hda.img");
  ASSERT_EQ(hda.size(), 32u);
  EXPECT_EQ(hda.substr(4), Record(kMrInUse, 0, kSysType, kMyMacField, 0, 0).substr(4));
  EXPECT_TRUE(Clean("/board/disks/sdc.img"));
  EXPECT_TRUE(Clean("/board/disks/hda.img"));
}

}  // namespace
