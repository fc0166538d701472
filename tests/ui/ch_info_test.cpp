// Window positions, status slots and the status row marks.
#include "ui/ch_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "core/config_accessors.h"
#include "osd_fixture.h"
#include "board/board_up_ops.h"
#include "ui/gui_shm.h"
#include "ui/ui_install.h"

namespace {

// Checks the on-screen positions against tables of columns and rows. The tests change the video
// standard, the menu rows and the status slots, which live outside the fixture, so TearDown sets
// them back before the base class finishes.
class ch_info : public osdtest::OsdFixture {
 protected:
  void TearDown() override {
    sd_->vstd = 0;
    // The rows are put back by hand, as a PAL run leaves 29 at the bottom and a top row that
    // depends on the style.
    gOsdTopRow = 3, gOsdBottomRow = 26;
    OsdChInfoInit(sd_, 0);
    OsdFixture::TearDown();
  }
};

// Holds one title and one mark position for each window, as column and row in window order, so
// both lists have count entries.
struct PosCase {
  int count;
  bool pal, fit;
  std::vector<OsdPos> titles, marks;
};

TEST_F(ch_info, WindowTablesForEveryLayoutAndStandard) {
  const PosCase cases[] = {
      {1, false, false, {{2, 1}}, {{3, 26}}},
      {1, true, false, {{2, 1}}, {{3, 29}}},
      {1, false, true, {{1, 1}}, {{2, 26}}},
      {4, false, false, {{2, 1}, {23, 1}, {2, 16}, {23, 16}}, {{3, 13}, {23, 13}, {3, 26}, {23, 26}}},
      {4, true, true, {{1, 1}, {23, 1}, {1, 19}, {23, 19}}, {{2, 16}, {23, 16}, {2, 29}, {23, 29}}},
      {9, false, false, {{2, 1}, {16, 1}, {31, 1}, {2, 11}, {16, 11}, {31, 11}, {2, 21}, {16, 21}, {31, 21}},
       {{3, 8}, {16, 8}, {31, 8}, {3, 18}, {16, 18}, {31, 18}, {3, 26}, {16, 26}, {31, 26}}},
      {9, true, false, {{2, 1}, {16, 1}, {31, 1}, {2, 13}, {16, 13}, {31, 13}, {2, 25}, {16, 25}, {31, 25}},
       {{3, 10}, {16, 10}, {31, 10}, {3, 22}, {16, 22}, {31, 22}, {3, 29}, {16, 29}, {31, 29}}},
      {16, false, false, {{2, 1}, {12, 1}, {23, 1}, {34, 1}, {2, 8}, {12, 8}, {23, 8}, {34, 8},
                          {2, 16}, {12, 16}, {23, 16}, {34, 16}, {2, 23}, {12, 23}, {23, 23}, {34, 23}},
       {{3, 6}, {12, 6}, {23, 6}, {34, 6}, {3, 13}, {12, 13}, {23, 13}, {34, 13},
        {3, 21}, {12, 21}, {23, 21}, {34, 21}, {3, 26}, {12, 26}, {23, 26}, {34, 26}}},
      {16, true, true, {{1, 1}, {12, 1}, {23, 1}, {34, 1}, {1, 10}, {12, 10}, {23, 10}, {34, 10},
                        {1, 19}, {12, 19}, {23, 19}, {34, 19}, {1, 28}, {12, 28}, {23, 28}, {34, 28}},
       {{2, 7}, {12, 7}, {23, 7}, {34, 7}, {2, 16}, {12, 16}, {23, 16}, {34, 16},
        {2, 25}, {12, 25}, {23, 25}, {34, 25}, {2, 29}, {12, 29}, {23, 29}, {34, 29}}},
  };
  for (const PosCase& c : cases) {
    // A PAL case changes these rows, so each case starts again from the same values.
    gOsdTopRow = 3, gOsdBottomRow = 26;
    // This flag moves the leftmost column one cell to the left: with one window the title goes
    // from column 2 to 1 and the marks from 3 to 2. It has to be in place before the init call
    // that follows.
    wr_be32(pCfg->raw, kCfgSysFlags, c.fit ? 0x20 : 0);
    sd_->ui_style = 0;
    OsdChInfoInit(sd_, c.pal);
    for (size_t w = 0; w < c.titles.size(); ++w) {
      // The last argument chooses between the title and the mark position of the same window.
      const OsdPos t = OsdWindowPos(c.count, static_cast<int>(w), false);
      const OsdPos m = OsdWindowPos(c.count, static_cast<int>(w), true);
      EXPECT_EQ(t.col, c.titles[w].col) << c.count << " pal " << c.pal << " fit " << c.fit << " win " << w;
      EXPECT_EQ(t.row, c.titles[w].row) << c.count << " pal " << c.pal << " fit " << c.fit << " win " << w;
      EXPECT_EQ(m.col, c.marks[w].col) << c.count << " pal " << c.pal << " fit " << c.fit << " win " << w;
      EXPECT_EQ(m.row, c.marks[w].row) << c.count << " pal " << c.pal << " fit " << c.fit << " win " << w;
    }
  }
}

TEST_F(ch_info, PalSetsTheMenuRowsByStyle) {
  struct Case {
    uint32_t style;
    int top;
    bool logged;
  } cases[] = {{0, 5, false}, {2, 5, false}, {3, 8, false}, {4, 6, false}, {9, 5, true}};
  // Style 9 is unknown: it gets the same top row as style 0 and a log line. The bottom row is 29
  // for all the styles tried.
  for (const Case& c : cases) {
    sd_->ui_style = c.style;
    testing::internal::CaptureStdout();
    OsdChInfoInit(sd_, 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gOsdTopRow, c.top) << c.style;
    EXPECT_EQ(gOsdBottomRow, 29);
    // Comparing with the flag checks both ways: the message must appear for style 9 and stay away
    // for the others.
    EXPECT_EQ(log.find("Unknow ui_style=9") != std::string::npos, c.logged) << log;
  }
  sd_->ui_style = 0;
}

TEST_F(ch_info, SlotTable) {
  struct Case {
    int slot, len, col, row, rc;
  } cases[] = {
      {0, 5, 3, 28, -1}, {1, 5, 31, 2, 0},  {2, 5, 3, 27, 0},  {3, 5, 36, 24, 0},  {4, 5, 36, 25, 0},
      {5, 5, 36, 26, 0}, {6, 10, 31, 27, 0}, {7, 10, 31, 28, 0}, {9, 5, 3, 28, -1},
  };
  OsdChInfoInit(sd_, 0);
  for (const Case& c : cases) {
    // -9 is no valid position, so an output that was not written would be noticed.
    int col = -9, row = -9;
    EXPECT_EQ(OsdGetStatusSlotPos(c.slot, c.len, &col, &row), c.rc) << c.slot;
    EXPECT_EQ(col, c.col) << c.slot;
    EXPECT_EQ(row, c.row) << c.slot;
  }
}

TEST_F(ch_info, StateTextsInTheirSlots) {
  struct Case {
    const char* text;
    int slot;
    std::vector<std::pair<int, std::string>> rows;  // row -> text from its column
    int col;
  } cases[] = {
      {"REC\nPLAY", 3, {{23, "REC "}, {24, "PLAY"}}, 37},
      {"ABCDEFGHIJKLMNOPQRST", 0, {{28, "ABCDEFGHIJKLMN"}}, 3},
      {"Freeze", 0, {{28, "Freeze        "}}, 3},
      {"ALMOST FULL", 1, {{2, "ALMOST FULL   "}}, 31},
      {"12:00:00", 6, {{27, "      12:00:00"}}, 27},
      {"DISK", 9, {{28, "DISK          "}}, 3},
  };
  OsdChInfoInit(sd_, 0);
  for (const Case& c : cases) {
    // Without this, cells left by the previous text could pass for this one's.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OsdShowStateInfo(0, c.text, 11, c.slot), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    // Slot 9 does not exist: it draws a warning, yet the text still appears in the place of slot 0
    // and the call returns 0.
    EXPECT_EQ(log.find("Warning! Wrong info_type(9)!!!") != std::string::npos, c.slot == 9) << log;
    const std::vector<std::string> rows = Rows();
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(rows[row].substr(c.col, text.size()), text) << c.text;
      // The last cell of the text must have the attribute and the one after it must not, which
      // pins down where the drawing ends.
      EXPECT_EQ(Attr(0, c.col + static_cast<int>(text.size()) - 1, row), 11) << c.text;
      EXPECT_EQ(Attr(0, c.col + static_cast<int>(text.size()), row), 0) << c.text;
    }
  }
  // The stored length is that of "Freeze", without the padding. "DISK" was drawn later in the same
  // place, but through slot 9, and does not count as slot 0's text.
  EXPECT_EQ(OsdStatusSlotLen(0, 0), 6);
  // The last play state comes back when none is given.
  EXPECT_EQ(OsdShowPlayState(0, "PLAY >>"), 0);
  OsdClearScreen(0, 3, 0, 0, 0, 0);
  EXPECT_EQ(OsdShowPlayState(0, nullptr), 1);
  EXPECT_EQ(Rows()[28].substr(3, 7), "PLAY >>");
  EXPECT_EQ(Attr(0, 3, 28), gOsdStateAttr);
  OsdClearStatusSlot(0, 0);
  EXPECT_EQ(Rows()[28], std::string(45, ' '));
}

