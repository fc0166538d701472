// Window layouts, cursor, zoom, freeze and the call and spot outputs.
#include "board/fpga_display.h"

#include <atomic>

#include "board/fpga.h"
#include "board/fpga_window.h"
#include "board/spi_dsp.h"
#include "common/clock.h"
#include "common/debug_print.h"

// Lays out windows through three block 1 registers each: a source byte, a column and a row, with
// monitor 1's set 64 above monitor 0's. fpga_split_disp records the channel of each window, and
// fpga_refresh_window_sources uses that record to change sources without a new layout. Zoom
// positions, window channels and spot values are guarded by the FPGA mutex, while mode, height and
// channel kind are atomics readable without it. A kind set by fpga_set_ch_kind shows at the next
// fpga_split_disp.
const FpgaSplitRow kFpgaSplitRows[4] = {
    {1, 1, 0x00, 1}, {4, 2, 0x20, 4}, {9, 3, 0x40, 9}, {16, 4, 0x60, 16}};

namespace {

constexpr int kDispBlock = 1;
constexpr int kWidth = 720;
constexpr int kNoCh = -1;
constexpr int kMaxCh = 32;

std::atomic<int> g_height{480};
std::atomic<int> g_last_mode[6] = {-1, -1, -1, -1, -1, -1};
std::atomic<int> g_ch_kind[kMaxCh] = {};

// Under the FPGA mutex.
int g_zoom_h[2] = {0, 0}, g_zoom_v[2] = {0, 0};
int g_win_ch[2][16];  // channel of each window in the monitor's last layout
int g_spot_ch[4] = {};
uint8_t g_spot_nibble[4] = {};

bool mon_ok(int mon) { return mon == 0 || mon == 1; }
// The range test must come first: shifting a 32-bit value by a negative count or by 32 and more is
// undefined.
bool in_mask(uint32_t mask, int ch) { return ch >= 0 && ch < kMaxCh && (mask >> ch & 1); }

// Clears the source bytes, bit 7 included, and the two zoom registers; a new layout therefore ends
// any zoom. Column and row registers keep their values.
void clear_locked(int mon) {
  for (int i = 0; i < 16; ++i) FPGA_WriteLocked(kDispBlock, 64 * mon + i, 0);
  FPGA_WriteLocked(kDispBlock, 64 * mon + 0x30, 0);
  FPGA_WriteLocked(kDispBlock, 64 * mon + 0x31, 0);
}

// Source of a window showing ch: blank (0x11), the decoder (0x10), the live input.
int source_of(int mon, int mode, int code, int ch, uint32_t blank, uint32_t pb_bits) {
  // A channel outside 0-31 names no input: show the window blank.
  if (ch < 0 || ch >= kMaxCh || in_mask(blank, ch)) return code | 0x91;
  // Decoder pictures appear on monitor 0 only; monitor 1 gets the blank source for the same
  // channel.
  if (in_mask(pb_bits, ch) || g_ch_kind[ch].load(std::memory_order_relaxed) > 0)
    return code | (mon == 0 ? 0x90 : 0x91);
  // Example: channel 5 in the four-window layout (code 0x20) gives 0xA5.
  if (mode == 0 || mode == 2) return code | 0x80 | ch;
  // Bit 7 stays clear here, so fpga_refresh_window_sources passes over this window.
  return code | 0x11;  // a live input in playback: the window stays dark
}

}  // namespace

const FpgaSplitRow& FPGA_SplitRow(int count) {
  for (const FpgaSplitRow& r : kFpgaSplitRows)
    if (r.count == count) return r;
  return kFpgaSplitRows[0];
}

const char* fpga_mode_name(int mode) {
  switch (mode) {
    case -1: return "NONE";
    case 0: return "LIVE";
    case 1: return "PB";
    case 2: return "DUPLEX";
    default: return "?";
  }
}

