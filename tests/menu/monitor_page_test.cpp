// The "Monitor Setup" page: refresh rates against resolutions, centring by
// keys, simultaneous output, the colour bar and the touch calibration.
#include <gtest/gtest.h>

#include "board/main_output.h"
#include "common/byte_order.h"
#include "event_page_fixture.h"
#include "menu/callback_monitor.h"
#include "menu/menu_install.h"
#include "ui/ch_info.h"
#include "ui/menu_states.h"

namespace {

// Drives the monitor page's rows and full-screen states and checks what they leave in the
// configuration bytes, the records and the monitor descriptors. Row changes go in as events
// through Change, Apply, Event and OptCall, while keys and the pointer go to the routine of
// whatever state monitor 0 is in at that moment. Set-up saves the flag words and monitor bits that
// the tests overwrite, and tear-down puts them back before the base class tears down. The tests at
// the end need no fixture: they call ts_calibrate on made-up points and look at a freshly built
// menu tree.
class monitor_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    MENU_InstallOps();
    saved_flags_ = rd_be32(pCfg->raw, kCfgSysFlags);
    saved_mon2_ = rd_be32(pCfg->raw, kCfgMon2Flags);
    saved_bits_ = sd_->monbits_on;
    saved_count_ = sd_->active_mon_cnt;
    saved_dst_ = rd_be16(pCfg->raw, kCfgDstFlags);
    wr_be16(pCfg->raw, kCfgDstFlags, saved_dst_ | 2);  // key beeps off: they sleep
    // Both centring words start at zero, so the tests can compare them with absolute step counts.
    for (size_t at : {size_t{2064}, size_t{2066}}) wr_be16(pCfg->raw, at, 0);
  }
  void TearDown() override {
    wr_be32(pCfg->raw, kCfgSysFlags, saved_flags_);
    wr_be32(pCfg->raw, kCfgMon2Flags, saved_mon2_);
    sd_->monbits_on = saved_bits_;
    sd_->active_mon_cnt = saved_count_;
    wr_be16(pCfg->raw, kCfgDstFlags, saved_dst_);
    EventPage::TearDown();
  }
  uint32_t Flags() { return rd_be32(pCfg->raw, kCfgSysFlags); }
  void SetFlags(uint32_t f) { wr_be32(pCfg->raw, kCfgSysFlags, f); }
  // cur_state is loaded afresh for each key, so after a key that changes state the next one
  // reaches the new state's routine. A test must have set cur_state before the first key.
  int32_t Key(uint32_t bit) { return sd_->mon[0].cur_state.load()->routine(Press(bit), kNoKeys, 0, sd_); }
  // prev_state has to be the menu, because confirming and cancelling both go back there. The enter
  // event then starts the centring from the stored position.
  void EnterCenter() {
    MonDesc& m = sd_->mon[0];
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ScrCenter;
    m.cur_node = Rec(kOptScreenCenter);
    EXPECT_EQ(Event(kOptScreenCenter, kOptEvEnter), 99);
  }
  // The pointer at (x, y) pixels with the left button's change (1 pressed, 63 let go).
  int32_t Mouse(float x, float y, uint32_t left) {
    MonDesc& m = sd_->mon[0];
    m.ptr_x = x;
    m.ptr_y = y;
    // The change sits in the top six bits: 1 gives 0x04000000, and 63 fills the field with ones,
    // 0xFC000000, which is -1 when read as signed.
    m.mouse = left << 26;
    const int32_t r = m.cur_state.load()->routine(kNoKeys, kNoKeys, 0, sd_);
    // Cleared so that a later call does not see the same button change again.
    m.mouse = 0;
    return r;
  }
  // The words are signed: -3 is stored as 0xFFFD and must not read back as 65533.
  int16_t Stored(size_t at) { return static_cast<int16_t>(rd_be16(pCfg->raw, at)); }

  uint32_t saved_flags_ = 0, saved_mon2_ = 0, saved_bits_ = 0;
  uint8_t saved_count_ = 0;
  uint16_t saved_dst_ = 0;
};

TEST_F(monitor_page, SeventyFiveHertzIsRefusedAtHighResolutions) {
  const struct {
    uint32_t res;
    int want;
    uint32_t bits;
  } cases[] = {{0, 1, 0x100}, {1, 1, 0x100}, {2, 0, 0}, {3, 0, 0}, {4, 1, 0x100}};
  // Bits 0-2 hold the resolution and bits 8-9 the rate, so a rate of 1 shows as 0x100. Resolutions
  // 2 and 3 refuse it: both the record and the bits fall back to 0, and the resolution stays as it
  // was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.res);
    SetFlags((Flags() & ~0x307u) | c.res);
    Change(kOptVgaFrequency, 0, 1);
    EXPECT_EQ(Value(kOptVgaFrequency), c.want);
    EXPECT_EQ(Flags() & 0x300, c.bits);
    EXPECT_EQ(Flags() & 7, c.res);
  }
  Change(kOptVgaFrequency, 0, 2);  // 85 Hz is offered everywhere
  EXPECT_EQ(Flags() & 0x300, 0x200u);
}

