// The playing, paused and zoom states against a scripted playback thread.
#include <gtest/gtest.h>

#include "common/config_layout.h"
#include "play_fixture.h"

namespace {

using playtest::Ch;
using playtest::Cmd;
using playtest::Keys;
using playtest::Shuttle;
using playtest::Virt;

// Calls the playing, paused and zoom routines one step at a time and checks what each call leaves
// behind: commands sent, current and previous state, layout index, marks and beeps. Key tests pass
// a current and a previous keymap; click tests fill the monitor's pointer fields and pass released
// keymaps. The scripted playback thread moves PbSpeed itself, so a speed expectation covers the
// round trip through the command. Commands and beeps pile up between calls, so a loop that
// compares them clears them first.
class pb_state : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    // The base SetUp puts every monitor in live view, so this has to come after it.
    sd_->mon[0].cur_state = &StateFunc_Playback;
  }
  // A left click at (x, y) as the mouse thread leaves it for the command thread.
  void Click(float x, float y) {
    // Only fills the fields of monitor 0; nothing reacts until the test calls a state routine.
    MonDesc& m = sd_->mon[0];
    m.ptr_x = x;
    m.ptr_y = y;
    m.mouse = 1u << 26 | 1;
    m.ptr_evt = 1;
  }
};

// LEFT or RIGHT held: one speed step a call; a step past 5 or -6 is
// refused by the playback thread and makes no sound.
TEST_F(pb_state, HeldArrowStepsOncePerCallAndStopsSilentlyAtTheEnds) {
  // From 4, RIGHT sends command 5, the speed becomes 5 and one beep follows. From 5 the same
  // command is sent but answered with -1, so the speed stays and the buzzer is silent.
  struct Case {
    int start;
    uint32_t key;
    int cmd, after, beeps;
  } cases[] = {
      {4, kKeyRight, 5, 5, 1},
      {5, kKeyRight, 5, 5, 0},
      {-5, kKeyLeft, 6, -6, 1},
      {-6, kKeyLeft, 6, -6, 0},
  };
  for (const Case& c : cases) {
    PbSpeed = c.start;
    cmds.clear();
    beeps = 0;
    // The same key in both keymaps makes it a held key, not a fresh press.
    EXPECT_EQ(Call(StateFunc_Playback, Keys(c.key), Keys(c.key)), 0);
    EXPECT_EQ(cmds, (std::vector<Cmd>{{c.cmd, 9999}})) << c.start;
    EXPECT_EQ(PbSpeed.load(), c.after) << c.start;
    EXPECT_EQ(beeps, c.beeps) << c.start;
    EXPECT_EQ(Cur(), &StateFunc_Playback);
  }
}

TEST_F(pb_state, ShuttleSendsOnChangeAndCentreIsForwardNormal) {
  // The first two calls pass identical keymaps, yet only one -1 is sent, so a repeat is not judged
  // by the keymap pair alone.
  Call(StateFunc_Playback, Shuttle(14), Shuttle(14));
  Call(StateFunc_Playback, Shuttle(14), Shuttle(14));
  Call(StateFunc_Playback, RELEASE_KEYMAP, Shuttle(14));
  EXPECT_EQ(cmds, (std::vector<Cmd>{{5, -1}, {5, 0}}));
  EXPECT_EQ(PbSpeed.load(), 0);
}

