// ctest-labels: sim
#include "disk/scsi_generic.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "disk_fixture.h"
#include "hal/hal.h"

namespace {

// Checks the SCSI generic layer on simulated disks: command results, inquiry text, readiness
// retries and the mapping between sg and sd nodes. This helper sends one TEST UNIT READY, whose
// six command bytes are all zero, through Dev_ExecMMC and passes its result on. It returns -100
// when the node cannot be opened, which keeps that apart from the codes the tests expect of
// Dev_ExecMMC. Each test starts with its own DiskRoot and attaches the disks it needs.
int tur(const char* node) {
  int fd = hal_open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) return -100;
  unsigned char cdb[6] = {}, sense[64] = {};
  MmcRequest r = {};
  strcpy(r.label, "(t) TEST UNIT READY");
  r.hdr.interface_id = 'S';
  r.hdr.dxfer_direction = SG_DXFER_NONE;
  r.hdr.cmd_len = 6;
  r.hdr.cmdp = cdb;
  r.hdr.mx_sb_len = 64;
  r.hdr.sbp = sense;
  int rc = Dev_ExecMMC(&r, fd, 1);
  hal_close(fd);
  return rc;
}

TEST(ScsiGeneric, ExecResults) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"scsi", "1:0:0:0"}, {"sense", "zero"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdc"}, {"sg", "2"}, {"scsi", "2:0:0:0"}, {"state", "notready"}}), 0);
  EXPECT_EQ(tur("/dev/sg0"), 0);
  EXPECT_EQ(tur("/dev/sg1"), 0);  // check condition with an all-zero sense counts as success
  EXPECT_EQ(tur("/dev/sg2"), -4);
  EXPECT_EQ(tur("/dev/hda"), -100);
  // The sg driver counts 10000 per major version, so 20000 means 2.0.0, older than the sg_io_hdr
  // interface; the node that just gave 0 is now refused.
  root.setting("disk.sg_version = 20000");
  EXPECT_EQ(tur("/dev/sg0"), -2);
}

TEST(ScsiGeneric, InquiryNormalisesVendorAndProduct) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"vendor", "SanDisk"}, {"product", "Cruzer-Blade  v2"}}), 0);
  int fd = hal_open("/dev/sg0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Room for the 8 vendor and 16 product characters of an INQUIRY reply plus the terminator.
  char model[25];
  // With no zero byte in the buffer beforehand, the terminator has to come from Dev_Inquiry.
  memset(model, 'x', sizeof(model));
  EXPECT_EQ(Dev_Inquiry("/dev/sg0", fd, model), 1);
  EXPECT_STREQ(model, "SanDisk CruzerBlade v2");
  hal_close(fd);
}

TEST(ScsiGeneric, NeverReadyUnitCostsThreeTriesOnTheClock) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);  // optical drive without a disc
  int fd = hal_open("/dev/sg0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int64_t start;
  int ready;
  {
    AutoClock clock;
    start = CLK_MonoMs();
    ready = Dev_TestUnitReady("/dev/sg0", fd);
    // Read inside the scope of AutoClock, so both ends of the interval come from the same clock.
    int64_t spent = CLK_MonoMs() - start;
    EXPECT_GE(spent, 3000);  // three 1 s pauses, never fewer
    EXPECT_LT(spent, 6000);
  }
  EXPECT_EQ(ready, 0);
  hal_close(fd);
}

TEST(ScsiGeneric, MapAndConversions) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}, {"scsi", "0:0:0:0"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "3"}, {"scsi", "4:0:1:2"}, {"bus", "usb"}}), 0);
  SgMapEntry map[kSgMapRows];
  EXPECT_EQ(Dev_BuildSgMap(map), 2);
  // Rows are indexed by sg number, not by order of attachment: the second disk is in row 3, and
  // the unused row 1 keeps host -1.
  EXPECT_STREQ(map[3].name, "/dev/sg3");
  EXPECT_EQ(map[3].host, 4);
  EXPECT_EQ(map[3].target, 1);
  EXPECT_EQ(map[3].lun, 2);
  EXPECT_EQ(map[1].host, -1);
  char out[16] = {};
  EXPECT_EQ(Dev_SdToSg(out, "/dev/sdb"), 0);
  EXPECT_STREQ(out, "/dev/sg3");
  EXPECT_EQ(Dev_SgToSd(out, "/dev/sg3"), 0);
  EXPECT_STREQ(out, "/dev/sdb");
  EXPECT_EQ(Dev_SdToSg(out, "/dev/sdc"), -1);
}

TEST(ScsiGeneric, LetterNamedNodes) {
  DiskRoot root;
  root.setting("disk.sg_names = letters");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "1"}, {"scsi", "0:0:1:0"}}), 0);
  SgMapEntry map[kSgMapRows];
  EXPECT_EQ(Dev_BuildSgMap(map), 1);
  EXPECT_STREQ(map[0].name, "/dev/sga");
  EXPECT_STREQ(map[1].name, "/dev/sgb");
  EXPECT_EQ(map[1].target, 1);
  // Letters run out after row 25, /dev/sgz, so later rows share one placeholder name.
  EXPECT_STREQ(map[26].name, "/dev/sgxx");
  EXPECT_STREQ(map[31].name, "/dev/sgxx");
}

TEST(ScsiGeneric, ModelText) {
  // Hyphens and underscores vanish, and a run of spaces shrinks to one, even at the front;
  // trailing blanks and the newline go.
  struct Case {
    const char* raw;
    int limit;
    const char* model;
  } cases[] = {
      {"WDC WD5000AAKS-00A7B0\n", 39, "WDC WD5000AAKS00A7B0"},
      {"  MAXTOR   STM3250820A  ", 39, " MAXTOR STM3250820A"},
      {"ST-3500_418 AS ", 24, "ST3500418 AS"},
  };
  for (const Case& c : cases) {
    char text[41] = {};
    strncpy(text, c.raw, 40);
    Dev_NormaliseModel(text, c.limit);
    EXPECT_STREQ(text, c.model) << c.raw;
  }
}

}  // namespace
