// ctest-labels: sim
#include "disk/dev_names.h"

#include <gtest/gtest.h>

#include <string>

#include "disk_fixture.h"

namespace {

// Checks the translation between device numbers, indexes and node names, mostly with tables of
// inputs and expected text. The last test attaches simulated disks and checks what
// Dev_CheckPartition reports for each state.
TEST(DevNames, ConvertMajorMinor) {
  struct Case {
    int major, minor, rc;
    const char* name;
  } cases[] = {
      {8, 17, 0, "/dev/sdb1"}, {22, 64, 0, "/dev/hdd"},  {65, 0, 0, "/dev/sdq"},   {8, 31, 0, "/dev/sdb15"},
      {9, 3, 0, "/dev/md3"},   {11, 1, 0, "/dev/scd1"},  {3, 0, 0, "/dev/hda"},    {71, 255, 0, "/dev/sddx15"},
      {9, 256, 1, nullptr},    {200, 0, -1, nullptr},
  };
  // SCSI disks take 16 minors each: 8/17 is disk 1, partition 1, or sdb1. Major 71 with minor 255
  // is disk 7 * 16 + 15 = 127, partition 15; 127 = 4 * 26 + 23 gives the letters dx, hence sddx15.
  for (const Case& c : cases) {
    char out[32] = {};
    EXPECT_EQ(Dev_ConvertMajorMinor(c.major, c.minor, out), c.rc) << c.major << "/" << c.minor;
    if (c.name) {
      EXPECT_STREQ(out, c.name) << c.major << "/" << c.minor;
    }
  }
}

TEST(DevNames, DriveLetters) {
  struct Case {
    int index;
    const char* letters;
  } cases[] = {{0, "a"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {52, "ba"}};
  for (const Case& c : cases) {
    char text[16] = "x";
    // The letters have no zero digit, so z is followed by aa; 52 = 2 * 26 + 0 gives ba. The
    // leading x shows that the text is appended to.
    Dev_AppendDriveLetters(c.index, text, 0);
    EXPECT_EQ(std::string(text), std::string("x") + c.letters) << c.index;
  }
}

TEST(DevNames, GenericNodeNames) {
  char buf[16];
  struct Case {
    int num, numeric;
    const char* name;
  } cases[] = {{0, 1, "/dev/sg0"}, {31, 1, "/dev/sg31"}, {0, 0, "/dev/sga"}, {25, 0, "/dev/sgz"},
               {26, 0, "/dev/sgxx"}, {31, 0, "/dev/sgxx"}};
  for (const Case& c : cases) {
    // Lettered names cover only 0 to 25, and higher numbers share the placeholder sgxx, while
    // numeric names go on past that.
    Dev_MakeDevName(buf, c.num, c.numeric);
    EXPECT_STREQ(buf, c.name);
  }
}

TEST(DevNames, NodeTableOrder) {
  EXPECT_STREQ(Dev_NodeName(0), "/dev/sda");
  EXPECT_STREQ(Dev_NodeName(25), "/dev/sdz");
  EXPECT_STREQ(Dev_NodeName(26), "/dev/scd0");
  EXPECT_STREQ(Dev_NodeName(38), "/dev/sr0");
  EXPECT_STREQ(Dev_NodeName(60), "/dev/nosst4");
  // Index 60 is the last entry, and null marks the end for a caller that walks the table.
  EXPECT_EQ(Dev_NodeName(61), nullptr);
}

TEST(DevNames, CheckPartition) {
  DiskRoot root;
  testutil::WriteFile(root.path() + "/board/disks/blank.img", std::string(1 << 20, '\0'));
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"image", "/board/disks/blank.img"}, {"parts", "1"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"image", "/board/disks/blank.img"}, {"parts", "0"}, {"sg", "1"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdc"}, {"state", "notready"}, {"sg", "2"}}), 0);
  // The codes tell apart a disk with partitions (0), one without (1), one that is not ready (2)
  // and a node that does not exist (-1). sda has a single partition, so sda2 counts as missing.
  struct Case {
    const char* dev;
    int rc;
  } cases[] = {{"/dev/sda", 0}, {"/dev/sdb", 1}, {"/dev/sdc", 2}, {"/dev/sdd", -1}, {"/dev/sda2", -1}};
  for (const Case& c : cases) EXPECT_EQ(Dev_CheckPartition(c.dev), c.rc) << c.dev;
}

}  // namespace
