// The TCP alarm notifications against a python receiver on loopback, in the
// test's own network namespace where eth0 (a veth end) has a known MAC and
// address: the bytes of a notification, the options of each destination,
// the brand-4 block table, a refusing and a silent receiver, and the core's
// own alerts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/evt_det.h"
#include "core/net_ops.h"
#include "core/rec_ring_fixture.h"
#include "core/supervision.h"
#include "net/alert.h"
#include "netns_util.h"
#include "test_util.h"

namespace alerttest {

const std::string kAlertPeer = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/alert_peer.py";
// 2026/12/16 19:00:00 UTC, or 0x6B22DFB0, which goes out as the bytes B0 DF 22 6B.
constexpr time_t kT0 = 1797447600;

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}
// s must not be longer than n: the subtraction is unsigned and would wrap to a huge length.
std::string Padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), '\0'); }

// Stands in for the callback that fills the position of an alive message. The float's bits are
// copied with memcpy into a word in the machine's own byte order; 25.5 is 0x41CC0000, and the test
// that uses it expects 41 CC 00 00 on the wire.
void FillGps(uint8_t* body) {
  tAlertBody* b = reinterpret_cast<tAlertBody*>(body);
  const float lat = 25.5f;
  uint32_t w;
  memcpy(&w, &lat, 4);
  b->gps[0] = w;
  b->gps_flags[3] = 7;
}

// A test names its destinations with Dest, hands them over with Start, and then reads what the
// receiver stored in inbox_. Listen comes before Dest where the port is the receiver's choice. The
// module is given addresses of members of this fixture, so it must be destroyed before they are.
class alert : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns(true);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(testutil::Sh(
        "ip link add eth0 type veth peer name eth0p && ip link set eth0 address 02:11:22:33:44:55 && "
        "ip addr add 10.9.8.7/24 dev eth0 && ip link set eth0 up && ip link set eth0p up"));
    // 8123 is 0x1FBB and ends the tail as BB 1F 00 00.
    ASSERT_TRUE(testutil::WriteFile(root_ / "etc/Port", "8123"));
    ASSERT_EQ(COM_SetHostName("alertunit"), 0);
    DVR_GetStateDesc()->brand_id = 0;
  }
  void TearDown() override {
    // Goes first, while the configuration, masks and flags that the module was pointed to still
    // exist.
    Alert_Destroy();
    CLK_FakeDisable();
    DVR_GetStateDesc()->brand_id = 0;
  }
  // A receiver on three free ports (or the ports given).
  void Listen(const std::vector<int>& ports = {0, 0, 0}) {
    std::vector<std::string> argv = {"/usr/bin/python3", kAlertPeer, inbox_.path()};
    for (int p : ports) argv.push_back(std::to_string(p));
    peer_ = std::make_unique<testutil::Peer>(argv, true);
    ports_.clear();
    // The receiver prints its ports on one line, separated by spaces. With "4001 4002 4003" the
    // offset goes 0, 5, 10, and the missing space after the last number ends the loop.
    for (size_t at = 0; at < peer_->line().size();) {
      ports_.push_back(atoi(peer_->line().c_str() + at));
      at = peer_->line().find(' ', at);
      if (at == std::string::npos) break;
      ++at;
    }
    ASSERT_EQ(ports_.size(), ports.size()) << peer_->line();
  }
  // Bit 0 of opt asks for events and bit 1 for alive messages. The interval is in seconds, and 0
  // stands for 120.
  void Dest(int i, int port, uint8_t opt, uint8_t interval = 0) {
    tCustomDest& d = cfg_.Destination[i];
    const uint8_t lo[4] = {127, 0, 0, 1};
    memcpy(d.addr, lo, 4);
    d.port = static_cast<uint16_t>(port);
    d.opt[0] = opt;
    d.opt[1] = interval;
  }
  void Start() {
    // alive_ is copied by value, so a test sets it before Start. masks_ and flags_ are passed by
    // address, which lets a test change them while the module runs.
    holder_ = {&obj_, alive_, &masks_[0][0], flags_};
    ASSERT_EQ(Alert_Create(&holder_), 0);
  }
  // What receiver port i has been sent so far, in connection order.
  std::vector<std::string> Got(int i) {
    // Files are named port index, dash, connection number, such as 0-0 and 0-1. Counting stops at
    // the first name that does not exist.
    std::vector<std::string> out;
    for (;;) {
      const std::string path = inbox_ / (std::to_string(i) + "-" + std::to_string(out.size()));
      if (access(path.c_str(), F_OK) != 0) return out;
      out.push_back(testutil::ReadFile(path));
    }
  }
  // More than n messages also satisfy this, so a test that needs an exact number checks the size
  // as well.
  bool WaitGot(int i, size_t n) {
    return testutil::WaitUntil([&] { return Got(i).size() >= n; });
  }
  // Whether port i was sent a message whose time text begins with mark.
  bool Has(int i, const std::string& mark) {
    // The body starts at 48, after a 16-byte header and a 32-byte host name, and its first field
    // is the time text. Tests therefore use that text as a label. Only the start is compared, so
    // no label may be the beginning of another one in the same test.
    for (const std::string& m : Got(i))
      if (m.size() >= 172 && m.compare(48, mark.size(), mark) == 0) return true;
    return false;
  }
  static tAlertBody Body(const char* mark, uint16_t alarm = 0, uint16_t vloss = 0, uint16_t motion = 0) {
    tAlertBody b{};
    snprintf(b.time_text, sizeof b.time_text, "%s", mark);
    b.time = static_cast<uint32_t>(kT0);
    b.alarm = alarm;
    b.vloss = vloss;
    b.motion = motion;
    return b;
  }
  // The body is taken by value, so whatever the module writes into it stays out of the caller's
  // copy.
  int Send(int dest, int kind, tAlertBody b) {
    return Alert_BuildnAdd_tAlertAlarmStruct(dest, kind, reinterpret_cast<uint8_t*>(&b), nullptr, 0);
  }

  testutil::TempRoot root_{false};
  testutil::TempDir inbox_;
  std::unique_ptr<testutil::Peer> peer_;
  std::vector<int> ports_;
  tCustomConfig cfg_{};
  tCustomObj obj_{PTHREAD_MUTEX_INITIALIZER, reinterpret_cast<uint8_t*>(&cfg_), nullptr, nullptr};
  void (*alive_)(uint8_t*) = nullptr;
  uint8_t masks_[3][32] = {};
  uint8_t flags_[8] = {};
  tAlertHolder holder_{};
};