TEST_F(monitor_page, HighResolutionResetsTheFrequency) {
  SetFlags((Flags() & ~0x307u) | 0x200);
  // The record is set to match the flag bits, so the 0 expected below can only come from the
  // reset.
  Rec(kOptVgaFrequency)->v.arg_vec[0] = 2;
  Change(kOptVgaResolution, 0, 3);  // 720P
  EXPECT_EQ(Apply(kOptVgaResolution, 0, 3), 2);
  EXPECT_EQ(Value(kOptVgaFrequency), 0);
  // One mask covers both fields: resolution 3 is in, and the old rate 0x200 is gone.
  EXPECT_EQ(Flags() & 0x307, 3u);
  // The board's code for a resolution is not the menu's value: choice 3 goes out as 5.
  EXPECT_EQ(sd_->mon[0].out_cfg[kOutRes], 5u);
  EXPECT_EQ(sd_->mon[0].out_cfg[kOutFreq], 0u);
  EXPECT_EQ(Rec(kOptVgaFrequency)->disabled, 1);
}

TEST_F(monitor_page, CentringStopsAtTwentyAndConfirmsOrCancels) {
  EnterCenter();
  // More presses than the limit of 20, so the last five must have no effect. Up counts downwards,
  // hence -3 for three presses.
  for (int i = 0; i < 25; ++i) Key(kKeyRight);
  for (int i = 0; i < 3; ++i) Key(kKeyUp);
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(Stored(2064), 20);
  EXPECT_EQ(Stored(2066), -3);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);

  EnterCenter();
  // From 20 this goes to -5, which is within the limit, so every press really moves the picture
  // before Esc.
  for (int i = 0; i < 25; ++i) Key(kKeyLeft);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(Stored(2064), 20);  // cancel keeps what was stored
  EXPECT_EQ(Stored(2066), -3);
  EnterCenter();
  Key(kKeyLeft);
  Key(kKeyEnter);
  // Had Esc left the moved position in place, one more Left would have stored -6.
  EXPECT_EQ(Stored(2064), 19);  // the cancelled moves were undone
}

TEST_F(monitor_page, CentringDrawsItsCrossAndLeavesToThePageWithTheRowsErased) {
  EnterCenter();
  // The middle row is rounded up when the top and bottom rows add up to an odd number.
  const int mid = (gOsdTopRow + gOsdBottomRow + 1) / 2;
  std::vector<std::string> rows = Rows();
  EXPECT_EQ(rows[gOsdTopRow][22], '^');
  // The cut starts at column 3, so the plus at offset 19 stands in column 22, right under the
  // arrow checked above.
  EXPECT_EQ(rows[mid].substr(3, 39), "<                  +                  >");
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(sd_->mon[0].cur_node, Rec(kOptMonitorSetup));
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
  // Rows() gives a snapshot, so the screen has to be read again after leaving.
  rows = Rows();
  for (int r = 0; r <= gOsdBottomRow + 1; ++r) EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << r;
}

TEST_F(monitor_page, CentringFollowsTheMouseDragAndAClickElsewhereConfirms) {
  // The halving is done on whole rows before scaling by 16, so this lands on the same row as the
  // drawn cross.
  const float mid = static_cast<float>((gOsdTopRow + gOsdBottomRow + 1) / 2 * 16);
  EnterCenter();
  EXPECT_EQ(Mouse(22 * 16, mid, 1), 0);  // pressed on the cross: the drag starts
  // Each call moves one step per axis by direction, not by distance: 5 right and 3 up count as (1,
  // -1), and the next 4 to the right make it (2, -1).
  Mouse(22 * 16 + 5, mid - 3, 0);        // right and up
  Mouse(22 * 16 + 9, mid - 3, 0);        // right again
  Mouse(22 * 16 + 9, mid - 3, 63);       // let go
  Mouse(22 * 16 + 20, mid, 0);           // moves without the button do nothing
  EXPECT_EQ(Mouse(2 * 16, 2 * 16, 1), 1);  // a click off the cross confirms
  EXPECT_EQ(Stored(2064), 2);
  EXPECT_EQ(Stored(2066), -1);
}

