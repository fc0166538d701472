// "Detection Config": sensitivity and thresholds reaching the board, and
// the on-screen editor of the 16 x 12 detection grid.
#include <gtest/gtest.h>

#include "board/board_up_ops.h"
#include "board/fpga_inputs.h"
#include "core/alarm_ops.h"
#include "core/menu_ops.h"
#include "core/rec_sched_ctl.h"
#include "event_page_fixture.h"
#include "menu/callback_event.h"
#include "menu/menu_install.h"
#include "menu/motion_setup.h"
#include "sim/fpga_device.h"
#include "ui/optcfg_http.h"

namespace {

// Checks that the detection settings reach both the camera's configuration and the simulated
// board's registers, and that the grid editor moves, toggles and leaves as it should. Each test
// starts with channel 3 shown, its first area word empty, the cursor at the origin and monitor 0
// in the editor state. Keys and clicks go straight to Routine_SetMotionArea, and the result is
// read from the camera's area words, the cursor or the board registers.
constexpr int kGridBlock = 0xA2, kThreshBlock = 0xA1;

class motion_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    Cam(kCh)->area[0] = 0;
    OptCall(Rec(kOptDetectArea), 0, kOptEvBuild, sd_, 0);  // the cursor back at (0, 0)
    MonDesc& m = sd_->mon[0];
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_SetMotionArea;
    Show(kCh);
  }
  // Calls the editor's routine directly rather than through cur_state, so the key reaches it
  // whatever state the monitor is in.
  int32_t Key(uint32_t bit) { return Routine_SetMotionArea(Press(bit), kNoKeys, 0, sd_); }
  static void KeyTimes(motion_page* t, uint32_t bit, int n) {
    for (int i = 0; i < n; ++i) t->Key(bit);
  }
  static std::pair<int, int> Cursor() { return {MENU_MotionCursor().col, MENU_MotionCursor().row}; }
  // A row is split over two registers, columns 0-7 in the even one and 8-15 in the odd one. Row 11
  // is therefore read from registers 22 and 23.
  static uint32_t GridRow(int r) { return SIM_FpgaReg(kGridBlock, 2 * r) | SIM_FpgaReg(kGridBlock, 2 * r + 1) << 8; }

  static constexpr int kCh = 3;
};

TEST_F(motion_page, SensitivityGivesTheBoardItsThreshold) {
  const struct {
    int sensitivity;
    uint32_t brand;
    int threshold;
  } cases[] = {{100, 0, 0}, {0, 0, 31}, {0, 14, 15}, {52, 0, 16}, {52, 14, 8}};
  // More sensitivity means a lower threshold, and brand 14 has a smaller range: at 0 it gives 15
  // instead of 31, at 52 it gives 8 instead of 16.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sensitivity << " brand " << c.brand);
    EXPECT_EQ(CFG_MotionThreshold(c.sensitivity, c.brand), c.threshold);
    // Set before the change, since the threshold sent to the board depends on the brand.
    sd_->brand_id = c.brand;
    Change(kOptSensitivity, kCh, c.sensitivity);
    EXPECT_EQ(Cam(kCh)->sensitivity, c.sensitivity);
    // The division drops the remainder: 31 goes out as 7 and 15 as 3.
    EXPECT_EQ(SIM_FpgaReg(kThreshBlock, kCh), c.threshold / 4);  // the register counts in fours
  }
}

TEST_F(motion_page, AreaThresholdIsTheByteBlockThresholdShows) {
  Change(kOptAreaThreshold, kCh, 40);
  EXPECT_EQ(Cam(kCh)->area_threshold, 40);
  // Both rows share one byte, but each record keeps its own value until it is loaded again.
  Load(kOptBlockThreshold);
  EXPECT_EQ(Value(kOptBlockThreshold, kCh), 40);
  Change(kOptBlockThreshold, kCh, 7);
  Load(kOptAreaThreshold);
  EXPECT_EQ(Value(kOptAreaThreshold, kCh), 7);
}

TEST_F(motion_page, CursorWrapsAtRowEndsAndStopsAtTheGridEnd) {
  KeyTimes(this, kKeyRight, 15);
  EXPECT_EQ(Cursor(), std::make_pair(15, 0));
  Key(kKeyRight);
  EXPECT_EQ(Cursor(), std::make_pair(0, 1));
  Key(kKeyLeft);
  EXPECT_EQ(Cursor(), std::make_pair(15, 0));
  Key(kKeyLeft);
  EXPECT_EQ(Cursor(), std::make_pair(14, 0));
  // Up and Down stop at the edge and keep the column, so this ends at (14, 11). The first Right
  // then reaches (15, 11) and the other two are refused.
  KeyTimes(this, kKeyDown, 20);
  KeyTimes(this, kKeyRight, 3);
  EXPECT_EQ(Cursor(), std::make_pair(15, 11));
  EXPECT_EQ(Key(kKeyRight), kStateBoxShown);
  EXPECT_EQ(Cursor(), std::make_pair(15, 11));
  KeyTimes(this, kKeyUp, 20);
  EXPECT_EQ(Cursor(), std::make_pair(15, 0));
}