TEST_F(alert, AnEventGoesOutAsHeaderHostNameBodyAndTail) {
  Listen();
  Dest(0, ports_[0], 0x01);
  Start();
  tAlertBody b = Body("2026/12/16 19:00:00", 0x0005, 0, 0x0100);
  memset(b.mac, 'X', sizeof b.mac);  // the module's own field
  b.status[0] = 4;
  b.rsv62[0] = 0x77;  // bytes the module does not know pass unchanged
  b.rsv88[15] = 0x5A;
  ASSERT_EQ(Send(0, kAlertEventStart, b), 0);
  ASSERT_TRUE(WaitGot(0, 1));
  // The parts add up to 172 bytes: header 16, host name 32, body 104 and tail 20. Words in the
  // body go low byte first, so the motion mask 0x0100 appears as 00 01. The X bytes put into the
  // MAC field must have been replaced by eth0's address.
  const std::string want =
      Bytes({0x40, 0x44, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBC, 0xBA}) + Padded("alertunit", 32) +
      Padded("2026/12/16 19:00:00", 28) + Padded("02:11:22:33:44:55", 18) + Bytes({0, 0}) +
      Bytes({0xB0, 0xDF, 0x22, 0x6B}) +  // kT0, low byte first
      Bytes({0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}) + Bytes({0, 0, 0x77, 0}) + Bytes({4, 0, 0, 0}) +
      std::string(35, '\0') + Bytes({0x5A}) +
      Bytes({2}) + std::string(11, '\0') + Bytes({10, 9, 8, 7}) + Bytes({0xBB, 0x1F, 0, 0});
  ASSERT_EQ(want.size(), 172u);
  EXPECT_EQ(testutil::Hex(Got(0)[0].data(), Got(0)[0].size()), testutil::Hex(want.data(), want.size()));
  EXPECT_EQ(Alert_GetMaxDestination(), 3);
}

