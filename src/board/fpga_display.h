// The FPGA's pictures: window layouts of monitors 0 and 1, the on-screen
// text grid and its font and colours, the hardware cursor, x2 zoom, freeze,
// and the call and spot outputs.
//
// Contract:
// - Operations taking a monitor serve monitors 0 and 1 only; for another
//   they do nothing (and give -1 where they give a result).
// - Each operation holds the FPGA mutex for its whole register sequence;
//   fpga_split_disp sends the DSP layout and logs outside it.
// - The text grid is 45 columns by 30 (NTSC) or 36 (PAL) rows; cell
//   c = column + 45 x row. Text writes stay inside the monitor's text blocks:
//   cells past them are dropped (logged once), never written over the
//   colour table or glyph blocks behind.
#pragma once

#include <cstdint>

#include "common/state/osd_bar.h"

constexpr int kOsdCols = 45;
constexpr int kOsdRowLines = 16;
constexpr int kOsdTextBlocks = 14;  // 0x10 + 32m .. 0x1D + 32m

// A row of the split layout table.
struct FpgaSplitRow {
  int count;      // windows
  int grid;       // windows a side
  int code;       // layout code of the window sources
  int dsp_code;   // what the DSP boards are told
};
extern const FpgaSplitRow kFpgaSplitRows[4];
// The row of a window count; counts not in the table take the single window.
const FpgaSplitRow& FPGA_SplitRow(int count);

// A display-layout request as the platform layer builds it.
struct tSplitDispReq {
  int32_t mode;   // -1 none, 0 live, 1 playback, 2 duplex
  int32_t count;  // windows: 1, 4, 9 or 16
  const int8_t* chlist;  // channel of each window, count entries
  uint32_t hidden;       // always blank
  uint32_t live_hidden;  // blank in live mode only
  uint32_t pb_bits;      // shown from the decoder
};

const char* fpga_mode_name(int mode);
int fpga_last_mode(int mon);
// 480 (NTSC) or 576 (PAL) lines, as the start-up found the video system.
int fpga_disp_height();

int fpga_split_disp(int mon, const tSplitDispReq* req);
void fpga_clear_disp(int mon);
// kind above 0: the channel's picture comes from the decoder path.
int fpga_set_ch_kind(int ch, int kind);
// Windows showing the decoder (16) or blank (17) are set again from the
// channel each showed in the last layout: blank when in blank, the decoder
// when in pb_bits (monitor 0), else the live input.
void fpga_refresh_window_sources(int mon, uint32_t pb_bits, uint32_t blank);

// len bytes of {attribute, glyph} pairs from column x of row y.
int fpga_osd_write(int mon, const uint8_t* cells, int len, int x, int y);
// page: 256 glyph records (two header bytes, then 32 bitmap bytes).
void fpga_osd_set_palette(int mon, const uint8_t* const* page);
int fpga_osd_set_color(int mon, int k, int y, int cb, int cr);
void fpga_osd_set_color8(int mon, int y, int cb, int cr);
void fpga_set_disp_color0(int mon, int y, int cb, int cr);
void fpga_set_disp_color1(int mon, int y, int cb, int cr);
// Returns the marker's new column.
int fpga_osd_draw_bar(int mon, tOsdBarRec* rec);
uint16_t font_get_glyph_attr(uint16_t code);

void fpga_set_cursor_pos(int mon, int x, int y);
void fpga_hide_cursor(int mon);
// Moves the zoomed quarter by (dx, dy); -1 when ch may not be zoomed.
int fpga_x2zoom_disp(int mon, int ch, int dx, int dy, uint32_t mask);
// 1 freezes the monitor's windows, 0 lets them run.
void fpga_set_disp_freeze(int mon, int freeze);

void fpga_set_call_ch(int ch);
int fpga_get_call_ch();
void fpga_set_mon_ch(int ch);
int fpga_get_mon_ch();
int fpga_set_spot_ch(int n, int ch);
int fpga_get_spot_ch(int n);
