// The key loop's filters and dispatch on a scripted ring and the pinned
// clock: front-end state values, the ring's order, idle maps, the repair
// filter, the any-key handlers, CALL hold on two mains and the key
// hand-shake with the front end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "board/fpga.h"
#include "cmd_fixture.h"
#include "core/input_lock.h"
#include "core/ui_ops.h"
#include "core/playback.h"
#include "fixtures/menu_test_tree.h"
#include "ui/gui_presence.h"
#include "ui/export_ops.h"
#include "ui/ipc_link.h"

namespace {

using cmdtest::CmdFixture;

class cmd_loop : public CmdFixture {
 protected:
  static inline std::vector<int> sent_states;
  void LinkWithStates() {
    sent_states.clear();
    link_.CommandIPC.IPC_SendState = [](tIPC_Endpoint*, const StateRoutine* r, int, int) {
      sent_states.push_back(r ? r->sfidx : -1);
      return 1;
    };
    sd_->mon[0].ipc = &link_;
  }
  void TearDown() override {
    link_.CommandIPC.IPC_SendState = nullptr;
    CmdFixture::TearDown();
  }
};

TEST_F(cmd_loop, FrontEndStateValueSetsRedrawAndReportsTheStateOnly) {
  LinkWithStates();
  sd_->mon[0].cur_state = &StateFunc_Menu;
  ASSERT_EQ(Key({0, kKm1Fake | 2}), kCmdLoopGoOn);
  EXPECT_EQ(lp.redraw, 2);
  EXPECT_TRUE(calls.empty()) << "no routine for a state value";
  ASSERT_EQ(sent_states.size(), 1u);
  EXPECT_EQ(sent_states[0], kStateMenuIdx);
  EXPECT_TRUE(lp.keep_prev);
}

// The first key of a fresh start redraws the monitor before its routine
// runs; a click counts (a user may start on the toolbar), a mere move not.
TEST_F(cmd_loop, FirstClickIsTheFirstKeyAndAMoveIsNot) {
  const struct {
    uint32_t mouse;
    int first_left;
  } cases[] = {{1, 1}, {1u << 26 | 1, 0}, {1u << 20 | 1, 0}};
  for (const auto& c : cases) {
    MonDesc& m = sd_->mon[0];
    lp.first_key = 1;
    m.redraw = 0;
    m.mouse = c.mouse;
    m.ptr_evt = 1;
    ASSERT_EQ(Key(RELEASE_KEYMAP), kCmdLoopGoOn);
    EXPECT_EQ(lp.first_key, c.first_left) << std::hex << c.mouse;
    EXPECT_EQ(m.redraw, c.first_left ? 0 : 3) << std::hex << c.mouse;
    m.ptr_evt = 0;
  }
}

TEST_F(cmd_loop, FifteenQueuedMapsAreHandledInOrder) {
  std::vector<Keymap> maps;
  for (int i = 1; i <= 15; ++i) maps.push_back(CmdFixture::Press(1u << i));
  for (const Keymap& m : maps) ASSERT_EQ(DVR_PutKeymap(sd_, m), 0);
  EXPECT_EQ(DVR_PutKeymap(sd_, Press(kKeyEsc)), -1) << "the 16th is dropped by the producer";
  for (int i = 0; i < 15; ++i) ASSERT_EQ(CMD_KeyCycle(&lp, sd_), kCmdLoopGoOn);
  ASSERT_EQ(calls.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    const Keymap want = {maps[i].w0, maps[i].w1};
    EXPECT_EQ(calls[i].cur, KM_ToU64(want)) << i;
  }
}

TEST_F(cmd_loop, IdleMapBacksOutOfMenusAfterAMinuteWithLogOut) {
  OptDesc* root = MenuTestTree_Build();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->p.child_head, nullptr);
  pCfg->raw[kCfgPassword] = 1;
  MonDesc& m = sd_->mon[0];
  ASSERT_EQ(Key(Press(kKeyUp)), kCmdLoopGoOn);  // the last real key
  calls.clear();
  m.cur_state = &StateFunc_Menu;
  m.cur_node = root->p.child_head;
  Advance(59);
  Key(FAKE_KEYIN_KEYMAP);
  EXPECT_TRUE(calls.empty()) << "59 s: dropped";
  EXPECT_EQ(m.login, 99);
  Advance(1);
  Key(FAKE_KEYIN_KEYMAP);
  ASSERT_EQ(calls.size(), 16u) << "eight ESC presses, each released";
  EXPECT_EQ(calls[0].cur, KM_ToU64(Press(kKeyEsc)));
  EXPECT_EQ(calls[1].cur, KM_ToU64(RELEASE_KEYMAP));
  EXPECT_EQ(m.login, 0) << "the automatic log-out";
  EXPECT_EQ(m.auth_level, 0);
  EXPECT_EQ(lp.redraw, kStateRedrawAll);
  m.cur_node = nullptr;
}

