/*
 * Makes the picture outputs follow the events of one record. EVT_Display runs the monitors, then
 * the call monitor, then the external box, and g_st carries their choices from record to record.
 * On a monitor, EvtMainFullScreen saves the layout, switch_to shows the new channel through
 * synthetic keys, prune_list drops ended channels and restore brings the layout back. The call
 * monitor and the spots write their channel byte into the live configuration instead, so the
 * earlier value is kept until the events end.
 */
#include "core/evt_display.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/config_accessors.h"
#include "core/display_ops.h"
#include "core/evt_det.h"
#include "core/input_lock.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/pb_state.h"
#include "core/seq_mode.h"

namespace {

constexpr uint32_t kEvtFullScreen = 0x8;  // configuration word 2104
constexpr uint32_t kEvtCallMon = 0x10;
// Bits of seq_run_bits: monitor_pass tests bits 0-5 for its monitors, 6 is the call monitor and 8
// to 11 are the four spots.
constexpr int kCallMonSeqBit = 6;
constexpr int kSpotSeqBit = 8;
constexpr int kSpots = 4;

// What must survive between records. The last channels are where the next search starts; the flags
// say that events have taken over an output, so the channel to return to is saved once per
// takeover.
struct tEvtDispState {
  int last_full;  // one for every monitor
  int call_flag;
  int call_last;
  struct {
    int flag;
    uint8_t saved;
    int last;
  } spot[kSpots];
};
// Has no lock, so EVT_Display and EVT_ResetDisplay must not run at the same time.
tEvtDispState g_st;

uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }
int clamp_ch(int n) { return std::clamp(n, 0, kMaxChannels); }
int chnr(const StateDesc* sd) { return clamp_ch(sd->total_chnr); }
int vchnr(const StateDesc* sd) { return clamp_ch(sd->TotalChNum > 0 ? sd->TotalChNum : sd->total_chnr); }
int analog_chnr(const StateDesc* sd) { return clamp_ch(sd->total_chnr - sd->total_ipcam); }
int state_of(const MonDesc& m) {
  const StateRoutine* st = m.cur_state.load();
  return st ? st->sfidx : -1;
}
bool covert(const StateDesc* sd, int ch) { return sd->covert_mask & (1u << ch); }
bool in_call(const StateDesc* sd) {
  const int cm = sd->cur_mon;
  return cm >= 0 && cm < kMaxMonitors && state_of(sd->mon[cm]) == kStateCallIdx;
}
const uint8_t* layout_list(const MonDesc& md, int idx) {
  return idx >= 0 && idx < kMaxLayouts ? md.ch_list[idx] : nullptr;
}
uint8_t first_ch(const MonDesc& md, int idx) {
  const uint8_t* l = layout_list(md, idx);
  return l ? l[0] : 0;
}

// A synthetic key goes to whatever routine is current when it is handed,
// as a key from the key loop would.
void hand_key(StateDesc* sd, int mon, uint64_t keys) {
  if (keys == kKeymapNone) return;
  DVR_LockUserInput("EvtDetThread");
  const StateRoutine* st = sd->mon[mon].cur_state.load();
  if (st && st->routine) st->routine(keys, kKeymapNone, mon, sd);
  DVR_UnlockUserInput("EvtDetThread");
}

void show_info(StateDesc* sd, int mon) {
  const MonDesc& md = sd->mon[mon];
  CORE_PbUiOps()->OsdClearChInfo(mon);
  if (const uint8_t* l = layout_list(md, md.sp_mode_idx)) CORE_UiOps()->OsdShowChInfo(mon, l);
}

void zoom(StateDesc* sd, int mon, uint32_t mask) {
  CORE_DispDevOps()->fpga_x2zoom_disp(mon, first_ch(sd->mon[mon], 0), 0, 0, mask);
}

// Redraws the monitor's layout (not a frozen picture) and its titles.
void refresh(StateDesc* sd, int mon, uint32_t vloss) {
  MonDesc& md = sd->mon[mon];
  const int st = state_of(md);
  if (st == kStateZoomInIdx) {
    zoom(sd, mon, sd->covert_mask | vloss);
  } else if (st != kStateFreezeIdx) {
    md.disp_mode = 0;
    CORE_PbDevOps()->platform_split_disp(mon);
  }
  if (!md.cur_node) show_info(sd, mon);
}

