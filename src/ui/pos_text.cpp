/*
 * Lays a formatted text out in rows of 40 cells and finds short names for event bits. A text is
 * formatted, cut into lines, pushed row by row and followed by blank rows down to the limit row.
 * Attribute 10 also centres the lines and sends them to the board as one record after drawing.
 */
#include "ui/pos_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/hx320_wrap.h"
#include "common/state/state_desc.h"
#include "ui/ch_info.h"
#include "ui/osd_text.h"

namespace {

constexpr int kPosCols = 40;
constexpr int kPosCol = 3;
constexpr int kEventTexts = 20;

// Per language, 20 texts of up to 8 characters: alarm, motion, loss, speed,
// then exceptions 1-16. Every language shows the English texts for now.
struct EventTypeBlock {
  char text[kEventTexts][9];
};
constexpr EventTypeBlock kEnglish = {{"  Alarm", " Motion", "   Loss", "  Speed", "  EXC.01", "  EXC.02",
                                      "  EXC.03", "  EXC.04", "  EXC.05", "  EXC.06", "  EXC.07", "  EXC.08",
                                      "  EXC.09", "  EXC.10", "  EXC.11", "  EXC.12", "  EXC.13", "  EXC.14",
                                      "  EXC.15", "  EXC.16"}};
// 20 texts of 9 bytes each, the ninth for the terminating zero.
static_assert(sizeof(EventTypeBlock) == 180);

void blank_line(int mon, uint8_t attr, int row) {
  OsdCell cells[kPosCols];
  for (OsdCell& c : cells) c = {attr, ' '};
  OsdPush(mon, cells, kPosCols, kPosCol, row);
}

}  // namespace

int OsdShowPosText(int mon, int clear, int attr, const char* fmt, ...) {
  if (!fmt) return -1;
  char text[kTransDstLine];  // a longer text is cut at 1,279 characters
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (clear) OsdClearScreen(mon, 1, 0, 0, 0, 0);
  // Only the other attributes clear the OSD through DVR_OsdClearAll before drawing.
  const bool record = attr == 10;
  if (!record) DVR_OsdClearAll(mon);
  const uint8_t a = static_cast<uint8_t>(attr);
  blank_line(mon, a, gOsdTopRow);

  tOsdTextRec rec{};
  int recorded = 0, row = gOsdTopRow + 1;
  const char* p = text;
  for (bool more = true; more; ++row) {
    // A line ends at a newline or after 40 characters, so 50 characters without a newline take two
    // rows of 40 and 10.
    int n = 0;
    while (p[n] && p[n] != '\n' && n < kPosCols) ++n;
    OsdCell cells[kPosCols];
    for (int k = 0; k < kPosCols; ++k) cells[k] = {a, static_cast<uint8_t>(k < n ? p[k] : ' ')};
    if (!record) {
      OsdPush(mon, cells, kPosCols, kPosCol, row);
    } else {
      // Rounds so that the text and the blanks after it fill the row exactly: n = 10 gives left =
      // 15, and 25 cells are drawn from column 18 to 42.
      const int left = (41 - n) / 2;
      // Blanks the left part first, using the spaces behind the text. These 40 - n cells always
      // reach at least to the centred start, so no old cell stays visible.
      OsdPush(mon, cells + n, kPosCols - n, kPosCol, row);
      // Lines beyond kOsdTextRuns are still drawn but not recorded.
      if (recorded < kOsdTextRuns) {
        rec.col[recorded] = static_cast<uint16_t>(left + kPosCol);
        rec.row[recorded] = static_cast<uint16_t>(row);
        // Counted in bytes, two per cell: 25 cells make 50.
        rec.len[recorded] = static_cast<uint32_t>(2 * (kPosCols - left));
        memcpy(rec.run[recorded], cells, 2 * (kPosCols - left));
        ++recorded;
      }
      // The centred line, as the board draws the recorded ones.
      OsdPush(mon, cells, kPosCols - left, left + kPosCol, row);
    }
    p += n;
    // The newline is swallowed with its line, so a trailing one adds no row, while two in a row
    // leave an empty line between texts.
    if (*p == '\n') ++p;
    more = *p != 0;
  }
  // The loop has already stepped row past the last line drawn.
  const int last = row - 1, limit = OsdPosLimitRow();
  if (last + 1 < limit) {
    blank_line(mon, a, last + 1);
    for (int r = last + 2; r < limit; ++r) OsdPush(mon, OsdBlankCells, kPosCols, kPosCol, r);
  }
  if (recorded) {
    rec.mon = static_cast<uint16_t>(mon);
    rec.lines = static_cast<uint16_t>(recorded);
    rec.palette = mon >= 0 && mon < kMaxMonitors ? DVR_GetStateDesc()->mon[mon].palette : 0;
    HX320_Request(kReqOsdText, &rec);
  }
  return 0;
}

// Within a group the lowest set bit wins, so 0x6 gives the motion text. Bits 0-3 come before bit
// 20, which comes before bits 4-19; 0x10 is the first exception text.
const char* GetEventTypeText(int, uint32_t bits, int skip_blanks) {
  const char* t = "Unknown";
  if (bits & 0xF) {
    for (int i = 0; i < 4; ++i)
      if (bits & (1u << i)) {
        t = kEnglish.text[i];
        break;
      }
  } else if (bits & (1u << 20)) {
    t = "BlockOut";
  } else if (bits & 0xFFFF0) {
    if (DVR_GetStateDesc()->brand_id == 14) {
      t = "POS";
    } else {
      for (int i = 4; i < 20; ++i)
        if (bits & (1u << i)) {
          t = kEnglish.text[i];
          break;
        }
    }
  }
  if (skip_blanks)
    while (*t == ' ' || *t == '\t') ++t;
  return t;
}
