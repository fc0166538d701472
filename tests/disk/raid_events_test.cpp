// ctest-labels: sim
#include <gtest/gtest.h>

#include <cstring>

#include "disk/jmb_events.h"
#include "raid_fixture.h"

namespace {

// A reading is the raw value times M times the high nibble of the scale, plus a tenth of the same
// with the low nibble: 10 * 2 * 2 + 10 * 2 * 5 / 10 = 50 for scale 0x25. An alarm needs both a raw
// value outside its limits and the sensor bit. The fan is 1080000 / (count * 2^divider), so
// 1080000 / 20 = 54000, and counts 0 and 255 give 0.
TEST(RaidEvents, HealthReadings) {
  struct Case {
    const char* name;
    uint8_t present84, mode1, sensors85, m;
    uint8_t reading1[4];  // raw min, raw max, raw value, scale
    uint8_t divider, count;
    uint32_t want_reading1;
    uint8_t want_alarms;
    uint32_t want_fan;
  } cases[] = {
      {"S 0x33 R 1 M 1", 1, 0x80, 0x00, 1, {0, 9, 1, 0x33}, 0, 0, 3, 0, 0},
      {"tenths add up", 1, 0x80, 0x00, 2, {0, 99, 10, 0x25}, 0, 0, 2 * 10 * 2 + 2 * 50 / 10, 0, 0},
      {"out of range with sensor bit 0", 1, 0x80, 0x10, 1, {5, 9, 1, 0x10}, 1, 10, 1, 2, 54000},
      {"out of range without sensor bit 0", 1, 0x80, 0x20, 1, {5, 9, 1, 0x10}, 3, 255, 1, 0, 0},
      {"fan count 254", 1, 0x80, 0x00, 1, {0, 9, 1, 0x10}, 2, 254, 1, 0, 1080000 / (4 * 254)},
  };
  for (const Case& c : cases) {
    uint8_t p[500] = {};
    p[1] = c.mode1;
    p[84] = c.present84;
    p[85] = c.sensors85;
    p[86] = c.m;
    memcpy(p + 104, c.reading1, 4);
    p[117] = c.divider;
    p[118] = c.count;
    tJmbHealth h;
    ASSERT_EQ(JMB_DecodeHealth(p, &h), 1) << c.name;
    EXPECT_EQ(uint32_t{h.reading[0]}, c.want_reading1) << c.name;
    EXPECT_EQ(+h.alarms, c.want_alarms) << c.name;
    EXPECT_EQ(uint32_t{h.fan}, c.want_fan) << c.name;
    EXPECT_EQ(+h.fourteen, 14) << c.name;
  }
  uint8_t p[500] = {};
  p[84] = 1;  // without mode bit 7 nothing is present
  tJmbHealth h;
  EXPECT_EQ(JMB_DecodeHealth(p, &h), 0);
  EXPECT_EQ(+h.present, 0);
}

// The kinds have an order. 0x40 in byte 493 gives 3 and wins over a bit in 484. Bits in 486 give
// 2, or 5 when 484 is set as well, and are passed on as the detail. 484 or 488 gives 4. 489 gives
// 1 but yields to 486 and 488.
TEST(RaidEvents, IndicatorKinds) {
  struct Case {
    uint8_t b484, b486, b488, b489, b493;
    uint8_t want_kind, want_detail;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0},          {0, 0, 0, 0x01, 0, 1, 0},    {0, 0x05, 0, 0, 0, 2, 0x05},
      {0, 0x05, 0, 0x01, 0, 2, 0x05}, {0x01, 0, 0, 0, 0, 4, 0},    {0, 0, 0x10, 0x01, 0, 4, 0},
      {0x01, 0x02, 0, 0, 0, 5, 0x02}, {0x01, 0, 0, 0, 0x40, 3, 0}, {0, 0, 0, 0, 0x40, 3, 0},
      {0xC0, 0xC0, 0xE0, 0xE0, 0, 0, 0},  // bits outside the indicators
  };
  for (const Case& c : cases) {
    uint8_t p[500] = {};
    p[484] = c.b484;
    p[486] = c.b486;
    p[488] = c.b488;
    p[489] = c.b489;
    p[493] = c.b493;
    tJmbEventKind k;
    EXPECT_EQ(JMB_JudgeIndicators(p, &k), c.want_kind != 0);
    EXPECT_EQ(+k.kind, c.want_kind) << +c.b484 << " " << +c.b486 << " " << +c.b488 << " " << +c.b489;
    EXPECT_EQ(+k.detail, c.want_detail);
  }
}