TEST_F(monitor_page, EnteringGreysTheRowsThatDoNotApply) {
  const struct {
    int monitors, mon;
    uint32_t flags;  // resolution and output-select bits
    bool brightness, contrast, chrominance;  // disabled
  } cases[] = {
      {1, 0, 0, false, false, false},        {1, 0, 1, true, true, true},
      {2, 0, 0x80, false, false, false},     {2, 0, 0x1000, false, false, true},
      {2, 1, 0, true, true, true},           {2, 0, 0x1080, false, false, false},
  };
  // Monitor 0 alone loses all three rows once a resolution is chosen, and monitor 1 never has
  // them. With two monitors 0x1000 greys only chrominance, and adding 0x80 brings it back.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.monitors << " monitors, monitor " << c.mon << ", flags " << c.flags);
    sd_->active_mon_cnt = static_cast<uint8_t>(c.monitors);
    // The mask 0x1087 clears just the bits the cases vary, so nothing carries over from the case
    // before.
    SetFlags((Flags() & ~0x1087u) | c.flags);
    EXPECT_EQ(OptCall(Rec(kOptMonitorSetup), c.mon, kOptEvEnter, sd_, 0), 2);
    EXPECT_EQ(Rec(kOptMonBrightness)->disabled, c.brightness);
    EXPECT_EQ(Rec(kOptMonContrast)->disabled, c.contrast);
    EXPECT_EQ(Rec(kOptMonChrominance)->disabled, c.chrominance);
  }
}

TEST_F(monitor_page, TitlePositionLaysTheTitlesOutAgainAtOnce) {
  SetFlags(Flags() & ~0x20u);
  // Loads the record from the flag just cleared, so that applying 1 is a real change.
  Load(kOptTitlePosition);
  EXPECT_EQ(OsdWindowPos(1, 0, false).col, 2);
  Apply(kOptTitlePosition, 0, 1);  // Fit VGA
  EXPECT_EQ(OsdWindowPos(1, 0, false).col, 1);
  Apply(kOptTitlePosition, 0, 0);
  EXPECT_EQ(OsdWindowPos(1, 0, false).col, 2);
}

TEST_F(monitor_page, SimultaneousOutputChosenOnMonitorOneLeavesItsMenusFirst) {
  UI_StateRoutineOps()->routine[kStateMenuIdx] = MenuState_Menu;
  // Answers 0 without looking at the configuration, so the result does not depend on what the
  // records hold.
  UI_MenuStateOps()->CheckAllCurrentConfig = [] { return 0; };
  // Bit 0x4000 is clear, so simultaneous output starts at No.
  SetFlags(0x2000 | 0x10);
  sd_->monbits_on = 3;
  sd_->active_mon_cnt = 2;
  MonDesc& m1 = sd_->mon[1];
  m1.cur_node = Rec(kOptMonitorSetup);
  m1.prev_state = &StateFunc_Live;
  m1.cur_state = &StateFunc_Menu;
  sd_->cur_mon = 1;
  EXPECT_EQ(OptCall(Rec(kOptSimultaneousOutput), 1, kOptEvApply, sd_, 0) , 2);  // still No: nothing
  // The value is put straight into the record because the event has to be sent for monitor 1.
  Rec(kOptSimultaneousOutput)->v.arg_vec[0] = 1;
  EXPECT_EQ(OptCall(Rec(kOptSimultaneousOutput), 1, kOptEvApply, sd_, 0), 1);
  EXPECT_EQ(m1.cur_node, nullptr);
  EXPECT_EQ(m1.cur_state.load(), &StateFunc_Live);
  EXPECT_EQ(sd_->cur_mon, 0);
  EXPECT_EQ(sd_->monbits_on & 2, 0u);
  EXPECT_EQ(Flags() & 0x4000, 0x4000u);
  // Monitor 1 must not stay in a state once this test is over.
  m1.cur_state = m1.prev_state = nullptr;
  UI_ResetMenuStateOps();
}

TEST_F(monitor_page, SimultaneousOutputSwitchesMonitorOne) {
  // Starts with simultaneous output on and the output select, rate and resolution bits all set, so
  // the exact comparison below shows that turning it off clears each of them and keeps 0x2000 and
  // 0x10.
  SetFlags(0x4000 | 0x2000 | 0x10 | 0x80 | 0x300 | 2);
  sd_->monbits_on = 1;
  sd_->active_mon_cnt = 1;
  EXPECT_EQ(Apply(kOptSimultaneousOutput, 0, 0), 1);
  EXPECT_EQ(sd_->monbits_on & 2, 2u);
  EXPECT_EQ(sd_->active_mon_cnt, 2);
  EXPECT_EQ(Flags(), 0x2000u | 0x10);
  EXPECT_EQ(Value(kOptMainOutputSelect), 0);
  EXPECT_EQ(Rec(kOptVgaFrequency)->disabled, 1);

  EXPECT_EQ(Apply(kOptSimultaneousOutput, 0, 1), 1);
  EXPECT_EQ(sd_->monbits_on & 2, 0u);
  EXPECT_EQ(sd_->active_mon_cnt, 1);
  // Turning it on sets 0x80 along with 0x4000. The rate and resolution are not brought back: they
  // stay at the 0 left by the step above.
  EXPECT_EQ(Flags(), 0x4000u | 0x2000 | 0x10 | 0x80);
  EXPECT_EQ(Value(kOptMainOutputSelect), 1);
  EXPECT_EQ(Apply(kOptSimultaneousOutput, 0, 1), 2);  // no change, nothing done
}

