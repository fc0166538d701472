// ctest-labels: sim
#include "board/cfg_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "board/upgrade_info.h"
#include "common/config_fixture.h"
#include "sim/board.h"
#include "sim/sim_disks.h"

namespace {

// Starts each test with a USB stick whose content is a folder of the test root, and with upgrade
// info that supplies the file name prefix.
class cfg_import : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    SIM_DisksClear();
    SIM_RegisterDevices();
    tUpgradeInfo info;
    UPG_BuildInfo(0x20, 1, &info);  // prefix "hx930-"
    SetUpgradeInfo(&info);
    // The stick shows this folder, so files that Put writes after the attach are on it as well.
    mkdir(Host("/board/disks/stick").c_str(), 0755);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "0"},
                              {"folder", "/board/disks/stick"}}), 0);
  }
  void TearDown() override { SIM_DisksClear(); }
  // One byte of content is enough where a test only lists names.
  void Put(const std::string& name) { Write(("/board/disks/stick/" + name).c_str(), "x"); }
};

TEST_F(cfg_import, PagesThroughMatchesSkippingNamesTooLong) {
  // The padded zero gives c01 to c10, so that alphabetical order is also numerical order.
  for (int i = 1; i <= 10; ++i) Put("hx930-c" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".cfg");
  Put("hx930-c04b.CfG");                          // any letter case
  Put("hx930-" + std::string(32, 'm') + ".cfg");  // middle longer than its slot
  Put("other.cfg");
  Put("hx930-c11.txt");

  char names[kCfgListMax][kCfgNameSlot];
  // Zeroed so that the empty names[4] below proves that no fifth entry was written.
  memset(names, 0, sizeof(names));
  // The first argument is how many matches to skip, the second how many to return.
  ASSERT_EQ(SearchCfgFile(4, 4, names[0]), 4);
  // c01 c02 c03 c04 | c04b c05 c06 c07: the fifth to the eighth
  EXPECT_STREQ(names[0], "c04b");
  EXPECT_STREQ(names[1], "c05");
  EXPECT_STREQ(names[3], "c07");
  EXPECT_STREQ(names[4], "");
  EXPECT_EQ(testutil::ReadFile(Host("/proc/mounts")).find("/upgrade/"), std::string::npos);

  // Ten numbered files and c04b make 11. The four other files do not count: the long middle, the
  // foreign prefix and the wrong extension are passed over.
  ASSERT_EQ(SearchCfgFile(0, 40, names[0]), 11);  // at most 16, here all of them
  EXPECT_STREQ(names[4], "c04b");
  EXPECT_STREQ(names[10], "c10");
  // A start just behind the last match gives an empty page, not an error.
  EXPECT_EQ(SearchCfgFile(11, 4, names[0]), 0);
}

TEST_F(cfg_import, PathTooLongForItsFieldIsSkipped) {
  // A partitioned stick mounts its partition 1 on "/upgrade/sda1/".
  SIM_DisksClear();
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "1"},
                            {"folder", "/board/disks/stick"}}), 0);
  tUpgradeInfo info;
  UPG_BuildInfo(0x20, 1, &info);
  snprintf(info.model_prefix, sizeof(info.model_prefix), "ABCDEFGHIJKLMN-");  // 15 characters
  SetUpgradeInfo(&info);
  // The folder "/upgrade/sda1/" has 14 characters, the prefix 15 and ".cfg" 4, so a middle of 31
  // makes 64 and one of 30 makes 63.
  Put("ABCDEFGHIJKLMN-" + std::string(31, 'p') + ".cfg");  // 64 characters with its folder
  Put("ABCDEFGHIJKLMN-" + std::string(30, 'q') + ".cfg");  // 63: fits
  char names[kCfgListMax][kCfgNameSlot];
  ASSERT_EQ(SearchCfgFile(0, 16, names[0]), 1);
  EXPECT_EQ(std::string(names[0]), std::string(30, 'q'));
}

// Exports a configuration, changes the one in memory and imports the file; a full restore must
// bring back the snapshot.
TEST_F(cfg_import, LoadsAnExportedFileByteForByte) {
  pCfg->raw[kCfgLanguage] = 3;
  ASSERT_EQ(SaveAllSpecifiedConfig("/board/disks/stick/hx930-site.cfg"), 0);
  const std::string saved = Bytes(*pCfg);
  pCfg->raw[kCfgLanguage] = 7;

  char names[kCfgListMax][kCfgNameSlot];
  ASSERT_EQ(SearchCfgFile(0, 16, names[0]), 1);
  EXPECT_STREQ(names[0], "site");
  // The argument is an index into the last listing. That held one name, so 0 is its only valid
  // value.
  EXPECT_EQ(LoadCfgFile(1), -1);  // outside the listing
  EXPECT_EQ(LoadCfgFile(0), 0);
  EXPECT_TRUE(Bytes(*pCfg) == saved);
  EXPECT_EQ(testutil::ReadFile(Host("/proc/mounts")).find("/upgrade/"), std::string::npos);

  // The listing still holds the name, but the load reads the file from the stick, so it fails once
  // the stick is gone.
  SIM_DiskDetach("sda");  // the stick was pulled
  EXPECT_EQ(LoadCfgFile(0), -1);
}

}  // namespace
