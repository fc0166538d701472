/*
 * Brings the board and the encoders in line with the current recording window. A call may first
 * edit the window table and check it against local time; it then builds the capture slots, and
 * from them, the event state and the configuration works out rates for each channel. Those go to
 * the DSP as tables, and the channels that must not record go into a shared mask. An event call
 * (mode 3) ends there, while the other modes also send the window to the board and refresh the
 * mode bits, LED, relays and on-screen status. The slots must come before the rates, because
 * channels that could not be placed get the lowest rate class.
 */
#include "core/rec_sched_ctl.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "board/ah8xx.h"
#include "board/board_event.h"
#include "board/fpga_inputs.h"
#include "board/main_board_requests.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/board_requests.h"
#include "core/config_accessors.h"
#include "core/ui_ops.h"
#include "hal/hal.h"
#include "store/rec_sched.h"

namespace {

constexpr int kTableCh = kRecSchedWindowChannels;  // the DSP tables and windows hold 16

void no_copy_options() {}
const tRecSchedCtlOps kDefaultOps = {no_copy_options};
// The live hook table; callers change it through the pointer from CORE_RecSchedCtlOps.
tRecSchedCtlOps g_ops = kDefaultOps;

// Whole calls are serialised: the masks and tables of one call never mix
// with another's, and the record threads only ever see finished words.
std::mutex g_call_mu;
// Set once the second-stream tables have gone out, so later calls skip them.
std::atomic<bool> g_stream1_done{false};
std::atomic<bool> g_hvbr_logged{false};

// Clamps the count to 0..kCfgChannels, which bounds the channel loops below.
int channel_count(const StateDesc* sd) {
  int n = sd->total_chnr;
  if (n < 0) n = 0;
  return n > kCfgChannels ? kCfgChannels : n;
}

// Detection-period code of a window index, placed at bit 20 of word 0.
uint32_t period_code(int index) {
  // The code is a bit set: 7 for index 0 matches a channel with any of the three period bits,
  // while 2 for index 4 matches only bit 21 after the shift. An unknown index gives 0, which
  // matches no channel.
  switch (index) {
    case 0: return 7;
    case 1: return 4;
    case 2: case 3: return 1;
    case 4: return 2;
    default: return 0;
  }
}

// Until both ready flags are set this returns without marking itself done, so a later call tries
// again. With dual_stream off the tables are still sent, filled with zeros.
void second_stream_once(StateDesc* sd) {
  if (g_stream1_done.load() || !sd->system_ready.load() || !sd->board_ready.load()) return;
  uint8_t a[kTableCh] = {}, b[kTableCh] = {}, rates[kTableCh] = {};
  uint32_t bps[kTableCh] = {};
  const int n = channel_count(sd) < kTableCh ? channel_count(sd) : kTableCh;
  if (sd->dual_stream) {
    for (int c = 0; c < n; ++c) {
      a[c] = 1;
      rates[c] = 1;
      bps[c] = 0x9000;
    }
  }
  uint8_t ta[kSchedSlots], tb[kSchedSlots];
  rec_sched_default_slot_layout(sd->vstd, ta, tb);
  fpga_rec_dual_stream_sched1(ta, kSchedSlots);
  fpga_rec_dual_stream_sched2(tb, kSchedSlots);
  SPI_SetChRecTable6(1, a, b);
  SPI_SetChRecTable15(1, rates);
  SPI_SetChRecTable16(1, bps);
  g_stream1_done = true;
}

// With sched_det_off set, neither the devices nor the active mask are touched.
void detection_schedule(StateDesc* sd, int index) {
  if (sd->sched_det_off) return;
  const uint32_t want = period_code(index) << 20;
  // The mask is changed in a local copy and stored once at the end, so readers don't see a
  // half-updated word.
  uint32_t mask = sd->det_active_mask.load();
  for (int ch = 0; ch < channel_count(sd); ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    // A channel without a camera configuration keeps its earlier bit.
    if (!cam) continue;
    if (rd_be32(cam, 0) & want) {
      HX320_SetChSchedState(ch, 1);
      mask |= 1u << ch;
    } else {
      HX320_SetChSchedState(ch, 0);
      mask &= ~(1u << ch);
    }
  }
  sd->det_active_mask = mask;
}

bool is_ah8xx(const StateDesc* sd) { return sd->enc_kind == 3 || sd->enc_kind == 4; }

// The mask of channels the builders could not place.
uint32_t capture_slots(StateDesc* sd) {
  uint8_t table[kSchedSlots];
  // In this mode the paths get a constant fill instead of the built table, and the result 0 means
  // no channel is treated as an exception.
  if (is_ah8xx(sd)) {
    rec_sched_build_slot_table(0, sd, table);
    fpga_set_rec_mode(2);
    for (int path = 0; path < 4; ++path) {
      uint8_t fill[kSchedSlots];
      memset(fill, 16, sizeof(fill));
      fpga_rec_path_sched(path, fill, kSchedSlots);
    }
    return 0;
  }
  uint32_t exc = 0;
  const int chips = rec_sched_video_chips();
  for (int chip = 0; chip < chips && chip < kSchedChips; ++chip) {
    exc |= rec_sched_build_slot_table(chip, sd, table);
    fpga_rec_path_sched(chip, table, kSchedSlots);
  }
  return exc;
}

// Values a and b of one channel from its frame rate.
void rate_class(const StateDesc* sd, int f, bool exception, uint8_t* a, uint8_t* b) {
  // The rate picks an index into two encoder tables; a is the product of both entries, and b is
  // the second entry less one, or 0. For f = 12 the index is 3, and b is non-zero only if enc_cap
  // is above 1 and t2[3] is not 1. Rates above 15 go straight to index 7. An exception channel is
  // handled like a rate of 1 or less.
  const uint8_t* t1 = sd->enc_t1;
  const uint8_t* t2 = sd->enc_t2;
  int i;
  bool minus = false;
  if (exception || f <= 1) i = 0;
  else if (f <= 4) i = 1;
  else if (f <= 9) i = 2, minus = sd->enc_cap > 1;
  else if (f <= 12) i = 3, minus = sd->enc_cap > 1;
  else if (f <= 15) i = 4, minus = true;
  else i = 7, minus = true;
  *a = static_cast<uint8_t>(t1[i] * t2[i]);
  *b = minus ? static_cast<uint8_t>(t2[i] - 1) : 0;
}

// Record-configuration shift of the Ah8xx mode for a window index.
int ah_shift(int index, bool in_event) {
  // Each window kind has a two-bit field for normal recording and another 8 bits higher for
  // events. Index 4 in an event reads bits 10 and 11, so a word of 0x0800 yields 2.
  switch (index) {
    case 1: return in_event ? 12 : 4;
    case 2: case 3: return in_event ? 8 : 0;
    case 4: return in_event ? 10 : 2;
    default: return 0;
  }
}

void ah8xx_channel(const StateDesc* sd, int ch, int index, bool in_event, int f, int rate) {
  const uint32_t rec_mode = rd_be32(pCfg->raw, kCfgRecMode);
  int mode = 1;
  // The per-camera field counts only while the low four mode bits are 0; otherwise mode stays 1.
  if ((rec_mode & 0xF) == 0) {
    const uint8_t* rc = DVR_GetCamRecCfg(static_cast<unsigned>(ch));
    if (rc && ((rd_be16(rc, kRecSetResolution) >> ah_shift(index, in_event)) & 3) == 2) mode = 2;
  }
  Ah8xxEncSetChMode(ch, mode, f);
  // The second hybrid value is a divisor, so 0 must take the constant-rate branch. With values 10
  // and 20, a rate of 400 gives level (400 - 80) / 160 = 2.
  if (pCfg->raw[kCfgCbrVbr] && sd->enc_hvbr[1] != 0) {
    const int level = (rate - static_cast<int>(sd->enc_hvbr[0]) * 8) / (static_cast<int>(sd->enc_hvbr[1]) * 8);
    Ah8xxEncSetHVBR(ch, rate, level);
  } else {
    // The exchange lets the message through once, not for each channel on each call.
    if (pCfg->raw[kCfgCbrVbr] && !g_hvbr_logged.exchange(true))
      COM_DBG("[%s] hybrid value 2 is 0: constant bit rate instead\n", __func__);
    Ah8xxEncSetCBR(ch, rate);
  }
}

void send_window(const rec_sched_entry* w) {
  uint8_t buf[sizeof(rec_sched_entry)];
  // The driver gets a copy, so anything it writes back does not reach the shared window.
  memcpy(buf, w, sizeof(buf));
  const int fd = MainBoardFd.load();
  if (hal_ioctl(fd, kHX320_SCHED_WINDOW, buf) < 0)
    COM_DBG("ioctl(%d, 0x%08X) failed\n", fd, kHX320_SCHED_WINDOW);
}

// Caller holds g_call_mu. Mode 0 stores the given window and mode 1 clears it by index; modes 3
// and 4 skip the time check.
int apply_locked(rec_sched_entry* window, int mode) {
  StateDesc* sd = DVR_GetStateDesc();
  rec_sched_entry* cur = sd->curr_sched;
  second_stream_once(sd);
  if (mode == 0 && window) rec_sched_set_window(window);
  if (mode == 1 && window) rec_sched_clear_window(window->index);

  if (mode != 3 && mode != 4) {
    // The zone offset is added first, so gmtime_r yields local fields: with an offset of 3600,
    // 12:00 UTC reads as 13:00.
    time_t now = CLK_Time(nullptr) + DVR_TimeZoneOffset();
    struct tm local {};
    gmtime_r(&now, &local);
    const int r = rec_sched_check_window(sd, &local);
    // An edit made above stays in place even when the call ends here.
    if (r == 0 || r == -1) return -1;
  }
  if (!cur) return -1;
  // Taken before the slot builders run, so the steps below use the window as it was then.
  const rec_sched_entry w = *cur;

  // The detection schedule follows the window only; an event record (mode 3)
  // leaves the board device alone.
  if (mode != 3) {
    detection_schedule(sd, w.index);
    DVR_SetBoardRecPeriod(w.index);
  }
  const uint32_t exc = capture_slots(sd);

  const tEvtState ev = sd->evt_state;
  const uint32_t rec_mode = rd_be32(pCfg->raw, kCfgRecMode);
  const bool event_only = (rec_mode & 0xF) == 4;
  // A stop puts all channels in the mask, but the rate tables are still computed and sent.
  const bool stopped = DVR_GetDiskFullState() != 0 || HdState.load() < 0 || sd->manual_rec_mode.load() == 2;
  uint8_t a[kTableCh] = {}, b[kTableCh] = {}, rates[kTableCh] = {};
  uint32_t bps[kTableCh] = {};
  uint32_t not_rec = 0;
  for (int ch = 0; ch < channel_count(sd); ++ch) {
    const uint32_t bit = 1u << ch;
    bool in_event = false;
    const int f = sd->rec_fps[ch];
    if (ch < kTableCh) {
      const uint8_t trig = w.event_trigger[ch];
      // Trigger bit 0 admits alarms and bit 1 motion; a channel with trigger 2 ignores an alarm.
      in_event = ((ev.alarm & bit) && (trig & 1)) || ((ev.motion & bit) && (trig & 2));
      const uint32_t q = in_event ? w.event_quality[ch] : w.normal_quality[ch];
      // Quality is capped before scaling: 64 against a maximum of 48 gives 48 * 8 = 384, and the
      // table entry is 384 << 10 = 393216.
      const uint32_t rate = q * 8 < sd->enc_max_rate * 8 ? q * 8 : sd->enc_max_rate * 8;
      bps[ch] = f == 0 ? 0 : rate << 10;
      rates[ch] = static_cast<uint8_t>(f);
      rate_class(sd, f, (exc & bit) != 0, &a[ch], &b[ch]);
      if (is_ah8xx(sd)) ah8xx_channel(sd, ch, w.index, in_event, f, static_cast<int>(rate));
    }
    // An analog channel needs a non-zero rate to record; an IP camera does not.
    const bool records = ((sd->analog_mask & bit) && f != 0) || (sd->ipcam_mask & bit);
    if (!records || stopped || (event_only && !in_event)) not_rec |= bit;
  }
  SPI_SetChRecTable6(0, a, b);
  SPI_SetChRecTable15(0, rates);
  SPI_SetChRecTable16(0, bps);
  sd->not_rec_mask = not_rec;
  if (mode == 3) return 0;

  send_window(cur);  // as the slot builders left it
  const uint32_t bits = w.index == 0 ? 2u : (w.event_only == 0 ? 1u : 3u);
  uint32_t old = sd->rec_mode_word.load();
  // Only the low four bits are replaced. If another thread changes the word meanwhile, the
  // exchange fails, reloads old and retries, so that thread's other bits survive: 0x52 with bits 3
  // becomes 0x53.
  while (!sd->rec_mode_word.compare_exchange_weak(old, (old & ~0xFu) | bits)) {
  }
  tCoreAlarmDevOps* dev = CORE_AlarmDevOps();
  if (rec_mode & 0x80) {
    dev->fpga_set_led_copy(sd->cur_mon, 1);
    const int brand = DVR_GetBrandId();
    if (brand == 254 || brand == 5) g_ops.set_copy_menu_options();
  } else {
    dev->fpga_set_led_copy(sd->cur_mon, 0);
  }
  DVR_SetDiskAlarmState(256, static_cast<int>(bits));
  DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  // Before the system is ready nothing is drawn and rec_status keeps its value.
  if (sd->system_ready.load()) sd->rec_status = CORE_UiOps()->OsdShowRecStatus();
  return 0;
}

}  // namespace

tRecSchedCtlOps* CORE_RecSchedCtlOps() { return &g_ops; }
void CORE_ResetRecSchedCtlOps() { g_ops = kDefaultOps; }

// The lock is held for the whole call and is not recursive, so hooks reached from here must not
// call back into this function.
int DVR_RecSchedControl(rec_sched_entry* window, int mode) {
  std::lock_guard<std::mutex> lock(g_call_mu);
  return apply_locked(window, mode);
}
