/*
 * Turns the layout kept in the state into FPGA display requests and answers what this platform
 * offers. The centre is platform_split_disp: under g_platform_mutex it gathers a monitor's window
 * list, hidden channels and pb_bits into one tSplitDispReq, sends it, then records the new bits
 * and zeroes the display counters. The full form of platform_set_chbits_source hands out source
 * kinds and unit masks first and ends with that same call, so the kinds are in place before the
 * windows. The layout lookups read a constant table, and the rest are thin adapters over the FPGA,
 * the configuration block and the front end.
 */
#include "board/platform.h"

#include <pthread.h>

#include <cstring>

#include "board/board_up_ops.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/main_up_ops.h"
#include "board/sm502.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/state/state_desc.h"

namespace {

// Serialises layout changes; the FPGA mutex is taken inside it, never around it.
pthread_mutex_t g_platform_mutex = PTHREAD_MUTEX_INITIALIZER;

// Holds the mutex for a scope. The mutex is not recursive, so code that already holds a Locked
// must not call platform_split_disp.
struct Locked {
  Locked() { pthread_mutex_lock(&g_platform_mutex); }
  ~Locked() { pthread_mutex_unlock(&g_platform_mutex); }
};

constexpr int kMaxWin = 40;  // the widest layout is the unit plus four empty windows

// The window list of a layout, copied out so a short source never reads past
// its array: missing entries are empty windows.
void copy_windows(MonDesc& m, const uint8_t* src, int count, int8_t* out) {
  // Filling bytes with -1 makes each int8_t entry -1, the empty window.
  memset(out, -1, kMaxWin);
  if (!src) return;
  // A source outside both of the monitor's arrays is taken to hold count entries; inside one, the
  // room left to the array's end replaces count.
  int avail = count;
  if (src >= m.ch_order && src < m.ch_order + kMonOrderLen)
    avail = static_cast<int>(m.ch_order + kMonOrderLen - src);
  else if (src >= m.ch_bytes && src < m.ch_bytes + kMaxChannels)
    avail = static_cast<int>(m.ch_bytes + kMaxChannels - src);
  if (avail > kMaxWin) avail = kMaxWin;
  memcpy(out, src, static_cast<size_t>(avail));
}

// The ends are handled apart because shifting a 32-bit value by 32 is undefined; n = 4 gives 0xF.
uint32_t ch_mask(int n) { return n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0 : (1u << n) - 1; }

}  // namespace

int platform_split_disp(StateDesc* sd, int mon) {
  if (!sd || mon < 0 || mon >= kMaxMonitors) return -1;
  Locked lk;
  MonDesc& m = sd->mon[mon];
  int mode = m.disp_mode;
  const int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  int count = m.win_cnt[idx];
  if (count < 0) count = 0;
  if (count > kMaxWin) count = kMaxWin;
  // With the output's bit set in outbits and a valid single_ch_idx, the windows are read from
  // ch_bytes starting at that channel instead of the layout's list; the window count still comes
  // from the layout.
  const bool override_on =
      m.single_ch_idx >= 0 && m.single_ch_idx <= 31 && m.output_no < 32 && (sd->outbits >> m.output_no & 1);
  int8_t win[kMaxWin];
  copy_windows(m, override_on ? &m.ch_bytes[m.single_ch_idx] : m.ch_list[idx], count, win);

  uint32_t hidden = BOARD_UpOps()->DVR_CovertAuthorized(mon) ? sd->absent_mask[0] : sd->absent_mask[1];
  const uint32_t live_hidden = sd->ch_state.vloss_mask;
  uint32_t bits = 0;
  for (int i = 0; i < count; ++i)
    if (win[i] >= 0 && win[i] < 32) bits |= 1u << win[i];

  uint32_t pb_bits;
  // In modes 1 and 2, pb_bits takes both IP and analog channels on show, and channels in neither
  // absent_mask[0] nor chbits_pb_allow become hidden. Other modes keep only the IP channels and
  // hide those outside all_ch_mask.
  if (mode == 1 || mode == 2) {
    pb_bits = bits & (sd->ipcam_mask | sd->analog_mask);
    hidden |= ~(sd->absent_mask[0] | m.chbits_pb_allow);
  } else {
    if (mode == 3) {  // the start-up's first layouts: every window blank
      mode = 0;
      hidden = ch_mask(sd->total_chnr);
    }
    pb_bits = bits & sd->ipcam_mask;
    hidden |= ~sd->all_ch_mask;
    MAIN_UpOps()->DVR_PbResyncDisplay();
  }

  tSplitDispReq req{};
  req.mode = mode;
  req.count = count;
  req.chlist = win;
  req.hidden = hidden;
  req.live_hidden = live_hidden;
  req.pb_bits = pb_bits;
  // chlist points at the local win array, which lives only until this function returns.
  fpga_split_disp(m.output_no, &req);

  if (m.chbits_pb != pb_bits) {
    COM_DBG("Mon%02d : chbits_pb change from [0x%X] to [0x%X]\n", mon, m.chbits_pb, pb_bits);
    m.chbits_pb = pb_bits;
  }
  m.disp_cnt = 0;
  m.disp_cnt2 = 0;
  memset(m.disp_cnts, 0, sizeof(m.disp_cnts));
  return 0;
}

