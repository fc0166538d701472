// The alarm hub: its packets on the stand-in serial line, and the watch of
// a silent hub on the pinned clock with the send path recorded.
#include "serial/alarm_hub.h"

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "core/alarm_ops.h"
#include "kb_peer.h"
#include "rs485_fixture.h"
#include "serial/kb_rqsl.h"
#include "serial/serial_install.h"

namespace {

using kbtest::g_rec;
using rs485test::Bytes;
using rs485test::Hex;

// Runs the hub against the pseudo terminal port, so the tests compare raw bytes read at the far
// end. The hub is reset both before and after a test because its stored outputs live outside the
// fixture and would carry over.
class alarm_hub : public rs485test::PtyPort {
 protected:
  void SetUp() override {
    PtyPort::SetUp();
    // A skip raised in the base SetUp only returns from that function, so the derived one has to
    // stop here itself.
    if (IsSkipped()) return;
    AlarmHub_Reset();
    ASSERT_EQ(COM2_Create(0), 0);
  }
  void TearDown() override {
    PtyPort::TearDown();
    AlarmHub_Reset();
    CORE_ResetAlarmUiOps();
  }
};

// The last byte of a packet is the XOR of those before it: fd^10^a1^00^00 = 4c. Byte 3 selects the
// group, 00 for the first and 80 for the second, and a group argument of 0 sends both.
TEST_F(alarm_hub, QueriesAndOutputsOnTheLine) {
  uint8_t line[4];
  wr_be32(line, 0, 0x33);
  EXPECT_EQ(AlarmHub_QueryInput(0x10, line, 0, 1), 1);
  EXPECT_EQ(Hex(ReadPeer(12)), "fd10a100004c" "fd10a18000cc");
  EXPECT_EQ(AlarmHub_QueryInput(0x10, line, 2, 0), 1);
  EXPECT_EQ(Hex(ReadPeer(6)), "fd10a18000cc");
  // Group 3 is refused. A packet sent for it would show up at the front of the next read.
  EXPECT_EQ(AlarmHub_QueryInput(0x10, line, 3, 1), 0);
  // The 16 outputs are split by group: 0x0305 puts 05 in the first packet and 03 in the second.
  EXPECT_EQ(AlarmHub_SetOutput(0x10, 0x33, 0x0305, 1, 0, 0), 1);
  EXPECT_EQ(Hex(ReadPeer(12)), "fd10a200054a" "fd10a28003cc");
  // The event detection's row.
  SERIAL_InstallOps();
  EXPECT_EQ(CORE_AlarmUiOps()->AlarmHub_SetOutput(0x10, 0x33, 0x0305, 1, 2, 0), 1);
  EXPECT_EQ(Hex(ReadPeer(6)), "fd10a28003cc");
  EXPECT_EQ(AlarmHub_StoredOutputs(), 0x0305u);
  EXPECT_TRUE(PeerQuiet(50));
}

// The send path as the watch uses it, with the time of each packet.
std::mutex g_hub_mu;
// Filled through record() while the watch may be running on its own thread, so it is read by copy
// under g_hub_mu.
std::vector<std::pair<int64_t, std::string>> g_hub_sent;
int record(tDomeFrame* f) {
  std::lock_guard<std::mutex> l(g_hub_mu);
  g_hub_sent.emplace_back(CLK_Time(nullptr), Hex(Bytes(f->bytes, f->bytes + f->length)));
  return 1;
}
std::vector<std::pair<int64_t, std::string>> HubSent() {
  std::lock_guard<std::mutex> l(g_hub_mu);
  return g_hub_sent;
}

class alarm_hub_watch : public ::testing::Test {
 protected:
  void SetUp() override {
    AlarmHub_Reset();
    kbtest::InstallRecorder();
    g_hub_sent.clear();
    tDomeCmdPath p{};
    p.type = kDomePathRaw;
    p.raw = record;
    Dome_Repeat_Cmd_Reg_Path(p);
    pCfg->raw[kCfgRemoteId] = 0x10;
    wr_be32(pCfg->raw, kCfgRs485Set, 0x33);
    CLK_FakeEnable({kT0, 0});
  }
  // The watch is ended first, while the pinned clock and the recording path it uses are still in
  // place.
  void TearDown() override {
    AlarmHub_Destroy();
    CLK_FakeDisable();
    tDomeCmdPath p{};
    p.type = kDomePathRaw;
    Dome_Repeat_Cmd_Reg_Path(p);
    AlarmHub_Reset();
    Keyboard_ResetDownOps();
  }
  size_t Clears() {
    std::lock_guard<std::mutex> l(g_rec.mu);
    return g_rec.ext_alarms.size();
  }
  static constexpr time_t kT0 = 1700000000;
  uint64_t waits_ = 0;
};

TEST_F(alarm_hub_watch, ASilentHubIsAskedThreeTimesThenItsInputsAreCleared) {
  AlarmHub_UpdateAliveTime();
  // Counted before the thread starts, so that its very first wait is already seen as an increase.
  waits_ = CLK_FakeWaitsBegun();
  ASSERT_EQ(AlarmHub_Create(pCfg->raw), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > waits_; }));
  for (int m = 1; m <= 5; ++m) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaiters() > 0; }));
    CLK_FakeAdvance(60'000'000'000);
    // A new wait begun means the watch has finished this minute's work and is waiting again; only
    // then may the clock move on.
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > waits_ + static_cast<uint64_t>(m); }));
  }
  const std::vector<std::pair<int64_t, std::string>> q = HubSent();
  ASSERT_EQ(q.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The hub was last alive at kT0, so minutes 1 and 2 pass without a query and minutes 3, 4 and
    // 5 ask at 180, 240 and 300 seconds.
    EXPECT_EQ(q[static_cast<size_t>(i)].first, kT0 + 180 + 60 * i);
    EXPECT_EQ(q[static_cast<size_t>(i)].second, "fd10a100004c");
  }
  EXPECT_EQ(AlarmHub_CanQuery(), 0);
  EXPECT_EQ(Clears(), 0u);
  // Gone: an unforced setting is stored but not sent, a forced one goes.
  EXPECT_EQ(AlarmHub_SetOutput(0x10, 0x33, 0x0102, 1, 0, 0), 0);
  EXPECT_EQ(AlarmHub_StoredOutputs(), 0x0102u);
  EXPECT_EQ(HubSent().size(), 3u);
  // With the fourth argument 0 the passed value is ignored and the stored 0x0102 is sent, here its
  // low byte 02.
  EXPECT_EQ(AlarmHub_SetOutput(0x10, 0x33, 0, 0, 1, 1), 1);
  EXPECT_EQ(HubSent().back().second, "fd10a200024d");
  // From now on every minute clears both groups.
  for (int m = 6; m <= 7; ++m) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaiters() > 0; }));
    CLK_FakeAdvance(60'000'000'000);
    ASSERT_TRUE(testutil::WaitUntil([&] { return Clears() == 2u * static_cast<size_t>(m - 5); }));
  }
  {
    std::lock_guard<std::mutex> l(g_rec.mu);
    EXPECT_EQ(g_rec.ext_alarms, (std::vector<std::pair<int, uint32_t>>{{1, 0}, {2, 0}, {1, 0}, {2, 0}}));
  }
  // One input answer restores the hub and reaches the alarm inputs.
  Keyboard_SetUnitId(0x10);
  // Byte 3 is 0 for the first group and byte 4 holds its inputs, which arrive below as the pair
  // {1, 1}.
  uint8_t answer[kKeyboardFrameMax] = {0x10, 0x10, 0xA1, 0x00, 0x01};
  answer[5] = RQSL_Checksum(answer, 5);
  int slot = -1;
  ASSERT_EQ(Keyboard_CheckFrame(answer, 6, &slot), 6);
  Keyboard_HandleCmd(slot, answer);
  EXPECT_EQ(AlarmHub_CanQuery(), 1);
  EXPECT_EQ(AlarmHub_UnansweredCount(), 0);
  {
    std::lock_guard<std::mutex> l(g_rec.mu);
    EXPECT_EQ(g_rec.ext_alarms.back(), (std::pair<int, uint32_t>{1, 1}));
  }
  EXPECT_EQ(AlarmHub_SetOutput(0x10, 0x33, 0, 0, 2, 0), 1);
  EXPECT_EQ(HubSent().back().second, "fd10a28001ce");
  Keyboard_ResetCtx();
}

TEST_F(alarm_hub_watch, DestroyEndsTheWatchAtOnce) {
  // The pinned clock never moves here, so a Destroy that sat out the minute's wait would hang.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(AlarmHub_Create(pCfg->raw), 0);
    AlarmHub_Destroy();
  }
  EXPECT_TRUE(HubSent().empty());
}

}  // namespace
