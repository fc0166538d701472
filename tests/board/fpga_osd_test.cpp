// ctest-labels: sim
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "fpga_fixture.h"

namespace {

using fpgatest::WritesTo;

// Checks where the on-screen text, colours, glyphs and level bar end up in the simulated board's
// registers. A monitor's text is a grid 45 cells wide, stored as attribute and character pairs,
// 128 cells to a block, with monitor 0 starting at block 0x10 and monitor 1 at 0x30. Tests draw
// through the driver, then look at single registers, the write trace or the console's picture of
// the screen. All of them rely on SetUp having run the start-up, which blanks the text and loads
// the colours.
class fpga_osd : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    Board("");
    int pal;
    ASSERT_EQ(fpga_init(&pal, 2, 300), 0);
    // Must come after the start-up, whose own writes to the text blocks would otherwise be counted
    // as the test's.
    SIM_FpgaClearTrace();
  }
  // Attributes count up from attr0, so they identify a cell's place in the run; characters just
  // cycle through A to Z. Two bytes per cell is why callers pass 2 * n as the length.
  static std::vector<uint8_t> Cells(int n, uint8_t attr0) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(static_cast<uint8_t>(attr0 + i));
      v.push_back(static_cast<uint8_t>('A' + i % 26));
    }
    return v;
  }
};

