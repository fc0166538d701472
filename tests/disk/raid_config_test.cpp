// ctest-labels: sim
#include <gtest/gtest.h>

#include <cstring>

#include "disk/jmb_config.h"
#include "raid_fixture.h"

namespace {

// Ports are numbered from 0 and each member is one unit larger than the one before, so a result
// shows whether the smallest size or the sum was used. At most five slots are filled, though
// member_count keeps the number asked for.
tJmbVolumeDesc Desc(uint8_t level, int members, uint32_t member_size, uint8_t flag = 0) {
  tJmbVolumeDesc d = {};
  d.level = level;
  d.flag = flag;
  d.member_count = static_cast<uint8_t>(members);
  for (int m = 0; m < members && m < 5; ++m) {
    d.port[m] = static_cast<uint8_t>(m);
    d.member_size[m] = member_size + static_cast<uint32_t>(m);
  }
  return d;
}

// The cast keeps a top byte of 0x80 or more out of the sign bit of int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Level 1 gives half the members times the smallest, so four give 2 * 1000, and an odd count gives
// 0. Levels 3 and 5 lose one member to parity: three members at level 5 give 2 * 1000. Level 0
// takes the smallest size three times, 3000, while level 2 adds the real sizes, 1000 + 1001 + 1002
// = 3003.
TEST(RaidConfig, CapacityPerLevel) {
  struct Case {
    uint8_t level;
    int members;
    uint32_t want;  // member sizes are 1000, 1001, 1002, ...
  } cases[] = {{1, 4, 2000}, {1, 2, 1000}, {1, 3, 0},    {5, 3, 2000}, {3, 4, 3000}, {5, 2, 0},
               {0, 3, 3000}, {2, 3, 3003}, {4, 2, 1000}, {1, 1, 0},    {6, 2, 0}};
  for (const Case& c : cases) {
    tJmbVolumeDesc d = Desc(c.level, c.members, 1000);
    EXPECT_EQ(JMB_VolumeCapacity(&d), c.want) << "level " << +c.level << " members " << c.members;
  }
}

// An entry with single disks on ports 0-4 and, when asked, a two-member mirror over ports 0 and 1.
tJmbCtrlEntry* Entry(int volumes, uint8_t volume0_state = 1) {
  tJmbCtrlEntry* e = new tJmbCtrlEntry();
  for (int p = 0; p < 5; ++p) e->port[p].type = 1;
  for (int v = 0; v < volumes; ++v) {
    e->volume[v].state = volume0_state;
    e->volume[v].members = 2;
    e->volume[v].level = 1;
  }
  // Ports in a volume are type 2. Just ports 0 and 1 change, even for two volumes, so ports 2 to 4
  // remain the single disks that show up as 90 entries.
  if (volumes) e->port[0].type = e->port[1].type = 2;
  return e;
}

struct Built {
  // The block starts with 20 member entries of 16 bytes; volume entries of 32 bytes follow at byte
  // 320. ops() takes an operation byte of 0 as the end of the member list.
  uint8_t data[kJmbConfigBytes];
  bool all;
  std::string ops() const {  // the member entries' operations, in order
    std::string s;
    for (int e = 0; e < 20 && data[16 * e]; ++e) {
      char b[8];
      snprintf(b, sizeof(b), "%s%02X", s.empty() ? "" : " ", data[16 * e]);
      s += b;
    }
    return s;
  }
};

// Deleting the only volume also appends a 90 entry for each of the three single disks, and so does
// creating while volume 0 is in state 0x81. Deleting one of two volumes lists just its own members
// and sets all.
TEST(RaidConfig, MemberEntriesByModeAndKind) {
  struct Case {
    const char* name;
    int volumes;  // existing on the controller
    uint8_t volume0_state;
    int mode;
    tJmbVolumeDesc desc;
    int count;
    std::string want_ops;
    bool want_all;
  } cases[] = {
      {"delete the only mirror, free the single disks", 1, 1, kJmbDelete, Desc(1, 2, 500), 1, "98 98 90 90 90", false},
      {"delete a RAID0", 1, 1, kJmbDelete, Desc(0, 2, 500), 1, "D8 D8 90 90 90", false},
      {"delete a flagged set", 1, 1, kJmbDelete, Desc(1, 2, 500, 1), 1, "99 99 90 90 90", false},
      {"delete fewer than exist", 2, 1, kJmbDelete, Desc(1, 2, 500), 1, "98 98", true},
      {"create a mirror", 0, 1, kJmbCreate, Desc(1, 2, 500), 1, "F4 F4", false},
      {"create a flagged set", 0, 1, kJmbCreate, Desc(1, 2, 500, 1), 1, "B5 B5", false},
      {"create while volume 0 is 0x81", 1, 0x81, kJmbCreate, Desc(1, 2, 500), 1, "F4 F4 90 90 90", false},
  };
  for (const Case& c : cases) {
    tJmbCtrlEntry* e = Entry(c.volumes, c.volume0_state);
    Built b;
    ASSERT_EQ(JMB_BuildConfiguration(e, c.count, &c.desc, 0, nullptr, c.mode, b.data, &b.all), 0) << c.name;
    EXPECT_EQ(b.ops(), c.want_ops) << c.name;
    EXPECT_EQ(b.all, c.want_all) << c.name;
    delete e;
  }
}

TEST(RaidConfig, EntryBytesOfACreation) {
  tJmbCtrlEntry* e = Entry(0);
  tJmbVolumeDesc d[2] = {Desc(6, 2, 700, 1), Desc(0, 1, 300)};
  d[0].size = 700;
  d[0].flag_word = 0x1234;
  d[0].member_byte[0] = 9;
  d[0].member_start[1] = 77;
  d[0].word_a = 0xA0A0A0A0;
  d[1].role[0] = 2;
  tJmbVolumeDesc second = Desc(0, 1, 50);
  Built b;
  ASSERT_EQ(JMB_BuildConfiguration(e, 2, d, 1, &second, kJmbCreate, b.data, &b.all), 0);
  // Two members come from d[0], one from d[1] and one from the second list.
  EXPECT_EQ(b.ops(), "B5 B5 04 48");
  const uint8_t* m1 = b.data + 16;  // second member of the flagged set
  // Bytes 8 to 11 hold the member's start, 77, and bytes 12 to 15 its size, 701 = 0x2BD, low byte
  // first. Desc made the second member one larger than the first.
  const uint8_t want_m1[16] = {0xB5, 0, 1, 0, 1, 0, 0x00, 0x01, 77, 0, 0, 0, 0xBD, 0x02, 0, 0};
  EXPECT_EQ(memcmp(m1, want_m1, 16), 0);
  EXPECT_EQ(b.data[32 + 2], 15);    // a role-2 member's index
  EXPECT_EQ(b.data[32 + 7], 0x02);  // and its role byte
  EXPECT_EQ(b.data[48 + 1], 2);     // second list: ordinal after the descriptors
  const uint8_t* v0 = b.data + 320;
  // The flag word 0x1234 and the size 700 = 0x2BC are stored low byte first too.
  const uint8_t want_v0[16] = {1, 1, 2, 1, 0, 9, 0x00, 0xA1, 0, 0, 0x34, 0x12, 0xBC, 0x02, 0, 0};
  EXPECT_EQ(memcmp(v0, want_v0, 16), 0);  // level 6 goes out as 1
  EXPECT_EQ(le32(v0 + 24), 0xA0A0A0A0u);
  EXPECT_EQ(b.data[352], 1);  // second volume entry
  EXPECT_EQ(b.data[384], 0);  // none for the second list
  EXPECT_EQ(JMB_BuildConfiguration(e, 1, d, 0, nullptr, 3, b.data, &b.all), -1);
  delete e;
}

TEST(RaidConfig, TooManyMembersStayInsideTheBlock) {
  tJmbCtrlEntry* e = Entry(0);
  tJmbVolumeDesc d[5];
  for (tJmbVolumeDesc& x : d) x = Desc(0, 5, 100);
  Built b;
  memset(b.data, 0xEE, sizeof(b.data));
  // Ten sets of five ask for 50 member entries, but there is room for 20. Entry 19 fills bytes 304
  // to 319, and one more would overwrite the first volume entry at 320.
  ASSERT_EQ(JMB_BuildConfiguration(e, 5, d, 5, d, kJmbCreate, b.data, &b.all), 0);
  EXPECT_EQ(b.data[16 * 19], 0xF4);  // 20 member entries, the volume entries untouched by them
  EXPECT_EQ(b.data[320], 1);
  EXPECT_EQ(b.data[320 + 32 * 4], 1);
  delete e;
}

class RaidConfigOnController : public ::testing::Test {
 protected:
  void SetUp() override {
    root.disk("sda");
    root.disk("sdb");
    root.disk("sdc");
    ctl = SIM_RaidAdd({"sda", "sdb", "sdc"});
    ASSERT_EQ(JMB_ScanControllers(nullptr), 1);
  }
  std::string Commands() {  // class/code of each command after the scan
    std::string s;
    // Class 2 code 4 names a volume and class 3 code 4 carries the configuration. Class 1 and the
    // lower codes are left out so that the scan's own traffic doesn't show.
    for (const SimRaidCmd& c : SIM_RaidCommands(ctl))
      if (c.cls >= 2 && c.code >= 4) s += (s.empty() ? "" : " ") + std::to_string(c.cls) + "/" + std::to_string(c.code);
    return s;
  }
  AutoClock clock;
  RaidRoot root;
  int ctl = 0;
};

TEST_F(RaidConfigOnController, NamedCreationNamesFirstAndTheControllerFollows) {
  tJmbVolumeDesc d = Desc(1, 2, 999);
  d.size = 999;
  JMB_SetDescName(&d, "RAID1 DISK(2) ");
  EXPECT_EQ(JMB_ConfigureVolumes(0, 1, &d, 0, nullptr, kJmbCreate), 1);
  EXPECT_EQ(Commands(), "2/4 3/4");
  SimRaidVolume v = SIM_RaidVolume(ctl, 0);
  EXPECT_EQ(+v.state, 1);
  EXPECT_EQ(+v.level, 1);
  EXPECT_EQ(+v.members, 2);
  EXPECT_EQ(v.capacity, 999u);
  EXPECT_EQ(v.name, "RAID1 DISK(2) ");
  // The controller's id slot waits for its reassignment.
  EXPECT_EQ(+gJmbIdSlots[0].reassign, 1);
  EXPECT_EQ(+gJmbReassignPending, 1);
  // Deleting it frees both ports again.
  ASSERT_EQ(JMB_ScanControllers(nullptr), 1);
  tJmbVolumeDesc del = Desc(1, 2, 999);
  EXPECT_EQ(JMB_ConfigureVolumes(0, 1, &del, 0, nullptr, kJmbDelete), 1);
  EXPECT_EQ(+SIM_RaidVolume(ctl, 0).state, 0);
}

TEST_F(RaidConfigOnController, UnnamedCreationSendsOnlyTheConfiguration) {
  tJmbVolumeDesc d = Desc(0, 2, 500);
  EXPECT_EQ(JMB_ConfigureVolumes(0, 1, &d, 0, nullptr, kJmbCreate), 1);
  EXPECT_EQ(Commands(), "3/4");
}

TEST_F(RaidConfigOnController, FailedNamingConfiguresNothing) {
  tJmbVolumeDesc d = Desc(1, 2, 500);
  JMB_SetDescName(&d, "XY");
  // Fault 0x204 is class 2, code 4, the naming command, and path + 5 skips the /dev/ prefix.
  // Because naming goes first, its failure leaves the volume unconfigured.
  ASSERT_EQ(SIM_RaidFault(gJmbDevSlots[0].path + 5, "failcmd", 0x204), 0);
  EXPECT_EQ(JMB_ConfigureVolumes(0, 1, &d, 0, nullptr, kJmbCreate), 0);
  EXPECT_EQ(Commands().find("3/4"), std::string::npos);
  EXPECT_EQ(+SIM_RaidVolume(ctl, 0).state, 0);
  EXPECT_EQ(JMB_ConfigureVolumes(4, 1, &d, 0, nullptr, kJmbCreate), 0);
}

}  // namespace
