// The lists of list pages: page size, page marks, columns by kind and
// alignment, and the edited cell handed to the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "menu_draw_fixture.h"
#include "sim/main_board_device.h"

namespace {

using osdtest::MenuDrawFixture;

// A one-column list "I00".."Inn" that owns its rows.
struct TextList {
  // Each row's text points into texts, and list.items into rows. Both vectors get their full size
  // in the constructor and do not grow, so the pointers hold; a copy of the struct would still
  // point into the original.
  std::vector<ListItem> rows;
  std::vector<std::string> texts;
  ListDesc list{};
  explicit TextList(int n) : rows(static_cast<size_t>(n)), texts(static_cast<size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      char t[16];
      snprintf(t, sizeof(t), "I%02d", i);
      texts[static_cast<size_t>(i)] = t;
      rows[static_cast<size_t>(i)] = {};
      rows[static_cast<size_t>(i)].text[0] = texts[static_cast<size_t>(i)].c_str();
    }
    list.col_cnt = 1;
    list.width[0] = 6;
    list.items = rows.data();
    list.count = n;
  }
};

class osd_list : public MenuDrawFixture {
 protected:
  void SetUp() override {
    MenuDrawFixture::SetUp();
    sd_->mon[0].cur_node = R(14);
  }
  void Draw(ListDesc* list) {
    UpdateCurrList(sd_, list);
    OsdDrawList(0, sd_, list);
  }
};

TEST_F(osd_list, ItemsPerPageAndTheirRows) {
  struct Case {
    uint32_t style;
    // Items stand two screen rows apart: ten from row 5 end at 5 + 2 * 9 = 23, and eight from row
    // 8 end at 22.
    int per_page, first_row, last_row;
  } cases[] = {{0, 10, 5, 23}, {3, 8, 8, 22}};
  for (const Case& c : cases) {
    sd_->ui_style = c.style;
    InitMenu(root_, sd_, 0);  // every build sets the menu rows
    EXPECT_EQ(OsdListPageSize(), c.per_page) << c.style;
    OsdClearScreen(0, 0, 0, 0, 0, 0);
    TextList t(25);
    Draw(&t.list);
    EXPECT_EQ(Row(c.first_row), "    |I00                                 |") << c.style;
    EXPECT_EQ(Row(c.last_row), "     I" + std::to_string(c.per_page - 1 + 100).substr(1)) << c.style;
    EXPECT_EQ(Row(c.last_row + 2), "") << c.style;
  }
}

