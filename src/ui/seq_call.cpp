// The sequence state (22) and the call-monitor state (3): the monitor
// cycles or the user picks what the call monitor or a matrix output shows.
#include <cstdio>

#include "board/fpga.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/osd_redraw.h"
#include "core/seq_mode.h"
#include "ui/ch_info.h"
#include "ui/live_ops.h"
#include "ui/mouse_ctl.h"
#include "ui/state_table.h"

using namespace live;

namespace {

constexpr int kMsgCallMode = 93;
constexpr int kCallMonitor = 6;

int g_call_matrix_idx = 0;  // 0 the call monitor, 1-4 "Matrix View" 1-4

tLiveOps& ops() { return *UI_LiveOps(); }

// Byte 4 of the output record of a call target.
uint8_t* output_channel(StateDesc* sd, int target) {
  // Null without a configuration block, so callers test the pointer before they read or write
  // through it.
  if (!sd->pCfg) return nullptr;
  // Targets 8 to 11 are spot records 0 to 3 and 7 is the second monitor's record; any other value
  // falls through to the call monitor's byte.
  if (target >= 8 && target <= 11) return &sd->pCfg->raw[kCfgSpotRec + kCfgSpotRecSize * (target - 8) + kCfgSpotCh];
  if (target == 7) return &sd->pCfg->raw[kCfgMonRecA[1] + 4];
  return &sd->pCfg->raw[kCfgCallMonCh];
}

bool brand_without_icon(const StateDesc* sd) { return sd->brand_id == 0x0E || sd->brand_id == 0x02; }

}  // namespace

int32_t Routine_Seq(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  // Keys are active low, so clearing the bit makes a right click act as the sequence key.
  if (m.ptr_evt.load() && right_change(m.mouse.load()) == 1) n.w0 &= ~kKeySeq;
  const bool stop = pressed(n, p, kKeyEsc) ||
                    (sd->brand_id == 0x0E ? released_now(n, p, kKeySeq) : pressed(n, p, kKeySeq));
  if (stop) ClearGuiStatusIcon(mon, 3);
  int ch = 0;
  const int keys = ch_key_count(sd);
  for (int k = 1; k <= keys; ++k)
    if (ch_pressed(sd, n, p, k)) ch = k;  // the last one pressed
  if (!ch && !stop) return kStateRedrawNone;
  DVR_KeyBeep();
  ops().DVR_SetSeqMode(mon, sd, 0);
  if (ch) {
    // Kept before set_full_channel puts the single channel on the monitor.
    m.prev_sp_mode_idx = m.sp_mode_idx;
    set_full_channel(m, ch - 1);
  }
  save_resume(sd, mon, 0);
  m.cur_state = &StateFunc_Live;
  OsdClearStatusSlot(mon, 0);
  m.chbits_pb = 0;
  m.disp_cnt = 0;
  ops().platform_split_disp(sd, mon);
  fpga_set_led_seq(mon, 0);
  audio_follow(sd, mon, "StateFunc_Seq");
  const int wins = win_count(m, m.sp_mode_idx);
  // An index outside the table falls back to layout 0.
  const uint8_t* list = m.ch_list[m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0];
  // Rebuilds the mask of shown channels, leaving out entries beyond the unit's channels: windows
  // 0, 1, 2 and 3 give 0x0F.
  for (int i = 0; list && i < wins; ++i)
    if (list[i] < sd->total_chnr) m.chbits_pb |= 1u << list[i];
  if (mon == 1) DVR_ClrOsdBusyBit(5);
  return kStateRedrawAll;
}

