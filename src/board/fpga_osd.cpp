// The on-screen text grid: cells, font, colours and the level bar.
#include <atomic>
#include <cstdio>

#include "board/fpga_display.h"
#include "board/fpga_window.h"
#include "common/debug_print.h"

namespace {

// Writes text cells, glyph shapes and colours into the FPGA's display blocks, and builds a
// three-row level bar from such cells. Each monitor has its own set of blocks, monitor 1's lying
// 32 above monitor 0's. A cell is two bytes, attribute then character, and text from
// fpga_osd_write and the bar alike goes through write_cells, which keeps it inside the monitor's
// text blocks. Sequences of register writes run under one hold of the FPGA mutex.
constexpr int kTextBase = 0x10;
constexpr int kColourBase = 0x1E;
constexpr int kGlyphData = 0x20;
constexpr int kGlyphSelect = 0x21;

bool mon_ok(int mon) { return mon == 0 || mon == 1; }

// Writes n cells under one hold; cells past the text blocks are dropped:
// behind them lie the colour table, the glyphs and the other monitor.
void write_cells(int mon, const uint8_t* cells, int n, int x, int y) {
  // Cells count row by row from the top left, so text that runs past the end of a row goes on in
  // the next.
  const long c = x + static_cast<long>(kOsdCols) * y;
  if (n <= 0 || c < 0) return;
  const int last = kTextBase + 32 * mon + kOsdTextBlocks - 1;
  // A block holds 128 cells of two bytes: cell 300 is position 44 of the monitor's third text
  // block.
  long block = kTextBase + 32 * mon + c / 128;
  int pos = static_cast<int>(c % 128);
  FpgaHold hold(FPGA_Mutex());
  for (int i = 0; i < n; ++i) {
    if (pos == 128) {
      ++block;
      pos = 0;
    }
    if (block > last) {
      // Shared by both monitors: the message appears once per run, later drops are silent.
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        COM_DBG("Mon%d text past the grid dropped (%d cells from %d, %d)\n", mon, n - i, x, y);
      return;
    }
    FPGA_WriteLocked(static_cast<int>(block), 2 * pos, cells[2 * i]);
    FPGA_WriteLocked(static_cast<int>(block), 2 * pos + 1, cells[2 * i + 1]);
    ++pos;
  }
}

uint16_t g_glyph_attr[65536];  // nothing in the system fills it

}  // namespace

int fpga_osd_write(int mon, const uint8_t* cells, int len, int x, int y) {
  if (!mon_ok(mon)) return -1;
  if (!cells) return 0;
  // len counts bytes; an odd last byte is dropped.
  write_cells(mon, cells, len / 2, x, y);
  return 0;
}

void fpga_osd_set_palette(int mon, const uint8_t* const* page) {
  if (!mon_ok(mon) || !page) return;
  FpgaHold hold(FPGA_Mutex());
  for (int g = 0; g < 256; ++g) {
    // The select register decides which glyph the 32 data writes reach, so select and data must
    // stay under one hold. A null entry leaves its glyph unchanged.
    FPGA_WriteLocked(kGlyphSelect + 32 * mon, 0, g);
    if (!page[g]) continue;
    // The shape starts at byte 2 of the entry, so each one needs at least 34 bytes.
    for (int k = 0; k < 32; ++k) FPGA_WriteLocked(kGlyphData + 32 * mon, k, page[g][2 + k]);
  }
}

int fpga_osd_set_color(int mon, int k, int y, int cb, int cr) {
  if (!mon_ok(mon) || k < 0 || k > 7) return -1;
  FpgaHold hold(FPGA_Mutex());
  const int b = kColourBase + 32 * mon;
  // The table stores Cb, Cr, Y and a zero, unlike the argument order; colour 3 fills offsets 12 to
  // 15.
  FPGA_WriteLocked(b, 4 * k, cb);
  FPGA_WriteLocked(b, 4 * k + 1, cr);
  FPGA_WriteLocked(b, 4 * k + 2, y);
  FPGA_WriteLocked(b, 4 * k + 3, 0);
  return 0;
}

