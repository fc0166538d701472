// The on-screen text grid: cells, palettes and the menu area's rows.
#pragma once

#include <cstdint>

// One cell of the grid: how the display colours it, and its glyph code in
// the monitor's palette.
struct OsdCell {
  uint8_t attr;
  uint8_t glyph;
};
static_assert(sizeof(OsdCell) == 2);

// A glyph: its code point (informative) and a 16 x 16 bitmap.
struct OsdGlyph {
  uint8_t code[2];
  uint8_t bits[32];
};
static_assert(sizeof(OsdGlyph) == 34);

constexpr int kOsdPalettes = 80;
// Per palette, the glyph record of each code 0-255.
extern const OsdGlyph* OsdPaletteTable[kOsdPalettes][256];

// The menu area's rows, set by every menu build.
extern int gOsdTopRow;
extern int gOsdBottomRow;
extern int gOsdRowShift;
