// The text grid's shared state: blank and frame rows, palettes per monitor,
// screen erasing and the CJK conversion.
#include <cstdio>
#include <cstring>

#include "board/fpga_display.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/gui_link.h"
#include "ui/gui_presence.h"
#include "ui/menu_tree.h"
#include "ui/mouse_ctl.h"
#include "ui/osd_text.h"

// Keeps the text grid of two-byte cells (attribute, glyph) that menus and lists are drawn with.
// OsdBufInit picks a palette by the configured language, loads it on the monitors and builds the
// frame and blank rows, so it has to run before a frame is drawn. Drawing code then sends cells
// through OsdPush or erases with OsdClearScreen. For CJK text, trans_buf_func places glyphs in the
// upper half of a palette table and has SetMonPalette load the result.
int gOsdTopRow = 3;
int gOsdBottomRow = 26;
int gOsdRowShift = 0;
int gOsdStateAttr = 23;
int gOsdDefaultPalette = kPalLatin;

OsdCell OsdBlankCells[kOsdBlankCellCount];
OsdCell OsdFrameTop[kOsdBandCells];
OsdCell OsdFrameBottom[kOsdBandCells];
OsdCell OsdBlankRow3[kOsdBandCells];

std::mutex gOsdMutex;

namespace {

constexpr int kMonitorsWithGrid = 6;

// Default palette per 'Language' option index.
constexpr uint8_t kLangPalette[26] = {5, 4, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                      5, 5, 5, 5, 6, 8, 62, 6, 6, 5, 5, 6, 7};

void fill_blank() {
  for (OsdCell& c : OsdBlankCells) c = {0, ' '};
}

// A palette number outside the table is ignored, and the monitor keeps what it had loaded.
void load_palette(int mon, int palette) {
  if (palette < 0 || palette >= kOsdPalettes) return;
  const uint8_t* page[256];
  for (int g = 0; g < 256; ++g) page[g] = reinterpret_cast<const uint8_t*>(OsdPaletteTable[palette][g]);
  fpga_osd_set_palette(mon, page);
}

int language() { return pCfg ? pCfg->raw[kCfgLanguage] : 0; }

// One "0x" group: "0x", two hex digits, "0x", two hex digits.
bool hex_digit(char c, int* v) {
  if (c >= '0' && c <= '9') return *v = c - '0', true;
  if (c >= 'a' && c <= 'f') return *v = c - 'a' + 10, true;
  if (c >= 'A' && c <= 'F') return *v = c - 'A' + 10, true;
  return false;
}
// The checks stop at the first mismatch, so a string that ends early is not read past its
// terminator. "0x4e" gives 78; on failure *v stays as it was.
bool hex_byte(const char* s, int* v) {
  int hi, lo;
  if (s[0] != '0' || s[1] != 'x' || !hex_digit(s[2], &hi) || !hex_digit(s[3], &lo)) return false;
  *v = hi << 4 | lo;
  return true;
}

}  // namespace

int OsdLanguagePalette(int lang) {
  return lang >= 0 && lang < static_cast<int>(sizeof kLangPalette) ? kLangPalette[lang] : static_cast<int>(kPalLatin);
}

// n counts cells while the board takes bytes, hence 2 * n. gOsdMutex is not taken here.
int OsdPush(int mon, const OsdCell* cells, int n, int col, int row) {
  if (n <= 0) return 0;
  return fpga_osd_write(mon, reinterpret_cast<const uint8_t*>(cells), 2 * n, col, row);
}

int OsdBufInit(StateDesc* sd, int state_attr) {
  gOsdDefaultPalette = OsdLanguagePalette(language());
  for (int m = 0; m < kMonitorsWithGrid; ++m) {
    sd->mon[m].palette = static_cast<uint8_t>(gOsdDefaultPalette);
    load_palette(m, gOsdDefaultPalette);
  }
  fill_blank();
  for (int i = 0; i < kOsdBandCells; ++i) {
    const bool first = i == 0, last = i == kOsdBandCells - 1;
    OsdFrameTop[i] = {2, static_cast<uint8_t>(first ? kGlyphCornerTL : last ? kGlyphCornerTR : kGlyphBar)};
    OsdFrameBottom[i] = {2, static_cast<uint8_t>(first ? kGlyphCornerBL : last ? kGlyphCornerBR : kGlyphBar)};
    OsdBlankRow3[i] = {3, ' '};
  }
  gOsdStateAttr = state_attr;
  return 0;
}

