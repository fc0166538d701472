// The text grid: glyph data, start-up, palettes, erasing and the CJK
// conversion, read back through the stand-in's grid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/fpga_display.h"
#include "common/menu_options.h"
#include "osd_fixture.h"

namespace {

class osd_grid : public osdtest::OsdFixture {};

// The code point is kept high byte first: 0x4E, 0x2D gives 0x4E2D.
int CodeOf(const OsdGlyph* g) { return g->code[0] << 8 | g->code[1]; }
bool Inked(const OsdGlyph* g) {
  for (uint8_t b : g->bits)
    if (b) return true;
  return false;
}

TEST_F(osd_grid, GlyphDataHoldsAsciiRolesAndCjk) {
  for (int p = 0; p < kOsdPalettes; ++p)
    for (int c = 32; c < 127; ++c) {
      // Printable slots carry their ASCII code, except '-' in each palette and ';' in the Latin
      // one, which carry 0xE000 plus it: 0x2D becomes 0xE02D. The screen view reads that Latin ';'
      // back as '@'.
      const int want = c == '-' ? 0xE02D : (c == ';' && p == kPalLatin) ? 0xE03B : c;
      ASSERT_EQ(CodeOf(OsdPaletteTable[p][c]), want) << "palette " << p << " code " << c;
    }
  for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, int{'-'}}) EXPECT_TRUE(Inked(OsdPaletteTable[kPalLatin][c])) << c;
  // An 8-pixel glyph sits in the middle of the 16-pixel cell.
  const OsdGlyph* a = OsdPaletteTable[kPalLatin][int{'A'}];
  // Each row is two bytes, high byte first; 0xF00F masks the four pixels at either edge, so ink
  // may fall only in the middle eight.
  for (int r = 0; r < 16; ++r) EXPECT_EQ((a->bits[2 * r] << 8 | a->bits[2 * r + 1]) & 0xF00F, 0) << r;
  EXPECT_EQ(CodeOf(OsdPaletteTable[kPalThai][128]), 0x0E00);
  EXPECT_EQ(CodeOf(OsdPaletteTable[kPalPersian][128 + 0x27]), 0x0627);
  EXPECT_EQ(CodeOf(CjkGlyphList[1]), 0xFFFD);
  ASSERT_NE(CjkGlyphIndex[0x4E2D], kCjkMissing);
  EXPECT_EQ(CodeOf(CjkGlyphList[CjkGlyphIndex[0x4E2D]]), 0x4E2D);
  EXPECT_EQ(CjkGlyphIndex[0x4E00], kCjkMissing);
  EXPECT_EQ(CjkGlyphIndex[int{'A'}], kCjkMissing);
}

TEST_F(osd_grid, BufInitLoadsTheLanguagePaletteAndBuildsTheRows) {
  struct Case {
    int lang, palette;
  } cases[] = {{0, 5}, {1, 4}, {2, 1}, {17, 6}, {18, 8}, {19, 62}, {25, 7}};
  for (const Case& c : cases) {
    pCfg->raw[kCfgLanguage] = static_cast<uint8_t>(c.lang);
    EXPECT_EQ(OsdBufInit(sd_, 19), 0);
    EXPECT_EQ(gOsdDefaultPalette, c.palette) << c.lang;
    EXPECT_EQ(sd_->mon[5].palette, c.palette) << c.lang;
    const std::vector<uint8_t> loaded = SIM_FpgaGlyph(0, 'A');
    EXPECT_EQ(0, memcmp(loaded.data(), OsdPaletteTable[c.palette][int{'A'}]->bits, 32)) << c.lang;
  }
  EXPECT_EQ(gOsdStateAttr, 19);
  EXPECT_EQ(OsdFrameTop[0].glyph, kGlyphCornerTL);
  EXPECT_EQ(OsdFrameTop[37].glyph, kGlyphCornerTR);
  EXPECT_EQ(OsdFrameBottom[0].glyph, kGlyphCornerBL);
  EXPECT_EQ(OsdFrameBottom[37].glyph, kGlyphCornerBR);
  for (int i = 1; i < 37; ++i) ASSERT_EQ(OsdFrameTop[i].glyph, '-');
  EXPECT_EQ(OsdFrameTop[5].attr, 2);
  EXPECT_EQ(OsdBlankRow3[7].attr, 3);
  // The last cell a full clear sends: 3240 bytes at two per cell are 1620 cells, or 36 rows of 45.
  EXPECT_EQ(OsdBlankCells[1619].glyph, ' ');
  EXPECT_EQ(OsdBlankCells[1619].attr, 0);
}