TEST(alert_header, TheCheckWordIsTheComplementOfTheWordsExclusiveOr) {
  // First row: 0x4044 ^ 0x0301 is 0x4345, and its complement is 0xBCBA. In the second row the two
  // 0x8000 words cancel and 0x0001 ^ 0x0002 adds 3, giving 0x4346 and then 0xBCB9. In the third,
  // three words of ones turn 0x4044 into 0xBFBB, whose complement is 0x4044 again.
  struct Case {
    uint16_t type;
    uint32_t w1, w2;
    const char* hex;
  } cases[] = {
      {0x0301, 0, 0, "4044030100000000000000000000bcba"},
      {0x0301, 0x00010002, 0x80008000, "4044030100010002800080000000bcb9"},  // a sum would differ
      {0xFFFF, 0xFFFFFFFF, 0, "4044ffffffffffff0000000000004044"},
  };
  for (const Case& c : cases) {
    uint8_t h[16];
    Alert_MakeHeader(h, c.type, c.w1, c.w2);
    EXPECT_EQ(testutil::Hex(h, 16), c.hex);
    // The header already holds its check word here, so the sum must cover only the first 14 bytes;
    // with the last two included the result would be 0.
    EXPECT_EQ(Alert_CheckSum(h), uint16_t(h[14] << 8 | h[15]));
  }
}

TEST_F(alert, TheConfigurationDumpShowsDestinationsButNotTheCodes) {
  tCustomConfig stored{};
  // A recognisable code is planted in the stored file, so that the dump can be searched for any
  // part of it.
  strcpy(stored.AuthCode[0], "SECRET-ONE");
  const uint8_t addr[4] = {10, 1, 2, 3};
  memcpy(stored.Destination[1].addr, addr, 4);
  stored.Destination[1].port = 7001;
  stored.Destination[1].opt[0] = 0x03;
  // The file is the raw image of the structure, and the path given to the reader is resolved
  // inside the temporary root.
  ASSERT_TRUE(testutil::WriteFile(root_ / "custom", std::string(reinterpret_cast<char*>(&stored), sizeof stored)));
  testing::internal::CaptureStdout();
  const int rc = Alert_ReadCfg("/custom");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("Destination[1] = 10.1.2.3:7001 [03]"), std::string::npos) << out;
  EXPECT_NE(out.find("(set)"), std::string::npos) << out;
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_EQ(Alert_ReadCfg("/missing"), -1);
}

TEST_F(alert, AnExtraBlockAddsItsFirstFourBytes) {
  Listen();
  Dest(0, ports_[0], 0x01);
  Start();
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  const uint8_t two[2] = {9, 8};  // short: the rest of the four bytes is zero
  tAlertBody b = Body("extra");
  ASSERT_EQ(Alert_BuildnAdd_tAlertAlarmStruct(0, 0, reinterpret_cast<uint8_t*>(&b), five, 5), 0);
  ASSERT_EQ(Alert_BuildnAdd_tAlertAlarmStruct(0, 0, reinterpret_cast<uint8_t*>(&b), two, 2), 0);
  ASSERT_TRUE(WaitGot(0, 2));
  const std::vector<std::string> got = Got(0);
  const char* want[] = {"01020304", "09080000"};
  // 176 is the 172-byte message plus four. Of the five bytes the last is dropped, and the pair 9,
  // 8 is filled up to 09 08 00 00.
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(got[k].size(), 176u);
    EXPECT_EQ(got[k][171], 1);  // the tail says a block follows
    EXPECT_EQ(testutil::Hex(got[k].data() + 172, 4), want[k]);
  }
}

