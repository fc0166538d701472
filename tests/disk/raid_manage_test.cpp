// ctest-labels: sim
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "disk/raid.h"
#include "raid_fixture.h"
#include "store/disk_discovery.h"
#include "store/store_install.h"
#include "store/store_state.h"

namespace {

// The disk list as the store would build it: one internal row per node.
std::vector<dev_list_entry> g_rows;

// Takes the place of the store's listing call. It copies without a bound, so the caller's array
// must hold every row in g_rows; the tests here put in at most four.
int test_rows(dev_list_entry* rows, int* count) {
  for (size_t i = 0; i < g_rows.size(); ++i) rows[i] = g_rows[i];
  *count = static_cast<int>(g_rows.size());
  return 0;
}

dev_list_entry Row(const char* device, int disk_no, char mounted = 'N', char kind = 'I') {
  dev_list_entry r = {};
  r.kind = kind;
  r.mounted = mounted;
  // One digit only, so disk_no has to stay within 0 to 9.
  r.port_char = static_cast<char>('0' + disk_no);
  snprintf(r.device_name, sizeof(r.device_name), "%s", device);
  return r;
}

class RaidManage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Disk numbers and device names are looked up through this table entry, so the tests decide
    // which disks exist and which are mounted. TearDown puts the table back for later tests.
    RAID_Ops()->system_hd_list = test_rows;
    // g_rows is global and would otherwise still hold the rows of the test before.
    g_rows.clear();
  }
  void TearDown() override { RAID_ResetOps(); }
  // A controller over n disks of the given capacities, rows "/dev/sdX1" numbered from 1.
  int Controller(std::vector<uint32_t> caps) {
    std::vector<std::string> devs;
    for (size_t i = 0; i < caps.size(); ++i) {
      // Index 0 becomes sda, with row "/dev/sda1" and disk number 1: ports count from 0, disk
      // numbers from 1.
      std::string dev = std::string("sd") + static_cast<char>('a' + i);
      root.disk(dev);
      devs.push_back(dev);
      g_rows.push_back(Row(("/dev/" + dev + "1").c_str(), static_cast<int>(i) + 1));
    }
    // The disks are attached by now, and the capacities can only be set afterwards because they
    // need the controller's handle.
    int ctl = SIM_RaidAdd(devs);
    for (size_t i = 0; i < caps.size(); ++i) SIM_RaidSetCapacity(ctl, static_cast<int>(i), caps[i]);
    return ctl;
  }
  size_t Configurations(int ctl) {
    size_t n = 0;
    // Adds 1 for each command of class 3, code 4, so a test can show that a refused request never
    // configured the controller.
    for (const SimRaidCmd& c : SIM_RaidCommands(ctl)) n += c.cls == 3 && c.code == 4;
    return n;
  }
  AutoClock clock;
  RaidRoot root;
};

TEST_F(RaidManage, CreateAndDeleteEdgeCases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> caps;
    int op;  // 1 create, 2 delete
    int disk_no;
    // The character '1' means g_rows[0]; a plain 0 leaves all rows unmounted.
    char mounted_row;  // row index mounted, or 0
    int want;
    const char* want_text;
    uint8_t want_members;
    // In these cases each member gives one unit less than the smallest disk used. Disks of 500 and
    // 300 make a mirror of 299, with the disk of 20 left out; four of 800 give 799 each, and the
    // RAID 10 holds twice that, 1598.
    uint32_t want_capacity;
    const char* want_name;
  } cases[] = {
      {"three disks make a mirror of the smallest", {500, 300, 20}, 1, 1, 0, 1, "Sorry, I can not make RAID-10.",
       2, 299, "RAID1 DISK(1) "},
      {"four disks make a RAID 10", {800, 800, 800, 800}, 1, 2, 0, 1, "\nEvent -> RAID is created", 4, 1598,
       "RAID10 DISK(2)"},
      {"one disk is not enough", {800}, 1, 1, 0, -1, "Available disks are not enough!!", 0, 0, ""},
      {"the disk is mounted", {800, 800}, 1, 1, '1', -2, "Please umount the RAID first", 0, 0, ""},
      {"another disk of the controller is mounted", {800, 800}, 1, 1, '2', -2, "Please umount", 0, 0, ""},
      {"no such internal disk", {800, 800}, 1, 7, 0, -1, "controller ID (255)  >= controllers.", 0, 0, ""},
      {"delete without volumes", {800, 800}, 2, 1, 0, 0, "volume_count = 0.", 0, 0, ""},
      {"delete while mounted", {800, 800}, 2, 2, '1', -2, "Please umount", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the controllers, rows and scan count of the last case must
    // go before the next one is built.
    SIM_RaidClear();
    g_rows.clear();
    gJmbScanCount = 0;
    int ctl = Controller(c.caps);
    if (c.mounted_row) g_rows[c.mounted_row - '1'].mounted = 'Y';
    testing::internal::CaptureStdout();
    int rc = c.op == 1 ? JMB393_CreateRaid(c.disk_no) : JMB393_DeleteRaid(c.disk_no);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.want);
    // Only a part of the output has to match. The three-disk case returns 1 and still prints that
    // RAID-10 is not possible, because it falls back to a mirror.
    EXPECT_NE(out.find(c.want_text), std::string::npos) << out;
    SimRaidVolume v = SIM_RaidVolume(ctl, 0);
    EXPECT_EQ(+v.members, c.want_members);
    if (c.want_members) {
      EXPECT_EQ(v.capacity, c.want_capacity);
      EXPECT_EQ(v.name, c.want_name);
      // A RAID 10 of four holds two members' worth, so 1598 / 2 = 799; a mirror holds exactly one
      // member's worth.
      EXPECT_EQ(v.member_size, c.want_members == 4 ? c.want_capacity / 2 : c.want_capacity);
      EXPECT_EQ(+v.port[0], 0);
      EXPECT_EQ(+v.port[1], 1);
    }
    // A negative result is a refusal, which must happen before any configuration is sent. Deleting
    // with no volumes returns 0 and is not checked here.
    if (c.want < 0) {
      EXPECT_EQ(Configurations(ctl), 0u);
    }
  }
}