// Uses the keys a user would press: pause on a frozen monitor, escape on a sequencing one, then
// the channel key. The order matters because each key goes to the routine that the one before it
// left current.
void switch_to(StateDesc* sd, int mon, int ch) {
  MonDesc& md = sd->mon[mon];
  bool stopped_seq = false;
  if (state_of(md) == kStateFreezeIdx) hand_key(sd, mon, kKeymapPause);
  if (sd->seq_run_bits.load() & (1u << mon)) {
    hand_key(sd, mon, kKeymapEsc);
    stopped_seq = true;
  }
  COM_DBG("Mon%02d channel [%d]\n", mon, ch + 1);
  hand_key(sd, mon, EVT_ChKeyMap(sd, ch));
  // Entries are channel plus one, oldest first, and 0 ends the list, so channel 0 is stored as 1.
  // A full list takes no more, but the mask still gets the channel.
  uint8_t* list = sd->evt_full_list;
  uint8_t* free_slot = std::find(list, list + kMaxChannels, 0);
  if (free_slot != list + kMaxChannels) *free_slot = static_cast<uint8_t>(ch + 1);
  sd->evt_full_mask |= 1u << ch;
  DVR_UpdateChKeyLed(sd);
  md.evt_full = 1;
  if (stopped_seq) md.was_seq = 1;
}

// Drops the channels whose events ended; 1 when the newest one went.
bool prune_list(StateDesc* sd, uint32_t current) {
  const int n = chnr(sd);
  for (int ch = 0; ch < n; ++ch)
    if (!(current & (1u << ch))) sd->evt_full_mask &= ~(1u << ch);
  uint8_t* list = sd->evt_full_list;
  bool removed_last = false;
  int i = 0;
  // After a removal i stays put, because the next entry has moved into its place. The result
  // describes the last entry: with 3, 5 in the list, losing channel 4 (entry 5) gives true, losing
  // channel 2 (entry 3) gives false.
  while (i < kMaxChannels && list[i]) {
    const int ch = list[i] - 1;
    if (ch >= kMaxChannels || !(sd->evt_full_mask & (1u << ch))) {
      memmove(list + i, list + i + 1, kMaxChannels - 1 - i);
      list[kMaxChannels - 1] = 0;
      removed_last = true;
    } else {
      ++i;
      removed_last = false;
    }
  }
  return removed_last;
}

void restore(StateDesc* sd, int mon) {
  MonDesc& md = sd->mon[mon];
  // Index and channel are copied under the layout mutex, which is released before a key is handed
  // over, so no state routine runs with it held.
  pthread_mutex_lock(&md.layout_mu);
  md.sp_mode_idx = md.saved_sp_mode;
  const int sp = md.saved_sp_mode;
  const uint8_t ch = md.saved_full_ch;
  pthread_mutex_unlock(&md.layout_mu);
  md.evt_full = 0;
  md.chbits_pb = 0;
  // Layout 0 also needs its channel, saved from its first entry; other layouts come back by index
  // alone.
  if (sp == 0) hand_key(sd, mon, EVT_ChKeyMap(sd, ch));
  md.disp_mode = 0;
  CORE_PbDevOps()->platform_split_disp(mon);
  sd->audio.dsp_mode = 0;
  sd->audio.route = sp >= 0 && sp < kMaxLayouts && md.win_cnt[sp] == 1 ? 0 : 1;
  sd->audio.ach = first_ch(md, sp);
  CORE_PbUiOps()->DVR_SetAudioState(&sd->audio);
  if (md.was_seq) {
    md.was_seq = 0;
    hand_key(sd, mon, kKeymapSeq);
  }
  DVR_UpdateChKeyLed(sd);
}

void monitor_pass(StateDesc* sd, const tEvtMasks& m) {
  const uint32_t w2104 = rd_be32(cfg(), kCfgWord2104);
  const int pb = PbStart.load();
  // Audio-alarm playback and two-way audio leave the pictures live.
  const bool playing = pb != 0 && pb != 7 && pb != 8;
  for (int mon = 0; mon < 6; ++mon) {
    if (!(sd->monbits_on & (1u << mon))) continue;
    MonDesc& md = sd->mon[mon];
    const uint32_t bit = 1u << mon;
    if (sd->seq_run_bits.load() & bit) std::atomic_ref<uint32_t>(md.seq_refresh).store(1);
    const bool pb_mon = mon == 0 && playing;
    const int st = state_of(md);
    if (pb_mon) {
      // Once playback is displayed, the event's hold on the monitor ends, so the layout saved
      // earlier is not restored later; the next event saves a fresh one.
      if (sd->pb_disp.load()) md.evt_full = 0;
    } else if (!md.cur_node && (w2104 & kEvtFullScreen) &&
               (st == kStateFreezeIdx || st == kStateSeqIdx || st == kStateLiveIdx)) {
      EvtMainFullScreen(mon, m.motion, m.cur.alarm, m.cur.speed, m.cur.vloss, m.new_motion,
                        m.new_alarm, m.new_speed, &g_st.last_full, sd);
    }
    if (sd->seq_run_bits.load() & bit) continue;
    // Read again, since the keys handed over above may have changed the state.
    const int now_st = state_of(md);
    if (m.vloss_changed && !pb_mon && now_st != kStateFreezeIdx) {
      if (now_st == kStateZoomInIdx) zoom(sd, mon, m.cur.vloss | sd->covert_mask);
      else CORE_PbDevOps()->platform_split_disp(mon);
    }
    if (!md.cur_node) show_info(sd, mon);
  }
}