TEST_F(alert, EachDestinationTakesOnlyWhatItsOptionsAsk) {
  // On a pinned clock the 120 seconds pass in one step and the time stamps are exact.
  CLK_FakeEnable({kT0, 0});
  Listen();
  alive_ = FillGps;
  Dest(0, ports_[0], 0x00);
  Dest(1, ports_[1], 0x02, 0);  // alive every 120 s, no events
  Dest(2, ports_[2], 0x01, 30);
  Start();
  ASSERT_EQ(Send(kAlertAllDestinations, kAlertEventStart, Body("event", 1)), 0);
  ASSERT_TRUE(WaitGot(2, 1));
  // The first alive message goes out at the start, before the clock has moved.
  ASSERT_TRUE(WaitGot(1, 1));
  // Every alive thread asleep for its interval before the clock moves.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 3; }));
  // Exactly one interval of destination 1. It is also four times the 30 seconds of destination 2,
  // which has no alive bit and so must still have a single message afterwards.
  CLK_FakeAdvance(120LL * 1000000000);
  ASSERT_TRUE(WaitGot(1, 2));
  const std::vector<std::string> alive = Got(1);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(alive[k].size(), 172u);
    const uint8_t* body = reinterpret_cast<const uint8_t*>(alive[k].data()) + 48;
    EXPECT_EQ(body[60], 2);
    EXPECT_EQ(body[61], 120);
    // The second stamp is kT0 + 120: 0x6B22DFB0 + 0x78 = 0x6B22E028, low byte first.
    EXPECT_EQ(testutil::Hex(body + 48, 4), k == 0 ? "b0df226b" : "28e0226b");
    EXPECT_EQ(testutil::Hex(body + 68, 4), "41cc0000");  // 25.5, most significant byte first
    EXPECT_EQ(body[87], 7);
  }
  EXPECT_EQ(Got(2).size(), 1u);
  EXPECT_EQ(Got(2)[0][48 + 60], 0);
  EXPECT_EQ(Alert_AttemptCount(0), 0u);
  EXPECT_EQ(Alert_AttemptCount(1), 2u);  // the alives only
}

TEST_F(alert, BrandFourBlocksByMaskAndFlag) {
  // Bit n of alarm, vloss or motion is channel n+1, and want lists the three destinations. A
  // record is held back from a destination only if everything in it is masked there: motion on
  // channel 2 alone is blocked, but with an unmasked alarm on channel 3 the whole record goes.
  // Flag byte 3 shuts out destination 0, and flag byte 5 refuses the record for all. With another
  // brand neither masks nor flags count.
  struct Case {
    const char* mark;
    int brand;
    int kind;
    uint16_t alarm, vloss, motion;
    int mask_dest, mask_ch;  // channel byte 0 is channel 1
    uint8_t mask;
    int flag;  // flag byte set, or -1
    bool want[3];
  } cases[] = {
      {"motion-ch2", 4, 0, 0, 0, 0x0002, 0, 1, kAlertBlockMotion, -1, {false, true, true}},
      {"plus-alarm-ch3", 4, 0, 0x0004, 0, 0x0002, 0, 1, kAlertBlockMotion, -1, {true, true, true}},
      {"all-of-ch1", 4, 1, 0x0001, 0x0001, 0, 1, 0, 0x07, -1, {true, false, true}},
      {"flag-dest1", 4, 0, 0, 0, 0, 0, 0, 0, 3, {false, true, true}},
      {"other-brand", 0, 0, 0, 0, 0x0002, 0, 1, kAlertBlockMotion, 3, {true, true, true}},
      {"alive-blocked", 4, 2, 0, 0, 0, 1, 0, kAlertBlockAlive, -1, {true, false, true}},
      {"stop", 4, 0, 0x0001, 0, 0, 0, 0, 0, 5, {false, false, false}},
  };
  CLK_FakeEnable({kT0, 0});  // the first alive of each, then no more
  Listen();
  for (int i = 0; i < 3; ++i) Dest(i, ports_[i], 0x03);
  Start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    memset(masks_, 0, sizeof masks_);
    memset(flags_, 0, sizeof flags_);
    masks_[c.mask_dest][c.mask_ch] = c.mask;
    if (c.flag >= 0) flags_[c.flag] = 1;
    DVR_GetStateDesc()->brand_id = static_cast<uint32_t>(c.brand);
    // The masks are cleared straight after this call, while the record may still be queued, so the
    // expected results rest on the blocking being settled before Send returns.
    const int rc = Send(kAlertAllDestinations, c.kind, Body(c.mark, c.alarm, c.vloss, c.motion));
    EXPECT_EQ(rc, c.flag == 5 ? -1 : 0);
    // Records leave each queue in order: a later one for everybody shows
    // that whatever was queued before it has gone.
    memset(masks_, 0, sizeof masks_);
    memset(flags_, 0, sizeof flags_);
    DVR_GetStateDesc()->brand_id = 0;
    // Seven cases keep the counter to one digit, so "after-1" can never match a longer label.
    const std::string after = "after-" + std::to_string(n++);
    ASSERT_EQ(Send(kAlertAllDestinations, 0, Body(after.c_str())), 0);
    // Once all three have the later record, a label missing at a destination is really missing and
    // not just late.
    ASSERT_TRUE(testutil::WaitUntil([&] { return Has(0, after) && Has(1, after) && Has(2, after); }));
    for (int d = 0; d < 3; ++d) EXPECT_EQ(Has(d, c.mark), c.want[d]) << "destination " << d;
  }
}