int SetMonPalette(int mon, StateDesc* sd, int palette) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  switch (palette) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 8: case 62:
      sd->mon[mon].palette = static_cast<uint8_t>(palette);
      break;
    default: {
      const OptDesc* rec = sd->mon[mon].cur_node;
      const int group = OptPaletteGroup(language());
      // 0xFF in the record's table means it names no palette for this language group; the passed
      // number is then recorded instead.
      const uint8_t held = rec && group >= 0 && group < 7 ? rec->palette[group] : 0xFF;
      sd->mon[mon].palette = static_cast<uint8_t>(held != 0xFF ? held : palette);
    }
  }
  load_palette(mon, palette);
  return 0;
}

// Modes 0 and 3 erase the whole grid, 1 and 4 the rows down to gOsdBottomRow, others the given
// rectangle. Only 0 and 1 also send the GUI a message when it owns the monitor. The caller must
// not hold gOsdMutex, which is not recursive.
int OsdClearScreen(int mon, int mode, int col, int row, int width, int rows) {
  std::lock_guard<std::mutex> hold(gOsdMutex);
  if ((mode == 0 || mode == 1) && DVR_IsGuiMode(mon, kGuiOwns)) {
    StateDesc* sd = DVR_GetStateDesc();
    if (mon >= 0 && mon < kMaxMonitors && sd->mon[mon].ipc)
      UI_GuiLinkOps()->IPC_SendShowMessage(sd->mon[mon].ipc, nullptr, 0, 0, 0, 1);
  }
  // Static cells start as zero and fill_blank writes a space, so glyph 0 means they were not
  // filled yet.
  if (OsdBlankCells[0].glyph == 0) fill_blank();  // an erase before OsdBufInit
  switch (mode) {
    case 0: case 3:
      UI_ToolbarErased(mon, 0, 0, kOsdGridCols, kOsdGridRows);
      return OsdPush(mon, OsdBlankCells, kOsdBlankCellCount, 0, 0), 0;
    case 1: case 4: {
      UI_ToolbarErased(mon, 0, 0, kOsdGridCols, gOsdBottomRow + 1);
      // With gOsdBottomRow at 26 this covers rows 0 to 26, 27 in all; the cap below keeps the read
      // inside OsdBlankCells.
      const int n = kOsdGridCols * (gOsdBottomRow + 1);
      return OsdPush(mon, OsdBlankCells, n > kOsdBlankCellCount ? kOsdBlankCellCount : n, 0, 0), 0;
    }
    default:
      if (width > kOsdBlankCellCount) width = kOsdBlankCellCount;
      UI_ToolbarErased(mon, col, row, width, rows);
      for (int r = row; r < row + rows; ++r) OsdPush(mon, OsdBlankCells, width, col, r);
      return 0;
  }
}

// Slots 128 to 255 are shared by all lines of one call, so at most 128 CJK characters get a glyph;
// a repeated character takes a new slot each time. The next call starts at 128 again and
// overwrites the table entries of an earlier call with the same palette.
int trans_buf_func(int mon, const char* src, char* dst, int lines, int lang) {
  const int palette = lang == 19 ? kPalSChinese : lang == 1 ? kPalChinese : kPalCjkOther;
  int slot = 128;
  for (int l = 0; l < lines; ++l) {
    const char* s = src + static_cast<size_t>(l) * kTransSrcLine;
    char* d = dst + static_cast<size_t>(l) * kTransDstLine;
    int i = 0, o = 0;
    // Room is kept for the terminator: a line stops at kTransDstLine - 1 codes.
    while (i < kTransSrcLine && s[i] && o < kTransDstLine - 1) {
      int lo, hi;
      if (i + 8 <= kTransSrcLine && hex_byte(s + i, &lo) && hex_byte(s + i + 4, &hi)) {
        i += 8;
        // The low byte comes first: "0x2d0x4e" gives lo 0x2d and hi 0x4e, so unit is 0x4e2d.
        const int unit = hi << 8 | lo;
        if (unit < 256) {
          d[o++] = static_cast<char>(unit);
          continue;
        }
        int num = CjkGlyphIndex[unit];
        if (num == kCjkMissing) {
          COM_DebugPrint(COM_FILE_TAG, __LINE__, __func__, "[%s() %d] Not find font, unicode = %d\n",
                         "trans_buf_func", l, unit);
          // A character without a glyph still uses a slot, filled with list entry 1, so the text
          // keeps its length.
          num = 1;
        }
        if (slot > 255) {  // out of run-time slots
          d[o++] = static_cast<char>(kGlyphSubstitute);
          continue;
        }
        OsdPaletteTable[palette][slot] = CjkGlyphList[num];
        d[o++] = static_cast<char>(slot++);
        continue;
      }
      // Whatever is not a complete eight-character group is copied byte by byte.
      d[o++] = s[i++];
    }
    d[o] = 0;
  }
  // The table is changed only in memory above; loading it after the loop gives the board the
  // finished glyph set.
  SetMonPalette(mon, DVR_GetStateDesc(), palette);
  return 0;
}
