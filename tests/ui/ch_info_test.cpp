// Window positions, status slots and the status row marks.
#include "ui/ch_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "osd_fixture.h"
#include "ui/gui_shm.h"

namespace {

class ch_info : public osdtest::OsdFixture {
 protected:
  void TearDown() override {
    sd_->vstd = 0;
    gOsdTopRow = 3, gOsdBottomRow = 26;
    OsdChInfoInit(sd_, 0);
    OsdFixture::TearDown();
  }
};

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
    gOsdTopRow = 3, gOsdBottomRow = 26;
    wr_be32(pCfg->raw, kCfgSysFlags, c.fit ? 0x20 : 0);
    sd_->ui_style = 0;
    OsdChInfoInit(sd_, c.pal);
    for (size_t w = 0; w < c.titles.size(); ++w) {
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
  for (const Case& c : cases) {
    sd_->ui_style = c.style;
    testing::internal::CaptureStdout();
    OsdChInfoInit(sd_, 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gOsdTopRow, c.top) << c.style;
    EXPECT_EQ(gOsdBottomRow, 29);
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
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OsdShowStateInfo(0, c.text, 11, c.slot), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("Warning! Wrong info_type(9)!!!") != std::string::npos, c.slot == 9) << log;
    const std::vector<std::string> rows = Rows();
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(rows[row].substr(c.col, text.size()), text) << c.text;
      EXPECT_EQ(Attr(0, c.col + static_cast<int>(text.size()) - 1, row), 11) << c.text;
      EXPECT_EQ(Attr(0, c.col + static_cast<int>(text.size()), row), 0) << c.text;
    }
  }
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

TEST_F(ch_info, StatusRowMarksAndIndicators) {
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
  EXPECT_EQ(Attr(1, 22, 27), 31);
  EXPECT_EQ(row28.substr(17, 1), "K");
  EXPECT_EQ(Attr(0, 17, 28), 11);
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
  sd_->monbits_on = 0;
  sd_->active_mon_cnt = 0;
}

}  // namespace