TEST_F(RaidManage, CreateThenDeleteReportsAndFollows) {
  int ctl = Controller({800, 800, 800});
  testing::internal::CaptureStdout();
  EXPECT_EQ(JMB393_CreateRaid(1), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nEvent -> RAID is created"), std::string::npos) << out;
  EXPECT_EQ(+SIM_RaidVolume(ctl, 0).level, 1);
  // Asks about the third disk, not the one named in the create call; the same question must give
  // -1 once the volume is gone.
  EXPECT_EQ(JMB393_GetDiskRaidLevel("/dev/sdc1"), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(JMB393_DeleteRaid(1), 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("volume_count = 1."), std::string::npos) << out;
  EXPECT_NE(out.find("\nEvent -> RAID is deleted"), std::string::npos) << out;
  EXPECT_EQ(+SIM_RaidVolume(ctl, 0).state, 0);
  EXPECT_EQ(JMB393_GetDiskRaidLevel("/dev/sdc1"), -1);
  EXPECT_EQ(JMB393_GetDiskRaidLevel("/dev/sdq1"), -1);
}

TEST_F(RaidManage, MemberListOfAMirrorAndOfLoneDisks) {
  int ctl = Controller({800, 800, 800});
  dev_list_entry row = g_rows[0];
  jmb393_disk_info info[5];
  // Filled with a byte that is not zero, so an entry the call fails to write shows up.
  memset(info, 0xEE, sizeof(info));
  EXPECT_EQ(JMB393_GetDiskInfo(&row, info), 0);
  for (int p = 0; p < 5; ++p) {
    // All five entries are written even with three disks attached; the member field tells the
    // ports that have a disk from the empty ones.
    EXPECT_EQ(uint32_t{info[p].state}, 6u) << p;
    EXPECT_EQ(uint32_t{info[p].member}, p < 3 ? 1u : 0u) << p;
  }
  EXPECT_STREQ(info[2].label, "1:2 STANDIN sdc ");
  EXPECT_STREQ(info[2].firmware, "1.00   ");
  EXPECT_EQ(row.raid_level, -1);

  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.port[0] = 1;
  v.port[1] = 2;
  v.status = 1;
  SIM_RaidSetVolume(ctl, 0, v);
  memset(info, 0xEE, sizeof(info));
  EXPECT_EQ(JMB393_GetDiskInfo(&row, info), 0);
  // Entries follow the volume's member order, not the port order: the first member is port 1, so
  // sdb comes first and sda is not listed.
  EXPECT_STREQ(info[0].label, "1:1 STANDIN sdb ");
  for (int m = 0; m < 2; ++m) {
    EXPECT_EQ(uint32_t{info[m].state}, 1u);
    EXPECT_EQ(uint32_t{info[m].member}, 1u);
  }
  const jmb393_disk_info zero = {};
  // Entries past the last member must be cleared, not left with the 0xEE filling.
  for (int m = 2; m < 5; ++m) EXPECT_EQ(memcmp(&info[m], &zero, sizeof(zero)), 0) << m;
  EXPECT_EQ(row.raid_level, -1);
}

TEST_F(RaidManage, SupportCheck) {
  testing::internal::CaptureStdout();
  // Asked before a controller exists, so one test sees both answers; the output of both calls is
  // gathered in the same capture.
  EXPECT_EQ(JMB393_CheckRaidSupport(), 0);
  Controller({800});
  EXPECT_EQ(JMB393_CheckRaidSupport(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Turn off the RAID function."), std::string::npos);
  EXPECT_NE(out.find("Turn on the RAID function."), std::string::npos);
}

TEST_F(RaidManage, CreatingAndListingAtOnceNeverInterleave) {
  Controller({800, 800, 800, 800});
  // Copied before the thread starts, so the listing calls work on a row of their own.
  dev_list_entry row = g_rows[0];
  testing::internal::CaptureStdout();
  int created = 0;
  std::thread creator([&] { created = JMB393_CreateRaid(1); });
  for (int i = 0; i < 3; ++i) {
    jmb393_disk_info info[5];
    JMB393_GetDiskInfo(&row, info);
  }
  // The join must come before the capture ends and before created is read: it brings in all the
  // thread's output and makes its result visible here.
  creator.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(SIM_RaidLostReplies(), 0);
}

TEST_F(RaidManage, DiskListRowsCarryTheVolumeLevel) {
  int ctl = Controller({800, 800});
  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.port[1] = 1;
  SIM_RaidSetVolume(ctl, 0, v);
  STORE_InstallOps();
  uint32_t was = 0;
  // The RAID mode is a setting outside this test, so the old value is kept and written back after
  // the listing.
  get_raid_mode(&was);
  set_raid_mode(1);
  dev_list_entry* rows = new dev_list_entry[32]();
  int n = 0;
  testing::internal::CaptureStdout();
  system_hd_list(rows, &n);
  testing::internal::GetCapturedStdout();
  set_raid_mode(was);
  int seen = 0;
  for (int i = 0; i < n; ++i)
    if (strncmp(rows[i].device_name, "/dev/sd", 7) == 0) {
      EXPECT_EQ(rows[i].raid_level, 1) << rows[i].device_name;
      ++seen;
    }
  // Without this count the test would pass on a list that holds no /dev/sd rows at all.
  EXPECT_EQ(seen, 2);
  delete[] rows;
}

}  // namespace