void led_one(StateDesc* sd, int ch, int seq_off) {
  if (!in_call(sd)) return;
  tCoreDispDevOps* dev = CORE_DispDevOps();
  dev->fpga_set_led_all_ch(sd->cur_mon, 0, 1);
  dev->fpga_set_led_ch(sd->cur_mon, ch, 1, 1);
  if (seq_off) dev->fpga_set_led_seq(sd->cur_mon, 0);
}

void seq_led_on(StateDesc* sd) {
  if (in_call(sd)) CORE_DispDevOps()->fpga_set_led_seq(sd->cur_mon, 1);
}

// Events overwrite the channel byte in the configuration, so it goes to DVR_SetCallMonCh before
// the first overwrite, and DVR_GetCallMonCh fills it in again when the events end. A value of 255
// means the sequence: its run bit is set and no channel is selected.
void call_monitor_pass(StateDesc* sd, const tEvtMasks& m) {
  if (!(rd_be32(cfg(), kCfgWord2104) & kEvtCallMon)) return;
  uint8_t* ch_byte = cfg() + kCfgCallMonCh;
  const uint32_t current = m.cur.alarm | m.motion | m.cur.speed;
  const uint32_t fresh = m.new_alarm | m.new_motion | m.new_speed;
  if (!current) {
    if (!g_st.call_flag) return;
    DVR_GetCallMonCh(ch_byte);
    if (*ch_byte == 255) {
      sd->seq_run_bits.fetch_or(1u << kCallMonSeqBit);
      seq_led_on(sd);
    } else if (*ch_byte < kMaxChannels) {
      CORE_DispDevOps()->fpga_set_call_ch(*ch_byte);
      led_one(sd, *ch_byte, 0);
    }
    g_st.call_flag = 0;
    return;
  }
  if (!g_st.call_flag) {
    DVR_SetCallMonCh(*ch_byte);
    g_st.call_flag = 1;
  }
  const int v = vchnr(sd);
  if (!fresh || v == 0) return;
  const int analog = analog_chnr(sd);
  // Starts at the channel chosen last and wraps: with four analog channels and last 3 the order is
  // 3, 0, 1, 2. The first fresh channel that is not covert wins and stops the sequence.
  for (int i = 0; i < analog; ++i) {
    const int ch = (g_st.call_last + i) % v;
    if (covert(sd, ch) || !(fresh & (1u << ch))) continue;
    g_st.call_last = ch;
    sd->seq_run_bits.fetch_and(~(1u << kCallMonSeqBit));
    *ch_byte = static_cast<uint8_t>(ch);
    CORE_DispDevOps()->fpga_set_call_ch(ch);
    led_one(sd, ch, 1);
    return;
  }
}

// Same scheme as the call monitor, but the earlier byte is kept in sp.saved. While events last and
// none is new, the spot stays where it is.
void spot_pass(StateDesc* sd, int n, uint32_t current, uint32_t fresh) {
  uint8_t* ch_byte = cfg() + kCfgSpotRec + kCfgSpotRecSize * n + kCfgSpotCh;
  auto& sp = g_st.spot[n];
  const uint32_t seq_bit = 1u << (kSpotSeqBit + n);
  if (!current) {
    if (!sp.flag) return;
    *ch_byte = sp.saved;
    if (sp.saved == 255) {
      sd->seq_run_bits.fetch_or(seq_bit);
      seq_led_on(sd);
    } else if (sp.saved < kMaxChannels) {
      CORE_DispDevOps()->fpga_set_spot_ch(n, sp.saved);
      led_one(sd, sp.saved, 0);
    }
    sp.flag = 0;
    return;
  }
  if (!sp.flag) {
    sp.flag = 1;
    sp.saved = *ch_byte;
  }
  if (!fresh) return;
  sd->seq_run_bits.fetch_and(~seq_bit);
  const int analog = analog_chnr(sd), v = vchnr(sd);
  for (int i = 0; v > 0 && i < analog; ++i) {
    const int ch = (sp.last + i) % v;
    if (fresh & (1u << ch)) {
      sp.last = ch;
      break;
    }
  }
  *ch_byte = static_cast<uint8_t>(sp.last);
  CORE_DispDevOps()->fpga_set_spot_ch(n, sp.last);
  led_one(sd, sp.last, 1);
}