class RaidEventsOnController : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event state outlives a test and remembers what was reported, so it is cleared before the
    // new controller is scanned.
    JMB_ResetEventState();
    root.disk("sda");
    root.disk("sdb");
    ctl = SIM_RaidAdd({"sda", "sdb"});
    ASSERT_EQ(JMB_ScanControllers(nullptr), 1);
  }
  // The acknowledgements (1/3) sent, each as its ten indicator bytes.
  std::vector<std::string> Acks() {
    std::vector<std::string> out;
    for (const SimRaidCmd& c : SIM_RaidCommands(ctl))
      if (c.cls == 1 && c.code == 3) out.emplace_back(c.sector.begin() + 16, c.sector.begin() + 26);
    return out;
  }
  AutoClock clock;
  RaidRoot root;
  int ctl = 0;
};

// Kind 3 is acknowledged with just the bit that was raised, kinds 4 and 2 with all ten bytes at
// 0xFF. The byte number counts from the indicator at 484, so byte 9 is 493.
TEST_F(RaidEventsOnController, PollAcknowledgesByKind) {
  struct Case {
    int byte;
    uint8_t bits;
    int want_kind;
    std::string want_ack;
  } cases[] = {
      {9, 0x40, 3, std::string(9, '\0') + "\x40"},
      {0, 0x01, 4, std::string(10, '\xFF')},
      {2, 0x04, 2, std::string(10, '\xFF')},
  };
  for (const Case& c : cases) {
    size_t acks = Acks().size();
    SIM_RaidRaiseEvent(ctl, c.byte, c.bits);
    tJmbEventKind k;
    tJmbHealth h;
    EXPECT_EQ(JMB_PollEvents(0, &k, &h), 1);
    EXPECT_EQ(+k.kind, c.want_kind);
    std::vector<std::string> now = Acks();
    ASSERT_EQ(now.size(), acks + 1);
    EXPECT_EQ(now.back(), c.want_ack) << c.want_kind;
  }
  // Acknowledged: nothing pends, nothing is sent.
  tJmbEventKind k;
  size_t acks = Acks().size();
  EXPECT_EQ(JMB_PollEvents(0, &k, nullptr), 0);
  EXPECT_EQ(+k.kind, 0);
  EXPECT_EQ(Acks().size(), acks);
  EXPECT_EQ(JMB_PollEvents(4, &k, nullptr), 0);
}

TEST_F(RaidEventsOnController, PollDecodesHealthFromTheController) {
  SIM_RaidSetInfo(ctl, 1, {0x80});
  // Offset 85 gets 0x10, which becomes sensor bit 0, and M is 1. The reading is then 1 * 3 plus 3
  // / 10, which is 3 in whole numbers.
  SIM_RaidSetInfo(ctl, 84, {1, 0x10, 1});
  SIM_RaidSetInfo(ctl, 104, {0, 9, 1, 0x33});
  tJmbHealth h;
  ASSERT_EQ(JMB_GetControllerHealth(0, &h), 1);
  EXPECT_EQ(+h.present, 1);
  EXPECT_EQ(uint32_t{h.reading[0]}, 3u);
  EXPECT_EQ(+h.sensors, 1);
}