// A key pressed after an idle map, dropped or backed out, is a new press:
// the routine sees it against keys up, not against the idle map's words.
TEST_F(cmd_loop, AKeyAfterAnIdleMapIsNewlyPressed) {
  for (const int idle : {1, kIdleBackOutSec}) {
    SCOPED_TRACE(idle);
    sd_->mon[0].cur_state = &StateFunc_Live;
    ASSERT_EQ(Key(Press(kKeyUp)), kCmdLoopGoOn);  // the last real key
    ASSERT_EQ(Key(RELEASE_KEYMAP), kCmdLoopGoOn);
    Advance(idle);
    Key(FAKE_KEYIN_KEYMAP);
    calls.clear();
    ASSERT_EQ(Key(Press(kKeyMenu)), kCmdLoopGoOn);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().cur, KM_ToU64(Press(kKeyMenu)));
    EXPECT_EQ(calls.back().prev, KM_ToU64(RELEASE_KEYMAP));
  }
}

// The idle back-out locks the keys when the automatic lock is on and the
// unit was left in live view; otherwise the symbol follows the lock, and the
// state's disable byte undoes any lock.
TEST_F(cmd_loop, IdleMapLocksTheKeysFromLiveViewWithTheAutomaticLock) {
  OptDesc* root = MenuTestTree_Build();
  ASSERT_NE(root, nullptr);
  const struct {
    const char* what;
    uint8_t lock_byte;
    bool in_menu, disabled;
    bool locked;
  } cases[] = {
      {"auto lock in live view", kKeyLockAuto, false, false, true},
      {"auto lock in a menu", kKeyLockAuto, true, false, false},
      {"no auto lock", 0, false, false, false},
      {"locked by hand, no auto lock", kKeyLockOn, false, false, true},
      {"auto lock, locks disabled", kKeyLockAuto | kKeyLockOn, false, true, false},
  };
  const int row = gOsdBottomRow + 2, cell = 17 + 45 * row;
  auto glyph = [&] { return SIM_FpgaReg(0x10 + cell / 128, 2 * (cell % 128) + 1); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MonDesc& m = sd_->mon[0];
    pCfg->raw[kCfgKeyLock] = c.lock_byte;
    sd_->key_lock_off = c.disabled ? 1 : 0;
    m.cur_state = c.in_menu ? &StateFunc_Menu : &StateFunc_Live;
    m.cur_node = c.in_menu ? root->p.child_head : nullptr;
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    Advance(kIdleBackOutSec);
    Key(FAKE_KEYIN_KEYMAP);
    EXPECT_EQ((pCfg->raw[kCfgKeyLock] & kKeyLockOn) != 0, c.locked);
    EXPECT_EQ(glyph() == kGlyphKey, c.locked) << "the key symbol";
    EXPECT_EQ(pCfg->raw[kCfgKeyLock] & kKeyLockAuto, c.lock_byte & kKeyLockAuto) << "the setting stays";
    m.cur_node = nullptr;
  }
  sd_->key_lock_off = 0;
}

TEST_F(cmd_loop, Brand14RepairDropsKeysAndEscHeldElevenSecondsCancels) {
  sd_->brand_id = 14;
  sd_->proc_disk = 1;
  testing::internal::CaptureStdout();
  Key(Press(kKeyEnter));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[QV] Discard any keyin when repairing"), std::string::npos) << out;
  Key(Press(kKeyEsc));
  Advance(10);
  Key(Press(kKeyEsc));
  EXPECT_EQ(repair_stops, 0) << "10 s is not more than 10";
  EXPECT_EQ(sd_->proc_disk.load(), 1);
  Advance(1);
  Key(Press(kKeyEsc));
  EXPECT_EQ(repair_stops, 1);
  EXPECT_EQ(sd_->proc_disk.load(), 4);
  EXPECT_TRUE(calls.empty());
}

std::vector<int> g_handler_order;
int handler_a() { return g_handler_order.push_back(1), 0; }
int handler_b() { return g_handler_order.push_back(2), 7; }

TEST_F(cmd_loop, AnyKeyHandlersRunOnceInOrderAndTheTableEmpties) {
  g_handler_order.clear();
  ASSERT_EQ(setupCmdThreadEvent_PressAnyKey(handler_a), 0);
  ASSERT_EQ(setupCmdThreadEvent_PressAnyKey(handler_b), 0);
  Key(RELEASE_KEYMAP);
  EXPECT_TRUE(g_handler_order.empty()) << "a release is no key";
  Key(Press(kKeyUp));
  Key(Press(kKeyDown));
  EXPECT_EQ(g_handler_order, (std::vector<int>{1, 2}));
  EXPECT_EQ(DVR_RunPressAnyKeyHandlers(), 0);
}

TEST_F(cmd_loop, ShortCallOnMonitorOneIsOnePress) {
  sd_->active_mon_cnt = 2;
  sd_->monbits_on = 0x3;
  sd_->cur_mon = 1;
  Key(Press(kKeyCall));
  EXPECT_TRUE(calls.empty()) << "held: nothing yet";
  Key(RELEASE_KEYMAP);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mon, 1);
  EXPECT_EQ(calls[0].cur, KM_ToU64(Press(kKeyCall)));
  EXPECT_EQ(calls[0].prev, KM_ToU64(RELEASE_KEYMAP));
  Key(RELEASE_KEYMAP);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].cur, KM_ToU64(RELEASE_KEYMAP));
  EXPECT_EQ(calls[1].prev, KM_ToU64(RELEASE_KEYMAP)) << "the press is reported once";
}

