// The "Monitor Setup" page: refresh rates against resolutions, centring by
// keys, simultaneous output, the colour bar and the touch calibration.
#include <gtest/gtest.h>

#include "board/main_output.h"
#include "common/byte_order.h"
#include "event_page_fixture.h"
#include "menu/callback_monitor.h"
#include "menu/menu_install.h"

namespace {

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
  int32_t Key(uint32_t bit) { return sd_->mon[0].cur_state.load()->routine(Press(bit), kNoKeys, 0, sd_); }
  void EnterCenter() {
    MonDesc& m = sd_->mon[0];
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ScrCenter;
    EXPECT_EQ(Event(kOptScreenCenter, kOptEvEnter), 99);
  }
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
  Rec(kOptVgaFrequency)->v.arg_vec[0] = 2;
  Change(kOptVgaResolution, 0, 3);  // 720P
  EXPECT_EQ(Apply(kOptVgaResolution, 0, 3), 2);
  EXPECT_EQ(Value(kOptVgaFrequency), 0);
  EXPECT_EQ(Flags() & 0x307, 3u);
  EXPECT_EQ(sd_->mon[0].out_cfg[kOutRes], 5u);
  EXPECT_EQ(sd_->mon[0].out_cfg[kOutFreq], 0u);
  EXPECT_EQ(Rec(kOptVgaFrequency)->disabled, 1);
}

TEST_F(monitor_page, CentringStopsAtTwentyAndConfirmsOrCancels) {
  EnterCenter();
  for (int i = 0; i < 25; ++i) Key(kKeyRight);
  for (int i = 0; i < 3; ++i) Key(kKeyUp);
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(Stored(2064), 20);
  EXPECT_EQ(Stored(2066), -3);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);

  EnterCenter();
  for (int i = 0; i < 25; ++i) Key(kKeyLeft);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(Stored(2064), 20);  // cancel keeps what was stored
  EXPECT_EQ(Stored(2066), -3);
  EnterCenter();
  Key(kKeyLeft);
  Key(kKeyEnter);
  EXPECT_EQ(Stored(2064), 19);  // the cancelled moves were undone
}

TEST_F(monitor_page, SimultaneousOutputSwitchesMonitorOne) {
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
  EXPECT_EQ(Flags(), 0x4000u | 0x2000 | 0x10 | 0x80);
  EXPECT_EQ(Value(kOptMainOutputSelect), 1);
  EXPECT_EQ(Apply(kOptSimultaneousOutput, 0, 1), 2);  // no change, nothing done
}

TEST_F(monitor_page, TitleAndPictureItemsUseTheMonitorsBytes) {
  const uint32_t f = Flags();
  Change(kOptShowCamTitle, 0, 1);
  Apply(kOptTitlePosition, 0, 1);
  EXPECT_EQ(Flags(), f | 0x30);
  Change(kOptShowCamTitle, 0, 0);
  EXPECT_EQ(Flags(), (f | 0x20) & ~0x10u);
  EXPECT_EQ(Change(kOptMonContrast, 0, -7), 2);
  EXPECT_EQ(static_cast<int8_t>(pCfg->raw[2069]), -7);
  EXPECT_EQ(Event(kOptOsdTransparency, kOptEvRestore, 0, 45, true), 1);
  EXPECT_EQ(pCfg->raw[2071], 45);
}

TEST_F(monitor_page, ColorBarEndsOnAnyKey) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  EXPECT_EQ(Apply(kOptShowColorBar, 0, 0), 2);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_ColorBar);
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
  EXPECT_EQ(m.prev_state.load(), &StateFunc_EscReturn);
}

TEST(monitor_calibration, CollinearPointsAreRefused) {
  calibration c{};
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
  for (int j = 0; j < 4; ++j) {
    c.x[j] = px[j];
    c.y[j] = py[j];
    c.xfb[j] = 10 + 2 * px[j] + py[j] / 2;
    c.yfb[j] = -4 + px[j] / 4 + 3 * py[j];
  }
  ASSERT_EQ(ts_calibrate(&c), 1);
  const int32_t want[7] = {10 * 65536, 2 * 65536, 32768, -4 * 65536, 16384, 3 * 65536, 65536};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(c.a[i], want[i], 2) << i;
}

TEST(monitor_menu, ItemsHangUnderMonitorSetup) {
  OptDesc* tree = MENU_BuildTree();
  ASSERT_NE(tree, nullptr);
  for (int id : {kOptShowCamTitle, kOptSimultaneousOutput, kOptVgaResolution, kOptScreenCenter, kOptVga2Frequency,
                 kOptShowColorBar, kOptCalibrateTouch}) {
    OptDesc* o = MENU_Rec(id);
    ASSERT_NE(o, nullptr) << id;
    EXPECT_EQ(o->parent, MENU_Rec(kOptMonitorSetup)) << id;
  }
  EXPECT_STREQ(OptName(MENU_Rec(kOptMonitorSetup)), "Monitor Setup");
  EXPECT_EQ(MENU_Rec(kOptScreenCenter)->p.routine, &StateFunc_ScrCenter);
  FreeMenu(tree);
}

}  // namespace