// The board's clock keeps its whole date and time in slot 3, and its
// playback time shares the bottom row with the play-state text without
// hiding it or being taken for a slot of its own.
TEST_F(ch_info, TheBoardsClockAndPlaybackTimeShowWhole) {
  // The calls below go through BOARD_UpOps, so the drawing functions have to be installed first.
  UI_InstallOps();
  OsdChInfoInit(sd_, 0);
  OsdClearScreen(0, 3, 0, 0, 0, 0);
  const std::string clock = "17:43:27 2026/12/15";
  // The playback time is drawn in this state; with 1, further down, it is not.
  sd_->mon[0].play_state = 2;
  testing::internal::CaptureStdout();
  BOARD_UpOps()->OsdShowWholeStateInfo(0, clock.c_str(), 7, 3);
  EXPECT_EQ(OsdShowPlayState(0, "PLAY >>"), 0);
  BOARD_UpOps()->OsdShowPbTime(0, clock.c_str(), 7);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("Wrong info_type"), std::string::npos) << log;
  const std::vector<std::string> rows = Rows();
  // The clock has 19 characters and ends before column 41, so it starts at 22. On row 28 that
  // leaves columns 3 to 9 free for the play text.
  EXPECT_EQ(rows[24].substr(41 - clock.size(), clock.size()), clock);
  EXPECT_EQ(rows[28].substr(3, 7), "PLAY >>");
  EXPECT_EQ(rows[28].substr(41 - clock.size(), clock.size()), clock);

  // Playback over: clearing the play state takes the whole time with it,
  // and a time read just before the stop draws nothing.
  sd_->mon[0].play_state = 1;
  OsdClearStatusSlot(0, 0);
  EXPECT_EQ(Rows()[28], std::string(45, ' '));
  BOARD_UpOps()->OsdShowPbTime(0, clock.c_str(), 7);
  EXPECT_EQ(Rows()[28], std::string(45, ' '));
  EXPECT_EQ(Rows()[24].substr(41 - clock.size(), clock.size()), clock) << "live view's clock stays";
  sd_->mon[0].play_state = 0;
}