TEST_F(cmd_loop, CallHeldTwoSecondsSwitchesMonitorsAndItsReleaseIsNoPress) {
  sd_->active_mon_cnt = 2;
  sd_->monbits_on = 0x3;
  sd_->cur_mon = 0;
  ASSERT_EQ(fpga_alloc_led_words(2), 0);
  fpga_set_led_menu(1, 1);  // monitor 1's own lights
  fpga_set_led_menu(0, 0);  // the panel shows monitor 0's
  ASSERT_NE(fpga_led_shadow(), static_cast<uint32_t>(fpga_mon_led_word(1)));
  Key(Press(kKeyCall));
  Advance(1);
  Key(Press(kKeyCall));
  EXPECT_EQ(sd_->cur_mon, 0) << "1 s is not a hold";
  Advance(1);
  Key(Press(kKeyCall));
  EXPECT_EQ(sd_->cur_mon, 1);
  EXPECT_EQ(fpga_led_shadow(), static_cast<uint32_t>(fpga_mon_led_word(1))) << "the new monitor's lights";
  EXPECT_TRUE(calls.empty()) << "no routine while CALL is held";
  Key(RELEASE_KEYMAP);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mon, 1);
  const Keymap cur = KM_FromU64(calls[0].cur);
  EXPECT_FALSE(!(cur.w0 & kKeyCall)) << "the release reaches the new monitor as a release";
}

// The front end's receive thread hands a map over with the input lock held
// and waits; the loop drops it (a notice is on screen) and acknowledges it
// in the same cycle.
TEST_F(cmd_loop, DroppedFrontEndMapIsAcknowledgedInTheSameCycle) {
  lp.notice = 1;
  IPC_SetLastKeymap(RELEASE_KEYMAP.w0, RELEASE_KEYMAP.w1);
  std::atomic<int> waited{1};
  std::atomic<bool> queued{false};
  std::thread fe([&] {
    DVR_LockUserInput("front end");
    DVR_PutKeymap(sd_, RELEASE_KEYMAP);
    queued = true;
    waited = DVR_WaitGuiKeyDone();
    DVR_UnlockUserInput("front end");
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return queued.load(); }));
  ASSERT_EQ(CMD_KeyCycle(&lp, sd_), kCmdLoopGoOn);
  fe.join();
  EXPECT_EQ(waited.load(), 0) << "acknowledged, not timed out";
  EXPECT_TRUE(calls.empty());
  IPC_SetLastKeymap(~0u, ~0u);
}

TEST_F(cmd_loop, UnacknowledgedKeyWaitEndsAtItsBound) {
  std::atomic<int> waited{1};
  std::atomic<bool> done{false};
  testing::internal::CaptureStdout();
  const uint64_t begun = CLK_FakeWaitsBegun();
  std::thread fe([&] {
    DVR_LockUserInput("front end");
    waited = DVR_WaitGuiKeyDone();
    DVR_UnlockUserInput("front end");
    done = true;
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
  CLK_FakeAdvance((kGuiKeyDoneWaitMs - 1) * 1'000'000);
  EXPECT_FALSE(done.load());
  CLK_FakeAdvance(2'000'000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return done.load(); }));
  fe.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(waited.load(), -1);
  EXPECT_NE(out.find("No key acknowledgement"), std::string::npos) << out;
}

TEST_F(cmd_loop, LinkWaitWithoutFrontEndEndsAtItsBounds) {
  sd_->model_id = 8;  // the front end is configured
  const auto saved = CORE_UiOps()->IPC_IsAllListening;
  CORE_UiOps()->IPC_IsAllListening = [](StateDesc*) { return 0; };
  CLK_FakeAutoAdvance(true);
  testing::internal::CaptureStdout();
  testutil::MustReturn([] { DVR_WaitGuiLinkReady(); }, "the link wait");
  const std::string out = testing::internal::GetCapturedStdout();
  CLK_FakeAutoAdvance(false);
  CORE_UiOps()->IPC_IsAllListening = saved;
  EXPECT_NE(out.find("do not listen"), std::string::npos) << out;
}

// While a web client's remote burn estimates its size, the web's row says
// so and keys reach no routine; afterwards they do again.
TEST_F(cmd_loop, KeysAreDroppedWhileARemoteBurnEstimates) {
  static std::atomic<int> estimating{1};
  UI_ExportOps()->RMT_GetRemoteBurnState = [] { return estimating.load(); };
  ASSERT_EQ(Key(Press(kKeyUp)), kCmdLoopGoOn);
  EXPECT_TRUE(calls.empty());
  estimating = 0;
  ASSERT_EQ(Key(Press(kKeyDown)), kCmdLoopGoOn);
  EXPECT_EQ(calls.size(), 1u);
  UI_ResetExportOps();
}

}  // namespace