TEST_F(osd_list, PageMarks) {
  struct Case {
    // With paged set, page_pos also has a say: 1 is the first page, 2 the last and 0 gives no
    // mark, so even a list of 5 can carry one. A selection in the middle still shows none, as with
    // item 12 of 25 at page_pos 1.
    int count, sel, paged, page_pos;
    uint32_t brand;
    const char* mark;
    // The page of ten keeps the selection near its middle, 12 - 5 = 7, and stops at the list's
    // end, 25 - 10 = 15.
    int top;
  } cases[] = {
      {25, 0, 0, 0, 0, "FIRST PAGE", 0},   {25, 20, 0, 0, 0, "LAST PAGE", 15},
      {25, 12, 0, 0, 0, "", 7},            {5, 0, 0, 0, 0, "", 0},
      {5, 4, 0, 0, 0, "", 0},              {25, 0, 0, 0, 197, "BiRiNCi SAYFA", 0},
      {25, 24, 0, 0, 197, "SON SAYFA", 15}, {5, 0, 1, 1, 0, "FIRST PAGE", 0},
      {5, 0, 1, 2, 0, "LAST PAGE", 0},     {25, 12, 1, 1, 0, "", 7},
      {25, 0, 1, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    TextList t(c.count);
    t.list.sel = c.sel, t.list.paged = c.paged, t.list.page_pos = c.page_pos;
    sd_->brand_id = c.brand;
    Draw(&t.list);
    const std::string want = *c.mark ? std::string("     ") + c.mark : "";
    EXPECT_EQ(Row(2), want) << c.count << " " << c.sel << " " << c.paged;
    EXPECT_EQ(t.list.top, c.top) << c.count << " " << c.sel;
  }
  TextList t(25);
  t.list.caption = "Events";
  Draw(&t.list);
  EXPECT_EQ(Row(2), "     Events");
}

TEST_F(osd_list, ColumnsByKindAndAlignment) {
  ListItem row{};
  row.value[0] = -42;
  row.text[1] = "ABCDEFGH";
  row.text[2] = "mid";
  row.text[3] = "ABCDEFGH";
  row.text[4] = "end";
  ListDesc list{};
  list.col_cnt = 5;
  list.items = &row;
  list.count = 1;
  list.sel = -1;  // no row selected: every cell plain
  const int8_t align[5] = {kListAlignRight, kListAlignRight, kListAlignCentre, kListAlignLeft, 7};
  const int8_t width[5] = {5, 6, 9, 4, 6};
  const char* headers[5] = {"No", "LongHeader", "C", "Left", "Odd"};
  for (int c = 0; c < 5; ++c) list.align[c] = align[c], list.width[c] = width[c], list.header[c] = headers[c];
  list.kind[0] = kListColNumber;
  Draw(&list);
  // Cells from 1: [  -42][CDEFGH][   mid   ][ABCD][   end]; an unsupported
  // alignment is placed right.
  EXPECT_EQ(Row(3), "        NoHeader    C    Left   Odd");
  // Right alignment keeps the end of a text that is too long and left alignment its start:
  // ABCDEFGH becomes CDEFGH in six cells and ABCD in four. LongHeader is cut to Header by the same
  // rule.
  EXPECT_EQ(Row(5), "       -42CDEFGH   mid   ABCD   end");
}

TEST_F(osd_list, MissingTextLeavesItsColumnOut) {
  ListItem row{};
  row.text[1] = "B";
  ListDesc list{};
  list.col_cnt = 2;
  list.width[0] = 4, list.width[1] = 3;
  list.items = &row;
  list.count = 1;
  list.sel = -1;
  Draw(&list);
  // text[0] is null and its four cells are not reserved: B stands at column 5, where the first
  // column starts, instead of column 9.
  EXPECT_EQ(Row(5), "     B");
}

TEST_F(osd_list, TimeColumnTimeFirstDayMonthYear) {
  wr_be32(pCfg->raw, kCfgDateTime, 0x2000 | 0x40);
  // Keeps daylight saving out, so the expected clock is the value's UTC time: 45296 seconds into
  // the day is 12:34:56.
  wr_be16(pCfg->raw, kCfgDstFlags, 0);
  ListItem row{};
  row.value[0] = 1710506096;  // 2024-03-15 12:34:56
  ListDesc list{};
  list.col_cnt = 1;
  list.kind[0] = kListColTime;
  list.width[0] = 22;
  list.items = &row;
  list.count = 1;
  list.sel = -1;
  Draw(&list);
  EXPECT_EQ(Row(5), "       12:34:56 15/03/2024");
  wr_be32(pCfg->raw, kCfgDateTime, 0x20);
  Draw(&list);
  EXPECT_EQ(Row(5), "       03/15/2024 12:34:56");
}

TEST_F(osd_list, SelectedRowHighlightModes) {
  TextList t(3);
  t.list.col_cnt = 2;
  t.list.width[1] = 4;
  for (ListItem& r : t.rows) r.text[1] = "x";
  t.list.sel = 1;
  t.list.col_sel = 0;
  struct Case {
    uint8_t mode;
    int32_t dir;
    // 14 marks the selected cell, and 2 is what the frame and the other column have. Mode 2 leaves
    // the cell at 2, and mode 1 looks like mode 0 here because vc_dir is 1; the next test has it
    // at 0.
    uint8_t cell_attr;
  } cases[] = {{0, 0, 14}, {2, 0, 2}, {1, 1, 14}};
  for (const Case& c : cases) {
    t.list.hl_mode = c.mode;
    sd_->vc_dir = c.dir;
    Draw(&t.list);
    // Item 1 is on row 5 + 2 = 7. The first column starts at 5 and is 6 wide, which puts the
    // second at 11.
    EXPECT_EQ(Attr(0, 5, 7), c.cell_attr) << int(c.mode);
    EXPECT_EQ(Attr(0, 11, 7), 2) << int(c.mode);  // the other column
    EXPECT_EQ(Attr(0, 4, 7), 2);
    EXPECT_EQ(Row(6), "    +------------------------------------+");
    EXPECT_EQ(Row(7), "    |I01   x                             |");
    EXPECT_EQ(Row(8), "    +------------------------------------+");
  }
}

TEST_F(osd_list, EditedCellGoesToTheBoardAsOneLine) {
  TextList t(3);
  t.list.sel = 2;
  t.list.hl_mode = 1;
  sd_->vc_dir = 0;
  Draw(&t.list);
  tOsdTextRec rec{};
  ASSERT_TRUE(SIM_KeptOsdText(0, &rec));
  EXPECT_EQ(rec.lines.get(), 1);
  EXPECT_EQ(rec.col[0].get(), 5);
  EXPECT_EQ(rec.row[0].get(), 9);
  // Six cells of two bytes, attribute then glyph, so the third glyph of I02 is at byte 5. The
  // attribute is 14 with the top bit set, 0x8E.
  EXPECT_EQ(rec.len[0].get(), 12u);
  EXPECT_EQ(rec.run[0][1], 'I');
  EXPECT_EQ(rec.run[0][5], '2');
  EXPECT_EQ(rec.run[0][0] & 0x8E, 0x8E);
}

TEST_F(osd_list, RedrawOneItemOnlyOnItsPage) {
  TextList t(25);
  t.list.sel = 0;
  Draw(&t.list);
  t.list.sel = 3;
  t.texts[3] = "NEW";
  SIM_FpgaClearTrace();
  OsdRedrawListItem(0, sd_, &t.list, 15);  // not on the page: nothing
  EXPECT_EQ(PushedBytes(), 0);
  OsdRedrawListItem(0, sd_, &t.list, 3);
  // Item 3 is on row 5 + 2 * 3 = 11, and as the selected one it brings its frame on the rows
  // around it.
  EXPECT_EQ(Row(10), "    +------------------------------------+");
  EXPECT_EQ(Row(11), "    |NEW                                 |");
  // Item 0 is no longer selected, so redrawing it also takes its old frame away.
  OsdRedrawListItem(0, sd_, &t.list, 0);
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "     I00");
}

TEST_F(osd_list, ShorterPageLeavesNoStaleRows) {
  TextList long_list(10), short_list(2);
  Draw(&long_list.list);
  EXPECT_EQ(Row(23), "     I09");
  Draw(&short_list.list);
  // Nothing clears the screen between the two draws, so the second has to blank what the first
  // left: row 9 held the third item and row 23 the tenth.
  EXPECT_EQ(Row(9), "");
  EXPECT_EQ(Row(23), "");
}

}  // namespace
