// Least form of the text grid until its module lands: every palette holds
// the same glyph per code, so re-coding between palettes is the identity.
#include "ui/osd_text.h"

namespace {

struct IdentityGlyphs {
  OsdGlyph glyph[256];
  IdentityGlyphs() {
    for (int c = 0; c < 256; ++c) glyph[c] = OsdGlyph{{0, static_cast<uint8_t>(c)}, {}};
  }
};
const IdentityGlyphs kGlyphs;

struct PaletteFill {
  PaletteFill() {
    for (auto& pal : OsdPaletteTable)
      for (int c = 0; c < 256; ++c) pal[c] = &kGlyphs.glyph[c];
  }
};

}  // namespace

const OsdGlyph* OsdPaletteTable[kOsdPalettes][256];
int gOsdTopRow = 3;
int gOsdBottomRow = 26;
int gOsdRowShift = 0;

namespace {
const PaletteFill kFill;
}
