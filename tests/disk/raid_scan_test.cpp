// ctest-labels: sim
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "raid_fixture.h"

namespace {

TEST(RaidScan, OneControllerBehindTwoNodesTakesOneSlotAtTheLaterPath) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  root.disk("sda");
  root.disk("sdb");
  SIM_RaidAdd({"sda", "sdb"});
  tJmbInfoBlock* block = new tJmbInfoBlock();
  EXPECT_EQ(JMB_ScanControllers(block), 1);
  EXPECT_STREQ(gJmbDevSlots[0].path, "/dev/sdb");
  EXPECT_EQ(+gJmbDevSlots[0].mailbox_lba, 62u);
  EXPECT_EQ(+gJmbDevSlots[0].id, 10);
  EXPECT_EQ(SIM_RaidId(0), 10);
  EXPECT_EQ(+block->ctrl[0].found, 255);
  EXPECT_EQ(+block->ctrl[0].id, 10);
  EXPECT_STREQ(block->ctrl[0].path, "/dev/sdb");
  EXPECT_EQ(std::string(block->ctrl[0].port[1].model), "STANDIN sdb" + std::string(29, ' '));
  EXPECT_EQ(+block->ctrl[0].port[1].type, 1);
  EXPECT_EQ(+block->ctrl[1].found, 0);
  EXPECT_EQ(gJmbScanCount, 1u);
  delete block;
}

TEST(RaidScan, ReportedIdPicksTheSlotWhenIdsAreKept) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  root.disk("sda");
  SIM_RaidAdd({"sda"}, 12);
  // A later scan with a reassignment pending keeps the ids the controllers hold.
  gJmbScanCount = 1;
  gJmbReassignPending = 1;
  for (int i = 0; i < 4; ++i) gJmbIdSlots[i].id = static_cast<uint16_t>(10 + i);
  EXPECT_EQ(JMB_ScanControllers(nullptr), 1);
  EXPECT_STREQ(gJmbDevSlots[2].path, "/dev/sda");
  EXPECT_EQ(+gJmbDevSlots[2].id, 12);
  EXPECT_EQ(+gJmbInfoBlock.ctrl[2].found, 255);
}

TEST(RaidScan, NothingAttachedFindsNoneAndCountsTheScan) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  EXPECT_EQ(JMB_ScanControllers(nullptr), 0);
  EXPECT_EQ(gJmbScanCount, 1u);
  EXPECT_EQ(JMB_ScanControllers(nullptr), 0);
  EXPECT_EQ(gJmbScanCount, 2u);
}

TEST(RaidScan, PlainDisksAndUsbSticksAreLeftAsTheyWere) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  root.disk("sda", 2048);
  root.disk("sdb", 5);  // mailbox inside a partition that starts low
  root.disk("sdc", 0, "usb");  // a stick without a table: its mailbox LBA is file-system data
  root.disk("hda", 63);
  std::string before[] = {root.md5("sda"), root.md5("sdb"), root.md5("sdc"), root.md5("hda")};
  EXPECT_EQ(JMB_ScanControllers(nullptr), 0);
  EXPECT_EQ(root.md5("sda"), before[0]);
  EXPECT_EQ(root.md5("sdb"), before[1]);
  EXPECT_EQ(root.md5("sdc"), before[2]);
  EXPECT_EQ(root.md5("hda"), before[3]);
  EXPECT_FALSE(SIM_RaidWrites("sda").empty());  // woken and restored
  EXPECT_TRUE(SIM_RaidWrites("sdc").empty());   // never written
}

TEST(RaidScan, FailedWakeWriteStillRestoresTheSector) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  root.disk("sda", 2048);
  std::string before = root.bytes("sda", 62 * 512, 512);
  // Wake sectors 2 and 3 land on the disk, the third write fails.
  ASSERT_EQ(SIM_RaidFault("sda", "writefail", 3), 0);
  EXPECT_EQ(JMB_ScanControllers(nullptr), 0);
  EXPECT_EQ(root.bytes("sda", 62 * 512, 512), before);
  EXPECT_GE(SIM_RaidWrites("sda").size(), 4u);
}

TEST(RaidScan, VolumeRecordsFromTheController) {
  AutoClock clock;  // failed tries wait 100 ms each on the pinned clock
  RaidRoot root;
  root.disk("sda");
  root.disk("sdb");
  int ctl = SIM_RaidAdd({"sda", "sdb"});
  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.capacity = 1000;
  v.rebuild = 250;
  v.status = 2;
  v.flags = 0xA0;
  SIM_RaidSetVolume(ctl, 0, v);
  ASSERT_EQ(JMB_ScanControllers(nullptr), 1);
  const tJmbVolumeRec& rec = gJmbInfoBlock.ctrl[0].volume[0];
  EXPECT_EQ(+rec.state, 1);
  EXPECT_EQ(+rec.status, 4);  // rebuilding, held back by flag bits 5 and 7
  EXPECT_EQ(+rec.level, 1);
  EXPECT_EQ(+rec.capacity, 1000u);
  uint8_t list[5];
  EXPECT_EQ(JMB_ListVolumes(&gJmbInfoBlock.ctrl[0], list), 1);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(JMB_ListAvailablePorts(&gJmbInfoBlock.ctrl[0], list), 2);
  EXPECT_EQ(JMB_GetRebuildPercent(0, 0), 25);
  v.members = 4;
  SIM_RaidSetVolume(ctl, 0, v);
  EXPECT_EQ(JMB_GetRebuildPercent(0, 0), 50);
}

TEST(RaidScan, StatusAndStripeFromTheVolumePayload) {
  struct Case {
    uint8_t status;
    uint16_t flags, stripe_bits;
    uint8_t want_status, want_stripe;
  } cases[] = {{2, 0xA0, 0, 4, 0}, {2, 0x20, 1 << 14, 2, 1}, {3, 0xA0, 1 << 10, 3, 5}, {1, 0, 3 << 11, 1, 3}};
  for (const Case& c : cases) {
    uint8_t p[420] = {};
    p[70] = c.status;
    memcpy(p + 90, &c.flags, 2);
    memcpy(p + 100, &c.stripe_bits, 2);
    tJmbVolumeRec r;
    JMB_ParseVolume(p, &r);
    EXPECT_EQ(r.status, c.want_status);
    EXPECT_EQ(r.stripe, c.want_stripe);
  }
}

}  // namespace
