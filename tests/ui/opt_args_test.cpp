/*
 * Draws single value items into a menu row and compares the resulting cells, for number, switch,
 * list, title, clock and daylight-saving types, and checks the record kept for the board during an
 * edit. Item() sets up a fresh item, the test adjusts its fields and values, and Draw() blanks the
 * row, calls update_opt_args and returns the glyphs as text. Item() resets the item and its
 * values, so adjustments must come after it.
 */
#include "ui/opt_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "osd_fixture.h"

namespace {

// Counted in cells from the start of the row; the row itself begins at screen column 4, so the
// value appears at column 24.
constexpr int kValueCol = 20;

class opt_args : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    sd_->ui_style = 0;
    sd_->vc_dir = 1;
    sd_->mon[0].cur_state = nullptr;
    memset(pCfg->raw + kCfgDateTime, 0, 4);
    memset(pCfg->raw + kCfgDstFlags, 0, 2);
  }
  void TearDown() override {
    sd_->mon[0].cur_state = nullptr;
    OsdFixture::TearDown();
  }
  // A value item on no page: value cell kValueCol, one element shown.
  OptDesc* Item(uint32_t type, int width, int count = 1, const char* name = "Item") {
    // The item keeps a pointer into vals_, so a test may change the values but must not resize the
    // vector afterwards.
    vals_.assign(static_cast<size_t>(count), 0);
    label_[0] = name;
    item_ = OptDesc{};
    item_.kind = kOptValue;
    item_.label = label_;
    item_.v.argtype = type;
    item_.v.width = width;
    item_.v.count = count;
    item_.v.per_row = 1;
    item_.v.arg_vec = vals_.data();
    item_.v.value_col = kValueCol;
    return &item_;
  }
  std::string Draw(int attr = 3, MenuLine* titles = nullptr) {
    // Blanks what an earlier Draw left, so a shorter value cannot pass or fail on old characters.
    for (OsdCell& c : line_.cells) c = OsdCell{3, ' '};
    line_.col = 4;
    line_.row = 10;
    EXPECT_EQ(update_opt_args(&line_, &item_, sd_, attr, titles), 0);
    std::string s;
    for (const OsdCell& c : line_.cells) s += static_cast<char>(c.glyph);
    return s;
  }
  MenuLine line_{};
  OptDesc item_{};
  const char* label_[kOptNameLanguages] = {};
  std::vector<int32_t> vals_;
};

TEST_F(opt_args, GoldenRows) {
  // The OFF case starts one cell early to check that the cell before the value stays blank. CAMSEL
  // counts from zero, so 9 shows as CH10.
  struct Case {
    const char* what;
    uint32_t type;
    int width, value, off_flag;
    int from;  // first cell compared
    const char* shown;
  } cases[] = {
      {"INT keeps its last digits", ARGTYPE_INT, 3, 5678, 0, kValueCol, "678"},
      {"INT zero as OFF", ARGTYPE_INT, 3, 0, 1, kValueCol - 1, " OFF"},
      {"INT zero without off_flag", ARGTYPE_INT, 3, 0, 0, kValueCol, "  0"},
      {"YESNO", ARGTYPE_YESNO, 4, 1, 0, kValueCol, " Yes"},
      {"ONOFF", ARGTYPE_ONOFF, 8, 1, 0, kValueCol, "      ON"},
      {"CAMSEL", ARGTYPE_CAMSEL, 4, 9, 0, kValueCol, "CH10"},
  };
  for (const Case& c : cases) {
    Item(c.type, c.width);
    vals_[0] = c.value;
    item_.v.off_flag = static_cast<int16_t>(c.off_flag);
    const std::string row = Draw();
    EXPECT_EQ(row.substr(c.from, strlen(c.shown)), c.shown) << c.what << " [" << row << "]";
  }
}

TEST_F(opt_args, LongTitleEndsInDots) {
  // Four slots of 24 bytes; arg_idx 1 selects the one at offset 24. Its 20 characters exceed the
  // width of 15, so 12 are kept and three dots follow.
  char texts[4 * 24] = {};
  Item(ARGTYPE_VIRTKB, 15, 4, "Camera Title");
  for (int i = 0; i < 4; ++i) vals_[i] = 24;
  item_.v.optlist = texts;
  snprintf(texts + 24, 24, "ABCDEFGHIJKLMNOPQRST");  // 20 characters
  item_.v.arg_idx = 1;
  EXPECT_EQ(Draw().substr(kValueCol, 15), "ABCDEFGHIJKL...");
  snprintf(texts + 24, 24, "abc");
  EXPECT_EQ(Draw().substr(kValueCol, 15), std::string(12, ' ') + "abc") << "right-aligned";
  item_.password = 1;
  EXPECT_EQ(Draw().substr(kValueCol, 15), std::string(12, ' ') + "***");
}

TEST_F(opt_args, TwelveHourClockAndDstMark) {
  wr_be32(pCfg->raw, kCfgDateTime, 0x100);
  Item(ARGTYPE_TIMEONLY, 8, 3);
  item_.v.per_row = 3;
  // Taking off the remainder of the day gives midnight UTC, and 5 * 60 adds five minutes. The hour
  // 0 shows as 12, with AM in the two cells before the value.
  vals_[0] = 1700000000 - 1700000000 % 86400 + 5 * 60;  // 00:05 UTC
  std::string row = Draw();
  EXPECT_EQ(row.substr(kValueCol - 2, 8), "AM12:05:") << row;
  EXPECT_EQ(row.substr(kValueCol - 4, 2), "  ");

  // Daylight saving on, the whole year inside the period: a mark after
  // 2000, none before.
  wr_be32(pCfg->raw, kCfgDateTime, 0);
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  // Months count from zero, so the period runs from January to December 23:59.
  wr_be32(pCfg->raw, kCfgDstStartRule, (0u << 28) | (60u << 3));
  wr_be32(pCfg->raw, kCfgDstEndRule, (11u << 28) | (4u << 25) | (23u << 17) | (59u << 11));
  Item(ARGTYPE_DATETIME, 19, 6);
  item_.v.per_row = 6;
  // 946684800 is the start of 2000 in UTC, so this is a day in July 2000; the later value falls
  // 200 days before the end of 1999.
  vals_[0] = 946684800 + 200 * 86400;
  EXPECT_NE(Draw()[kValueCol - 2], ' ');
  vals_[0] = 946684799 - 200 * 86400;
  row = Draw();
  EXPECT_EQ(row[kValueCol - 2], ' ') << row;
  EXPECT_EQ(row.substr(kValueCol, 11), "1999/06/14 ");
}

