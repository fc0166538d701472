// The record status line of live view and the layout redraw of the serial
// keyboards.
#include "ui/rec_status.h"

#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "osd_fixture.h"
#include "ui/ch_info.h"
#include "ui/gui_shm.h"

namespace {

// Sets brand, mode, disk and configuration values, calls OsdShowRecStatus, and compares the screen
// cells and the shared GUI status block with expected ones. The disk count and the schedule answer
// come through replaced hooks that read two static members, so a case changes them by plain
// assignment. The records here carry only a state id and no routine, and SetUp puts the live one
// on six monitors. The descriptor and RecDiskFull are shared with the code under test, so TearDown
// puts back what the tests changed.
constexpr StateRoutine kRecLive{kStateLiveIdx, nullptr};
// The id only has to differ from kStateLiveIdx: on monitor 0 it must keep the status text off that
// monitor while monitor 1 still gets it.
constexpr StateRoutine kPlayback{19, nullptr};

class rec_status : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    OsdChInfoInit(sd_, 0);
    saved_brand_ = sd_->brand_id;
    saved_bits_ = sd_->monbits_on;
    saved_usage_ = sd_->disk_usage;
    UI_ResetRecStatusOps();
    UI_RecStatusOps()->get_hd_quantity = [] { return disks_; };
    UI_RecStatusOps()->DVR_IsDefaultRecSched = [](StateDesc*) { return sched_; };
    disks_ = 1, sched_ = -1;
    for (int m = 0; m < 6; ++m) sd_->mon[m].cur_state = &kRecLive;
    sd_->monbits_on = 0x3;
    // Overwrite off, so the usage shows: the factory image overwrites, which
    // hides it (the overwrite cases set the word themselves).
    wr_be32(pCfg->raw, kCfgRecMode, 0);  // the fixture puts the block back
  }
  void TearDown() override {
    UI_ResetRecStatusOps();
    // Leaves no monitor pointing at the records of this file.
    for (int m = 0; m < 6; ++m) sd_->mon[m].cur_state = nullptr;
    sd_->brand_id = saved_brand_;
    sd_->monbits_on = saved_bits_;
    sd_->disk_usage = saved_usage_;
    sd_->manual_rec_mode = 0;
    sd_->rec_mode_word = 0;
    sd_->disp_freeze = 0;
    RecDiskFull = 0;
    OsdFixture::TearDown();
  }
  // The state text slot: column 3 of row gOsdBottomRow + 2, up to the clock.
  static std::string Line(int mon) { return Rows(mon)[28].substr(3, 15); }
  // Static because the hook lambdas in SetUp capture nothing and can reach only static data.
  static inline int disks_, sched_;
  uint32_t saved_brand_ = 0, saved_bits_ = 0;
  int32_t saved_usage_ = 0;
};

