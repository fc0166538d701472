/*
 * Steps the outputs through their channel lists on one thread, about once a second. A pass adds
 * the elapsed seconds to seq_dwell and runs step_output on each output: a cleared run bit makes it
 * idle, an unexpired dwell leaves it alone unless a redraw was requested, and an expired one
 * advances seq_pos and draws. Outputs 0 and 1 show pages of windows, those from 6 up a single
 * channel. DVR_UpdateChKeyLed works apart from the thread and lights the keys from the current
 * display state.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/config_accessors.h"
#include "core/display_ops.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/seq_mode.h"

namespace {

constexpr int kOutputs = 12;
// The descriptor node of each output; outputs 2-5 have no sequence.
constexpr int kSeqNode[kOutputs] = {326, 328, -1, -1, -1, -1, 330, 332, 335, 337, 339, 341};
constexpr int64_t kSecNs = 1'000'000'000;

pthread_t g_thread;
// Set only after a successful create and guarded by no lock, so starting and joining have to be
// serialised by the caller.
bool g_running;

int clamp_ch(int n) { return std::clamp(n, 0, kMaxChannels); }
int chnr(const StateDesc* sd) { return clamp_ch(sd->total_chnr); }
// TotalChNum counts only when positive; otherwise total_chnr stands in for it.
int vchnr(const StateDesc* sd) { return clamp_ch(sd->TotalChNum > 0 ? sd->TotalChNum : sd->total_chnr); }
bool all_channel_brand() {
  const int b = DVR_GetBrandId();
  return b == 254 || b == 5;
}
int state_of(const MonDesc& m) {
  const StateRoutine* st = m.cur_state.load();
  return st ? st->sfidx : -1;
}
// Gives -1 for an index outside sd->mon, so callers must test the result before indexing with it.
int cur_mon(const StateDesc* sd) {
  return sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : -1;
}
// A channel number from the configuration may come from an imported file.
bool showable(const StateDesc* sd, unsigned ch) {
  // The range test comes first, as it also limits the shift on its right.
  return ch < kMaxChannels && !(sd->covert_mask & (1u << ch));
}

int win_count(const MonDesc& m) {
  const int idx = m.sp_mode_idx;
  const int w = idx >= 0 && idx < kMaxLayouts ? m.win_cnt[idx] : 1;
  return w < 1 ? 1 : w;
}

// Saturates at 0xFFFF: a wrapped counter would look like a dwell that has just begun.
void add_dwell(StateDesc* sd, int64_t k) {
  for (MonDesc& m : sd->mon) m.seq_dwell = static_cast<uint16_t>(std::min<int64_t>(0xFFFF, m.seq_dwell + k));
}

// A call monitor, selector or spot output shows one channel at a time.
void show_single(StateDesc* sd, int u, const tSeqDesc& d, int n) {
  MonDesc& md = sd->mon[u];
  if (n < 1) {
    md.seq_dwell = md.seq_pos = kSeqIdle;
    return;
  }
  int p = md.seq_pos < n ? md.seq_pos : 0;
  int ch = -1;
  // Looks at each position once, starting at p and wrapping. With channels 4, 5, 6 and 5 covert, a
  // start at position 1 ends at position 2 with channel 6. That position is stored, so the next
  // step goes on from what is really shown.
  for (int step = 0; step < n; ++step, p = (p + 1) % n) {
    if (showable(sd, *d.pos[p])) {
      ch = *d.pos[p];
      break;
    }
  }
  md.seq_pos = static_cast<uint16_t>(p);
  // With no showable channel in the list the output keeps its picture.
  if (ch < 0) return;
  *d.cur_ch = static_cast<uint8_t>(ch);
  tCoreDispDevOps* dev = CORE_DispDevOps();
  if (u == 6) dev->fpga_set_call_ch(ch);
  else if (u == 7) dev->fpga_set_mon_ch(ch);
  else dev->fpga_set_spot_ch(u - 8, ch);
  const int cm = cur_mon(sd);
  if (cm >= 0 && state_of(sd->mon[cm]) == kStateCallIdx && sd->call_sel.load() == u) {
    dev->fpga_set_led_all_ch(cm, 0, 1);
    dev->fpga_set_led_ch(cm, ch, 1, 1);
  }
}

// A monitor shows a page of w windows from its sequence list.
void show_page(StateDesc* sd, int u, int w) {
  MonDesc& md = sd->mon[u];
  const int pos = md.seq_pos;
  if (pos >= kMaxChannels) return;
  // Clipped so that a page starting near the end does not read past seq_list.
  const int end = std::min(pos + w, kMaxChannels);
  uint32_t mask = 0;
  for (int i = pos; i < end; ++i)
    if (md.seq_list[i] < kMaxChannels) mask |= 1u << md.seq_list[i];
  CORE_PbUiOps()->OsdClearChInfo(u);
  md.disp_mode = 0;
  CORE_PbDevOps()->platform_split_disp(u);
  sd->audio.dsp_mode = 0;
  sd->audio.route = w == 1 ? 0 : 1;
  sd->audio.ach = md.seq_list[pos];
  CORE_PbUiOps()->DVR_SetAudioState(&sd->audio);
  CORE_UiOps()->OsdShowChInfo(u, &md.seq_list[pos]);
  md.chbits_pb = mask;
  tCoreDispDevOps* dev = CORE_DispDevOps();
  const int write = u == sd->cur_mon;
  dev->fpga_set_led_all_ch(u, 0, write);
  for (int i = pos; i < end; ++i)
    if (md.seq_list[i] < vchnr(sd)) dev->fpga_set_led_ch(u, md.seq_list[i], 1, write);
}

void show(StateDesc* sd, int u, const tSeqDesc& d, int w, int n) {
  if (u >= 6) show_single(sd, u, d, n);
  else show_page(sd, u, w);
}

void step_output(StateDesc* sd, int u, const uint8_t* identity) {
  if (kSeqNode[u] < 0 || !(sd->monbits_on & (1u << u))) return;
  tSeqDesc d;
  if (DVR_GetSeqDesc(kSeqNode[u], &d) != 0) return;
  MonDesc& md = sd->mon[u];
  const uint32_t bit = 1u << u;
  const int w = win_count(md);
  int n = SEQ_PositionCount(d);
  // For these brands a page of several windows runs through all channels in order, whatever the
  // configured count; a single window still follows the configured list.
  if (all_channel_brand() && w != 1) n = chnr(sd);
  std::atomic_ref<uint32_t> refresh(md.seq_refresh);

  if (!(sd->seq_run_bits.load() & bit)) {
    md.seq_dwell = md.seq_pos = kSeqIdle;
    // Cleared after the idle marks are written, so whoever waits for the stop finds the output
    // already reset.
    sd->seq_ack_bits.fetch_and(~bit);
    return;
  }
  if (md.seq_dwell < *d.dwell) {
    // The exchange takes the request, so one request gives one redraw, and the position stays
    // where it is.
    if (refresh.exchange(0)) show(sd, u, d, w, n);
    sd->seq_ack_bits.fetch_or(bit);
    return;
  }
  if (all_channel_brand() && w != 1) memcpy(md.seq_list, identity, kMaxChannels);
  int pos = md.seq_pos + w;
  md.seq_dwell = 0;
  // The last page ends on the last position rather than running past it.
  if (pos >= n) pos = 0;
  else if (w < n && n <= pos + w) pos = n - w;
  md.seq_pos = static_cast<uint16_t>(pos);
  // Cleared before drawing: this draw serves an earlier request, while one made during it survives
  // to the next pass.
  refresh.store(0);
  show(sd, u, d, w, n);
  sd->seq_ack_bits.fetch_or(bit);
}

void* seq_entry(void* sd) { return SeqThread(sd); }

}  // namespace

void* SeqThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  uint8_t identity[kMaxChannels];
  const int n = chnr(sd);
  for (int i = 0; i < kMaxChannels; ++i) identity[i] = static_cast<uint8_t>(i < n ? i : n);
  for (MonDesc& m : sd->mon) m.seq_dwell = m.seq_pos = kSeqIdle;
  DVR_ThreadEnter(kThSeq);
  int64_t last = CLK_MonoNs();
  CLK_SleepMs(500);
  while (!ProgExit.load()) {
    // One tick a second; a wake-up redraws at once and restarts the second.
    const int64_t now = CLK_MonoNs();
    if (now - last < kSecNs) {
      if (SEQ_WaitWake(last + kSecNs)) {
        const int64_t woke = CLK_MonoNs();
        // A second cut short by a wake-up is rounded: woken after 700 ms it counts as one, after
        // 300 ms as none.
        if (last + kSecNs - woke < kSecNs / 2) add_dwell(sd, 1);
        last = woke;
      } else {
        add_dwell(sd, 1);
        // Advancing from the old deadline rather than from the present keeps small delays from
        // adding up.
        last += kSecNs;
      }
    } else {
      // After a long pass the missed seconds are added together: 2.3 s late gives k = 2, and the
      // remaining 0.3 s stays in the running second.
      const int64_t k = (now - last) / kSecNs;
      add_dwell(sd, k);
      last += k * kSecNs;
    }
    // Checked again because the shutdown may be what ended the wait; nothing is drawn after it.
    if (ProgExit.load()) break;
    for (int u = 0; u < kOutputs; ++u) step_output(sd, u, identity);
  }
  DVR_ThreadLeave(kThSeq);
  COM_DBG("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  return nullptr;
}

int DVR_CreateSeqThread(StateDesc* sd) {
  if (g_running) return 0;
  const int rc = pthread_create(&g_thread, nullptr, seq_entry, sd);
  if (rc != 0) {
    COM_DBG("[%s() %d] pthread_create: %s\n", __func__, __LINE__, strerror(rc));
    return -1;
  }
  g_running = true;
  return 0;
}

// ProgExit must be set before this call: the wake-up only shortens the thread's wait, and without
// the flag the join would not return.
void DVR_JoinSeqThread() {
  if (!g_running) return;
  DVR_SeqWakeUp();
  pthread_join(g_thread, nullptr);
  g_running = false;
}

void DVR_UpdateChKeyLed(StateDesc* sd) {
  if (sd->test_mode) return;
  const int cm = cur_mon(sd);
  if (cm < 0) return;
  const MonDesc& md = sd->mon[cm];
  const uint8_t* cfg = sd->pCfg->raw;
  const int n = chnr(sd);
  int chans[kMaxChannels];
  int cnt = 0;
  auto take = [&](unsigned ch) {
    if (ch < static_cast<unsigned>(n) && cnt < kMaxChannels) chans[cnt++] = static_cast<int>(ch);
  };
  const uint32_t pb = sd->pb_disp.load();
  if (pb == 0) {
    const int st = state_of(md);
    if (st == kStateCallIdx) {
      const uint8_t ch = cfg[kCfgCallMonCh];
      // A stored channel of 255 means the call monitor follows its sequence, so the sequence's
      // channel is taken instead.
      take(ch == 255 ? cfg[kCfgCallMonSeqCh] : ch);
    } else if (st != kStateSeqIdx) {
      const int idx = md.sp_mode_idx;
      const uint8_t* list = idx >= 0 && idx < kMaxLayouts ? md.ch_list[idx] : nullptr;
      for (int i = 0; list && i < win_count(md) && i < kMaxChannels; ++i) take(list[i]);
    }
  } else {
    // Bits 16-19 hold the number of windows and bits 20-23 the first one: 0x00240000 takes
    // pb_ch[2] to pb_ch[5].
    const int w = (pb >> 16) & 0xF, first = (pb >> 20) & 0xF;
    for (int i = first; i < first + w && i < kMaxChannels; ++i) take(md.pb_ch[i]);
  }
  tCoreDispDevOps* dev = CORE_DispDevOps();
  const int sel = sd->call_sel.load();
  if (sel >= 8 && sel <= 11 && CORE_BoardOps()->fpga_ext_audio_box_present()) {
    // The panel's keys steer that spot output: its channel is the one lit.
    dev->fpga_set_led_all_ch(cm, 0, 1);
    dev->fpga_set_led_ch(cm, dev->fpga_get_spot_ch(sel - 8), 1, 1);
    return;
  }
  // A live sequence collects no channels above, so the lights set by show_page stay as they are.
  if (cnt == 0) return;
  dev->fpga_set_led_all_ch(cm, 0, 1);
  const int analog = DVR_GetAnalogChNum();
  for (int i = 0; i < cnt; ++i) {
    // On an IP camera page the keys count from the first channel after the analog ones: with 16
    // analog channels, channel 18 lights key 2. Analog channels come out negative and are skipped.
    const int led = md.ipcam_page ? chans[i] - analog : chans[i];
    if (led >= 0) dev->fpga_set_led_ch(cm, led, 1, 1);
  }
}