TEST_F(monitor_page, TitleAndPictureItemsUseTheMonitorsBytes) {
  const uint32_t f = Flags();
  Change(kOptShowCamTitle, 0, 1);
  Apply(kOptTitlePosition, 0, 1);
  // Comparing the whole word also shows that no neighbouring flag was touched.
  EXPECT_EQ(Flags(), f | 0x30);
  Change(kOptShowCamTitle, 0, 0);
  EXPECT_EQ(Flags(), (f | 0x20) & ~0x10u);
  EXPECT_EQ(Change(kOptMonContrast, 0, -7), 2);
  // The byte is signed: -7 is kept as 0xF9.
  EXPECT_EQ(static_cast<int8_t>(pCfg->raw[2069]), -7);
  EXPECT_EQ(Event(kOptOsdTransparency, kOptEvRestore, 0, 45, true), 1);
  EXPECT_EQ(pCfg->raw[2071], 45);
}

TEST_F(monitor_page, ColorBarEndsOnAnyKey) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  EXPECT_EQ(Apply(kOptShowColorBar, 0, 0), 2);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_ColorBar);
  // A pass without a key returns 0 and leaves the bar up.
  EXPECT_EQ(m.cur_state.load()->routine(kNoKeys, kNoKeys, 0, sd_), 0);
  EXPECT_EQ(Key(kKeyUp), 1);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
}

TEST_F(monitor_page, EscReturnIgnoresEnterAndSwapsOnEsc) {
  MonDesc& m = sd_->mon[0];
  m.prev_state = &StateFunc_Menu;
  m.cur_state = &StateFunc_EscReturn;
  EXPECT_EQ(Key(kKeyEnter), 0);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_EscReturn);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  // The two states change places, so prev_state now names the state just left.
  EXPECT_EQ(m.prev_state.load(), &StateFunc_EscReturn);
}

TEST(monitor_calibration, CollinearPointsAreRefused) {
  calibration c{};
  // The points run (0,0), (100,100), (200,200), (300,300). With x equal to y throughout, the
  // determinant is zero and no map can be solved.
  for (int j = 0; j < 4; ++j) c.x[j] = c.y[j] = 100 * j;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ts_calibrate(&c), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ts_calibrate: determinant is too small -- "),
            std::string::npos);
}

TEST(monitor_calibration, AnAffineMapIsRecovered) {
  // xfb = 10 + 2x + 0.5y, yfb = -4 + 0.25x + 3y.
  calibration c{};
  const int px[4] = {0, 400, 0, 400}, py[4] = {0, 0, 300, 300};
  // The coordinates divide evenly by 2 and 4, so the integer sums are exact. The last point (400,
  // 300) gives 10 + 800 + 150 = 960 and -4 + 100 + 900 = 996.
  for (int j = 0; j < 4; ++j) {
    c.x[j] = px[j];
    c.y[j] = py[j];
    c.xfb[j] = 10 + 2 * px[j] + py[j] / 2;
    c.yfb[j] = -4 + px[j] / 4 + 3 * py[j];
  }
  ASSERT_EQ(ts_calibrate(&c), 1);
  // Offset, x and y factors for xfb, then the same for yfb, then the scale. All are multiplied by
  // 65536, so 0.5 becomes 32768 and 0.25 becomes 16384.
  const int32_t want[7] = {10 * 65536, 2 * 65536, 32768, -4 * 65536, 16384, 3 * 65536, 65536};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(c.a[i], want[i], 2) << i;
}

TEST(monitor_menu, ItemsHangUnderMonitorSetup) {
  OptDesc* tree = MENU_BuildTree();
  ASSERT_NE(tree, nullptr);
  for (int id : {kOptShowCamTitle, kOptSimultaneousOutput, kOptVgaResolution, kOptScreenCenter, kOptVga2Frequency,
                 kOptShowColorBar, kOptCalibrateTouch}) {
    OptDesc* o = MENU_Rec(id);
    // Stops here on a missing record, since the next line reads through it.
    ASSERT_NE(o, nullptr) << id;
    EXPECT_EQ(o->parent, MENU_Rec(kOptMonitorSetup)) << id;
  }
  EXPECT_STREQ(OptName(MENU_Rec(kOptMonitorSetup)), "Monitor Setup");
  EXPECT_EQ(MENU_Rec(kOptScreenCenter)->p.routine, &StateFunc_ScrCenter);
  FreeMenu(tree);
}

}  // namespace