TEST_F(ch_info, StatusRowMarksAndIndicators) {
  // Bits 0 and 1 stand for the two monitors, matching the count of 2 set next.
  sd_->monbits_on = 0x3;
  sd_->active_mon_cnt = 2;
  sd_->cur_mon = 0;
  sd_->brand_id = 0;
  sd_->mon[0].auth_level = sd_->mon[1].auth_level = 2;
  pCfg->raw[kCfgPassword] = 1;
  pCfg->raw[kCfgPassword + 1] = 1;
  OsdChInfoInit(sd_, 0);
  OsdUpdateStatusIcons(sd_);
  const std::string row27 = Rows(0)[27], row28 = Rows(0)[28];
  EXPECT_EQ(row27.substr(22, 3), "@ 2");
  EXPECT_EQ(Attr(0, 22, 27), 23);
  // The same cell has another attribute on monitor 1, because monitor 0 is the current one.
  EXPECT_EQ(Attr(1, 22, 27), 31);
  EXPECT_EQ(row28.substr(17, 1), "K");
  EXPECT_EQ(Attr(0, 17, 28), 11);
  // The block is returned by value, so it has to be fetched again after the second update.
  GuiStatusBlock b = DVR_GetGuiStatus();
  EXPECT_EQ(b.indicator[4], 1u << 4);
  EXPECT_EQ(b.indicator[1], 1u << 2);
  EXPECT_EQ(b.indicator[6], 1u << 1);
  // Down to one monitor, no protection, keys free.
  sd_->active_mon_cnt = 1;
  pCfg->raw[kCfgPassword] = 0;
  pCfg->raw[kCfgPassword + 1] = 0;
  OsdUpdateStatusIcons(sd_);
  EXPECT_EQ(Rows(0)[27].substr(22, 1), " ");
  EXPECT_EQ(Rows(0)[28].substr(17, 1), " ");
  b = DVR_GetGuiStatus();
  EXPECT_EQ(b.indicator[4], 1u);
  EXPECT_EQ(b.indicator[1], 0u);
  EXPECT_EQ(b.indicator[6], 0u);
  // The shared state gets its zeros back, so that later tests do not see two monitors.
  sd_->monbits_on = 0;
  sd_->active_mon_cnt = 0;
}