TEST_F(pb_state, Brand14VirtualKeysCycleTheSpeeds) {
  sd_->brand_id = 14;
  PbSpeed = -1;
  std::vector<int> fwd;
  // Seven calls are one more than the six speeds 0 to 5, so the last one shows 5 wrapping to 0.
  for (int i = 0; i < 7; ++i) {
    Call(StateFunc_Playback, Virt(1), RELEASE_KEYMAP);
    fwd.push_back(PbSpeed.load());
  }
  EXPECT_EQ(fwd, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
  std::vector<int> back;
  // Starts from the 0 left by the forward loop; after -6 the wrap goes to -1, not to 0.
  for (int i = 0; i < 7; ++i) {
    Call(StateFunc_Playback, Virt(2), RELEASE_KEYMAP);
    back.push_back(PbSpeed.load());
  }
  EXPECT_EQ(back, (std::vector<int>{-1, -2, -3, -4, -5, -6, -1}));
}

TEST_F(pb_state, FirstCopyMarksAAndPlaysOnSecondPausesAndBuildsTheRequest) {
  EXPECT_EQ(Press(Keys(kKeyCopy)), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(point_a);
  EXPECT_EQ(Cur(), &StateFunc_Playback);
  EXPECT_TRUE(cmds.empty());
  EXPECT_TRUE(requests.empty());

  // The mode left at 1 by the first press is what makes this press set B. Playback is paused
  // (command 3) before the prompt appears, hence PbPause as the previous state.
  EXPECT_EQ(Press(Keys(kKeyCopy)), kStateBoxShown);
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(point_b);
  EXPECT_EQ(cmds, (std::vector<Cmd>{{3, 0}}));
  EXPECT_EQ(requests, (std::vector<int>{0}));
  EXPECT_EQ(info_shown, 1);
  EXPECT_EQ(Cur(), &StateFunc_Fastburn_Enter_Esc);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_PbPause);
}

TEST_F(pb_state, EscBetweenTheMarksRemovesA) {
  Press(Keys(kKeyCopy));
  ASSERT_TRUE(point_a);
  Press(Keys(kKeyEsc));
  EXPECT_FALSE(point_a);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(Cur(), &StateFunc_Playback);
}

TEST_F(pb_state, RefusedRequestsShowTheirMessageAndTheirState) {
  // Each case starts with A marked (mode 1) and the press raises the mode to 2. Results -2 to -4
  // end at 1 again, so B can be marked anew; -1 offers a retry and keeps 2.
  struct Case {
    int result;
    const char* text;
    const StateRoutine* next;
    int mode_after;
  } cases[] = {
      {-1, "No exportable device detected.", &StateFunc_Retry_Enter_Esc, 2},
      {-2, "Required size is zero", &StateFunc_AnyKeyReturn, 1},
      {-3, "Required size too large!", &StateFunc_AnyKeyReturn, 1},
      {-4, "No available disk space for export!", &StateFunc_AnyKeyReturn, 1},
  };
  for (const Case& c : cases) {
    // The case before left a prompt state here, which would take the key instead.
    sd_->mon[0].cur_state = &StateFunc_Playback;
    mode = 1;
    request_result = c.result;
    Press(Keys(kKeyCopy));
    EXPECT_NE(Screen().find(c.text), std::string::npos) << c.result;
    EXPECT_EQ(Cur(), c.next) << c.result;
    EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_PbPause);
    EXPECT_EQ(mode, c.mode_after) << c.result;
  }
}