TEST_F(motion_page, EnterTogglesTheCellAndModeSetsThenClearsAll) {
  Key(kKeyRight);
  Key(kKeyEnter);
  // One Right puts the cursor on column 1, and column n is bit n, hence 0x2.
  EXPECT_EQ(static_cast<uint32_t>(Cam(kCh)->area[0]), 0x2u);
  EXPECT_EQ(GridRow(0), 0x2u);
  Routine_SetMotionArea(kNoKeys, Press(kKeyEnter), 0, sd_);  // released: nothing
  EXPECT_EQ(static_cast<uint32_t>(Cam(kCh)->area[0]), 0x2u);
  Key(kKeyEnter);
  EXPECT_EQ(static_cast<uint32_t>(Cam(kCh)->area[0]), 0u);

  Key(kKeyMode);
  // Mode fills all 18 words of the area, more than the 12 rows that the grid shows.
  for (int r = 0; r < 18; ++r) EXPECT_EQ(static_cast<uint32_t>(Cam(kCh)->area[r]), 0xFFFFFFFFu) << r;
  EXPECT_EQ(GridRow(11), 0xFFFFu);
  Key(kKeyMode);
  for (int r = 0; r < 18; ++r) EXPECT_EQ(static_cast<uint32_t>(Cam(kCh)->area[r]), 0u) << r;
  EXPECT_EQ(GridRow(11), 0u);
}

TEST_F(motion_page, AClickPicksTheCellUnderThePointer) {
  const struct {
    uint8_t vstd;
    float x, y;
    int col, row;
  } cases[] = {{0, 719, 479, 15, 11}, {1, 719, 479, 15, 9}, {0, 44, 40, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " pal " << int{c.vstd});
    sd_->vstd = c.vstd;
    MonDesc& m = sd_->mon[0];
    m.ptr_x = c.x, m.ptr_y = c.y;
    m.ptr_evt = 1;
    Routine_SetMotionArea(kNoKeys, kNoKeys, 0, sd_);
    // The routine takes the click, so a later pass does not place the cursor again.
    EXPECT_EQ(m.ptr_evt.load(), 0);
    EXPECT_EQ(Cursor(), std::make_pair(c.col, c.row));
  }
}

TEST_F(motion_page, EscReturnsToTheDetectionPageWithTheBarShown) {
  // The grid is switched on first, so that Esc has something to switch off.
  fpga_show_grid(0, 1);
  Key(kKeyEsc);
  MonDesc& m = sd_->mon[0];
  EXPECT_EQ(m.cur_node, Rec(kOptDetectConfig));
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  EXPECT_EQ(SIM_FpgaReg(kGridBlock, 0x80), 0);
  EXPECT_EQ(m.level_bar.on, 1);
}

TEST_F(motion_page, DetectionPageShowsTheBarOfTheChannelShown) {
  // Starts from a value that neither entering nor leaving sets, so the 1 below must come from
  // entering.
  sd_->motion_bar_mode = -2;
  EXPECT_EQ(OptCall(Rec(kOptDetectConfig), 0, kOptEvEnter, sd_, 0), 99);
  EXPECT_EQ(sd_->motion_bar_mode, 1);
  EXPECT_EQ(sd_->mon[0].level_bar.ch, kCh);
  EXPECT_EQ(sd_->mon[0].level_bar.on, 1);
  // The event is sent for index 0, yet the record and the bar follow the channel shown.
  EXPECT_EQ(Rec(kOptSensitivity)->v.arg_idx, kCh);
  EXPECT_EQ(OptCall(Rec(kOptDetectConfig), 0, kOptEvLeave, sd_, 0), 2);
  EXPECT_EQ(sd_->motion_bar_mode, 0);
  EXPECT_EQ(sd_->mon[0].level_bar.on, 0);
}

TEST_F(motion_page, AccessByNameReadsTheAreaWordThroughThePagesRow) {
  MENU_InstallOps();
  ASSERT_EQ(UI_OptCfgPageOps()->Get_MotionAreaEntry, &Get_MotionAreaEntry);
  for (int ch : {0, 15, 16, 31}) EXPECT_EQ(UI_OptCfgPageOps()->Get_MotionAreaEntry(ch), 0u);
  EXPECT_EQ(UI_StateRoutineOps()->routine[kStateSetMotionAreaIdx], &Routine_SetMotionArea);
  // The rows filled by the install are put back, so later tests in the same program do not run on
  // them.
  UI_ResetOptCfgPageOps();
  CORE_ResetMenuOps();
  CORE_ResetAlarmUiOps();
  BOARD_ResetUpOps();
  CORE_ResetRecSchedCtlOps();
}

}  // namespace