TEST_F(opt_args, ColumnGroupsHoldTheCursor) {
  OptDesc page{};
  page.kind = kOptSubmenu;
  const char titles[] = "  Day\0Night\0Event";
  page.p.col_titles = titles;
  page.p.col_count = 3;
  page.p.col_cur = -1;
  sd_->mon[0].cur_node = &page;
  Item(ARGTYPE_INT, 5, 96);
  item_.v.per_row = 3;
  item_.v.arg_idx = 7;
  item_.v.sep[0] = ' ';
  for (int i = 0; i < 96; ++i) vals_[i] = i;
  MenuLine titles_row{};
  for (OsdCell& c : titles_row.cells) c = OsdCell{3, ' '};
  const std::string row = Draw(3, &titles_row);
  // Element 7 lies in the group of three that starts at 6, so 6, 7 and 8 are shown. Each takes
  // five cells and a one-cell gap, which puts the second at screen column 4 + 20 + 6 = 30.
  EXPECT_EQ(row.substr(kValueCol, 17), "    6     7     8") << row;
  EXPECT_EQ(item_.v.elem_col[0], 0);
  EXPECT_EQ(item_.v.elem_col[1], 4 + kValueCol + 6);
  EXPECT_EQ(item_.v.elem_col[3], 0xFF);
  std::string t;
  for (const OsdCell& c : titles_row.cells) t += static_cast<char>(c.glyph);
  EXPECT_EQ(t.substr(kValueCol, 17), "  Day Night Event") << t;
  EXPECT_EQ(titles_row.cells[kValueCol + 8].attr, 2) << "the cursor's title";
  EXPECT_EQ(titles_row.cells[kValueCol + 3].attr, 3);
}

TEST_F(opt_args, StrBlockFollowsTheStride) {
  // Eleven options per language block; the offer was cut to four.
  std::string opts;
  for (int lang = 0; lang < 2; ++lang)
    for (int i = 0; i < 11; ++i) {
      char t[4];
      snprintf(t, sizeof(t), "%c%02d", lang ? 'b' : 'a', i);
      opts += t;
      opts += '\0';
    }
  Item(ARGTYPE_STR, 3);
  item_.v.optlist = opts.data();
  // The language block is opt_last + 1 = 11 texts long, so language 1 with value 2 reads text 13,
  // "b02". A stride taken from arg_max would be 4 and land on text 6, "a06".
  item_.v.opt_last = 10;
  item_.v.arg_max = 3;
  vals_[0] = 2;
  pCfg->raw[kCfgLanguage] = 1;
  EXPECT_EQ(Draw().substr(kValueCol, 3), "b02");
}

TEST_F(opt_args, EditedElementGoesToTheBoard) {
  static const StateRoutine kEditing = {kStateValueChangeIdx, nullptr};
  sd_->mon[0].cur_state = &kEditing;
  Item(ARGTYPE_INT, 3);
  vals_[0] = 42;
  for (int dir : {0, 1}) {
    sd_->vc_dir = dir;
    Draw(2);
    const tOsdTextRec* r = OptEditRecord(0);
    ASSERT_EQ(r->lines.get(), 1);
    // vc_dir changes just the top bit of the attribute. Cells are attribute and glyph pairs, so
    // byte 5 is the glyph of the third cell, and three cells make the length of 6.
    EXPECT_EQ(r->run[0][0], dir == 0 ? 0x8E : 0x0E);
    EXPECT_EQ(r->run[0][5], '2');
    EXPECT_EQ(r->col[0].get(), 4 + kValueCol);
    EXPECT_EQ(r->len[0].get(), 6u);
  }
}

TEST_F(opt_args, DstWordOutsideItsTablesDrawsBlanks) {
  Item(ARGTYPE_DST, 18, 5);
  vals_[0] = static_cast<int32_t>((2u << 28) | (1u << 25) | (0u << 22) | (2u << 17) | (30u << 11));
  EXPECT_EQ(Draw().substr(kValueCol, 18), "Mar, 2nd Sun,02:30");
  // Month 13 and weekday 7 have no name and become blanks of the same width, so the time stays in
  // its place; week 7 reads as Last.
  vals_[0] = static_cast<int32_t>((13u << 28) | (7u << 25) | (7u << 22) | (2u << 17));
  EXPECT_EQ(Draw().substr(kValueCol, 18), "   ,Last    ,02:00");
}

TEST_F(opt_args, UnitsAndRowText) {
  Item(ARGTYPE_INT, 3, 1, "Event Duration");
  EXPECT_STREQ(GetOptUnitText(&item_, 0), "Sec");
  Item(ARGTYPE_INT, 3, 1, "Anything");
  // A name without a unit of its own falls back to the item's separator text.
  strcpy(item_.v.sep, "xy");
  EXPECT_STREQ(GetOptUnitText(&item_, 0), "xy");
}

}  // namespace