TEST_F(alert, ARefusingReceiverGetsThreeQuickTriesThenTheRecordIsGone) {
  CLK_FakeEnable({kT0, 0});  // the clock never moves: the tries follow at once
  // Nothing listens on this port yet, so each connection is refused.
  const int port = testutil::FreePort();
  ASSERT_NE(port, 0);
  Dest(0, port, 0x01);
  Start();
  ASSERT_EQ(Send(0, 0, Body("lost")), 0);
  // The count falls to 0 when the record is given up, which makes the number of tries final.
  ASSERT_TRUE(testutil::WaitUntil([] { return Alert_PendingCount(0) == 0; }));
  EXPECT_EQ(Alert_AttemptCount(0), 3u);
  // The receiver now takes the very port that refused before, and the destination needs no change.
  Listen({port});
  ASSERT_EQ(Send(0, 0, Body("kept")), 0);
  ASSERT_TRUE(WaitGot(0, 1));
  EXPECT_TRUE(Has(0, "kept"));
  // A single message shows that "lost" was dropped for good and not delivered late.
  EXPECT_EQ(Got(0).size(), 1u);
  // Three tries for the lost record and one for the kept record.
  EXPECT_EQ(Alert_AttemptCount(0), 4u);
}

TEST_F(alert, ASilentReceiverHoldsSixteenWaitingAndSixteenPending) {
  CLK_FakeEnable({kT0, 0});
  // A listener whose one-place backlog a connection of ours fills: the
  // sender's connection then waits unanswered.
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  Dest(0, ntohs(sa.sin_port), 0x01);
  Start();
  ASSERT_EQ(Send(0, 0, Body("first")), 0);
  // The first record must be out of the queue and in its connection attempt before the queue is
  // filled; otherwise it would still hold one of the sixteen places.
  ASSERT_TRUE(testutil::WaitUntil([] { return Alert_AttemptCount(0) == 1; }));
  for (int i = 0; i < kAlertQueueSlots; ++i) EXPECT_EQ(Send(0, 0, Body("queued")), 0) << i;
  EXPECT_EQ(Send(0, 0, Body("refused")), -1);
  // The first try times out; the sender takes fifteen into its own slots
  // beside the first and tries it again.
  CLK_FakeAdvance((kAlertConnectMs + 1) * 1000000LL);
  ASSERT_TRUE(testutil::WaitUntil([] { return Alert_AttemptCount(0) == 2; }));
  // Fifteen of the sixteen queued records moved to the sender, leaving one; fifteen more fill the
  // queue again. With the sender's sixteen that makes the 32 pending.
  for (int i = 0; i < kAlertQueueSlots - 1; ++i) EXPECT_EQ(Send(0, 0, Body("queued")), 0) << i;
  EXPECT_EQ(Send(0, 0, Body("refused")), -1);
  EXPECT_EQ(Alert_PendingCount(0), 2 * kAlertQueueSlots);
  // The clock stands still, so the waiting connection cannot time out by itself: ending the module
  // has to break it off.
  testutil::MustReturn([] { Alert_Destroy(); }, "Alert_Destroy with a connection waiting");
  EXPECT_EQ(Alert_PendingCount(0), 0);
  // Closed only now, because this connection keeps the backlog full for the whole test.
  close(filler);
  close(lfd);
}

