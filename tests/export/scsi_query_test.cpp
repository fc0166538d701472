// ctest-labels: sim
#include "export/scsi_query.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "disk/disk_fixture.h"
#include "hal/hal.h"

namespace {

// Printed lines with their "source:line" replaced, so they read as golden text.
std::string Unplaced(const std::string& out) {
  // The digits go with the source name, so code can move within its file without changing an
  // expected string: "export/scsi_query:120 : x" reads as "@ : x".
  return std::regex_replace(out, std::regex("export/scsi_query:[0-9]+"), "@");
}

// A failed expectation inside fn prints to stdout too, so its text lands in the captured string
// and the outer comparison fails with it. Calls must not nest, because gtest holds one stdout
// capture at a time.
std::string Captured(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return Unplaced(testing::internal::GetCapturedStdout());
}

TEST(scsi_query, DeviceTableHas65Names) {
  EXPECT_STREQ(SCSI_DevName(0), "/dev/hda");
  EXPECT_STREQ(SCSI_DevName(3), "/dev/hdd");
  EXPECT_STREQ(SCSI_DevName(4), "/dev/sda");
  // The letters start at index 4, so z is at 4 + 25 = 29 and the next family starts at 30.
  EXPECT_STREQ(SCSI_DevName(29), "/dev/sdz");
  EXPECT_STREQ(SCSI_DevName(30), "/dev/scd0");
  EXPECT_STREQ(SCSI_DevName(42), "/dev/sr0");
  EXPECT_STREQ(SCSI_DevName(64), "/dev/nosst4");
  EXPECT_EQ(SCSI_DevName(65), nullptr);
}

TEST(scsi_query, NameOutsideTheTableOpensNothing) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}}), 0);
  char sg[256] = {};
  // Read after the attach, so a later difference could come only from sd_to_sg. An equal count
  // shows that the name was refused before a node was opened.
  const uint64_t opens = SIM_DiskOpens();
  EXPECT_EQ(Captured([&] { EXPECT_EQ(sd_to_sg(sg, "/dev/sdaa"), -1); }),
            "Unable to locate device /dev/sdaa\nMaybe need more device(> than 65)\n");
  EXPECT_EQ(SIM_DiskOpens(), opens);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(sd_to_sg(sg, nullptr), -1); }), "@: sd device points to NULL\n");
}

struct SearchCase {
  const char* name;
  std::vector<SimDiskFields> others;  // units beside the one searched for
  const char* target_sg;
  int rc;
  // Null when the search fails; the loop then compares the printed message instead of sg.
  const char* found;
};

// The search walks /dev/sg0 on: a busy node is skipped, other failed opens
// count, a node that opens starts the count again, the 17th in a row ends it.
TEST(scsi_query, GenericNodeSearch) {
  // Counted by case: sg0 to sg15 are 16 failures, so sg16 is still tried; one more makes 17 and
  // ends the walk before sg17. With sg0 busy, sg1 to sg16 are the 16 failures and sg17 is reached.
  // With sg8 open, its 8 failures are dropped, sg9 to sg23 add 15, and sg24 is found; without the
  // fresh start the total would pass 17.
  const SearchCase cases[] = {
      {"16 absent nodes before it", {}, "16", 0, "/dev/sg16"},
      {"17 absent nodes before it", {}, "17", -1, nullptr},
      {"a busy node does not count", {{{"dev", "sdb"}, {"sg", "0"}, {"busy", "1"}, {"scsi", "0:0:5:0"}}}, "17", 0,
       "/dev/sg17"},
      {"a node that opens starts the count again", {{{"dev", "sdb"}, {"sg", "8"}, {"scsi", "0:0:5:0"}}}, "24", 0,
       "/dev/sg24"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRoot root;
    for (const SimDiskFields& f : c.others) ASSERT_EQ(SIM_DiskAttach(f), 0);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", c.target_sg}, {"scsi", "1:0:3:0"}}), 0);
    char sg[256] = {};
    std::string out = Captured([&] { EXPECT_EQ(sd_to_sg(sg, "/dev/sda"), c.rc); });
    if (c.found) EXPECT_STREQ(sg, c.found);
    else EXPECT_EQ(out, "search all /dev/sg but find none\n");
  }
}

TEST(scsi_query, LetterNamedNodesAndBack) {
  DiskRoot root;
  // Set before the units are attached; under it sg number 2 is named by the third letter, giving
  // /dev/sgc.
  root.setting("disk.sg_names = letters");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}, {"scsi", "0:0:0:0"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "2"}, {"scsi", "2:0:1:0"}}), 0);
  char sg[256] = {}, sd[256] = {};
  EXPECT_EQ(sd_to_sg(sg, "/dev/sr0"), 0);
  EXPECT_STREQ(sg, "/dev/sgc");
  EXPECT_EQ(Captured([&] { EXPECT_EQ(sg_to_sd(sd, "/dev/sgc"), 0); }), "/dev/sgc --> /dev/sr0 \n");
  EXPECT_STREQ(sd, "/dev/sr0");
  // Neither a disk name nor a generic node without a unit is mapped back.
  EXPECT_EQ(sg_to_sd(sd, "/dev/sdb"), -1);
  EXPECT_EQ(sg_to_sd(sd, "/dev/sgz"), -1);
}

struct HostCase {
  const char* name;
  SimDiskFields unit;
  int host;
  const char* line;  // printed for an unknown host
};