void box_pass(StateDesc* sd, const tEvtMasks& m) {
  if (!CORE_BoardOps()->fpga_ext_audio_box_present()) return;
  // Video loss counts only for cameras with kCamFlagVloss set. It raises the box's output but does
  // not move a spot.
  uint32_t box_vloss = 0;
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if ((m.cur.vloss & (1u << ch)) && cam && (rd_be32(cam, 0) & kCamFlagVloss)) box_vloss |= 1u << ch;
  }
  const uint32_t current = m.cur.alarm | m.motion | m.cur.speed;
  const uint32_t fresh = m.new_alarm | m.new_motion | m.new_speed;
  DVR_SetExtIOOutput(3, current || box_vloss ? 1 : 0);
  for (int n = 0; n < kSpots; ++n) {
    CLK_SleepMs(1);
    if (rd_be32(cfg(), kCfgSpotSwitch + 4 * static_cast<size_t>(n))) spot_pass(sd, n, current, fresh);
  }
}

}  // namespace

// The stored mask has a 1 for each key bit and the map is active low, hence the inversion: a mask
// with only bit 35 set gives a map with bits 35 and 30 clear.
uint64_t EVT_ChKeyMap(const StateDesc* sd, int ch) {
  if (ch < 0 || ch >= 16) return kKeymapNone;
  const uint64_t mask = KM_ToU64(sd->chkey_mask[ch]);
  return ~mask & ~kKeymapFake;
}

void EvtMainFullScreen(int mon, uint32_t m, uint32_t a, uint32_t s, uint32_t vloss, uint32_t nm,
                       uint32_t na, uint32_t ns, int* last_ch, StateDesc* sd) {
  MonDesc& md = sd->mon[mon];
  COM_DBG("(mon_id, sp_mode_idx) = (%d, %d)\n", mon, md.sp_mode_idx);
  COM_DBG("(m,a,s) = (0x%08X, 0x%08X, 0x%08X)\n", m, a, s);
  const uint32_t current = m | a | s;
  // With no event left, the layout goes back only if an event held this monitor, and the channel
  // list is emptied for the next burst.
  if (!current) {
    if (md.evt_full) restore(sd, mon);
    refresh(sd, mon, vloss);
    sd->evt_full_mask = 0;
    memset(sd->evt_full_list, 0, sizeof(sd->evt_full_list));
    return;
  }
  // Saved only while no event holds the monitor. With channel 2 already full screen and channel 5
  // following, another save would replace the user's layout with the event's own.
  if (!md.evt_full) {
    pthread_mutex_lock(&md.layout_mu);
    md.saved_sp_mode = md.sp_mode_idx;
    md.saved_full_ch = first_ch(md, 0);
    pthread_mutex_unlock(&md.layout_mu);
  }
  COM_DBG("new (m,a,s) = (0x%08X, 0x%08X, 0x%08X)\n", nm, na, ns);
  const uint32_t fresh = nm | na | ns;
  if (fresh) {
    // The walk starts at the channel shown last, so a burst takes turns.
    const int n = chnr(sd);
    // Brings the stored value into 0 to n-1: with n 4, 9 gives 1 and -1 gives 3.
    const int start = n > 0 ? ((*last_ch % n) + n) % n : 0;
    for (int i = 0; i < n; ++i) {
      const int ch = (start + i) % n;
      if (!(fresh & (1u << ch))) continue;
      *last_ch = ch;
      if (DVR_GetCamCfg(static_cast<unsigned>(ch)) && !covert(sd, ch)) switch_to(sd, mon, ch);
      break;
    }
    return;
  }
  refresh(sd, mon, vloss);
  const bool newest_gone = prune_list(sd, current);
  const uint8_t* list = sd->evt_full_list;
  if (list[0] && newest_gone && md.evt_full) {
    // list[0] is set, so end lies past the first entry and end[-1] is the newest channel left,
    // plus one.
    const uint8_t* end = std::find(list, list + kMaxChannels, 0);
    const int ch = end[-1] - 1;
    COM_DBG("channel [%d]\n", ch + 1);
    hand_key(sd, mon, EVT_ChKeyMap(sd, ch));
    DVR_UpdateChKeyLed(sd);
  }
}

void EVT_Display(StateDesc* sd, const tEvtMasks& m) {
  monitor_pass(sd, m);
  call_monitor_pass(sd, m);
  box_pass(sd, m);
}

void EVT_ResetDisplay() { g_st = tEvtDispState{}; }
