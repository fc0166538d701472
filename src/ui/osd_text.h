// The on-screen text grid: cells, palettes, the shared blank rows, screen
// erasing and the conversion of CJK texts into glyph codes.
//
// Every push of cells by the interface goes through OsdPush under
// gOsdMutex (message boxes excepted: each of their pushes is one FPGA
// access); gOsdMutex is always taken before the board's FPGA mutex.
#pragma once

#include <cstdint>
#include <mutex>

struct StateDesc;

// One cell of the grid: how the display colours it, and its glyph code in
// the monitor's palette.
struct OsdCell {
  uint8_t attr;
  uint8_t glyph;
};
static_assert(sizeof(OsdCell) == 2);

// A glyph: its code point (big-endian, informative) and a 16 x 16 bitmap,
// 16 rows of two bytes, most significant bit leftmost, 1 = ink.
struct OsdGlyph {
  uint8_t code[2];
  uint8_t bits[32];
};
static_assert(sizeof(OsdGlyph) == 34);

constexpr int kOsdGridCols = 45;
constexpr int kOsdGridRows = 36;  // PAL; NTSC shows rows 0-29
constexpr int kOsdBlankCellCount = kOsdGridCols * kOsdGridRows;  // 1,620
constexpr int kOsdBandCol = 4;     // the 38-cell band of menus and boxes
constexpr int kOsdBandCells = 38;

// Glyph codes with a fixed role in every palette.
enum : uint8_t {
  kGlyphCornerTL = 1, kGlyphCornerBL = 2, kGlyphCornerTR = 3, kGlyphCornerBR = 4,
  kGlyphBarEmpty = 5, kGlyphBarHalf = 6, kGlyphBarFull = 7,
  kGlyphDstSummer = 8, kGlyphDstWinter = 9, kGlyphKey = 10,
  kGlyphBar = '-',
  kGlyphMonitor = ';',  // palette 5 only
  kGlyphSubstitute = 127,  // a CJK character past the run-time slots
};

// Palettes with a fixed role.
enum : int {
  kPalJapanese = 1, kPalCjkOther = 3, kPalChinese = 4, kPalLatin = 5, kPalGreekGroup = 6,
  kPalThai = 7, kPalPersian = 8, kPalSChinese = 62,
};

constexpr int kOsdPalettes = 80;
// Per palette, the glyph record of each code 0-255. Slots 128-255 of
// palettes 3, 4 and 62 are rewritten by trans_buf_func.
extern const OsdGlyph* OsdPaletteTable[kOsdPalettes][256];

constexpr int kCjkGlyphs = 1534;
constexpr uint16_t kCjkMissing = 0x2000;
// Glyphs of the CJK texts; entry 1 is the substitute for a missing one.
extern const OsdGlyph* const CjkGlyphList[kCjkGlyphs];
// Per UTF-16 code unit, its entry in CjkGlyphList, or kCjkMissing.
extern const uint16_t CjkGlyphIndex[65536];

// The menu area's rows, set by every menu build (3 and 26 before).
extern int gOsdTopRow;
extern int gOsdBottomRow;
extern int gOsdRowShift;
extern int gOsdStateAttr;       // state texts, state titles and the clock
extern int gOsdDefaultPalette;  // the configured language's palette

extern OsdCell OsdBlankCells[kOsdBlankCellCount];  // {0, ' '}: the source of every erase
extern OsdCell OsdFrameTop[kOsdBandCells];
extern OsdCell OsdFrameBottom[kOsdBandCells];
extern OsdCell OsdBlankRow3[kOsdBandCells];

extern std::mutex gOsdMutex;

// The default palette of a language ('Language' option index).
int OsdLanguagePalette(int lang);

// Start-up: default palette into monitors 0-5, blank and frame rows, state attribute.
int OsdBufInit(StateDesc* sd, int state_attr);
// Records a monitor's palette byte and loads the palette's glyphs.
int SetMonPalette(int mon, StateDesc* sd, int palette);
// Modes 0/3: the whole grid; 1/4: rows 0 to gOsdBottomRow; other: width
// cells from col on rows row .. row + rows - 1. Modes 0 and 1 first ask the
// front end to drop its message when it owns the monitor.
int OsdClearScreen(int mon, int mode, int col, int row, int width, int rows);

// Line sizes of trans_buf_func's source and destination arrays.
constexpr int kTransSrcLine = 10240;
constexpr int kTransDstLine = 1280;
// Turns lines of text with "0x" groups (UTF-16LE code units) into glyph
// codes, filling run-time slots 128-255 of the language's palette, and
// loads that palette. Called with gOsdMutex held.
int trans_buf_func(int mon, const char* src, char* dst, int lines, int lang);

// Pushes n cells from (col, row) through the board's grid writer.
int OsdPush(int mon, const OsdCell* cells, int n, int col, int row);