TEST_F(osd_grid, SetMonPaletteTakesTheMenuRecordsByte) {
  static OptDesc page{};
  memset(page.palette, 0xFF, sizeof page.palette);
  struct Case {
    int asked;
    uint8_t held;  // the current record's byte for the language group
    bool has_record;
    // In this table the record's byte wins only when palette 5 is asked for, and 0xFF means it
    // names none: 5 with 12 held stores 12, while 4 with 12 held stays 4.
    int stored;
  } cases[] = {
      {5, 0xFF, true, 5}, {5, 12, true, 12}, {5, 12, false, 5}, {4, 12, true, 4}, {62, 30, true, 62},
  };
  for (const Case& c : cases) {
    page.palette[0] = c.held;
    sd_->mon[0].cur_node = c.has_record ? &page : nullptr;
    EXPECT_EQ(SetMonPalette(0, sd_, c.asked), 0);
    EXPECT_EQ(sd_->mon[0].palette, c.stored) << c.asked << " " << int(c.held);
    // The loaded glyphs follow the palette asked for even where the stored number is the record's,
    // so the second case stores 12 and loads 5.
    EXPECT_EQ(0, memcmp(SIM_FpgaGlyph(0, 200).data(), OsdPaletteTable[c.asked][200]->bits, 32)) << c.asked;
  }
}

TEST_F(osd_grid, ClearScreenPushesOneSliceAndAsksTheFrontEndOnlyInModes0And1) {
  struct Case {
    int mode, col, row, width, rows;
    // Two bytes per cell: 24 columns by 2 rows is 96, and 2430 is 27 rows of 45. In mode 2 a
    // height of 0 pushes nothing, while the other modes push their fixed areas with all sizes 0.
    int bytes;
    size_t asks;  // removals sent to an owning front end
  } cases[] = {
      {1, 0, 0, 0, 0, 2430, 1}, {0, 0, 0, 0, 0, 3240, 1}, {2, 18, 27, 24, 0, 0, 0},
      {2, 18, 27, 24, 2, 96, 0}, {3, 0, 0, 0, 0, 3240, 0}, {4, 0, 0, 0, 0, 2430, 0},
  };
  // The grid gets the same bytes whether or not a front end is linked. The unlinked pass runs
  // first because nothing inside the test undoes FrontEndOwns.
  for (bool gui : {false, true}) {
    if (gui) FrontEndOwns();
    for (const Case& c : cases) {
      sent_.clear();
      SIM_FpgaClearTrace();
      EXPECT_EQ(OsdClearScreen(0, c.mode, c.col, c.row, c.width, c.rows), 0);
      EXPECT_EQ(PushedBytes(), c.bytes) << "mode " << c.mode << " gui " << gui;
      EXPECT_EQ(sent_.size(), gui ? c.asks : 0u) << "mode " << c.mode;
      if (!sent_.empty()) {
        EXPECT_EQ(sent_[0].text, "(none)");
      }
    }
  }
  // Erasing works before the start-up built the blank cells.
  memset(OsdBlankCells, 0, sizeof OsdBlankCells);
  OsdClearScreen(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Rows()[10], std::string(45, ' '));
}

// src holds each character as two 0x groups, low byte first, so 0x2d0x4e is U+4E2D; codes is what
// has to stand in dst before its first zero.
struct TransCase {
  const char* src;
  int lang;
  std::vector<int> codes;
  int palette;
  std::vector<int> slot_code;  // code point in slots 128, 129 ...
};

// Each converted character takes the next slot from 128, repeats included, but a code in the ASCII
// range is written as itself: 0x41 and 0x00 give 'A'.
TEST_F(osd_grid, TransBufTurnsGroupsIntoSlots) {
  const TransCase cases[] = {
      {"0x2d0x4e", 1, {128}, kPalChinese, {0x4E2D}},
      {"A0x410x00", 1, {'A', 'A'}, kPalChinese, {}},
      {"0x2d0x4e0x870x65x", 19, {128, 129, 'x'}, kPalSChinese, {0x4E2D, 0x6587}},
      {"0x2d0x4e0x2d0x4e", 2, {128, 129}, kPalCjkOther, {0x4E2D, 0x4E2D}},
      // Ill-formed groups are copied as they stand.
      {"0x2d0x4", 1, {'0', 'x', '2', 'd', '0', 'x', '4'}, kPalChinese, {}},
      {"0xzz", 1, {'0', 'x', 'z', 'z'}, kPalChinese, {}},
  };
  for (const TransCase& c : cases) {
    // The 0x55 filler makes an unterminated result show up as extra codes.
    std::vector<char> src(kTransSrcLine), dst(kTransDstLine, 0x55);
    strcpy(src.data(), c.src);
    EXPECT_EQ(trans_buf_func(0, src.data(), dst.data(), 1, c.lang), 0);
    std::vector<int> got;
    for (size_t i = 0; i < dst.size() && dst[i]; ++i) got.push_back(static_cast<uint8_t>(dst[i]));
    EXPECT_EQ(got, c.codes) << c.src;
    for (size_t k = 0; k < c.slot_code.size(); ++k)
      EXPECT_EQ(CodeOf(OsdPaletteTable[c.palette][128 + k]), c.slot_code[k]) << c.src;
    EXPECT_EQ(sd_->mon[0].palette, c.palette) << c.src;
  }
}

