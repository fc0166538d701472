// The level bar a monitor draws over its text grid: what the board event
// thread fills and the FPGA's text drawer paints. Kept in process memory
// only, but laid out byte for byte as the drawer and its callers agree.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct tOsdBarRec {
  int32_t value;     // percent 0-100
  int32_t marker;    // percent the marker stands at
  int32_t marker_col;  // column the marker was last drawn at, 0 = none yet
  // Five bytes the drawer leaves alone: the channel the bar shows and
  // whether the monitor shows the bar at all.
  int32_t ch;
  uint8_t on;
  uint8_t row;  // text row; the bar itself is row + 1, the marker row + 2
  uint8_t first_col;
  uint8_t last_col;  // the bar runs between first_col and last_col, both excluded
  uint8_t bg_attr;
  uint8_t fg_attr;
  uint8_t empty_glyph;
  uint8_t half_glyph;
  uint8_t full_glyph;
  uint8_t marker_glyph;
};
#pragma pack(pop)
static_assert(sizeof(tOsdBarRec) == 26);
static_assert(offsetof(tOsdBarRec, marker_col) == 8 && offsetof(tOsdBarRec, ch) == 12 &&
              offsetof(tOsdBarRec, on) == 16 && offsetof(tOsdBarRec, row) == 17 &&
              offsetof(tOsdBarRec, marker_glyph) == 25);