TEST_F(rec_status, TextByBrandModeAndDisk) {
  struct Case {
    const char* what;
    uint32_t brand;
    int manual;
    uint32_t mode;
    uint32_t cfg;  // record-mode word of the configuration
    int full, usage, disks, sched;
    // 1 when the mode word gives event only, or for standby; 2 when configuration bit 0x400 hides
    // the state text; 0 in the other rows, including event only chosen by the manual word.
    int status;
    std::string line;  // cut to the 15 cells left of the clock
    // ind0 has one bit at usage * 8 / 100 rounded down: 42 gives bit 3, 99 gives bit 7, 100 gives
    // bit 8. It is 0 in the rows where configuration bit 0x10 drops the percentage. ind3 is bit 1
    // only in the two rows that show EVENT ONLY without a percentage.
    int attr, ind3, ind0;
  } cases[] = {
      {"brand 243 at 100 %", 243, 0, 1, 0, 0, 100, 1, -1, 0, "S(HDD100% used)", 3, 1 << 0, 1 << 8},
      {"brand 243 own schedule", 243, 0, 0x80, 0, 0, 42, 1, 0, 0, "C(HDD42% used) ", 3, 1 << 0, 1 << 3},
      {"continuous", 0, 0, 1, 0, 0, 7, 1, -1, 0, "REC(07%)       ", 3, 1 << 0, 1 << 0},
      {"manual recording", 0, 0, 2, 0, 0, 50, 1, -1, 0, "MREC(50%)      ", 3, 1 << 0, 1 << 4},
      {"event only", 0, 0, 3, 0, 0, 50, 1, -1, 1, "EVENT ONLY(50%)", 3, 1 << 0, 1 << 4},
      {"event only, no usage", 0, 0, 3, 0x10, 0, 50, 1, -1, 1, "EVENT ONLY     ", 3, 1 << 1, 0},
      {"event only hidden", 0, 0, 3, 0x400, 0, 50, 1, -1, 2, "(50%)          ", 3, 1 << 0, 1 << 4},
      {"manual word 3", 0, 3, 1, 0x10, 0, 50, 1, -1, 0, "EVENT ONLY     ", 3, 1 << 1, 0},
      {"manual off", 0, 2, 1, 0x10, 0, 50, 1, -1, 0, "MANUAL REC OFF ", 3, 1 << 0, 0},
      {"manual on past the cells", 0, 1, 1, 0, 0, 50, 1, -1, 0, "MANUAL REC ON(5", 3, 1 << 0, 1 << 4},
      {"standby brand full", 254, 0, 1, 0, 1, 99, 1, -1, 1, "STANDBY(99%)   ", 3, 1 << 0, 1 << 7},
      {"standby hidden", 5, 0, 1, 0x410, 1, 99, 1, -1, 2, "               ", 0, 1 << 0, 0},
  };
  for (const Case& c : cases) {
    // Keeps the text of the previous case out of the cells compared below, which matters most for
    // the last row, where blanks are expected right after a STANDBY text.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    sd_->brand_id = c.brand;
    sd_->manual_rec_mode = c.manual;
    sd_->rec_mode_word = c.mode;
    wr_be32(pCfg->raw, kCfgRecMode, c.cfg);
    RecDiskFull = c.full;
    sd_->disk_usage = c.usage;
    disks_ = c.disks, sched_ = c.sched;
    DVR_LockGuiStatus();
    DVR_ClearGuiStatusIndicator(0);
    DVR_ClearGuiStatusIndicator(3);
    DVR_UnlockGuiStatus();
    EXPECT_EQ(OsdShowRecStatus(), c.status) << c.what;
    EXPECT_EQ(Line(0), c.line) << c.what;
    EXPECT_EQ(Attr(0, 3, 28), c.attr) << c.what;
    const GuiStatusBlock b = DVR_GetGuiStatus();
    EXPECT_EQ(b.indicator[3], static_cast<uint32_t>(c.ind3)) << c.what;
    EXPECT_EQ(b.indicator[0], static_cast<uint32_t>(c.ind0)) << c.what;
    if (!(c.cfg & 0x10)) {
      EXPECT_EQ(b.percent, c.usage) << c.what;
    }
  }
}

TEST_F(rec_status, FullDiskAndNoDiskShowNothing) {
  sd_->brand_id = 0;
  sd_->rec_mode_word = 1;
  sd_->disk_usage = 30;
  RecDiskFull = 1;
  EXPECT_EQ(OsdShowRecStatus(), kRecStatusNone);
  EXPECT_EQ(Line(0), std::string(15, ' '));
  // The full flag goes back to 0 before the disk count drops, so each cause has to blank the text
  // by itself.
  RecDiskFull = 0;
  disks_ = 0;
  EXPECT_EQ(OsdShowRecStatus(), kRecStatusNone);
  EXPECT_EQ(Line(0), std::string(15, ' '));
  const GuiStatusBlock b = DVR_GetGuiStatus();
  EXPECT_EQ(b.indicator[3], 1u);
  EXPECT_EQ(b.indicator[0], 1u << 2);  // 30 % of eight steps
}

TEST_F(rec_status, WalkStopsAtTheFirstMonitorOffAndSkipsOtherStates) {
  sd_->brand_id = 0;
  sd_->rec_mode_word = 1;
  sd_->disk_usage = 10;
  struct Case {
    uint32_t bits;
    const StateRoutine* mon0;
    bool line0, line1;
  } cases[] = {
      {0x3, &kRecLive, true, true},
      {0x2, &kRecLive, false, false},  // monitor 0 off: the walk ends before monitor 1
      {0x3, &kPlayback, false, true},
  };
  for (const Case& c : cases) {
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    OsdClearScreen(1, 3, 0, 0, 0, 0);
    sd_->monbits_on = c.bits;
    sd_->mon[0].cur_state = c.mon0;
    // The status does not depend on what was drawn: recording is still expected in the row where
    // neither monitor shows the text.
    EXPECT_EQ(OsdShowRecStatus(), kRecStatusRecording);
    EXPECT_EQ(Line(0) == "REC(10%)       ", c.line0) << c.bits;
    EXPECT_EQ(Line(1) == "REC(10%)       ", c.line1) << c.bits;
  }
}

TEST_F(rec_status, FrozenLayoutRedrawsThePlayState) {
  OsdShowPlayState(0, "PLAY >");
  // Wipes the cells, so the text found after the redraw must come from a copy kept outside the
  // screen.
  OsdClearScreen(0, 3, 0, 0, 0, 0);
  sd_->cur_mon = 0;
  sd_->disp_freeze = 1;
  EXPECT_EQ(RS485Cmd_to_RedrawDisp(sd_), 0);
  EXPECT_EQ(Line(0), "PLAY >         ");
}

}  // namespace