// Handles pointer, leaving, output choice and channel choice in that order. Leaving returns at
// once; a new output takes effect in the same pass, because call_sel is read only after the arrows
// were handled.
int32_t Routine_Call(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  if (m.ptr_evt.load()) {
    // A right click becomes ESC; other pointer events go to the grid, which gets the key map by
    // address ahead of the key tests below.
    if (m.ptr_evt.load() == 1 && right_change(m.mouse.load()) == 1) n.w0 &= ~kKeyEsc;
    else OsdDrawChannelGrid(mon, sd, &n, 1);
    // Cleared so that one event is handled once.
    m.ptr_evt = 0;
  }
  if (pressed(n, p, kKeyCall) || pressed(n, p, kKeyEsc)) {
    DVR_KeyBeep();
    OsdDrawChannelGrid(mon, sd, &n, 1);
    m.redraw = 3;
    m.cur_state = &StateFunc_Live;
    save_resume(sd, mon, 0);
    OsdClearStatusSlot(mon, 0);
    DVR_ClrOsdBusyBit(mon == 0 ? 6 : 7);
    if (ops().fpga_ext_audio_box_present()) g_call_matrix_idx = 0;
    if (mon == 1) DVR_ClrOsdBusyBit(5);
    sd->call_sel = 0;
    fpga_set_led_call(mon, 0);
    fpga_set_led_seq(mon, 0);
    // For this brand, leaving drops the login when passwords are on, so the next protected action
    // starts from login 0 and level 0.
    if (sd->brand_id == 0xF9) {
      const bool on = password_on(sd);
      m.login = on ? 0 : 99;
      m.auth_level = on ? 0 : 8;
      if (on) m.passwd.active = 0;
    }
    if (!brand_without_icon(sd)) SetGuiStatusIcon(mon, 4, 0);
    return kStateRedrawAll;
  }
  if (ops().fpga_ext_audio_box_present()) {
    int moved = 0;
    if (down(n, kKeyRight)) moved = 1;
    else if (down(n, kKeyLeft)) moved = -1;
    if (moved) {
      DVR_KeyBeep();
      // Adding 5 keeps the sum from going negative: left from 0 gives 4, and right from 4 gives 10
      // % 5 = 0.
      g_call_matrix_idx = (g_call_matrix_idx + moved + 5) % 5;
      char text[32];
      if (g_call_matrix_idx == 0) {
        snprintf(text, sizeof text, "%s", msg(sd, kMsgCallMode));
        sd->call_sel = kCallMonitor;
      } else {
        snprintf(text, sizeof text, "%s %d", "Matrix View", g_call_matrix_idx);
        // Matrix 1 to 4 become targets 8 to 11, the numbering output_channel expects.
        sd->call_sel = g_call_matrix_idx + 7;
      }
      OsdShowStateInfo(mon, text, 3, 3);
      if (!brand_without_icon(sd)) SetGuiStatusIcon(mon, 4, 3);
    }
  }
  const int target = sd->call_sel.load();
  uint8_t* out = output_channel(sd, target);
  // 255 in the output's byte stands for a running sequence instead of a channel.
  const bool running = out && *out == 255;
  fpga_set_led_seq(mon, running ? 1 : 0);
  int ch = -1;
  const int keys = ch_key_count(sd);
  // Unlike Routine_Seq, the lowest pressed key wins here, and keys with an empty mask are passed
  // over.
  for (int k = 1; k <= keys && ch < 0; ++k)
    if (ch_pressed(sd, n, p, k) && (sd->chkey_mask[k - 1].w0 || sd->chkey_mask[k - 1].w1)) ch = k - 1;
  // The sequence key toggles. If idle, it stores 255 and starts cycling; if running, it takes the
  // channel now on the output and goes on below as if that channel's key had been pressed, which
  // stops the sequence on it.
  if (ch < 0 && pressed(n, p, kKeySeq)) {
    if (!running) {
      DVR_KeyBeep();
      if (out) *out = 255;
      fpga_set_led_seq(mon, 1);
      ops().DVR_SetSeqMode(target, sd, 1);
      DVR_SetCallMonCh(255);
      return kStateRedrawNone;
    }
    ch = target == kCallMonitor ? ops().fpga_get_call_ch() : ops().fpga_get_mon_ch();
  }
  if (ch < 0) return kStateRedrawNone;
  // Tested before anything changes, so a refused channel leaves the output and a running sequence
  // as they were.
  if (sd->covert_mask >> ch & 1) {
    COM_DBG("[%s() %d] CH%d is covert and cannot be shown on call monitor\n", __func__, __LINE__, ch + 1);
    return kStateRedrawNone;
  }
  DVR_KeyBeep();
  // Either the stored 255 or the target's run bit counts as running. The sequence is stopped
  // before the fixed channel is set, or it could switch the output away again.
  if (running || (sd->seq_run_bits.load() >> target & 1)) ops().DVR_SetSeqMode(target, sd, 0);
  if (out) *out = static_cast<uint8_t>(ch);
  DVR_SetCallMonCh(static_cast<uint8_t>(ch));
  if (target == kCallMonitor) ops().fpga_set_call_ch(ch);
  else if (target >= 8 && target <= 11) ops().fpga_set_spot_ch(target - 8, ch);
  else ops().fpga_set_mon_ch(ch);
  fpga_set_led_all_ch(mon, 0, 0);
  fpga_set_led_ch(mon, ch, 1, 1);
  fpga_set_led_seq(mon, 0);
  return kStateRedrawNone;
}

// Read by tests and the call state's next visit.
int UI_CallMatrixIndex() { return g_call_matrix_idx; }