int fpga_last_mode(int mon) { return mon >= 0 && mon < 6 ? g_last_mode[mon].load() : -1; }
int fpga_disp_height() { return g_height.load(std::memory_order_relaxed); }

// Makes the next layout log its mode as a change from NONE.
void FPGA_ResetLastModes() {
  for (std::atomic<int>& m : g_last_mode) m = -1;
}

void FPGA_SetDispHeight(int lines) { g_height = lines; }

int fpga_split_disp(int mon, const tSplitDispReq* req) {
  if (!mon_ok(mon) || !req) return 0;
  const uint32_t blank = req->hidden | (req->mode == 0 ? req->live_hidden : 0);
  const FpgaSplitRow& row = FPGA_SplitRow(req->count);
  const int count = req->count < 0 ? 0 : (req->count > 16 ? 16 : req->count);
  if (mon == 0) {
    SPI_SetLiveLayout(row.dsp_code, reinterpret_cast<const uint8_t*>(req->chlist));
    if (req->mode != 0) CLK_SleepMs(60);  // the boards switch their outputs first
  }
  const int old = g_last_mode[mon].load();
  if (req->mode != old) {
    // fpga_get_vloss locks the FPGA mutex itself, and std::mutex is not recursive, so this must
    // run before the holds below.
    COM_DBG("Mon%02d Mode [%s(%d)] -> [%s(%d)] (0x%04X, 0x%04X)\n", mon, fpga_mode_name(old), old,
            fpga_mode_name(req->mode), req->mode, blank, fpga_get_vloss());
    g_last_mode[mon] = req->mode;
  }
  {
    FpgaHold hold(FPGA_Mutex());
    clear_locked(mon);
  }
  FpgaHold hold(FPGA_Mutex());
  const int n = row.grid;
  const int height = fpga_disp_height();
  for (int i = 0; i < 16; ++i) g_win_ch[mon][i] = kNoCh;
  for (int i = 0; i < count && req->chlist; ++i) {
    const int ch = req->chlist[i];
    g_win_ch[mon][i] = ch;
    FPGA_WriteLocked(kDispBlock, 64 * mon + i, source_of(mon, req->mode, row.code, ch, blank, req->pb_bits));
    // Columns count 60 pixels and rows 8 lines. With four windows on 480 lines, window 3 lands at
    // column 12 / 2 * 1 = 6 and row 60 / 2 * 1 = 30. The fresh column value has bit 7 clear, which
    // also unfreezes the window.
    FPGA_WriteLocked(kDispBlock, 64 * mon + 16 + i, (kWidth / 60 / n) * (i % n));
    FPGA_WriteLocked(kDispBlock, 64 * mon + 32 + i, (height / 8 / n) * (i / n));
  }
  return 0;
}

void fpga_clear_disp(int mon) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  clear_locked(mon);
}

int fpga_set_ch_kind(int ch, int kind) {
  if (ch >= 0 && ch < kMaxCh) g_ch_kind[ch] = kind;
  return 0;
}

void fpga_refresh_window_sources(int mon, uint32_t pb_bits, uint32_t blank) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  for (int i = 0; i < 16; ++i) {
    const int v = FPGA_ReadPortLocked(kDispBlock, 64 * mon + i);
    const int src = v & 0x1F;
    // Windows that are off or already show a live input are left alone.
    if (!(v & 0x80) || (src != 0x10 && src != 0x11)) continue;
    const int ch = g_win_ch[mon][i];
    // Keeps the layout code in bits 5-6. Example: 0xB0, the decoder in a four-window layout,
    // becomes 0xA3 when channel 3 is in neither mask.
    int nv = (v & 0x60) | 0x80;
    if (ch < 0 || ch >= kMaxCh || in_mask(blank, ch))
      nv |= 0x11;
    else if (in_mask(pb_bits, ch))
      nv |= mon == 0 ? 0x10 : 0x11;
    else
      nv |= ch;
    FPGA_WriteLocked(kDispBlock, 64 * mon + i, nv);
  }
}