TEST(scsi_query, InquiryModelAndHostType) {
  const HostCase cases[] = {
      {"USB at byte 19", {{"bus", "usb"}}, kScsiHostUsb, ""},
      {"IEEE-1394 at byte 19", {{"bus", "ieee1394"}}, kScsiHost1394, ""},
      {"IEEE-1394 at byte 0", {{"hostname", "IEEE-1394 SBP-2 host"}}, kScsiHost1394, ""},
      {"any other host", {}, kScsiHostOther, "Unknown host - InqBuff = [ahci]\n"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRoot root;
    SimDiskFields f = c.unit;
    f["dev"] = "sr0";
    f["vendor"] = "HL-DT-ST";
    f["product"] = "DVDRAM GH22NS50";
    ASSERT_EQ(SIM_DiskAttach(f), 0);
    // Vendor (8) and product (15) join without a blank into 23 characters, so 24 is exact with the
    // NUL.
    char model[24];
    int host = -1;
    EXPECT_EQ(Captured([&] { EXPECT_EQ(scsi_inq("/dev/sg0", model, &host), 0); }), c.line);
    EXPECT_STREQ(model, "HL-DT-STDVDRAM GH22NS50");
    EXPECT_EQ(host, c.host);
  }
}

TEST(scsi_query, OldDriverAndNotReadyUnit) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}, {"state", "notready"}}), 0);
  // Byte 7 of the sense, 0x0a, announces 10 more bytes, so 8 + 10 = 18 are printed, ten to a line.
  // Byte 2 is the key (0x02, not ready) and byte 12 the code 0x3a, medium not present.
  EXPECT_EQ(Captured([] { EXPECT_EQ(scsi_test_unit_ready("/dev/sg0"), -1); }),
            "TEST UNIT READY sense data: 0x70 0x00 0x02 0x00 0x00 0x00 0x00 0x0a 0x00 0x00 \n"
            "0x00 0x00 0x3a 0x00 0x00 0x00 0x00 0x00 \n"
            "Test Unit Ready failed so unit may _not_ be ready!\n");
  SIM_DiskSetReady("sda", true);
  EXPECT_EQ(scsi_test_unit_ready("/dev/sg0"), 0);
  EXPECT_EQ(scsi_test_unit_ready("/dev/sg1"), -1);  // no such node

  // The unit is ready by now, so the results below come from the driver version alone.
  // scsi_test_unit_ready and scsi_inq report it as 1, scsi_mmc_command as -1.
  root.setting("disk.sg_version = 20999");
  char model[24];
  EXPECT_EQ(Captured([] { EXPECT_EQ(scsi_test_unit_ready("/dev/sg0"), 1); }),
            "@ : /dev/sg0 doesn't seem to be an new sg device\n");
  EXPECT_EQ(scsi_inq("/dev/sg0", model, nullptr), 1);
  int fd = hal_open("/dev/sg0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  tMmcCmd t = MMC_Template(kMmcTestUnitReady);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(scsi_mmc_command(&t, fd, 1), -1); }),
            "@ TEST UNIT READY (00h) not an new sg device\n");
  hal_close(fd);
}

TEST(scsi_query, CheckConditionPrintsTheSense) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"sg", "0"}, {"state", "notready"}}), 0);
  int fd = hal_open("/dev/sg0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  tMmcCmd t = MMC_Template(kMmcTestUnitReady);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(scsi_mmc_command(&t, fd, 1), -3); }),
            "*****************************************************\n"
            "TEST UNIT READY (00h)\n"
            "command  = [ 00 00 00 00 00 00 ]h\n"
            "@ sense buf \n"
            "TEST UNIT READY (00h) sense data: \n"
            "0x70 0x00 0x02 0x00 0x00 0x00 0x00 0x0A 0x00 0x00 \n"
            "0x00 0x00 0x3A 0x00 0x00 0x00 0x00 0x00 \n"
            "Sense Key = 0x02 \n"
            "Additional Sense Code = 0x3A \n"
            "Additional Sense Code Qualifier= 0x00 \n"
            "@ TEST UNIT READY scsi status = 0x01\n"
            "@ TEST UNIT READY driver status = 0x08\n"
            "@ TEST UNIT READY Fail\n\n");
  // With 0 as the last argument the command, sense and status lines are left out; the result is
  // still -3.
  EXPECT_EQ(Captured([&] { EXPECT_EQ(scsi_mmc_command(&t, fd, 0), -3); }), "@ TEST UNIT READY Fail\n\n");
  SIM_DiskSetReady("sda", true);
  uint8_t data[96] = {};
  tMmcCmd inq = MMC_Template(kMmcInquiry);
  inq.data = data;
  // This length is not written into the command, which still carries 0x60 = 96; the dump shows the
  // 16 bytes given here.
  inq.data_len = 16;
  EXPECT_EQ(Captured([&] { EXPECT_EQ(scsi_mmc_command(&inq, fd, 1), 0); }),
            "*****************************************************\n"
            "INQUIRY (12h)\n"
            "command  = [ 12 00 00 00 60 00 ]h\n"
            "@ INQUIRY Success\n\n"
            "0000h  00 00 05 02 5B 00 00 00 53 54 41 4E 44 49 4E 20 |....[...STANDIN |\n");
  hal_close(fd);
}

}  // namespace