// Where cells land: (block, register) of the first and last cell written.
TEST_F(fpga_osd, CellsLandInTheirBlocks) {
  struct Case {
    const char* what;
    int mon, x, y, n;
    std::vector<std::pair<int, int>> cells;  // (block, first register) per cell, in order
  } cases[] = {
      {"cell 130", 0, 40, 2, 1, {{0x11, 4}}},
      {"monitor 1's cell 0", 1, 0, 0, 1, {{0x30, 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> cells = Cells(c.n, 0x40);
    SIM_FpgaClearTrace();
    EXPECT_EQ(fpga_osd_write(c.mon, cells.data(), 2 * c.n, c.x, c.y), 0) << c.what;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      // Cell 40 + 45 * 2 = 130 is the third cell of block 0x11, so its attribute goes to register
      // 4 and its character to 5.
      EXPECT_EQ(WritesTo(c.cells[i].first, c.cells[i].second), std::vector<uint8_t>{cells[2 * i]}) << c.what;
      EXPECT_EQ(WritesTo(c.cells[i].first, c.cells[i].second + 1), std::vector<uint8_t>{cells[2 * i + 1]}) << c.what;
    }
  }
  // 20 cells from cell 120: eight end block 0x10, twelve begin 0x11.
  const std::vector<uint8_t> run = Cells(20, 0x10);
  SIM_FpgaClearTrace();
  // Turns cell 120 into column 30 of row 2. The run has to carry on across the block boundary at
  // cell 128 without a second call.
  fpga_osd_write(0, run.data(), 40, 120 % 45, 120 / 45);
  int in10 = 0, in11 = 0;
  for (int r = 0; r < 256; ++r) {
    in10 += static_cast<int>(WritesTo(0x10, r).size());
    in11 += static_cast<int>(WritesTo(0x11, r).size());
  }
  EXPECT_EQ(in10, 16);
  EXPECT_EQ(in11, 24);
  EXPECT_EQ(SIM_FpgaReg(0x10, 2 * 127), 0x10 + 7);
  EXPECT_EQ(SIM_FpgaReg(0x11, 2 * 11), 0x10 + 19);
  // Two monitors exist, 0 and 1, so monitor 2 is refused.
  EXPECT_EQ(fpga_osd_write(2, run.data(), 40, 0, 0), -1);
}

TEST_F(fpga_osd, ScreenShowsTheTextWhereItWasWritten) {
  const uint8_t hello[] = {1, 'H', 1, 'E', 1, 'L', 1, 'L', 1, 'O'};
  fpga_osd_write(0, hello, sizeof(hello), 3, 2);
  const std::string row = "   HELLO" + std::string(45 - 8, ' ');
  EXPECT_EQ(Console("screen 0 2"), row + "\n");
  const std::string hex = Console("screen 0 hex 2");
  // Each cell prints as six characters, attribute:character and a space, so the three blank cells
  // before the H take up 18.
  EXPECT_EQ(hex.substr(0, 3 * 6), "00:20 00:20 00:20 ");
  EXPECT_EQ(hex.substr(3 * 6, 5), "01:48");
  // The whole grid: 30 rows on NTSC.
  const std::string all = Console("screen 0");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 30);
  EXPECT_NE(all.find(row), std::string::npos);
  EXPECT_EQ(Console("screen 0 30").rfind("ERR", 0), 0u);
}

// A run longer than the grid stops at the last text block: the colour
// table, the glyphs and monitor 1's text behind it stay as they were.
TEST_F(fpga_osd, LongRunStopsAtTheGridsEnd) {
  std::vector<uint8_t> colours(0x24), glyph(32);
  // Taken before the long write, as the colour table sits in the block right after the last text
  // block, 0x1D.
  for (int o = 0; o < 0x24; ++o) colours[o] = SIM_FpgaReg(0x1E, o);
  const std::vector<uint8_t> run = Cells(2000, 0x77);
  testing::internal::CaptureStdout();
  // The text blocks hold 14 * 128 = 1792 cells, so the last 208 of the 2000 are cut. The call
  // still returns 0, and the printed message is the sign of it.
  EXPECT_EQ(fpga_osd_write(0, run.data(), 4000, 0, 0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  for (int o = 0; o < 0x24; ++o) EXPECT_EQ(SIM_FpgaReg(0x1E, o), colours[o]) << o;
  EXPECT_EQ(SIM_FpgaReg(0x1D, 255), run[2 * (14 * 128 - 1) + 1]);
  for (int b : {0x1E, 0x1F, 0x20, 0x21, 0x30}) EXPECT_TRUE(WritesTo(b, 0).empty()) << b;
  EXPECT_NE(out.find("dropped"), std::string::npos) << out;
  EXPECT_EQ(SIM_FpgaReg(0x1E, 0), 127);  // colour 0's blue difference from the start-up
}

TEST_F(fpga_osd, ColoursAndFontPage) {
  EXPECT_EQ(fpga_osd_set_color(1, 3, 10, 20, 30), 0);
  // Colour n takes four registers from 4 * n. Index 8 would start at 0x20, where
  // fpga_osd_set_color8 keeps its values, so it is refused.
  EXPECT_EQ(fpga_osd_set_color(1, 8, 10, 20, 30), -1);
  fpga_osd_set_color8(1, 40, 50, 60);
  fpga_set_disp_color0(1, 1, 2, 3);
  fpga_set_disp_color1(1, 4, 5, 6);
  const std::vector<std::pair<std::pair<int, int>, int>> want = {
      {{0x3E, 12}, 20}, {{0x3E, 13}, 30}, {{0x3E, 14}, 10}, {{0x3E, 15}, 0}, {{0x3E, 0x20}, 50},
      {{0x3E, 0x21}, 60}, {{0x3E, 0x22}, 40}, {{1, 0x88}, 1}, {{1, 0x89}, 2}, {{1, 0x8A}, 3},
      {{1, 0x8B}, 4}, {{1, 0x8C}, 5}, {{1, 0x8D}, 6}};
  for (const auto& w : want) EXPECT_EQ(SIM_FpgaReg(w.first.first, w.first.second), w.second);
  // A font page: glyph g's bitmap bytes are g + k.
  std::vector<std::vector<uint8_t>> recs(256, std::vector<uint8_t>(34));
  std::vector<const uint8_t*> page(256);
  for (int g = 0; g < 256; ++g) {
    // The bitmap starts at byte 2 of each 34-byte record. The page holds pointers into recs, which
    // must not be resized before the page is loaded.
    for (int k = 0; k < 32; ++k) recs[g][2 + k] = static_cast<uint8_t>(g + k);
    page[g] = recs[g].data();
  }
  fpga_osd_set_palette(1, page.data());
  for (int g : {0, int{'A'}, 255}) {
    const std::vector<uint8_t> bits = SIM_FpgaGlyph(1, g);
    for (int k = 0; k < 32; ++k) ASSERT_EQ(bits[k], static_cast<uint8_t>(g + k)) << g;
  }
  // Loading monitor 1's page must not touch monitor 0's glyphs.
  EXPECT_EQ(SIM_FpgaGlyph(0, 'A')[0], 0);
  EXPECT_EQ(font_get_glyph_attr(0x4141), 0);
  EXPECT_EQ(font_get_glyph_attr(0xFFFF), 0);
}

TEST_F(fpga_osd, LevelBar) {
  tOsdBarRec bar{};
  bar.row = 5;
  bar.first_col = 4;
  // The bar fills the columns strictly between first_col and last_col, here 5 to 14.
  bar.last_col = 15;  // w = 10
  bar.bg_attr = 3;
  bar.fg_attr = 11;
  bar.empty_glyph = 'e';
  bar.half_glyph = 'h';
  bar.full_glyph = 'f';
  bar.marker_glyph = '^';
  struct Case {
    int value, marker;
    const char *text, *bar;
    int col;  // of the marker
  } cases[] = {
      {25, 50, "   25%", "ffheeeeeee", 10},
      {100, 0, "  100%", "ffffffffff", 5},
      {0, 100, "    0%", "eeeeeeeeee", 14},
  };
  for (const Case& c : cases) {
    bar.value = c.value;
    bar.marker = c.marker;
    // At 25 percent, 2.5 of the ten cells are filled: two full, one half. Marker 50 lands on
    // column 10, and marker 100 on 14, the last inner column, not on the edge at 15.
    const int p = fpga_osd_draw_bar(0, &bar);
    EXPECT_EQ(p, c.col);
    EXPECT_EQ(bar.marker_col, c.col);
    const std::string text = Console("screen 0 5"), line = Console("screen 0 6"), mark = Console("screen 0 7");
    EXPECT_EQ(text.substr(7, 6), c.text) << c.value;
    EXPECT_EQ(line.substr(5, 10), c.bar) << c.value;
    // The marker row shows only the marker: the old one is rubbed out.
    EXPECT_EQ(mark.substr(5, 10).find_first_not_of(' ') + 5, static_cast<size_t>(p)) << c.marker;
    EXPECT_EQ(mark[p], '^');
  }
  // Attributes: full and half cells in the foreground, the rest in the background.
  bar.value = 25;
  bar.marker = 0;
  fpga_osd_draw_bar(0, &bar);
  // The bar line is one row below the text: cell 5 + 45 * 6 = 275, which is block 0x12, register
  // 38.
  const int c0 = 5 + 45 * 6;
  for (int i = 0; i < 10; ++i) {
    const int c = c0 + i;
    EXPECT_EQ(SIM_FpgaReg(0x10 + c / 128, 2 * (c % 128)), i < 3 ? 11 : 3) << i;
  }
}

}  // namespace
