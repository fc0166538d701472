// The check thread on the pinned clock: units come from a discovery double
// on the test's "eth1", storages are the root's share folders, and the
// store's mount table and the core's disk sequences are the real ones.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "clock_step.h"
#include "common/clock.h"
#include "common/system_log.h"
#include "core/disk_seq.h"
#include "disk/nas.h"
#include "disk/nas_ops.h"
#include "nas_peer.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "sim/board.h"
#include "store/mount_fixture.h"
#include "store/store_install.h"
#include "store/storage_change.h"

namespace {

using nastest::Peer;
using nastest::Reply;
using nastest::Shares;

// Lets the NAS check thread run against doubles and compares what it mounted, logged and asked
// for. NAS_Create starts the thread, the test moves the fake clock until a pass has ended, and
// NAS_Destroy stops it before the log and the tables are read. Ownership comes from the
// MOUNT_RECORD files that Stamp writes, and readiness from the peer's reply. The discovery double
// and the recording hooks run beside the test, so g_disc and g_kinds are each kept under a mutex.
constexpr StateRoutine kLive = {kStateLiveIdx, nullptr};
constexpr StateRoutine kMenu = {15, nullptr};

// What the discovery double hands out and what the thread asked of it.
struct Discovery {
  std::mutex mu;
  std::vector<UnitInfo> units;
  int calls = 0;
  std::string iface, type;
  uint32_t network = 0;
};
Discovery g_disc;
std::mutex g_kinds_mu;
std::vector<std::string> g_kinds;

// Counts the request and keeps its arguments under the same lock that Calls takes. Null strings
// are stored as empty ones, because a std::string can't be assigned from null.
int nas_discover(const char* iface, UnitInfo** out, const char* type, uint32_t network) {
  std::lock_guard<std::mutex> lk(g_disc.mu);
  ++g_disc.calls;
  g_disc.iface = iface ? iface : "";
  g_disc.type = type ? type : "";
  g_disc.network = network;
  *out = static_cast<UnitInfo*>(malloc(sizeof(UnitInfo) * (g_disc.units.size() + 1)));
  for (size_t i = 0; i < g_disc.units.size(); ++i) (*out)[i] = g_disc.units[i];
  return static_cast<int>(g_disc.units.size());
}
void note(const std::string& k) {
  std::lock_guard<std::mutex> lk(g_kinds_mu);
  g_kinds.push_back(k);
}
// Returns a copy, so has_kind can walk the list without the lock while the thread adds to it.
std::vector<std::string> kinds() {
  std::lock_guard<std::mutex> lk(g_kinds_mu);
  return g_kinds;
}
bool has_kind(const std::string& k) {
  for (const std::string& s : kinds())
    if (s == k) return true;
  return false;
}

class nas_check : public mtest::MountTest {
 protected:
  void SetUp() override {
    std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!testutil::Sh("ip link add eth1 type veth peer name eth1p && ip addr add 10.77.0.5/24 dev eth1 && ip link set eth1 up"))
      GTEST_SKIP() << "no veth pair here";
    MountTest::SetUp();
    STORE_InstallOps();
    NET_InstallOps();
    NAS_Ops()->DM_GetAllUnit = nas_discover;
    // The hook notes the call and then runs the real sequence. A test that waits for "stop4" can
    // therefore go on while the sequence for kind 4 is still under way.
    NAS_Ops()->DVR_HdStopSequence = [](int kind, uint32_t v) {
      note("stop" + std::to_string(kind));
      return DVR_HdStopSequence(kind, v);
    };
    NAS_Ops()->DVR_HdStartSequence = [](int kind) {
      note("start" + std::to_string(kind));
      return DVR_HdStartSequence(kind);
    };
    system_log_reset();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    for (const char* d : {"/nas", "/nas/127.0.0.1", "/nas/127.0.0.1/share0", "/nas/127.0.0.1/share1"})
      ROOT_Mkdir(d, 0755);
    peer_ = std::make_unique<Peer>();  // a listener in the test's namespace
    ASSERT_TRUE(peer_->ok());
    unit_ = peer_->Unit();
    {
      std::lock_guard<std::mutex> lk(g_disc.mu);
      g_disc.units = {unit_};
    }
    peer_->SetReply(Reply(Shares(2)));
    StateDesc* sd = DVR_GetStateDesc();
    sd->cur_mon = 0;
    sd->mon[0].cur_state = &kLive;
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);  // sleeps pass at once; the thread's waits stay until advanced
    started_ = true;
  }
  void TearDown() override {
    // gtest calls TearDown after a skipped SetUp too. Both skips happen before the base fixture is
    // set up, so there is nothing to undo then.
    if (!started_) return;
    // The thread has to end before the clock, the NAS table and the ops it works with are taken
    // away. After StopAndLog this is a second call, made with no thread left.
    NAS_Destroy();
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    while (NAS_DB.count) NAS_Del_NAS_DB(&NAS_DB.units[0]);
    NAS_ResetOps();
    DVR_GetStateDesc()->mon[0].cur_state = nullptr;
    system_log_reset();
    DVR_CloseMainBoardDevice();
    g_kinds.clear();
    g_disc.calls = 0;
    MountTest::TearDown();
  }
  void Own(int share) { Stamp(share, mtest::kMyMacField); }
  void Stamp(int share, const uint8_t mac[6]) {
    Write("/nas/127.0.0.1/share" + std::to_string(share) + "/MOUNT_RECORD",
          Record(kMrInUse, 1, mtest::kSysType, mac));
  }
  int Calls() {
    std::lock_guard<std::mutex> lk(g_disc.mu);
    return g_disc.calls;
  }
  // Starts the thread and returns once its first pass has ended: the
  // discovery is asked again at the start of the next one.
  void RunOnePass() {
    // Discovery is asked once at the start of a pass, so two more calls mean that the first pass
    // is complete. With 2 calls counted from an earlier run, for example, the wait lasts until the
    // counter shows 4.
    int calls = Calls();
    // Capturing begins before the thread starts, so the log holds the pass from its first line.
    // gtest allows one stdout capture at a time, so StopAndLog must follow before the next
    // RunOnePass.
    testing::internal::CaptureStdout();
    ASSERT_EQ(NAS_Create(DVR_GetStateDesc()), 0);
    // The clock moves only while the thread waits.
    ASSERT_TRUE(testutil::StepClockUntil([&] { return Calls() >= calls + 2; }, 1000000000LL));
  }
  std::string StopAndLog() {
    // The thread is stopped first, so nothing is printed any more when the buffer is flushed and
    // the capture is read.
    NAS_Destroy();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  bool Mounted(int share, std::string* mp = nullptr) {
    char where[256] = {};
    std::string src = "127.0.0.1:/share" + std::to_string(share);
    bool on = get_mount_point_by_dev(src.c_str(), where, nullptr) == 1;
    if (mp) *mp = where;
    return on;
  }
  static bool Has(const std::string& log, const std::string& t) { return log.find(t) != std::string::npos; }

  std::unique_ptr<Peer> peer_;
  UnitInfo unit_{};
  bool started_ = false;
};

