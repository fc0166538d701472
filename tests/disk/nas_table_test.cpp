// The table of units in use, NFS mounting of a storage, the identity file
// and the size texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/net_info.h"
#include "core/core_install.h"
#include "core/disk_seq.h"
#include "disk/nas.h"
#include "disk/nas_ops.h"
#include "disk_fixture.h"
#include "hal/hal.h"
#include "netns_util.h"
#include "sim/board.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "store/store_install.h"

namespace {

UnitInfo Unit(const char* ip, const char* port, const char* name = "n") {
  UnitInfo u{};
  snprintf(u.ip, sizeof u.ip, "%s", ip);
  snprintf(u.trigger_port, sizeof u.trigger_port, "%s", port);
  snprintf(u.name, sizeof u.name, "%s", name);
  return u;
}

bool JournalHas(const std::string& text) {
  for (const std::string& l : SIM_JournalLines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class nas_table : public ::testing::Test {
 protected:
  // NAS_DB is shared by every test in the process. Deleting row 0 until the count is zero empties
  // it, so rows left by one test, even a failed one, don't shift the row numbers the next one
  // expects.
  void TearDown() override {
    while (NAS_DB.count) NAS_Del_NAS_DB(&NAS_DB.units[0]);
  }
};

// Add and delete return the number of rows now in the table, not a success flag. units and paths
// are parallel arrays, so taking out row 1 must move both: c goes from row 2 to row 1 and its
// source and mount point go with it.
TEST_F(nas_table, DeletingTheMiddleRowKeepsTheOthersPaths) {
  UnitInfo a = Unit("10.0.0.1", "80"), b = Unit("10.0.0.2", "80"), c = Unit("10.0.0.3", "8080");
  EXPECT_EQ(NAS_Add_NAS_DB(&a, "10.0.0.1:/s0", "/ext_004"), 1);
  EXPECT_EQ(NAS_Add_NAS_DB(&b, "10.0.0.2:/s0", "/ext_005"), 2);
  EXPECT_EQ(NAS_Add_NAS_DB(&c, "10.0.0.3:/s0", "/ext_006"), 3);
  EXPECT_EQ(NAS_Add_NAS_DB(&b, "10.0.0.2:/other", "/ext_009"), 3);  // present: unchanged
  EXPECT_EQ(NAS_Del_NAS_DB(&b), 2);
  EXPECT_EQ(NAS_Find_NAS_DB(&b), -1);
  ASSERT_EQ(NAS_Find_NAS_DB(&a), 0);
  ASSERT_EQ(NAS_Find_NAS_DB(&c), 1);
  EXPECT_STREQ(NAS_DB.paths[0].src, "10.0.0.1:/s0");
  EXPECT_STREQ(NAS_DB.paths[0].mpt, "/ext_004");
  EXPECT_STREQ(NAS_DB.paths[1].src, "10.0.0.3:/s0");
  EXPECT_STREQ(NAS_DB.paths[1].mpt, "/ext_006");
  EXPECT_EQ(NAS_Del_NAS_DB(&b), 2);  // not there
  EXPECT_EQ(NAS_Del_NAS_DB(&a), 1);
  EXPECT_EQ(NAS_Del_NAS_DB(&c), 0);
  // Emptying the table must also clear the pointer, not just the count.
  EXPECT_EQ(NAS_DB.units, nullptr);
}

TEST_F(nas_table, SameUnitByAddressBytesAndPort) {
  UnitInfo a = Unit("10.0.0.1", "80");
  NAS_Add_NAS_DB(&a, "10.0.0.1:/s0", "/ext_004");
  struct Case {
    const char* ip;
    const char* port;
    int row;
  } cases[] = {{"10.0.0.1", "80", 0}, {"10.0.00.001", "080", 0}, {"10.0.0.1", "8080", -1}, {"10.0.0.2", "80", -1}};
  for (const Case& c : cases) {
    UnitInfo u = Unit(c.ip, c.port);
    EXPECT_EQ(NAS_Find_NAS_DB(&u), c.row) << c.ip << ":" << c.port;
  }
  EXPECT_EQ(NAS_Find_NAS_DB(nullptr), -1);
  // The nines are a filler that shows which bytes the parser wrote: three parts set b[0] to b[2]
  // and leave b[3] alone.
  uint8_t b[4] = {9, 9, 9, 9};
  NAS_IP_Str_To_Bytes("192.168.1", b);
  EXPECT_EQ(b[0], 192);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 9);  // parts ran out
}

// Each step up a unit divides by 1000, not 1024: 2500000000 takes three steps to 2.50 GB. TB is
// the last unit, so 7000000000000000 stays at 7000.00 TB even with to at 5.
TEST_F(nas_table, SizeTexts) {
  struct Case {
    uint64_t value;
    int from, to;
    const char* text;
  } cases[] = {
      {999, 0, 5, "999.00  B"},         {2500000000ull, 0, 5, "2.50 GB"}, {1500, 0, 1, "      1.50 KB"},
      {3000000000000ull, 0, 5, "3.00 TB"}, {7000000000000000ull, 0, 5, "7000.00 TB"},
      {4000000000ull, 0, 3, "4.00 GB"},  {0, 0, 5, "0.00  B"},
  };
  for (const Case& c : cases) {
    char out[32] = "junk";
    NAS_Convert_Storage_Size_Unit(c.value, c.from, c.to, out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
  NAS_Convert_Storage_Size_Unit(1, 0, 5, nullptr);
}

TEST_F(nas_table, MountsAShareOnceAndSavesTheName) {
  // An NFS unmount sends its notice to a server on loopback: keep it in the test's namespace.
  std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  DiskRoot root;
  const std::string r = root.path();
  // mkdir makes one level at a time, so parents come before children. share0 gets a folder under
  // /nas, /missing gets none, and its mount below must fail.
  for (const char* d : {"/nas", "/nas/127.0.0.1", "/nas/127.0.0.1/share0", "/ext_004"}) mkdir((r + d).c_str(), 0755);
  EXPECT_EQ(NAS_Is_Mounted("127.0.0.1:/share0", nullptr), 0);
  EXPECT_EQ(NAS_Is_Mounted(nullptr, nullptr), -1);
  EXPECT_EQ(NAS_Mount("/ext_004", "127.0.0.1:/share0"), 0);
  EXPECT_TRUE(JournalHas("run /bin/mount -t nfs"));
  EXPECT_EQ(NAS_Is_Mounted("127.0.0.1:/share0", "/ext_004"), 1);
  EXPECT_EQ(NAS_Is_Mounted("127.0.0.1:/share0", "/ext_005"), 0);

  // Without this the line of the first mount would still be found, and the check for no second
  // command would fail.
  SIM_JournalForget();
  EXPECT_EQ(NAS_Mount("/ext_004", "127.0.0.1:/share0"), 0);  // already there
  EXPECT_FALSE(JournalHas("/bin/mount"));
  EXPECT_EQ(NAS_Mount("/ext_005", "127.0.0.1:/missing"), 1);

  UnitInfo u = Unit("127.0.0.1", "80", "nas-7");
  EXPECT_EQ(NAS_SaveID("/ext_004", &u), 0);
  EXPECT_EQ(testutil::ReadFile(r + "/nas/127.0.0.1/share0/ID"), "nas-7");
  // A link the unit planted is not followed.
  ASSERT_EQ(unlink((r + "/nas/127.0.0.1/share0/ID").c_str()), 0);
  ASSERT_EQ(symlink((r + "/victim").c_str(), (r + "/nas/127.0.0.1/share0/ID").c_str()), 0);
  EXPECT_EQ(NAS_SaveID("/ext_004", &u), -1);
  // victim doesn't exist, so a write through the link would have created it. A failing stat shows
  // that nothing was made there.
  struct stat st;
  EXPECT_NE(stat((r + "/victim").c_str(), &st), 0);

  NAS_Add_NAS_DB(&u, "127.0.0.1:/share0", "/ext_004");
  NAS_Umount_All_NAS_DB();
  EXPECT_EQ(NAS_Is_Mounted("127.0.0.1:/share0", nullptr), 0);
}

// The owners above fill their rows when the program installs them.
TEST_F(nas_table, InstallsFillTheUpperRows) {
  // After a reset the default add_dev_to_mt answers -1. The pointer checks after the installs then
  // show that the real functions took the place of the defaults.
  NAS_ResetOps();
  EXPECT_EQ(NAS_Ops()->add_dev_to_mt("127.0.0.1:/x", 1), -1);
  STORE_InstallOps();
  CORE_InstallOps();
  EXPECT_EQ(NAS_Ops()->get_mount_point_by_dev, &get_mount_point_by_dev);
  EXPECT_EQ(NAS_Ops()->mount_valid_check, &mount_valid_check);
  EXPECT_EQ(NAS_Ops()->add_dev_to_mt, &add_dev_to_mt);
  EXPECT_EQ(NAS_Ops()->rm_dev_from_mt, &rm_dev_from_mt);
  EXPECT_EQ(NAS_Ops()->get_mac_u64, &get_mac_u64);
  EXPECT_EQ(NAS_Ops()->compare_mac, &compare_mac);
  EXPECT_EQ(NAS_Ops()->DVR_HdStopSequence, &DVR_HdStopSequence);
  EXPECT_EQ(NAS_Ops()->DVR_HdStartSequence, &DVR_HdStartSequence);
  NAS_ResetOps();
  // A pointer that is neither null nor valid shows that the default DM_GetAllUnit itself writes
  // null to it. It is never dereferenced.
  UnitInfo* units = reinterpret_cast<UnitInfo*>(1);
  EXPECT_EQ(NAS_Ops()->DM_GetAllUnit("eth1", &units, "NAS", 0), 0);
  EXPECT_EQ(units, nullptr);
}

}  // namespace
