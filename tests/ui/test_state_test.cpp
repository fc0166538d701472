// The factory test navigator on a small test page.
#include <gtest/gtest.h>

#include "play_fixture.h"
#include "ui/play_state_ops.h"

namespace {

using playtest::Keys;

// Builds a small tree of test pages and steps StateFunc_Test through it with key presses, checking
// the current node, the cursor and the state after each step. The burn-in callback logs its events
// in g_test_events, and the replaced opt_arg_change logs repeat counts in g_repeats. Both logs sit
// outside the fixture because neither function has access to the fixture object, so SetUp must
// empty them before each test.
std::vector<int> g_test_events;
std::vector<int> g_repeats;

int32_t burn_in(int, int event, StateDesc* sd, OptDesc*, int, int, int) {
  // Logged before the size is tested, so a size of 1 marks the very first event and the Enter
  // events of the reruns do not ask for more runs.
  g_test_events.push_back(event);
  // The Test page asks for two more runs when the test starts.
  if (event == kOptEvEnter && g_test_events.size() == 1) sd->test_rerun = 2;
  return 0;
}

class test_state : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    g_test_events.clear();
    g_repeats.clear();
    // The order of these children matters: RS485 must be followed directly by External I/O, and
    // RTC and Burn In must be first and last for the wrap-around test.
    top_ = tree_.Add(nullptr, "Factory Test Program");
    rtc_ = tree_.Add(top_, "RTC Calibration");
    freq_ = tree_.Add(rtc_, "RTC Frequency", kOptValue);
    freq_->v.argtype = ARGTYPE_INT;
    freq_->v.arg_min = 5119300;
    freq_->v.arg_max = 5120700;
    rs485_ = tree_.Add(top_, "RS485 Test");
    rs485_->p.routine = &StateFunc_Dome;
    ext_io_ = tree_.Add(top_, "External I/O Test");
    burn_ = tree_.Add(top_, "Burn In Test");
    burn_->callback = burn_in;
    sd_->mon[0].cur_state = &StateFunc_Test;
    sd_->mon[0].cur_node = top_;
    // Replaces the value engine, so the tests see the repeat count the navigator passes and not
    // its effect on the value.
    UI_PlayStateOps()->opt_arg_change = [](int, StateDesc*, OptDesc*, int32_t*, uint32_t*, int delta, int repeat) {
      g_repeats.push_back(repeat);
      return delta ? 2 : 0;
    };
  }
  void TearDown() override {
    UI_ResetPlayStateOps();
    PlayFixture::TearDown();
  }
  playtest::MiniTree tree_;
  OptDesc *top_, *rtc_, *freq_, *rs485_, *ext_io_, *burn_;
};

TEST_F(test_state, EscAtTheRootOnlyBeeps) {
  EXPECT_EQ(Press(Keys(kKeyEsc)), 1);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(sd_->mon[0].cur_node, top_);
  EXPECT_EQ(Cur(), &StateFunc_Test);
}

TEST_F(test_state, AfterRs485TestTheCursorIsOnTheNextTest) {
  top_->p.cursor = rs485_;
  EXPECT_EQ(Press(Keys(kKeyEnter)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Dome);
  EXPECT_EQ(sd_->mon[0].cur_node, rs485_);
  // The test's dome talks protocol 1 at address 1.
  Call(StateFunc_Dome, Keys(kKeyUp), RELEASE_KEYMAP);
  ASSERT_FALSE(domes.empty());
  EXPECT_EQ(domes[0].block[0], 1);
  EXPECT_EQ(domes[0].block[1], 1);
  EXPECT_EQ(Press(Keys(kKeyEnter)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Test);
  EXPECT_EQ(sd_->mon[0].cur_node, top_);
  EXPECT_EQ(top_->p.cursor, ext_io_);
}

TEST_F(test_state, RerunCountRunsTheTestAgain) {
  top_->p.cursor = burn_;
  Press(Keys(kKeyEnter));
  ASSERT_EQ(sd_->mon[0].cur_node, burn_);
  // The first press entered the page and set the count to 2. This press and the next each use up
  // one rerun and log another Enter, which makes three; the fourth press finds none left, logs
  // Leave and returns to the root.
  Press(Keys(kKeyEnter));
  Press(Keys(kKeyEnter));
  EXPECT_EQ(sd_->mon[0].cur_node, burn_);
  EXPECT_EQ(g_test_events, (std::vector<int>{kOptEvEnter, kOptEvEnter, kOptEvEnter}));
  EXPECT_EQ(Press(Keys(kKeyEnter)), 1);
  EXPECT_EQ(sd_->mon[0].cur_node, top_);
  EXPECT_EQ(g_test_events.back(), kOptEvLeave);
}

// The repeat count of a held RIGHT stops at 20: with the engine's steps of
// 1 up to a count of 10 and 10 above, the value rises by 1 on the first 11
// calls and by 10 after, never more.
TEST_F(test_state, HeldRightRepeatCountStopsAtTwenty) {
  sd_->mon[0].cur_node = rtc_;
  rtc_->p.cursor = freq_;
  Call(StateFunc_Test, Keys(kKeyRight), RELEASE_KEYMAP);
  // Equal current and previous maps mean the key is held. With the fresh press before the loop
  // this makes 30 calls: call 5 passes 5, call 19 passes 19, and calls 20 to 29 all pass 20.
  for (int i = 0; i < 29; ++i) Call(StateFunc_Test, Keys(kKeyRight), Keys(kKeyRight));
  ASSERT_EQ(g_repeats.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(g_repeats[i], i < 20 ? i : 20) << i;
  Call(StateFunc_Test, Keys(kKeyRight), RELEASE_KEYMAP);
  EXPECT_EQ(g_repeats.back(), 0) << "a fresh press starts again";
}

TEST_F(test_state, UpAndDownMoveTheCursorAround) {
  // Starts on the first child, so UP has to wrap to the last one and DOWN has to wrap back.
  top_->p.cursor = rtc_;
  EXPECT_EQ(Press(Keys(kKeyUp)), 2);
  EXPECT_EQ(top_->p.cursor, burn_);
  EXPECT_EQ(Press(Keys(kKeyDown)), 2);
  EXPECT_EQ(top_->p.cursor, rtc_);
}

}  // namespace