void fpga_osd_set_color8(int mon, int y, int cb, int cr) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  const int b = kColourBase + 32 * mon;
  // Offset 0x20 is the first behind the eight four-byte entries.
  FPGA_WriteLocked(b, 0x20, cb);
  FPGA_WriteLocked(b, 0x21, cr);
  FPGA_WriteLocked(b, 0x22, y);
}

namespace {

// Here Y comes first. Each monitor has two triples, at 0x80 and 0x83 for monitor 0, and at 0x88
// and 0x8B for monitor 1.
void disp_color(int mon, int reg, int y, int cb, int cr) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  FPGA_WriteLocked(1, reg + 8 * mon, y);
  FPGA_WriteLocked(1, reg + 8 * mon + 1, cb);
  FPGA_WriteLocked(1, reg + 8 * mon + 2, cr);
}

}  // namespace

void fpga_set_disp_color0(int mon, int y, int cb, int cr) { disp_color(mon, 0x80, y, cb, cr); }
void fpga_set_disp_color1(int mon, int y, int cb, int cr) { disp_color(mon, 0x83, y, cb, cr); }

int fpga_osd_draw_bar(int mon, tOsdBarRec* rec) {
  if (!mon_ok(mon) || !rec) return -1;
  const int first = rec->first_col, last = rec->last_col;
  // The end columns are left free: first 10 and last 31 give 20 cells, columns 11 to 30.
  const int w = last - first - 1;
  if (w <= 0) return rec->marker_col;
  const int value = rec->value < 0 ? 0 : (rec->value > 100 ? 100 : rec->value);
  const int marker = rec->marker < 0 ? 0 : (rec->marker > 100 ? 100 : rec->marker);
  // The value as text, centred over the bar.
  char text[16];
  // The clamp to 0-100 makes this exactly four characters, as many as the cells below take.
  snprintf(text, sizeof(text), "%3d%%", value);
  uint8_t cells[2 * 4];
  for (int i = 0; i < 4; ++i) {
    cells[2 * i] = rec->fg_attr;
    cells[2 * i + 1] = static_cast<uint8_t>(text[i]);
  }
  write_cells(mon, cells, 4, first + (last - first - 1) / 2, rec->row);
  // The bar in half cells.
  uint8_t bar[2 * 256];
  // With 20 cells and a value of 33, f is 13: six full cells, one half and 13 empty.
  const int f = 2 * w * value / 100;
  for (int i = 0; i < w; ++i) {
    const bool full = i < f / 2, half = !full && i == f / 2 && (f & 1);
    bar[2 * i] = full || half ? rec->fg_attr : rec->bg_attr;
    bar[2 * i + 1] = full ? rec->full_glyph : (half ? rec->half_glyph : rec->empty_glyph);
  }
  write_cells(mon, bar, w, first + 1, rec->row + 1);
  // The marker, rubbed out where it stood before.
  int p = (w * marker + 50) / 100 + first + 1;
  // For those 20 cells a marker of 50 lands on column 21; 100 would give 31 and is pulled back to
  // 30.
  if (p > last - 1) p = last - 1;
  // Column 0 stands for no marker drawn yet.
  if (rec->marker_col != 0 && rec->marker_col != p) {
    const uint8_t space[2] = {rec->bg_attr, ' '};
    write_cells(mon, space, 1, rec->marker_col, rec->row + 2);
  }
  const uint8_t mark[2] = {rec->fg_attr, rec->marker_glyph};
  write_cells(mon, mark, 1, p, rec->row + 2);
  // Kept for the next call to rub out, so the caller must pass the same record again.
  rec->marker_col = p;
  return p;
}

// The table has an entry for each 16-bit code, so no range check is needed.
uint16_t font_get_glyph_attr(uint16_t code) { return g_glyph_attr[code]; }