// Sixteen cameras titled "CAMERA-TITLE" (12 bytes, no terminator) shown in
// a layout of count windows; channel 5 has every status.
class ch_info_windows : public ch_info {
 protected:
  void SetUp() override {
    ch_info::SetUp();
    OsdChInfoInit(sd_, 0);
    // The values are listed in the order of the struct's members: window count, channel list, mode
    // index, redraw, level. A changed order there has to be followed here.
    saved_md_ = {md().win_cnt[1], md().ch_list[1], md().sp_mode_idx, md().redraw, md().auth_level};
    saved_chnr_ = sd_->total_chnr;
    saved_evt_ = sd_->evt_state;
    sd_->total_chnr = 16;
    // Window w shows channel w, so the channel with the events is found in window 5 of the layouts
    // that have one.
    for (int i = 0; i < 16; ++i) order_[i] = static_cast<uint8_t>(i);
    // The monitor now points into this fixture, so TearDown has to give the old list back before
    // the fixture goes.
    md().ch_list[1] = order_;
    // Selects entry 1 of win_cnt and ch_list, the pair that the fixture fills.
    md().sp_mode_idx = 1;
    md().redraw = 3;
    wr_be32(pCfg->raw, kCfgSysFlags, 0x10);
    wr_be32(pCfg->raw, kCfgWord2104, 0x2);
    for (unsigned ch = 0; ch < 16; ++ch) {
      uint8_t* cam = DVR_GetCamCfg(ch);
      wr_be32(cam, 0, 0);
      memcpy(cam + 4, "CAMERA-TITLE", 12);
    }
    sd_->evt_state = {};
    tEvtState& ev = sd_->evt_state;
    // These are bit masks with one bit for each channel, while the exceptions are an array indexed
    // by channel.
    ev.alarm = ev.motion = ev.vloss_det = ev.speed = ev.blockout = 1u << 5;
    ev.exception[5] = 1;
  }
  void TearDown() override {
    md().win_cnt[1] = saved_md_.win;
    md().ch_list[1] = saved_md_.list;
    md().sp_mode_idx = saved_md_.sp;
    md().redraw = saved_md_.redraw;
    md().auth_level = saved_md_.auth;
    sd_->total_chnr = saved_chnr_;
    sd_->evt_state = saved_evt_;
    // The base class comes last: it still works on the shared state, which has its old values
    // again by then.
    ch_info::TearDown();
  }
  MonDesc& md() { return sd_->mon[0]; }
  // Clears all the cells first, so whatever a test reads was drawn for this layout.
  void Show(int count) {
    md().win_cnt[1] = static_cast<int8_t>(count);
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    OsdShowChInfo(0, sd_, order_);
  }
  struct {
    int8_t win;
    uint8_t* list;
    int32_t sp, redraw, auth;
  } saved_md_{};
  int8_t saved_chnr_ = 0;
  tEvtState saved_evt_{};
  uint8_t order_[16];
};