TEST_F(osd_grid, MissingCharactersAndSpentSlotsShowTheSubstitute) {
  std::vector<char> src(2 * kTransSrcLine), dst(2 * kTransDstLine);
  strcpy(src.data(), "0x000x4e0x2d0x4e0x000x4e");  // U+4E00 has no glyph
  // Lines start a fixed kTransSrcLine bytes apart in src and kTransDstLine apart in dst. The first
  // line uses slots 128 to 130, so this character gets 131.
  strcpy(src.data() + kTransSrcLine, "0x000x4e");
  testing::internal::CaptureStdout();
  trans_buf_func(0, src.data(), dst.data(), 2, 1);
  const std::string log = testing::internal::GetCapturedStdout();
  size_t n = 0;
  // 0x4E00 is 19968. Two misses on the first line and one on the second make three messages, so a
  // repeated miss is reported again.
  for (size_t at = 0; (at = log.find("Not find font, unicode = 19968", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 3u) << log;
  EXPECT_NE(log.find("[trans_buf_func() 1] Not find font"), std::string::npos) << log;
  // The counter runs on across lines.
  EXPECT_EQ(static_cast<uint8_t>(dst[kTransDstLine]), 131);
  EXPECT_EQ(OsdPaletteTable[kPalChinese][128], CjkGlyphList[1]);
  EXPECT_EQ(CodeOf(OsdPaletteTable[kPalChinese][129]), 0x4E2D);

  // 129 characters: the last has no slot left.
  std::string many;
  // Slots 128 to 255 hold 128 characters, so the 128th gets code 255 and the 129th falls back to
  // the substitute.
  for (int i = 0; i < 129; ++i) many += "0x2d0x4e";
  std::vector<char> one(kTransSrcLine), out(kTransDstLine);
  strcpy(one.data(), many.c_str());
  trans_buf_func(0, one.data(), out.data(), 1, 1);
  EXPECT_EQ(static_cast<uint8_t>(out[127]), 255);
  EXPECT_EQ(static_cast<uint8_t>(out[128]), kGlyphSubstitute);
  EXPECT_EQ(out[129], 0);
  EXPECT_EQ(OsdPaletteTable[kPalLatin][kGlyphSubstitute], CjkGlyphList[1]);
}

TEST_F(osd_grid, LongSourceLineStaysInItsDestination) {
  // dst has room for two lines although one is converted, so an overrun would land in a filler
  // byte the test can check.
  std::vector<char> src(kTransSrcLine, 'a'), dst(2 * kTransDstLine, 0x55);
  src[kTransSrcLine - 1] = 0;
  trans_buf_func(0, src.data(), dst.data(), 1, 1);
  EXPECT_EQ(strlen(dst.data()), static_cast<size_t>(kTransDstLine - 1));
  EXPECT_EQ(dst[kTransDstLine], 0x55);
}

TEST_F(osd_grid, ScreenViewReadsGlyphsBack) {
  const OsdCell cells[] = {{3, 'H'}, {3, 'i'}, {2, kGlyphCornerTL}, {2, '-'}, {3, kGlyphKey}, {3, ';'}};
  OsdPush(0, cells, 6, 4, 7);
  std::vector<char> src(kTransSrcLine), dst(kTransDstLine);
  strcpy(src.data(), "0x2d0x4e");
  trans_buf_func(0, src.data(), dst.data(), 1, 1);
  const OsdCell cjk[] = {{3, static_cast<uint8_t>(dst[0])}};
  OsdPush(0, cjk, 1, 10, 7);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 30u);
  // Palette 4 is loaded now: ';' is plain there.
  EXPECT_EQ(rows[7], "    Hi+-K;\xE4\xB8\xAD" + std::string(34, ' '));
  // The cells stay as pushed and only the loaded bitmaps change; the view names a glyph by its
  // bitmap, so the same ';' cell now reads '@'.
  SetMonPalette(0, sd_, kPalLatin);
  EXPECT_EQ(Rows()[7].substr(4, 6), "Hi+-K@");
  // A bitmap none of our glyphs has reads as '?'.
  uint8_t odd[34] = {0, 0, 0x81, 0x42, 0x24, 0x18};
  const uint8_t* page[256] = {};
  // The other entries stay null and leave their loaded glyphs alone, as the unchanged neighbours
  // show.
  page[kGlyphKey] = odd;
  fpga_osd_set_palette(0, page);
  EXPECT_EQ(Rows()[7].substr(4, 6), "Hi+-?@");
  const std::string with_attr = SIM_ScreenText(0, true);
  EXPECT_NE(with_attr.find("00 00 00 00 03 03 02 02 03 03"), std::string::npos);
}

}  // namespace