int platform_split_disp(int mon) { return platform_split_disp(DVR_GetStateDesc(), mon); }

int platform_zoom_disp(StateDesc* sd, int mon, int dx, int dy) {
  if (!sd || mon < 0 || mon >= kMaxMonitors) return -1;
  MonDesc& m = sd->mon[mon];
  if (dx == 0 && dy == 0) return DVR_ZoomDispCentre(sd, &m);
  const int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  const int ch = m.ch_list[idx] ? *m.ch_list[idx] : 0;
  return fpga_x2zoom_disp(m.output_no, ch, dx, dy, 0);
}

// Takes no lock itself, since the closing platform_split_disp call takes the mutex. The unit masks
// are rebuilt from zero, so a channel that changed unit leaves no bit behind in its old one.
int platform_set_chbits_source(int m, StateDesc* sd) {
  if (!sd) return -1;
  for (uint32_t& mask : sd->unit_ch_mask) mask = 0;
  for (int c = 0; c < kMaxChannels; ++c) {
    const int d = sd->ch_unit[c];
    const uint32_t bit = 1u << c;
    int kind;
    // The first case that fits wins. In the last one, an IP channel gets 2 - d, so unit 0 gives
    // kind 2 and unit 1 gives kind 1; a channel in neither mask gets -1.
    if (sd->enc_kind == 4 && d >= sd->dsp_dec_units)
      kind = 0;  // an AH8xx decoder serves the channel
    else if (sd->dsp_dec_units == 1)
      kind = (sd->analog_mask & bit) ? 0 : 1;
    else if (sd->analog_mask & bit)
      kind = 0;
    else
      kind = (sd->ipcam_mask & bit) ? 2 - d : -1;
    fpga_set_ch_kind(c, kind);
    if (d < 8) sd->unit_ch_mask[d] |= bit;
  }
  return platform_split_disp(sd, m);
}

int platform_set_chbits_source() { return platform_set_chbits_source(0, DVR_GetStateDesc()); }

int platform_set_chbits(int ch, uint32_t flags, tChBitsRec* rec) {
  if (!rec || ch < 0 || ch > 31) return 0;
  const uint32_t bit = 1u << ch;
  static constexpr int kMaskOfFlag[4] = {0, 1, 3, 4};
  // Clears as well as sets. For ch 2 and flags 0x35, bits 0 and 2 are on, so masks 0 and 3 gain
  // 0x4, masks 1 and 4 lose it, and word[2] becomes 3.
  for (int f = 0; f < 4; ++f) {
    uint32_t& mask = rec->mask[kMaskOfFlag[f]];
    mask = (flags >> f & 1) ? (mask | bit) : (mask & ~bit);
  }
  rec->word[ch] = static_cast<uint16_t>(flags >> 4);
  return 0;
}

int platform_set_chbits() { return 0; }