TEST_F(ch_info_windows, TitlesAreCutByLayout) {
  struct Case {
    int count;
    OsdPos at;
    std::string shown;
  } cases[] = {
      {16, {12, 1}, "CAMERA-T   "},
      {9, {16, 1}, "CAMERA-TITLE "},
      {4, {23, 1}, "CAMERA-TITLE "},
      {1, {2, 1}, "CAMERA-TITLE "},
  };
  for (const Case& c : cases) {
    Show(c.count);
    EXPECT_EQ(Rows()[c.at.row].substr(c.at.col, c.shown.size()), c.shown) << c.count;
    EXPECT_EQ(Attr(0, c.at.col, c.at.row), 3) << c.count;
  }
  // Titles in the state attribute with display-flag bit 2.
  md().redraw = 5;
  Show(4);
  EXPECT_EQ(Attr(0, 23, 1), gOsdStateAttr);
}

TEST_F(ch_info_windows, MarksInTheirOrderAndErasedByFour) {
  Show(16);
  EXPECT_EQ(Rows()[13].substr(12, 7), "LMASEB ");  // window 5 of 16: marks at (12, 13)
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Attr(0, 12 + k, 13), 10);
  // A channel without events shows no marks.
  EXPECT_EQ(Rows()[6].substr(3, 6), "      ");
  // Camera flag bit 23 drops the M.
  wr_be32(DVR_GetCamCfg(5), 0, 1u << 23);
  Show(9);
  // The remaining letters close up, so the gap left by the M is filled and the blank moves to the
  // end.
  EXPECT_EQ(Rows()[18].substr(31, 6), "LASEB ");
  wr_be32(DVR_GetCamCfg(5), 0, 0);
  // Draws all six marks again, so that the clearing below has something to leave behind.
  Show(9);
  OsdClearChInfo(0, sd_);
  // The clearing covers four mark cells, columns 31 to 34, so the fifth and sixth letters stay.
  // The title loses all twelve cells.
  EXPECT_EQ(Rows()[18].substr(31, 6), "    EB");
  EXPECT_EQ(Rows()[1].substr(2, 12), std::string(12, ' '));
}

TEST_F(ch_info_windows, CovertChannelOnlyForItsUsers) {
  wr_be32(DVR_GetCamCfg(5), 0, 1);  // covert
  pCfg->raw[kCfgPassword] = 1;
  pCfg->raw[kCfgPrivs] = 0x10;      // entry 0 has an advanced level
  pCfg->raw[kCfgPrivs + 3] = 3;
  struct Case {
    int level;
    // The level stored in entry 0 is 3: levels 0 and 2 must not see the channel, 3 and 8 must.
    bool shown;
  } cases[] = {{0, false}, {2, false}, {3, true}, {8, true}};
  for (const Case& c : cases) {
    md().auth_level = c.level;
    Show(9);
    const std::vector<std::string> rows = Rows();
    EXPECT_EQ(rows[11].substr(31, 6) == "CAMERA", c.shown) << c.level;  // window 5 title (31, 11)
    // Marks are hidden together with the title, so the events of a covert channel do not give it
    // away.
    EXPECT_EQ(rows[18].substr(31, 6) == "LMASEB", c.shown) << c.level;
    EXPECT_EQ(rows[11].substr(16, 6), "CAMERA") << c.level;  // its neighbour is not covert
  }
}

TEST_F(ch_info_windows, FrontEndGetsTheMarkBitsInsteadOfCells) {
  FrontEndOwns();
  int updates = 0;
  // A lambda without captures cannot reach the local counter, so it goes through this static
  // pointer, which is valid just while the test runs.
  static int* seen = nullptr;
  seen = &updates;
  // The comma expression adds 1 when the value is 3 and then returns 0; updates with other values
  // are not counted.
  UI_GuiLinkOps()->IPC_SendDisplayUpdate = [](tIPC*, int value, int) { return *seen += value == 3, 0; };
  Show(16);
  EXPECT_EQ(Rows()[13].substr(12, 6), "      ");
  EXPECT_EQ(Rows()[1].substr(2, 6), "      ");
  // Six marks become six bits in the channel's word, while the cells stay blank.
  EXPECT_EQ(DVR_GetGuiStatus().ch_event[5], 1u | 2u | 4u | 8u | 16u | 0x100000u);
  EXPECT_EQ(DVR_GetGuiStatus().ch_event[4], 0u);
  // Showing all sixteen windows sends one update, not one for each channel.
  EXPECT_EQ(updates, 1);
}

}  // namespace
