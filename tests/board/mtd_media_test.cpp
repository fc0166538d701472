// ctest-labels: sim
#include "board/ext_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "board/upgrade_info.h"
#include "flash_fixture.h"

namespace {

// Covers the removable media and upgrade helpers inside a temporary root folder. The first test
// attaches simulated disks, mounts what it can and checks the result in the media list, the
// folders and /proc/mounts. The second runs shell lines with awkward names and looks for files
// that must or must not appear. The third follows an upgrade block through storing, printing and
// reading back.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(mtd_media, DiskAndPartitionOneMountedPartitionTwoDiscarded) {
  FlashRoot root;
  const std::string r = root.path();
  mkdir((r + "/board/disks/stick").c_str(), 0755);
  testutil::WriteFile(r + "/board/disks/stick/hello.txt", "on the stick");
  // Two partitions, so sda1 and sda2 both exist; the folder supplies the files seen on the mounted
  // volume.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "2"},
                            {"folder", "/board/disks/stick"}}), 0);
  // A whole-disk stick: no partition table, its file system fills the disk.
  mkdir((r + "/board/disks/whole").c_str(), 0755);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "0"},
                            {"folder", "/board/disks/whole"}}), 0);
  // Makes sure sda2 is really offered. Otherwise its missing folder below would prove nothing.
  ASSERT_NE(testutil::ReadFile(r + "/proc/partitions").find("sda2"), std::string::npos);

  // The partitioned disk is tried as a whole (a kernel finds no file system
  // there), partition 1 mounts, partition 2 is never tried.
  ASSERT_EQ(MountExtDevice(), 2);
  // The folder made for trying the whole disk stays behind although nothing is mounted on it; the
  // media list starts at sda1.
  EXPECT_TRUE(exists(r + "/upgrade/sda"));
  EXPECT_FALSE(exists(r + "/upgrade/sda2"));
  EXPECT_STREQ(UPG_Media(0)->dev, "sda1");
  EXPECT_STREQ(UPG_Media(0)->mnt, "/upgrade/sda1");
  EXPECT_STREQ(UPG_Media(1)->dev, "sdb");
  EXPECT_STREQ(UPG_Media(1)->mnt, "/upgrade/sdb");
  // The list ends with a null entry after the two mounted volumes.
  EXPECT_EQ(UPG_Media(2), nullptr);
  const std::string mounts = testutil::ReadFile(r + "/proc/mounts");
  EXPECT_NE(mounts.find("/dev/sda1 /upgrade/sda1 vfat"), std::string::npos) << mounts;
  EXPECT_NE(mounts.find("/dev/sdb /upgrade/sdb vfat"), std::string::npos) << mounts;
  EXPECT_EQ(testutil::ReadFile(r + "/upgrade/sda1/hello.txt"), "on the stick");

  // Takes the number of volumes that MountExtDevice returned.
  EXPECT_EQ(UmountExtDevice(2), 0);
  EXPECT_EQ(testutil::ReadFile(r + "/proc/mounts").find("/upgrade/"), std::string::npos);

  ASSERT_EQ(MountExtDevice(), 2);  // left mounted: the clean-up finds them
  EXPECT_EQ(UmountUpgradeFolders(), 0);
  EXPECT_EQ(testutil::ReadFile(r + "/proc/mounts").find("/upgrade/"), std::string::npos);
}

TEST(mtd_media, UpgradeLineQuotesEveryName) {
  FlashRoot root;
  const std::string r = root.path();
  // Four ways to break out of a shell word: a closing quote, a semicolon, $( ) and backticks. Each
  // would create the canary file if the shell ran it.
  const char* hostile[] = {"a'b; touch /tmp/canary", "x; touch /tmp/canary", "$(touch /tmp/canary)",
                           "`touch /tmp/canary`"};
  for (const char* name : hostile) {
    // The result of ls is not checked, as the names do not exist; what counts is the absent
    // canary.
    upgrade_system("ls %s/%s > /dev/null", "/upgrade", name);
    EXPECT_FALSE(exists(r + "/tmp/canary")) << name;
  }
  // One word each, whatever it holds.
  EXPECT_EQ(upgrade_system("touch %s/%s", "/tmp", "two words; $(x)"), 0);
  EXPECT_TRUE(exists(r + "/tmp/two words; $(x)"));
  // Number formats work beside the quoted names: 7 and 0xab give n7_AB.
  EXPECT_EQ(upgrade_system("touch /tmp/n%d_%X", 7, 0xab), 0);
  EXPECT_TRUE(exists(r + "/tmp/n7_AB"));
  // Too long for the line: refused whole, never cut to something else.
  const std::string longname(250, 'z');
  EXPECT_EQ(upgrade_system("touch %s/%s", "/tmp", longname.c_str()), -1);
  // Looks for the same name cut to 200 characters, which a shortened line could have created.
  EXPECT_FALSE(exists(r + "/tmp/" + longname.substr(0, 200)));
}

TEST(mtd_media, UpgradeInfoKeptPrintedWithoutPassword) {
  tUpgradeInfo info;
  UPG_BuildInfo(0x20, 5, &info);
  EXPECT_STREQ(info.model_prefix, "hx930-");
  EXPECT_STREQ(info.upd_folder, "upd_930s");
  snprintf(info.ftp_pwd, sizeof(info.ftp_pwd), "s3cretpw");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Set before the new block is stored, so that the failing read further down shows the block
  // cleared it.
  UPG_SetUpgradedApVer("62a4");
  EXPECT_EQ(SetUpgradeInfo(&info), 1);
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("s3cretpw"), std::string::npos);
  EXPECT_NE(out.find("  ftp_pwd      = [***]"), std::string::npos) << out;
  // Room for four characters and the terminating zero, which is all that the version and the model
  // prefix need.
  char v[5];
  EXPECT_EQ(GetUpgradedApVer(v), -1);  // cleared by the new block
  UPG_SetUpgradedApVer("62a4");
  EXPECT_EQ(GetUpgradedApVer(v), 0);
  // The version is kept in upper case: 62a4 comes back as 62A4.
  EXPECT_STREQ(v, "62A4");
  tUpgradeInfo back;
  UPG_GetInfo(&back);
  // The comparison takes in the password, so it is hidden in the printout but kept in the stored
  // block.
  EXPECT_EQ(memcmp(&back, &info, sizeof(info)), 0);
  GetModelPrefix(v);
  // The first four characters of "hx930-", in upper case.
  EXPECT_STREQ(v, "HX93");
  EXPECT_EQ(SetUpgradeInfo(nullptr), 0);
}

}  // namespace