namespace {

// One layout level; bit n of subsys_mask makes the row valid for subsystem n, so 0x1F9 covers 0
// and 3-8, and 0x006 covers 1 and 2.
struct LayoutRow {
  int kind, index;
  uint32_t subsys_mask;
  int a, b;
};
constexpr LayoutRow kLayouts[] = {
    {0, 0, 0x1FF, 1, 1},   {0, 1, 0x1FF, 4, 4},   {0, 4, 0x1FF, 9, 9},  {0, 6, 0x1FF, 16, 16},
    {1, 0, 0x1FF, 1, 1},   {1, 3, 0x1F9, 8, 4},   {1, 4, 0x006, 9, 9},  {1, 5, 0x1F9, 12, 12},
    {1, 6, 0x006, 16, 16}, {1, 7, 0x1F9, 20, 20},
};

// The range check keeps the shift below defined. Kind 1, index 3, subsystem 0 finds the row {8,
// 4}; subsystem 1 has no such row and gives null, which the callers turn into 0.
const LayoutRow* find_layout(int kind, int index, int subsys) {
  if (subsys < 0 || subsys > 31) return nullptr;
  for (const LayoutRow& r : kLayouts)
    if (r.kind == kind && r.index == index && (r.subsys_mask >> subsys & 1)) return &r;
  return nullptr;
}

constexpr int kOptions[] = {kOptRecResolution, kOptRecFormat, kOptTranscoder, kOptTcResolution,
                            kOptTcFormat,      kOptTotalPps,  kOptMaxRecPps,  kOptDspSimulation};
constexpr int kBrandNoOpt = 14;

}  // namespace

int platform_get_layout_a(int kind, int index, int subsys) {
  const LayoutRow* r = find_layout(kind, index, subsys);
  return r ? r->a : 0;
}

int platform_get_layout_b(int kind, int index, int subsys) {
  const LayoutRow* r = find_layout(kind, index, subsys);
  return r ? r->b : 0;
}

int platform_has_property(StateDesc* sd, int id) {
  if (!sd) return 0;
  // The two title options exist only while the configuration's language byte is 1; without a
  // configuration they do not exist.
  if (id == kOptCamTitle || id == kOptIpCamTitle)
    return sd->pCfg && rd_u8(sd->pCfg->raw, kCfgLanguage) == 1 ? 1 : 0;
  for (int o : kOptions)
    if (o == id) return sd->brand_id == kBrandNoOpt && (id == kOptRecResolution || id == kOptRecFormat) ? 0 : 1;
  return 0;
}

int platform_set_watchdog(int enable, int timeout) {
  return fpga_set_watchdog(enable, static_cast<int8_t>(timeout));
}

// The FPGA call takes the opposite sense, so mask 0x5 is passed as 0xFFFFFFFA.
int platform_set_terminate(uint32_t mask) { return fpga_set_terminate(~mask); }

int platform_fixup_config(StateDesc* sd) {
  if (!sd || !sd->pCfg || sd->model_id != 120) return 0;
  uint8_t* raw = sd->pCfg->raw;
  // Only the low three bits change, to binary 011; in the next word only bits 8-9 change, to
  // binary 10, so 0x1FF becomes 0x2FF.
  wr_be32(raw, kCfgSysFlags, (rd_be32(raw, kCfgSysFlags) & ~7u) | 3u);
  wr_be32(raw, kCfgRecMode, (rd_be32(raw, kCfgRecMode) & ~0x300u) | 0x200u);
  return 0;
}

int platform_init_state(StateDesc* sd) {
  if (sd) sd->ui_style = 0;
  return 0;
}

int platform_shutdown_gui(StateDesc* sd) {
  if (!sd) return -1;
  for (int mon = 0; mon < 6; ++mon)
    if (sd->monbits_on >> mon & 1) MAIN_UpOps()->GUI_SendSpecialCmd(mon, kGuiCmdShutdown, 1);
  // Set after the loop, so the mark goes up once the command has been sent to the active monitors
  // among 0-5.
  sd->gui_shutdown.store(1);
  return 0;
}