TEST_F(RaidEventsOnController, RepartitionedDiskMovesTheMailboxAndThePollFollows) {
  const char* dev = gJmbDevSlots[0].path + 5;
  ASSERT_EQ(gJmbDevSlots[0].mailbox_lba, 62u);
  // A new table whose first partition starts at 5 puts the mailbox at 39, inside it.
  std::string mbr = root.bytes(dev, 0, 512);
  uint32_t start = 5;
  // The first partition entry lies at byte 446 of the table, and its start sector 8 bytes into the
  // entry, stored low byte first.
  memcpy(mbr.data() + 446 + 8, &start, 4);
  int fd = open(root.image(dev).c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, mbr.data(), 512, 0), 512);
  close(fd);
  // Taken after the new table is written, so a later difference can only come from the poll. A
  // poll that didn't follow the table would write to sector 62, by now inside the partition.
  std::string data = root.md5(dev);
  tJmbEventKind k;
  EXPECT_EQ(JMB_PollEvents(0, &k, nullptr), 1);
  EXPECT_EQ(+k.kind, 0);
  EXPECT_EQ(gJmbDevSlots[0].mailbox_lba, 39u);
  // Neither the old mailbox sector, now partition data, nor the new one changed.
  EXPECT_EQ(root.md5(dev), data);
}

TEST_F(RaidEventsOnController, MembershipComparisonGivesCreatedAndDeleted) {
  tJmbCtrlEntry* before = new tJmbCtrlEntry();
  tJmbCtrlEntry* after = new tJmbCtrlEntry();
  ASSERT_EQ(JMB_ReadControllerEntry(0, before), 1);
  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.port[1] = 1;
  v.name = "MIRROR";
  SIM_RaidSetVolume(ctl, 0, v);
  ASSERT_EQ(JMB_ReadControllerEntry(0, after), 1);
  uint8_t member[2], flags, codes[2];
  // The newer entry goes first. With the arguments swapped the same pair reads as a deletion, and
  // an entry compared with itself gives 0.
  ASSERT_EQ(JMB_CompareMembership(after, 1, before, 1, member, &flags, codes), 1);
  EXPECT_EQ(+codes[0], kJmbEventCreated);
  EXPECT_EQ(+flags, 1);
  EXPECT_EQ(JMB_PortMemberFlags(after, 1, nullptr), 1);
  ASSERT_EQ(JMB_CompareMembership(before, 1, after, 1, member, &flags, codes), 1);
  EXPECT_EQ(+codes[0], kJmbEventDeleted);
  EXPECT_EQ(JMB_CompareMembership(after, 1, after, 1, member, &flags, codes), 0);
  delete before;
  delete after;
}

TEST_F(RaidEventsOnController, EventListReportsEachChangeOnce) {
  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.port[1] = 1;
  v.name = "MIRROR";
  SIM_RaidSetVolume(ctl, 0, v);
  SIM_RaidRaiseEvent(ctl, 9, 0x40);
  tJmbEventKind k;
  ASSERT_EQ(JMB_PollEvents(0, &k, nullptr), 1);
  tJmbEvent ev[16];
  uint8_t n = 0;
  // One created volume gives an event for each of its two member ports. The change is remembered
  // once reported, so the second read returns 0.
  ASSERT_EQ(JMB_ReadEvents(0, nullptr, &k, ev, 16, &n), 2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(uint32_t{ev[0].code}, uint32_t{kJmbEventCreated});
  EXPECT_EQ(+ev[0].port, 0);
  EXPECT_EQ(+ev[1].port, 1);
  EXPECT_EQ(JMB_ReadEvents(0, nullptr, &k, ev, 16, &n), 0);
  // Detail 0x12 has bits 1 and 4 set, so the two events are for ports 1 and 4.
  tJmbEventKind disk{2, 0x12};
  ASSERT_EQ(JMB_ReadEvents(0, nullptr, &disk, ev, 16, &n), 2);  // one per flagged port
  EXPECT_EQ(uint32_t{ev[0].code}, 20u);
  EXPECT_EQ(+ev[1].port, 4);
}

TEST_F(RaidEventsOnController, DiskSetCheck) {
  JMB_RequestRescan(1);
  EXPECT_EQ(JMB_DiskSetChanged(), 1);
  // This call settles the record after the requested rescan, so that the 0 below means an
  // unchanged disk set and the 1 at the end comes from the new disk and its controller.
  JMB_DiskSetChanged();  // records the nodes as they are
  EXPECT_EQ(JMB_DiskSetChanged(), 0);
  // Another controller appears behind a new disk.
  root.disk("sdc");
  SIM_RaidAdd({"sdc"}, 13);
  EXPECT_EQ(JMB_DiskSetChanged(), 1);
}

}  // namespace
