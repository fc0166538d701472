// The POS text block and the event-type names.
#include "ui/pos_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/osd_text_rec.h"
#include "osd_fixture.h"
#include "sim/mem_window.h"
#include "ui/ch_info.h"

namespace {

// Writes receipt text to the simulated screen and reads it back as rows and attributes, then
// checks the names given to event bits. A text call also queues a record for the board, which is
// decoded separately because it can hold less than the screen shows. Rows are compared whole, 45
// cells wide, so leftovers beside the text are caught too.
class pos_text : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    OsdChInfoInit(sd_, 0);
  }
  static std::string At3(const std::string& text) { return "   " + text + std::string(42 - text.size(), ' '); }
};

TEST_F(pos_text, LinesOfFortyBetweenBlankRows) {
  const std::string s40(40, 'p'), s41 = s40 + "q";
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // from row gOsdTopRow + 1
  } cases[] = {
      {s40, {s40}},
      {s41, {s40, "q"}},
      {"a\n\nb", {"a", "", "b"}},
      {"%n%s%x%%", {"%n%s%x%%"}},  // receipt text is shown, never run as a format
  };
  for (const Case& c : cases) {
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    // A stray cell far below the text shows that the block also erases rows it does not fill.
    const OsdCell junk[] = {{3, 'Z'}};
    OsdPush(0, junk, 1, 5, 25);
    EXPECT_EQ(OsdShowPosText(0, 0, 3, "%s", c.text.c_str()), 0);
    const std::vector<std::string> rows = Rows();
    EXPECT_EQ(rows[3], std::string(45, ' '));
    EXPECT_EQ(Attr(0, 3, 3), 3);
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(rows[4 + i], At3(c.lines[i])) << c.text << " " << i;
    // Text starts in row 4, so three lines fill rows 4 to 6, row 7 is the coloured blank and row 8
    // has attribute 0.
    const int after = 4 + static_cast<int>(c.lines.size());
    EXPECT_EQ(Attr(0, 42, after), 3) << c.text;   // the blank row under the text
    EXPECT_EQ(Attr(0, 42, after + 1), 0) << c.text;
    EXPECT_EQ(rows[25], std::string(45, ' ')) << c.text;  // erased down to the limit row
  }
  EXPECT_EQ(OsdShowPosText(0, 0, 3, nullptr), -1);
}

TEST_F(pos_text, BusyAttributeGoesToTheBoard) {
  SIM_ClearCoreBoardRequests();
  OsdShowPosText(0, 0, 10, "%s", "1\n2\n3\n4\n5\n6\n7\nTOTAL");
  std::vector<SimBoardRequest> q = SIM_CoreBoardRequests();
  ASSERT_EQ(q.size(), 1u);
  tOsdTextRec rec;
  memcpy(&rec, q[0].payload.data(), sizeof rec);
  EXPECT_EQ(uint16_t(rec.lines), 6);  // the record holds six; the grid shows all
  // Lines are centred in 41 cells from column 3: one character gets an indent of 20 and lands in
  // column 23.
  EXPECT_EQ(uint16_t(rec.col[0]), (41 - 1) / 2 + 3);
  EXPECT_EQ(uint32_t(rec.len[0]), 2u * (40 - 20));
  // The eighth line is in row 11; five characters give an indent of 18, so column 21.
  EXPECT_EQ(Rows()[11].substr(3 + (41 - 5) / 2, 5), "TOTAL");
  SIM_ClearCoreBoardRequests();
  OsdShowPosText(0, 0, 3, "%s", "x");
  q = SIM_CoreBoardRequests();
  ASSERT_EQ(q.size(), 1u);
  memcpy(&rec, q[0].payload.data(), sizeof rec);
  EXPECT_EQ(uint16_t(rec.lines), 0);  // the board's kept text is cleared
}

TEST_F(pos_text, EventTypeNames) {
  // With several bits set one name is chosen: 0x3 gives the alarm, not the motion. EXC numbers are
  // the bit position less 3, so bit 5 is EXC.02 and bit 19 is EXC.16, and skip drops the leading
  // blanks.
  struct Case {
    uint32_t bits;
    int skip;
    uint32_t brand;
    const char* want;
  } cases[] = {
      {0x3, 0, 0, "  Alarm"},     {0x2, 0, 0, " Motion"},    {0x4, 1, 0, "Loss"},
      {0x100010, 0, 0, "BlockOut"}, {0x100008, 0, 0, "  Speed"}, {0x20, 1, 0, "EXC.02"},
      {0x80000, 0, 0, "  EXC.16"}, {0x20, 0, 14, "POS"},       {0x200000, 0, 0, "Unknown"},
  };
  for (const Case& c : cases) {
    sd_->brand_id = c.brand;
    EXPECT_STREQ(GetEventTypeText(0, c.bits, c.skip), c.want) << std::hex << c.bits;
  }
  sd_->brand_id = 0;
}

}  // namespace