TEST_F(nas_check, OutsideLiveViewNothingIsAsked) {
  DVR_GetStateDesc()->mon[0].cur_state = &kMenu;
  ASSERT_EQ(NAS_Create(DVR_GetStateDesc()), 0);
  // Three cycles of ten 3-s waits and then some.
  for (int step = 0; step < 35; ++step) {
    // The counter is read before the clock moves, so each step waits until the thread has begun
    // another wait. Without this the steps could pile up before the thread had acted on them. The
    // 35 steps make 105 s, five more than the three cycles need.
    uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(3000000000LL);
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
  }
  EXPECT_EQ(Calls(), 0);
  EXPECT_EQ(peer_->Count(), 0u);
}

TEST_F(nas_check, OwnStoragesAreTakenBackInOnePass) {
  Own(0);
  Own(1);
  RunOnePass();
  std::string log = StopAndLog();
  // g_disc is read without its lock here because StopAndLog has already ended the thread.
  EXPECT_EQ(g_disc.iface, "eth1");
  EXPECT_EQ(g_disc.type, "NAS");
  EXPECT_EQ(g_disc.network, htonl(0x0A4D0000));  // 10.77.0.0
  std::string mp0, mp1;
  EXPECT_TRUE(Mounted(0, &mp0)) << log;
  EXPECT_TRUE(Mounted(1, &mp1));
  EXPECT_EQ(mp0, "/ext_004");
  EXPECT_EQ(mp1, "/ext_005");
  // Both shares belong to the same unit, so there is one entry, and its path is that of share0,
  // the first one mounted.
  ASSERT_EQ(NAS_DB.count, 1);
  EXPECT_STREQ(NAS_DB.paths[0].src, "127.0.0.1:/share0");
  EXPECT_STREQ(NAS_DB.paths[0].mpt, "/ext_004");
  tSysLogEntry e{};
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(uint32_t(e.code), 0x04000001u);
  EXPECT_EQ(uint32_t(e.value), 0x7F000001u);
  // One stop and one start enclose the whole pass, although two shares were mounted in it.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"stop0", "start2"}));
  EXPECT_GE(HdState.load(), 0);
  EXPECT_TRUE(Has(log, "ADDED NAS[127.0.0.1:/share1]")) << log;
  EXPECT_FALSE(ROOT_Access("/CheckNASStatus", F_OK) == 0);
}