TEST_F(pb_state, CopyInZoomTakesNoMark) {
  sd_->mon[0].cur_state = &StateFunc_PbZoom;
  EXPECT_EQ(Press(Keys(kKeyCopy)), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_FALSE(point_a);
  EXPECT_EQ(Cur(), &StateFunc_PbZoom);
}

// Four windows on 720 x 480: columns [5, 355] and [365, 715], rows [5, 235]
// and [245, 475]; a click between them selects nothing.
TEST_F(pb_state, ClickSelectsTheWindowButNotItsBorder) {
  // Both ends of a range belong to the window: x = 355 still hits channel 0 while 356 is in the
  // gap, and y = 236 is in the gap while 245 is the first row of channel 3.
  struct Case {
    float x, y;
    int ch;  // -1: nothing
  } cases[] = {
      {355, 100, 0}, {356, 100, -1}, {540, 236, -1}, {540, 245, 3}, {4, 100, -1}, {700, 470, 3},
  };
  for (const Case& c : cases) {
    MonDesc& m = sd_->mon[0];
    m.sp_mode_idx = 1;  // channels 1-4
    m.cur_state = &StateFunc_Playback;
    cmds.clear();
    Click(c.x, c.y);
    Call(StateFunc_Playback, RELEASE_KEYMAP, RELEASE_KEYMAP);
    m.ptr_evt = 0;
    if (c.ch < 0) {
      EXPECT_EQ(m.sp_mode_idx, 1) << c.x << "," << c.y;
      EXPECT_TRUE(cmds.empty());
    } else {
      EXPECT_EQ(m.sp_mode_idx, 0) << c.x << "," << c.y;
      // Layout 0 has a single window, so choosing a channel means writing its number there and
      // switching to that layout.
      EXPECT_EQ(*m.ch_list[0], c.ch);
      EXPECT_EQ(cmds, (std::vector<Cmd>{{144, 0}}));
    }
  }
}

// The toolbar (row 2 from column 3: "{ ] [ . ; > . }") takes a click
// before the windows under it: ">" leaves playback; paused, the pause
// glyph resumes.
TEST_F(pb_state, ToolbarTakesTheClickBeforeTheWindows) {
  MonDesc& m = sd_->mon[0];
  m.sp_mode_idx = 1;
  // Cells are 16 pixels and the 8 aims at the middle: (216, 40). That point also lies in the first
  // window, so a toolbar tested too late would select channel 0.
  Click((3 + 10) * 16 + 8, 2 * 16 + 8);  // ">"
  Call(StateFunc_Playback, RELEASE_KEYMAP, RELEASE_KEYMAP);
  m.ptr_evt = 0;
  EXPECT_EQ(Cur(), &StateFunc_Live);
  EXPECT_EQ(m.sp_mode_idx, 1) << "no window was chosen";

  m.cur_state = &StateFunc_PbPause;
  cmds.clear();
  Click((3 + 12) * 16 + 8, 2 * 16 + 8);  // the pause glyph
  Call(StateFunc_PbPause, RELEASE_KEYMAP, RELEASE_KEYMAP);
  m.ptr_evt = 0;
  EXPECT_EQ(Cur(), &StateFunc_Playback);
  EXPECT_EQ(cmds, (std::vector<Cmd>{{4, 0}}));
}

// 20 channels: the last 16-window page shows channels 5-20; a click on a
// channel without a key does nothing, one with a key shows it.
TEST_F(pb_state, OnlyTheFirstSixteenChannelsHaveKeys) {
  sd_->total_chnr = 20;
  // The layouts depend on the channel count and must be rebuilt after it changes.
  ASSERT_EQ(DVR_InitMonLayout(0), 0);
  MonDesc& m = sd_->mon[0];
  int last16 = -1;
  // Keeps the last match; its first entry is 4 because channels count from 0 here.
  for (int i = 0; i < m.layout_cnt; ++i)
    if (m.win_cnt[i] == 16) last16 = i;
  ASSERT_GE(last16, 0);
  ASSERT_EQ(m.ch_list[last16][0], 4);
  m.sp_mode_idx = last16;
  Click(700, 470);  // window 16: channel 20
  Call(StateFunc_Playback, RELEASE_KEYMAP, RELEASE_KEYMAP);
  EXPECT_EQ(m.sp_mode_idx, last16);
  EXPECT_TRUE(cmds.empty());
  Click(10, 10);  // window 1: channel 5
  Call(StateFunc_Playback, RELEASE_KEYMAP, RELEASE_KEYMAP);
  EXPECT_EQ(m.sp_mode_idx, 0);
  EXPECT_EQ(*m.ch_list[0], 4);
}

TEST_F(pb_state, PbLeavesPlaybackWithBrand249sLoginRule) {
  sd_->brand_id = 249;
  struct Case {
    uint8_t password;
    int login, level;
  } cases[] = {{0, 99, 8}, {1, 0, 0}};
  for (const Case& c : cases) {
    MonDesc& m = sd_->mon[0];
    m.cur_state = &StateFunc_Playback;
    // 50 and 4 differ from both expected outcomes, so the routine must really write the login and
    // the level.
    m.login = 50;
    m.auth_level = 4;
    pCfg->raw[kCfgPassword] = c.password;
    cmds.clear();
    EXPECT_EQ(Press(Keys(kKeyPb)), 1);
    EXPECT_EQ(Cur(), &StateFunc_Live);
    EXPECT_EQ(m.login, c.login);
    EXPECT_EQ(m.auth_level, c.level);
    EXPECT_EQ(cmds, (std::vector<Cmd>{{2, 0}, {10, 0}}));
  }
}

TEST_F(pb_state, RefusedStopKeepsPlayback) {
  // Replaces the scripted thread entirely, refusing command 2 alone. The key still returns 1, but
  // state and buzzer stay as they were.
  answer = [](int cmd, int) { return cmd == 2 ? -9999 : 0; };
  EXPECT_EQ(Press(Keys(kKeyPb)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Playback);
  EXPECT_EQ(beeps, 0);
}

TEST_F(pb_state, PauseAndResume) {
  EXPECT_EQ(Press(Keys(kKeyPause)), 0);
  EXPECT_EQ(Cur(), &StateFunc_PbPause);
  PbSpeed = 0;
  // In pause RIGHT sends command 7 with value 0, not the speed command 5 with 9999.
  Call(StateFunc_PbPause, Keys(kKeyRight), Keys(kKeyRight));
  EXPECT_EQ(Press(Keys(kKeyPause)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Playback);
  EXPECT_EQ(cmds, (std::vector<Cmd>{{3, 0}, {7, 0}, {4, 0}}));
}

}  // namespace
