// The mouse thread's packet handling and the pointer's on-screen controls.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "live_fixture.h"
#include "ui/state_ops.h"

namespace {

using livetest::LiveFixture;

class mouse : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    sd_->cur_mon = 0;
    UI_ResetStateLinkOps();
    sent.clear();
  }
  void TearDown() override {
    UI_ResetStateLinkOps();
    LiveFixture::TearDown();
  }
  static inline std::vector<std::pair<tIPC*, uint32_t>> sent;
  // Cursor over a cell's middle.
  void At(int col, int row) {
    sd_->mon[0].ptr_x = col * 16 + 8.f;
    sd_->mon[0].ptr_y = row * 16 + 8.f;
  }
};

TEST_F(mouse, CursorStopsAtTheRightEdge) {
  sd_->mon[0].ptr_x = 700;
  sd_->mon[0].ptr_y = 100;
  MOUSE_HandleEvent(sd_, 127u << 16);
  EXPECT_EQ(sd_->mon[0].ptr_x, 720.f);
  EXPECT_EQ(sd_->mon[0].ptr_y, 100.f);
}

// Each packet is its own wake-up: the press, then the release.
TEST_F(mouse, PressAndReleaseGiveTwoEvents) {
  MonDesc& m = sd_->mon[0];
  MOUSE_HandleEvent(sd_, 1u << 31);
  EXPECT_EQ(m.ptr_evt.load(), 1);
  EXPECT_EQ(live::left_change(m.mouse.load()), 1u);
  m.ptr_evt = 0;
  MOUSE_HandleEvent(sd_, 0);
  EXPECT_EQ(m.ptr_evt.load(), 1);
  EXPECT_EQ(live::left_change(m.mouse.load()), 0x3Fu);
}

TEST_F(mouse, FrontEndOwningMonitorZeroGetsEachCursorCommandOnce) {
  FrontEndOwns();
  tIPC other{};
  sd_->mon[1].ipc = &other;
  UI_StateLinkOps()->IPC_SendSpecialCmd = [](tIPC* link, uint32_t cmd, int) {
    sent.push_back({link, cmd});
    return 0;
  };
  sd_->mon[0].ptr_x = 100;
  MOUSE_HandleEvent(sd_, 5u << 16);
  MOUSE_HandleEvent(sd_, 5u << 16);
  const std::vector<std::pair<tIPC*, uint32_t>> want = {{&link_, 0x1000FFF3}, {&other, 0x1000FFF2}};
  EXPECT_EQ(sent, want);
  EXPECT_EQ(sd_->mon[0].ptr_x, 100.f) << "the recorder's cursor does not move";
  sd_->mon[1].ipc = nullptr;
}

// The thread stops on its flag whether or not the start-up finished, and
// leaves its status bit clear.
TEST_F(mouse, ThreadStopsOnItsFlag) {
  for (uint32_t ready : {0u, 1u}) {
    SCOPED_TRACE(ready);
    sd_->system_ready = ready;
    ASSERT_EQ(UI_StartMouseThread(sd_), 0);
    UI_StopMouseThread();
    EXPECT_EQ(ThreadStatus.load() >> kThMouse & 1, 0u);
  }
  sd_->system_ready = 0;
}

TEST_F(mouse, ToolbarIsErasedOnceAwayFromIt) {
  At(0, 0);
  SIM_FpgaClearTrace();
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), -1);
  EXPECT_GT(PushedBytes(), 0);
  SIM_FpgaClearTrace();
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), -1);
  EXPECT_EQ(PushedBytes(), 0);
}

// A screen cleared under a resting pointer (a redraw, playback's start)
// takes the toolbar away; the next pointer event over it draws it again,
// while a clear elsewhere leaves it be.
TEST_F(mouse, ToolbarComesBackAfterTheScreenUnderItWasCleared) {
  At(13, 2);  // over ">"
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), 0);
  OsdClearScreen(0, 2, 0, 20, 45, 2);  // rows 20-21
  SIM_FpgaClearTrace();
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), 0);
  EXPECT_EQ(PushedBytes(), 0) << "still drawn";
  OsdClearScreen(0, 1, 0, 0, 0, 0);
  SIM_FpgaClearTrace();
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), 0);
  EXPECT_GT(PushedBytes(), 0);
  EXPECT_NE(Rows()[2].find("{ ] ["), std::string::npos) << Rows()[2];
}

// Line 2 of the toolbar (grid row 4 from column 3): "2x2 3x3 4x4 P S".
TEST_F(mouse, EightChannelsGreyTheSixteenWindowLayout) {
  sd_->total_chnr = 8;
  At(3, 4);  // over "2x2"
  EXPECT_EQ(DrawVirtualMenu(0, sd_, nullptr), 0);
  EXPECT_EQ(Attr(0, 3 + 4, 4), 3) << "3x3";
  EXPECT_EQ(Attr(0, 3 + 8, 4), 31) << "4x4";
  At(3 + 8, 4);
  MouseEvent(0, 1u << 26);
  Keymap map = RELEASE_KEYMAP;
  EXPECT_EQ(DrawVirtualMenu(0, sd_, &map), 0);
  EXPECT_EQ(map, RELEASE_KEYMAP);
}

TEST_F(mouse, NineWindowActionWithoutSuchLayoutFails) {
  for (int8_t& w : sd_->mon[0].win_cnt) w = 4;
  MouseEvent(0, 1u << 26);
  Keymap map = RELEASE_KEYMAP;
  EXPECT_EQ(VirtualMenuAction(10, sd_, &map), -1);
  EXPECT_EQ(map, RELEASE_KEYMAP);
  sd_->mon[0].win_cnt[2] = 9;
  EXPECT_EQ(VirtualMenuAction(10, sd_, &map), 0);
  EXPECT_EQ(map.w0 & kKeyMode, 0u);
  EXPECT_EQ(map.w1 & kKm1Toolbar, 0u);
  EXPECT_EQ(sd_->mon[0].req_sp_mode, 2);
}

TEST_F(mouse, FourChannelCallGridEndsWithBack) {
  sd_->total_chnr = 4;
  At(0, 0);
  Keymap map = RELEASE_KEYMAP;
  EXPECT_EQ(OsdDrawChannelGrid(0, sd_, &map, 1), -1);
  const std::string row = Rows()[(gOsdTopRow + gOsdBottomRow + 1) / 2];
  EXPECT_EQ(row.substr(10, 14), " 1  2  3  4 < ");
}

TEST_F(mouse, HeldButtonOnTheZoomPadKeepsMovingRight) {
  At(23, gOsdBottomRow);
  const struct {
    uint32_t left;
    bool right_down;
  } steps[] = {{1, true}, {0, true}, {0, true}, {0x3F, false}};
  for (const auto& s : steps) {
    MouseEvent(0, s.left << 26);
    Keymap map = RELEASE_KEYMAP;
    EXPECT_EQ(OsdDrawZoomPad(0, sd_, &map), 0);
    EXPECT_EQ((map.w0 & kKeyRight) == 0, s.right_down);
  }
}

}  // namespace