TEST_F(nas_check, StoragesWithoutRecordOrReadyStateAreLeftAlone) {
  // No record has been stamped yet, so both folders exist but neither says who used the share.
  RunOnePass();
  std::string log = StopAndLog();
  EXPECT_TRUE(Has(log, "No MOUNT_RECORD")) << log;
  EXPECT_FALSE(Mounted(0));
  EXPECT_EQ(NAS_DB.count, 0);
  EXPECT_TRUE(kinds().empty());

  // A unit whose storage is formatting is not ready: nothing mounted.
  std::vector<nastest::Storage> s = Shares(2);
  s[1].status = "Formating";
  peer_->SetReply(Reply(s));
  // Storage 0 is Active and now has this unit's record, yet it stays unmounted: one storage that
  // is not ready holds back the whole unit.
  Own(0);
  RunOnePass();
  StopAndLog();
  EXPECT_FALSE(Mounted(0));
  EXPECT_TRUE(kinds().empty());
}

TEST_F(nas_check, AnotherUnitsStorageTakesBackTheOnesAddedBefore) {
  Own(0);
  Stamp(1, mtest::kOtherMacField);
  testing::internal::CaptureStdout();
  ASSERT_EQ(NAS_Create(DVR_GetStateDesc()), 0);
  // By the time "stop4" is noted, share0 has been mounted and share1 has failed the MAC check, so
  // the thread is on its way into the cancel wait.
  ASSERT_TRUE(testutil::WaitUntil([] { return has_kind("stop4"); }));
  EXPECT_TRUE(Mounted(0));  // until the 5-s wait is over
  // The 5-s wait passes in one step, taken once the thread sleeps in it: a
  // step before that would only move its deadline on.
  uint64_t begun = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    // Read again at each attempt, so begun ends up as the count just before the step that was
    // taken.
    begun = CLK_FakeWaitsBegun();
    return testutil::StepClock(5000000000LL);
  }));
  // "start3" is noted before the real start sequence runs, so the test also waits for the thread
  // to begin a later wait. By then the cancelling is finished.
  ASSERT_TRUE(testutil::WaitUntil([&] { return has_kind("start3") && CLK_FakeWaitsBegun() > begun; }));
  std::string log = StopAndLog();
  EXPECT_TRUE(Has(log, "[CANCEL MOUNT]: 1 storage has been added, cancel now")) << log;
  EXPECT_TRUE(Has(log, "MAC check failed")) << log;
  EXPECT_FALSE(Mounted(0));
  EXPECT_FALSE(Mounted(1));
  EXPECT_EQ(NAS_DB.count, 0);
  // A cancelled pass restarts recording with kind 3, where a successful one uses kind 2.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"stop0", "stop4", "start3"}));
}

TEST_F(nas_check, DestroyInTheCancelWaitReturnsAndFreesTheLock) {
  Own(0);
  Stamp(1, mtest::kOtherMacField);
  testing::internal::CaptureStdout();
  ASSERT_EQ(NAS_Create(DVR_GetStateDesc()), 0);
  ASSERT_TRUE(testutil::WaitUntil([] { return has_kind("stop4"); }));
  // The 5-s wait can't run out here, so NAS_Destroy returns only if stopping the thread also wakes
  // it from that wait.
  testutil::MustReturn([] { NAS_Destroy(); }, "NAS_Destroy");  // the clock never moves
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  std::atomic<int> rc{-1};
  // Another thread tries the lock, because a try by a thread that already holds it would succeed
  // on a recursive mutex and prove nothing. rc starts at -1, so 0 can come only from the try
  // itself.
  std::thread other([&] {
    rc = pthread_mutex_trylock(&gNASLock);
    if (rc == 0) pthread_mutex_unlock(&gNASLock);
  });
  other.join();
  EXPECT_EQ(rc.load(), 0);
  // The pass still gave the storage back and restarted recording.
  EXPECT_FALSE(Mounted(0));
  EXPECT_TRUE(has_kind("start3"));
  EXPECT_GE(HdState.load(), 0);
}

TEST_F(nas_check, AKnownUnitWithEveryStorageMountedIsOnlyReported) {
  Own(0);
  Own(1);
  // Both shares are mounted and the unit is entered in NAS_DB before the thread starts, so the
  // pass meets a unit it already knows with nothing left to add.
  ASSERT_GE(add_dev_to_mt("127.0.0.1:/share0", 1), 0);
  ASSERT_GE(add_dev_to_mt("127.0.0.1:/share1", 1), 0);
  ASSERT_TRUE(Mounted(0) && Mounted(1));
  NAS_Add_NAS_DB(&unit_, "127.0.0.1:/share0", "/ext_004");
  // Clears the journal of the two mounts made above. Otherwise the search for "/bin/mount" at the
  // end could find those and not one made by the pass.
  SIM_JournalForget();
  RunOnePass();
  std::string log = StopAndLog();
  EXPECT_TRUE(Has(log, "Still present [0][127.0.0.1] compare [0][127.0.0.1]\n")) << log;
  EXPECT_FALSE(Has(log, "but some storages")) << log;
  EXPECT_FALSE(Has(log, "POSSIBLE ADD")) << log;
  EXPECT_TRUE(kinds().empty());
  for (const std::string& l : SIM_JournalLines()) EXPECT_EQ(l.find("/bin/mount"), std::string::npos) << l;
}

}  // namespace
