// The store's NAS mounting at start-up (mount_nas) and on request
// (add_nas_to_mt), against a scripted unit and the root's share folders.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "disk/nas.h"
#include "disk/nas_ops.h"
#include "nas_peer.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "store/mount_fixture.h"
#include "store/store_install.h"
#include "store/storage_change.h"
#include "store/system_boot.h"

namespace {

using nastest::Peer;
using nastest::Reply;
using nastest::Shares;

// Sets up a discovery result and ownership records, lets the store mount from them, and then asks
// the mount table what came of it. The fixture puts a double into the NAS ops table that copies
// g_units, so a test fills that vector before it calls mount_nas. Stamp writes the MOUNT_RECORD
// whose MAC says which unit used a share, and Mounted looks a mount source up afterwards. NAS_DB
// outlives a test, so teardown empties it.
std::vector<UnitInfo> g_units;

// One element more than needed is allocated, so that *out is a real pointer even when g_units is
// empty and 0 is returned.
int discover(const char*, UnitInfo** out, const char*, uint32_t) {
  *out = static_cast<UnitInfo*>(malloc(sizeof(UnitInfo) * (g_units.size() + 1)));
  for (size_t i = 0; i < g_units.size(); ++i) (*out)[i] = g_units[i];
  return static_cast<int>(g_units.size());
}

class nas_boot : public mtest::MountTest {
 protected:
  void SetUp() override {
    MountTest::SetUp();
    STORE_InstallOps();
    NET_InstallOps();
    NAS_Ops()->DM_GetAllUnit = discover;
    // The list runs from parent to child, so each folder's parent exists by the time it is made.
    for (const char* d : {"/nas", "/nas/127.0.0.1", "/nas/127.0.0.1/share0", "/nas/127.0.0.1/share1"})
      ROOT_Mkdir(d, 0755);
  }
  // Each pass deletes the unit in slot 0, so the loop ends because a deletion lowers NAS_DB.count.
  void TearDown() override {
    while (NAS_DB.count) NAS_Del_NAS_DB(&NAS_DB.units[0]);
    NAS_ResetOps();
    g_units.clear();
    MountTest::TearDown();
  }
  void Stamp(int share, const uint8_t mac[6], uint32_t state = kMrInUse) {
    Write("/nas/127.0.0.1/share" + std::to_string(share) + "/MOUNT_RECORD", Record(state, 1, mtest::kSysType, mac));
  }
  // A result of 1 means the source is mounted. mp is assigned in both cases, from a buffer that
  // starts out zeroed.
  bool Mounted(const char* src, std::string* mp = nullptr) {
    char where[256] = {};
    bool on = get_mount_point_by_dev(src, where, nullptr) == 1;
    if (mp) *mp = where;
    return on;
  }
};

TEST_F(nas_boot, StartUpMountsTheSharesThisUnitUsed) {
  std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(testutil::Sh("ip link add eth1 type veth peer name eth1p && ip addr add 10.77.0.5/24 dev eth1 && ip link set eth1 up"));
  Peer peer;
  ASSERT_TRUE(peer.ok());
  peer.SetReply(Reply(Shares(2)));
  UnitInfo unit = peer.Unit("nas-boot");
  g_units = {unit};
  Stamp(0, mtest::kMyMacField);
  Stamp(1, mtest::kMyMacField);
  EXPECT_EQ(mount_nas(), 2);
  std::string mp0, mp1;
  EXPECT_TRUE(Mounted("127.0.0.1:/share0", &mp0));
  EXPECT_TRUE(Mounted("127.0.0.1:/share1", &mp1));
  EXPECT_EQ(mp0, "/ext_004");
  EXPECT_EQ(mp1, "/ext_005");
  // Two mounted shares of one unit share a single entry, whose first path is that of share0.
  ASSERT_EQ(NAS_DB.count, 1);
  EXPECT_STREQ(NAS_DB.paths[0].mpt, "/ext_004");
  EXPECT_EQ(Read("/nas/127.0.0.1/share0/ID"), "nas-boot");

  // Another unit's share is not taken, and the unit's first share goes back.
  for (const char* src : {"127.0.0.1:/share0", "127.0.0.1:/share1"}) rm_dev_from_mt(src);
  while (NAS_DB.count) NAS_Del_NAS_DB(&NAS_DB.units[0]);
  Stamp(0, mtest::kMyMacField);
  Stamp(1, mtest::kOtherMacField);
  // The result is 1 although both shares end up unmounted, so it must not be read as the number of
  // shares left mounted.
  EXPECT_EQ(mount_nas(), 1);
  EXPECT_FALSE(Mounted("127.0.0.1:/share0"));
  EXPECT_FALSE(Mounted("127.0.0.1:/share1"));
  EXPECT_EQ(NAS_DB.count, 0);
}

TEST_F(nas_boot, AddingOnRequest) {
  std::string why = testutil::EnterTestNetns();  // the unmount notices stay on the test's loopback
  if (!why.empty()) GTEST_SKIP() << why;
  UnitInfo unit{};
  snprintf(unit.ip, sizeof unit.ip, "127.0.0.1");
  snprintf(unit.trigger_port, sizeof unit.trigger_port, "80");
  // Here the name field holds the whole mount source, address and share path, where the start-up
  // test has a plain unit name.
  snprintf(unit.name, sizeof unit.name, "127.0.0.1:/share1");
  Stamp(1, mtest::kMyMacField);
  EXPECT_EQ(add_nas_to_mt(&unit), 0);
  std::string mp;
  EXPECT_TRUE(Mounted("127.0.0.1:/share1", &mp));
  EXPECT_EQ(mp, "/ext_004");
  ASSERT_EQ(NAS_DB.count, 1);
  EXPECT_STREQ(NAS_DB.paths[0].src, "127.0.0.1:/share1");

  // In use by another unit: refused.
  snprintf(unit.name, sizeof unit.name, "127.0.0.1:/share0");
  Stamp(0, mtest::kOtherMacField);
  // The refusal has its own code, -2, and comes without a mount for share0.
  EXPECT_EQ(add_nas_to_mt(&unit), -2);
  EXPECT_FALSE(Mounted("127.0.0.1:/share0"));
}

}  // namespace
