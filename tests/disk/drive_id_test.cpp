// ctest-labels: sim
#include "disk/drive_id.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "disk_fixture.h"
#include "hal/hal.h"

namespace {

// Checks how a disk's identifier is found from a mount point or a device name, and how SMART
// values are taken from the driver's hex text. The identifier tests attach folder-backed disks,
// mount them, and compare the returned text with the ID file in the disk's folder. The SMART test
// needs no disk and feeds digits straight to the parser.
TEST(smart_id, IdFileOfAMountedDisk) {
  DiskRoot root;
  for (const char* d : {"/disks", "/disks/ide", "/disks/usb", "/ext_000", "/ext_001"}) mkdir((root.path() + d).c_str(), 0755);
  // The serial has 15 characters, so five spaces pad it to the 20 of an ATA serial field.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"folder", "/disks/ide"}, {"serial", "WD-WCAV12345678"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"folder", "/disks/usb"}, {"bus", "usb"}}), 0);
  ASSERT_EQ(hal_mount("/dev/hda1", "/ext_000", "ext3", 0, nullptr), 0);
  ASSERT_EQ(hal_mount("/dev/sda1", "/ext_001", "ext3", 0, nullptr), 0);

  char id[24];
  ASSERT_EQ(Dev_GetIDViaMount(id, sizeof(id), "/ext_000"), 0);
  EXPECT_STREQ(id, "WD-WCAV12345678     ");  // the drive's 20 characters
  EXPECT_EQ(testutil::ReadFile(root.path() + "/disks/ide/ID"), "WD-WCAV12345678     ");
  // Cleared so that the previous answer cannot pass for this one.
  memset(id, 0, sizeof(id));
  EXPECT_EQ(Dev_GetIDViaDev(id, sizeof(id), "/dev/hda1"), 0);
  EXPECT_STREQ(id, "WD-WCAV12345678     ");

  EXPECT_EQ(Dev_GetIDViaMount(id, sizeof(id), "/ext_001"), -1);  // a USB disk gets none
  EXPECT_NE(access((root.path() + "/disks/usb/ID").c_str(), F_OK), 0);

  // A unit name of a share is longer than the record's identifier.
  testutil::WriteFile(root.path() + "/disks/usb/ID", std::string(40, 'N') + "\nsecond line\n");
  memset(id, 'x', sizeof(id));
  ASSERT_EQ(Dev_GetIDViaMount(id, sizeof(id), "/ext_001"), 0);
  // The buffer holds 24 bytes, so 23 of the 40 characters fit before the terminator. The second
  // line of the file is not used.
  EXPECT_EQ(std::string(id), std::string(23, 'N'));
  EXPECT_EQ(Dev_GetIDViaMount(nullptr, 24, "/ext_001"), -1);
  EXPECT_EQ(Dev_GetIDViaDev(id, sizeof(id), "/dev/sdc1"), -1);  // not mounted
}

TEST(smart_id, SmartValuesText) {
  // Revision 0x0010, slot 0 id 194 raw 0x24, slot 1 id 9 raw 0x07: as the driver prints them.
  struct {
    // The text shows little-endian 16-bit words. After the revision 0010, word 22c2 holds id c2
    // (194) in its low byte, and 242d holds worst value 2d and first raw byte 24. A slot takes 12
    // bytes, or six words, so the next id is the 09 in 3209, and its raw byte is the 07 in 0762.
    const char* text;
    int id, rc, value;
  } cases[] = {
      {"0010 22c2 4000 242d 0000 0000 0000 3209\n6200 0762 0000 0000 0000 0000\n", 194, 0, 0x24},
      {"0010 22c2 4000 242d 0000 0000 0000 3209\n6200 0762 0000 0000 0000 0000\n", 9, 0, 0x07},
      {"0010 22c2 4000 242d 0000 0000 0000 3209\n6200 0762 0000 0000 0000 0000\n", 231, -1, 0},
      {"0010 22c2 4000 242d", 194, -1, 0},  // too short to hold a slot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SmartValuePair pair = {static_cast<uint8_t>(c.id), 0};
    std::string digits;
    // The parser is given bare digits, so the blanks and newlines of the driver's layout are
    // dropped first.
    for (const char* p = c.text; *p; ++p)
      if (isxdigit(static_cast<unsigned char>(*p))) digits += *p;
    EXPECT_EQ(Dev_ParseSmartValueHex(digits.c_str(), static_cast<int>(digits.size()), &pair), c.rc);
    // For the failing cases this checks that value keeps the 0 it started with.
    EXPECT_EQ(pair.value, c.value);
  }
}

}  // namespace