// The core's own alerts: the record road's full disk, the supervision's
// disk-full state and an event of the event detection.
class alert_core : public alert {
 protected:
  void SetUp() override {
    alert::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before anything is started.
    if (IsSkipped()) return;
    rr::ResetUnit();
    DVR_GetStateDesc()->brand_id = 0;
    Listen({0});
    Dest(0, ports_[0], 0x01);
    Start();
  }
  void TearDown() override {
    // The core's state is put back before the base class destroys the alert module. This also runs
    // for a skipped test, since gtest still calls TearDown.
    RecRunFlag = 0;
    REC_ResetStore();
    ResetCoreOps();
    alert::TearDown();
  }
  // The status word sits at offset 64 of the body, and its low byte comes first in the hex text.
  std::string Status(size_t k) { return testutil::Hex(Got(0)[k].data() + 48 + 64, 4); }
};

TEST_F(alert_core, TheRecordRoadsFullDiskArrivesAsStatusFour) {
  rr::Store store;
  rr::InstallStore(&store);
  // Opening the record file fails with a full disk, which is what must raise the alert.
  store.open_results = {-ENOSPC};
  rr::Ring ring(64);
  tRecThreadArg arg = ring.Arg(0, 16);
  rr::Runner run(&arg);
  // One frame the early drop phase throws away, so the next ones are kept.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(0, kDtVideo, rr::kT0 - 100, 0); }));
  for (uint32_t i = 0; i < 4; ++i)
    ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(1, kDtVideo, rr::kT0 + i, i); }));
  ASSERT_TRUE(WaitGot(0, 1));
  run.Stop();
  EXPECT_EQ(Status(0), "04000000");
  // The byte at offset 60 is 2 in an alive message and 0 here, so the alert went out as an event.
  EXPECT_EQ(Got(0)[0][48 + 60], 0);
}

TEST_F(alert_core, TheSupervisionsDiskFullArrivesAsStatusTwo) {
  // The alert enters through the core's queue and not through Send, so its arrival covers the
  // whole way to the module.
  DVR_QueueDiskAlert(kAlertDiskFull98);
  ASSERT_TRUE(WaitGot(0, 1));
  EXPECT_EQ(Status(0), "02000000");
}

TEST_F(alert_core, AnEventCarriesTheDetectionsMasks) {
  uint8_t body[kEvtAlertBody];
  EVT_AlertBody(body, static_cast<uint32_t>(kT0), 0x0102, 0x0004, 0x8000, 0x0010, 0, nullptr, 16);
  ASSERT_EQ(CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct(-1, 0, body, nullptr, 0), 0);
  ASSERT_TRUE(WaitGot(0, 1));
  // Time, then alarm, vloss, motion and a fourth mask, each low byte first: 0x0102 becomes 02 01
  // and 0x8000 becomes 00 80.
  EXPECT_EQ(testutil::Hex(Got(0)[0].data() + 48 + 48, 12), "b0df226b0201040000801000");
}

}  // namespace alerttest
