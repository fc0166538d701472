// The menu cursor frame moving over a drawn page, and rows greyed or
// restored as their records are disabled or enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_draw_fixture.h"

namespace {

using osdtest::MenuDrawFixture;
using Lines = std::vector<std::string>;

class menu_cursor : public MenuDrawFixture {
 protected:
  void SetUp() override {
    MenuDrawFixture::SetUp();
    R(11)->p.cursor = R(122);
    Show(R(11));  // rows 3, 5, 7 and 9; the cursor on row 7
  }
};

TEST_F(menu_cursor, FrameFollowsTheCursorDown) {
  R(11)->p.cursor = R(123);
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Dump(2, 10), (Lines{
                             "",
                             "      1.Readonly Row                   0",
                             "",
                             "      2.Disabled Row                   0",
                             "",
                             "      3.Off Flag Row                 OFF",
                             "    +------------------------------------+",
                             "    | 4.Unit Row                    0Sec |",
                             "    +------------------------------------+",
                         }));
  EXPECT_EQ(Attr(0, 8, 7), 3);
  EXPECT_EQ(Attr(0, 8, 9), 2);
}

TEST_F(menu_cursor, UnmarkClearsTheOldFrame) {
  OsdUnmarkMenuRow(0, sd_, R(122));
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "      3.Off Flag Row                 OFF");
  EXPECT_EQ(Row(8), "");
  EXPECT_EQ(Attr(0, 8, 7), 3);
}

TEST_F(menu_cursor, RowsFollowTheirRecordsEnabledState) {
  ASSERT_EQ(Attr(0, 8, 5), 31);
  R(121)->disabled = 0;
  R(123)->disabled = 1;
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Attr(0, 8, 5), 3);
  EXPECT_EQ(Attr(0, 8, 9), 31);
  EXPECT_EQ(Row(5), "      2.Disabled Row                   0");
  EXPECT_EQ(Row(9), "      4.Unit Row                    0Sec");
}

TEST_F(menu_cursor, MainMenuSkipsRowsAboveTheRank) {
  // On the Main Menu the neighbour above the user's rank is greyed and the
  // frame of the row before it is not touched by a move past it.
  sd_->mon[0].login = 50;
  R(11)->level = 99;
  R(4)->p.cursor = R(10);
  Show(R(4));
  R(4)->p.cursor = R(12);
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Attr(0, 8, 5), 31);
  EXPECT_EQ(Attr(0, 8, 7), 2);
  EXPECT_EQ(Row(6), "    +------------------------------------+");
  EXPECT_EQ(Row(8), "    +------------------------------------+");
}

TEST_F(menu_cursor, ColumnTitlesFollowTheElementUnderTheCursor) {
  OptDesc* page = R(12);
  page->p.cursor = R(130);
  Show(page);  // titles on row 3; a title shows its last word only
  const int night = static_cast<int>(Row(3).find("Night")), event = static_cast<int>(Row(3).find("Event"));
  ASSERT_GT(night, 0);
  ASSERT_GT(event, night);
  EXPECT_EQ(Attr(0, night, 3), 3);
  page->p.col_cur = 1;
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Attr(0, night, 3), 2);
  page->p.col_cur = 2;
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Attr(0, night, 3), 3);
  EXPECT_EQ(Attr(0, event, 3), 2);
}

TEST_F(menu_cursor, ListPageRedrawsItsSelectedItem) {
  ListItem rows[2]{};
  rows[0].text[0] = "one";
  rows[1].text[0] = "two";
  ListDesc list{};
  list.col_cnt = 1;
  list.width[0] = 5;
  list.items = rows;
  list.count = 2;
  UpdateCurrList(sd_, &list);
  EXPECT_EQ(list.top, -1);
  Show(R(14));
  list.sel = 1;
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Row(7), "    |two                                 |");
}

}  // namespace