void fpga_set_cursor_pos(int mon, int x, int y) {
  if (!mon_ok(mon)) return;
  int h = x / 4;
  if (h > 176) h = 176;
  if (h < 0) h = 0;
  const int v = y < 0 ? 0 : y / 2;
  FpgaHold hold(FPGA_Mutex());
  FPGA_WriteLocked(kDispBlock, 0x90 + 8 * mon, h);
  FPGA_WriteLocked(kDispBlock, 0x91 + 8 * mon, v & 0xFF);
  // The halved row needs nine bits, so its top bit goes here beside bit 7, which shows the cursor.
  // Example: y = 576 gives 288, written as 0x20 and then 0x81.
  FPGA_WriteLocked(kDispBlock, 0x92 + 8 * mon, ((v >> 8) & 1) | 0x80);
}

void fpga_hide_cursor(int mon) {
  if (!mon_ok(mon)) return;
  fpga_write_reg(kDispBlock, 0x92 + 8 * mon, 0);
}

int fpga_x2zoom_disp(int mon, int ch, int dx, int dy, uint32_t mask) {
  if (!mon_ok(mon)) return -1;
  if (ch < 0 || in_mask(mask, ch)) return -1;
  const int vmax = fpga_disp_height() == 576 ? 286 : 238;
  FpgaHold hold(FPGA_Mutex());
  // The start position adds up over calls and survives a new layout, so a call with dx and dy 0
  // brings the zoom back where it was. Example: h at its limit of 358 is written as 89 | 0x80 =
  // 0xD9.
  int& h = g_zoom_h[mon];
  int& v = g_zoom_v[mon];
  h += dx;
  v += dy;
  h = h < 0 ? 0 : (h > 358 ? 358 : h);
  v = v < 0 ? 0 : (v > vmax ? vmax : v);
  COM_DBG("[%d] (h_start, v_start) = (%d, %d)\n", mon, h, v);
  FPGA_WriteLocked(kDispBlock, 64 * mon + 0x30, ((h / 4) & 0x7F) | 0x80);
  FPGA_WriteLocked(kDispBlock, 64 * mon + 0x31, v / 2);
  return 0;
}

void fpga_set_disp_freeze(int mon, int freeze) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  for (int r = 64 * mon + 16; r <= 64 * mon + 31; ++r) {
    // The freeze flag is bit 7 of the window's column register, so the column must be read and put
    // back with it.
    const int v = FPGA_ReadLocked(kDispBlock, r) & 0x7F;
    FPGA_WriteLocked(kDispBlock, r, freeze == 1 ? v | 0x80 : v);
  }
}

void fpga_set_call_ch(int ch) {
  if (ch < 0) return;
  fpga_write_reg0(40, ch);
}

int fpga_get_call_ch() { return 0; }
void fpga_set_mon_ch(int) {}
int fpga_get_mon_ch() { return 0; }

int fpga_set_spot_ch(int n, int ch) {
  if (n < 0 || n > 3) return -1;
  // The table and the register are one hold: the pair sharing a register
  // would otherwise put back each other's stale nibble.
  FpgaHold hold(FPGA_Mutex());
  g_spot_ch[n] = ch;
  g_spot_nibble[n] = static_cast<uint8_t>(ch & 15);
  const int p = n / 2;
  // Spots 0 and 1 share register 81, spots 2 and 3 register 82. Example: channels 3 and 10 on
  // spots 0 and 1 give 0xA3. The register takes only the low four bits, while g_spot_ch keeps the
  // whole number.
  FPGA_WriteLocked(0, 81 + p, g_spot_nibble[2 * p] | (g_spot_nibble[2 * p + 1] << 4));
  return 0;
}

int fpga_get_spot_ch(int n) {
  if (n < 0 || n > 3) return -1;
  FpgaHold hold(FPGA_Mutex());
  return g_spot_ch[n];
}
