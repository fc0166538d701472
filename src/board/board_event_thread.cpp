/*
 * Runs the board event thread: after a hand-shake over evt_stage it polls the wake and main board
 * descriptors until the next cycle is due, then runs DVR_BoardEvtCycle. What a cycle must remember
 * lives in tBoardEvtCycle, so that thresholds, the clock and the snapshot go out only on a change.
 * DVR_BoardEvtBegin has to come before the first cycle, since it sets the time base and hands over
 * the motion tables. Other threads reach the key ring under StatusMutex and the last snapshot
 * under g_snap_mu.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "board/dsp_setup.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/spi_dsp.h"
#include "board/fpga.h"
#include "board/main_output.h"
#include "board/sm502.h"
#include "board/smart_val.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

namespace {

std::atomic<int> g_rec_period{0};
std::mutex g_snap_mu;
bool g_have_snap = false;
tEvtState g_last_snap;

// Brands whose panels keep the DD/Rew key.
bool keeps_dd_key(uint32_t brand) { return brand == 2 || brand == 7 || brand == 14; }

// In a map that is not idle a 0 bit is a pressed key, so setting this bit (39) hides the key.
constexpr uint64_t kDdKeyBit = uint64_t{1} << (32 + 7);
constexpr uint64_t kIdleKeymap = 0;  // the key reader's idle map

// Holds StatusMutex for a scope, so the early returns in the ring functions release it too.
struct StatusLock {
  explicit StatusLock(StateDesc* sd) : sd_(sd) { pthread_mutex_lock(&sd_->StatusMutex); }
  ~StatusLock() { pthread_mutex_unlock(&sd_->StatusMutex); }
  StateDesc* sd_;
};

// Puts one map under the status mutex; false when the ring is full.
bool ring_put(tBoardRec* br, uint64_t map) {
  auto& k = br->keys;
  // The index wraps: with wr on the last slot next is 0, and if rd is 0 as well the map is
  // dropped. The ring thus holds kBoardKeySlots - 1 maps.
  const int next = (k.wr + 1) % kBoardKeySlots;
  if (next == k.rd) return false;  // one entry always stays free
  k.map[k.wr] = map;
  k.used[k.wr] = 1;
  k.wr = next;
  return true;
}

const uint8_t* cfg_raw(StateDesc* sd) { return sd->pCfg ? sd->pCfg->raw : nullptr; }

// The board starts with threshold 0, at which every cell of a channel's
// area counts as moving: each channel's threshold follows its sensitivity
// from the first cycle on, written only when it changes.
void refresh_threshold(const StateDesc* sd, tBoardEvtCycle* st, int ch, int sensitivity) {
  const int t = CFG_MotionThreshold(sensitivity, sd->brand_id);
  if (st->threshold[ch] == t + 1) return;
  fpga_set_motion_threshold(ch, t);
  st->threshold[ch] = t + 1;
}

// Enables from the camera records, the speed switch and the POS groups.
void refresh_enables(StateDesc* sd, tBoardEvtArea* a, tBoardEvtCycle* st) {
  const uint8_t* raw = cfg_raw(sd);
  if (!raw) return;
  // The bits are looked up in each camera's event word. Period 0 takes all three (0x700000 is
  // 0x400000, 0x200000 and 0x100000 together), and an unlisted period leaves 0, which disables
  // motion on the analog channels.
  uint32_t motion_bit = 0;
  switch (g_rec_period.load()) {
    // Window 0 (and a unit no window has held yet) detects in every period,
    // as the record-schedule control's detection schedule has it.
    case 0: motion_bit = 0x700000; break;
    case 1: motion_bit = 0x400000; break;
    case 2: case 3: motion_bit = 0x100000; break;
    case 4: motion_bit = 0x200000; break;
    default: break;
  }
  tBoardEvtGroup* g = a->grp;
  for (int ch = 0; ch < 32; ++ch) {
    // Skipped channels keep the enable bits they had.
    if (!(sd->analog_mask & (1u << ch))) continue;
    const size_t rec = CFG_CamRecOff(ch);
    const uint32_t w = rd_be32(raw, rec + kCamEvtWord), b = 1u << ch;
    // Both 0x1000 and 0x2000 enable the alarm input, but only 0x1000 sets its aux bit; 0 and
    // 0x3000 clear both.
    const uint32_t type = w & 0x3000;
    auto set = [b](uint32_t* m, bool on) { *m = on ? (*m | b) : (*m & ~b); };
    set(&g[kGrpAlarm].aux, type == 0x1000);
    set(&g[kGrpAlarm].enable, type == 0x1000 || type == 0x2000);
    set(&g[kGrpVloss].enable, w & 0x4);
    set(&g[kGrpBlockOut].enable, w & 0x800000);
    set(&g[kGrpMotion].enable, (w & motion_bit) != 0);
    // The threshold, minimum and area tables in the cycle state have 16 entries, while the event
    // groups cover 32 channels.
    if (ch < 16) {
      refresh_threshold(sd, st, ch, raw[rec + kCamSensitivity]);
      st->minpct[ch] = raw[rec + kCamMinMotion];
      for (int r = 0; r < 16; ++r) st->areas[ch][r] = rd_be32(raw, rec + kCamMotionArea + 4 * r);
    }
  }
  g[kGrpSpeed].enable = raw[kCfgSpeedAlarm] ? 0xFFFF : 0;
  for (int k = 0; k < kEvtTextGroups; ++k)
    g[kGrpText0 + k].enable = sd->pos_cfg && sd->pos_cfg[kPosGroupOn + kPosGroupSize * k] ? 0xFFFF : 0;
}

void push_snapshot(StateDesc* sd, tBoardEvtCycle* st) {
  // pushed_any lets the first snapshot through even when it equals the zeroed pushed copy.
  if (st->pushed_any && !memcmp(&st->snap, &st->pushed, sizeof(st->snap))) return;
  BOARD_UpOps()->EVT_PutState(sd, &st->snap);
  st->pushed = st->snap;
  st->pushed_any = true;
  // Taken only after EVT_PutState has returned, so the event detection never runs under this
  // mutex.
  std::lock_guard<std::mutex> lk(g_snap_mu);
  g_last_snap = st->snap;
  g_have_snap = true;
}

// Sounds what buzz_decision chose at the end of the previous cycle. The phase flips once the timer
// exceeds 60 units, at 61 or about 610 ms. A steady tone does not flip, because buzz_decision
// resets its timer each cycle.
void buzzer_step(StateDesc* sd, tBoardEvtCycle* st) {
  const uint8_t* raw = cfg_raw(sd);
  const int x = raw && (rd_be32(raw, kCfgSysFlags) & kOutFlagVga) ? 1 : 0;
  if (!st->buzzing) {
    fpga_set_buzzer(0, x);
    return;
  }
  fpga_set_buzzer(st->phase, x);
  if (st->phase_timer > kBuzzPhaseUnits) {
    st->phase_timer = 0;
    st->phase ^= 1;
  }
}

void buzz_decision(StateDesc* sd, tBoardEvtCycle* st, tBoardEvtArea* a, uint32_t beep_mask) {
  const uint8_t* raw = cfg_raw(sd);
  // A running buzzer count or a motion bar at its marker wins over the event beep, which continues
  // from the current phase. After silence that is phase 0, so the first tone comes one phase
  // later.
  if (sd->buzzer_cnt.load() > 0 || beep_mask) {
    st->buzzing = true;  // a steady tone
    st->phase = 1;
    st->phase_timer = 0;
  } else if (raw && (rd_be32(raw, kCfgWord2104) & 1) && a->any) {
    st->buzzing = true;  // the event beep: the phase timer alternates it
  } else {
    st->buzzing = false;
    st->phase = 0;
    st->phase_timer = 0;
  }
}

constexpr int kBarMonitors = 6;
// Where the DSP boards show playback times: the byte at 588 picks one of
// eight 32-byte records from 320, whose first word is the time.
constexpr int kPbTimePick = 588, kPbTimeRecs = 320, kPbTimeRecSize = 32, kPbTimeRecCount = 8;

// The wake descriptor: an eventfd, made once and kept for the process.
int wake_fd() {
  // Non-blocking, so a read without a pending wake returns at once. Wakes written before a read
  // add up in the counter and are cleared by that one read.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// True while a cycle has work in the next 10 ms whatever the inputs do.
bool busy(StateDesc* sd, tBoardRec* br, const tBoardEvtCycle* st) {
  if (st->buzzing || sd->buzzer_cnt.load() > 0 || sd->motion_test.load() == 1) return true;
  if (br->evt.any || !fpga_panel_keys_at_rest()) return true;
  for (int m = 0; m < kBarMonitors; ++m) {
    // Play states 2 and 3 are the ones DVR_UpdatePbClock shows times for, and only on monitors
    // that are on.
    const int ps = sd->mon[m].play_state;
    if ((sd->monbits_on & (1u << m)) && (ps == 2 || ps == 3)) return true;
  }
  return false;
}

}  // namespace

// Counts from the last cycle, not from now, so the result may already lie in the past and the loop
// then cycles without waiting. For example, an idle cycle at usec 250,000 is followed by one 750
// ms + 10 ms later, or sooner if a Smart.Val fill falls due first.
int64_t DVR_BoardEvtNextDue(StateDesc* sd, tBoardRec* br, const tBoardEvtCycle* st, bool hw_events) {
  const int64_t next = st->last_ns + kBoardCycleNs;
  if (!hw_events || busy(sd, br, st)) return next;
  // The clock's next second, a cycle late so the new second is surely in.
  int64_t due = st->last_ns + (1'000'000 - br->cycle_time.usec % 1'000'000) * 1'000 + kBoardCycleNs;
  if (DVR_SmartValActive()) due = std::min(due, st->last_fill_ns + kSmartFillCycles * kBoardCycleNs);
  // An overdue fill must not bring the next cycle closer than 10 ms.
  return std::max(due, next);
}

void DVR_WakeBoardEvt() {
  const uint64_t one = 1;
  const int fd = wake_fd();
  if (fd >= 0) (void)!write(fd, &one, sizeof(one));
}

uint32_t DVR_UpdateMotionBars(StateDesc* sd, tBoardEvtCycle* st) {
  // Clears the stored mask as well, so ending the motion test also ends its beep.
  if (sd->motion_test.load() != 1) return st->beep_mask = 0;
  // The fifth cycle draws nothing but returns the previous mask; returning 0 would interrupt the
  // steady tone.
  if (++st->bar_count % 5 == 0) return st->beep_mask;
  tBoardRec* br = static_cast<tBoardRec*>(sd->board_rec);
  const tBoardEvtArea* a = &br->evt;
  const uint8_t* raw = cfg_raw(sd);
  tBoardUpOps* up = BOARD_UpOps();
  uint32_t beep = 0;
  for (int m = 0; m < kBarMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    tOsdBarRec& bar = sd->mon[m].level_bar;
    const int ch = bar.ch;
    // The channel indexes motion_state and motion_pct, so a bar without a valid channel is left
    // out.
    if (ch < 0 || ch >= kEvtChannels) continue;
    if (bar.on != 1) {
      up->DVR_SetGuiStatusLayout(m, a->motion_state[ch]);
      continue;
    }
    bar.value = a->motion_pct[ch];
    bar.marker = raw ? raw[CFG_CamRecOff(ch) + kCamMinMotion] : 0;
    // A value of 30 against a marker of 25 sets the monitor's bit, and buzz_decision turns any set
    // bit into a steady tone.
    if (bar.value >= bar.marker) beep |= 1u << m;
    if (!CFG_UiOps()->DVR_IsGuiMode(m, 3)) fpga_osd_draw_bar(m, &bar);
    up->DVR_SetGuiStatusChValue(m, bar.value);
  }
  return st->beep_mask = beep;
}

uint32_t DVR_UpdatePbClock(StateDesc* sd, tBoardEvtCycle* st) {
  const uint8_t* win = SPI_InfoWindow();
  if (!win) return 0;
  // The pick comes from the boards: one out of range shows nothing.
  const uint8_t pick = win[kPbTimePick];
  if (pick >= kPbTimeRecCount) return 0;
  // Pick 3 reads the word at 320 + 32 * 3 = 416. The range check above keeps the offset at or
  // below 544.
  const uint32_t t = rd_be32(win, kPbTimeRecs + kPbTimeRecSize * pick);
  // The signed view rejects 0 and every value with the top bit set.
  if (static_cast<int32_t>(t) <= 0) return 0;
  tBoardUpOps* up = BOARD_UpOps();
  uint32_t shown = 0;
  for (int m = 0; m < kBarMonitors; ++m) {
    const int ps = sd->mon[m].play_state;
    // The last time is kept per monitor, so one that enters playback later still gets the current
    // time while the others are not redrawn.
    if (!(sd->monbits_on & (1u << m)) || (ps != 2 && ps != 3) || st->last_pb[m] == t) continue;
    st->last_pb[m] = t;
    char text[64];
    // When the text cannot be made only the on-screen line is left out; the call below still
    // passes the raw time on.
    if (BOARD_TimeText(kTimeTextTagged, text, sizeof(text), static_cast<time_t>(t)) >= 0)
      up->OsdShowPbTime(m, text, 7);
    up->DVR_SetPbTimeInfo(m, t, ps == 2 ? 1 : 2, sd->dst_state.load());
    shown |= 1u << m;
  }
  return shown;
}

void DVR_SetBoardRecPeriod(int period) { g_rec_period.store(period); }

int DVR_QueueBoardCmd(StateDesc* sd, const uint64_t* map) {
  tBoardRec* br = static_cast<tBoardRec*>(sd ? sd->board_rec : nullptr);
  if (!br || !map) return -1;
  bool ok;
  {
    StatusLock lk(sd);
    ok = ring_put(br, *map);
    // Sent even when the ring was full, so that waiters get another chance to empty it.
    pthread_cond_broadcast(&sd->StatusCond);
  }
  if (ok) fpga_mark_activity();
  return ok ? 0 : -1;
}

int DVR_TakeBoardKey(StateDesc* sd, uint64_t* map) {
  tBoardRec* br = static_cast<tBoardRec*>(sd ? sd->board_rec : nullptr);
  if (!br) return 0;
  StatusLock lk(sd);
  auto& k = br->keys;
  if (k.rd == k.wr) return 0;
  // With a null map the oldest entry is still removed, just not returned.
  if (map) *map = k.map[k.rd];
  k.used[k.rd] = 0;
  k.rd = (k.rd + 1) % kBoardKeySlots;
  return 1;
}

// Leaves rd and the used marks alone, so the maps stay queued for DVR_TakeBoardKey.
int DVR_PeekBoardKeys(StateDesc* sd, uint64_t* maps, int max) {
  tBoardRec* br = static_cast<tBoardRec*>(sd ? sd->board_rec : nullptr);
  if (!br) return 0;
  StatusLock lk(sd);
  int n = 0;
  for (int i = br->keys.rd; i != br->keys.wr && n < max; i = (i + 1) % kBoardKeySlots) maps[n++] = br->keys.map[i];
  return n;
}

int DVR_LastBoardSnapshot(tEvtState* out) {
  std::lock_guard<std::mutex> lk(g_snap_mu);
  if (!g_have_snap) return -1;
  if (out) *out = g_last_snap;
  return 0;
}

int DVR_HandlePanelKeys(StateDesc* sd, uint64_t* last) {
  tBoardRec* br = static_cast<tBoardRec*>(sd->board_rec);
  int fresh = 0;
  uint64_t map = fpga_read_panel_keys(&fresh);
  if (map == *last && !fresh) {
    StatusLock lk(sd);
    // Repeats the signal on each unchanged cycle while maps are waiting, so a reader that was not
    // yet waiting at the first broadcast still wakes.
    if (br->keys.rd != br->keys.wr) pthread_cond_broadcast(&sd->StatusCond);
    return 0;
  }
  // The idle map (every bit 0) is no key: unmarked it would reach the key
  // loop as every other key pressed.
  if (map != kIdleKeymap && !(map & kDdKeyBit) && !keeps_dd_key(sd->brand_id)) {
    COM_DBG("DD/Rew key blocked!\n");
    map |= kDdKeyBit;
  }
  {
    StatusLock lk(sd);
    ring_put(br, map);
    pthread_cond_broadcast(&sd->StatusCond);
  }
  *last = map;
  return 1;
}

constexpr int kClockSlot = 3;

int DVR_UpdateOsdClock(StateDesc* sd, time_t* last_sec) {
  const uint8_t* raw = cfg_raw(sd);
  if (raw && (rd_be32(raw, kCfgDateTime) & kDtwOff)) return 0;
  tBoardRec* br = static_cast<tBoardRec*>(sd->board_rec);
  // Uses the time that DVR_BoardEvtCycle stored earlier in the same cycle, so this has to run
  // after that store.
  const time_t now = static_cast<time_t>(br->cycle_time.sec);
  // Tests for a different second, not a later one, so the clock also follows when the time is set
  // back.
  if (now == *last_sec) return 0;
  *last_sec = now;
  char text[64];
  tBoardUpOps* up = BOARD_UpOps();
  const int dst = BOARD_TimeText(kTimeTextTagged, text, sizeof(text), now);
  // The second is already marked as shown, so a failed text is not tried again until the next
  // second.
  if (dst < 0) return 1;
  // DVR_UpdatePbClock, which runs later in the cycle, passes this state on with the playback time.
  sd->dst_state.store(dst);
  for (int m = 0; m < kBoardRecMonitors; ++m) {
    const int ps = sd->mon[m].play_state;
    // The whole date and time in the clock's slot.
    if (ps == 1) up->OsdShowWholeStateInfo(m, text, 7, kClockSlot);
    if (ps == 3) up->OsdShowWholeStateInfo(m, text, 6, kClockSlot);
  }
  return 1;
}

// Each disk has a block of 16 minor numbers from 160, with the whole disk at p = 0: /dev/hda is
// 160, /dev/hdb2 is 160 + 16 + 2 = 178 and /dev/hdd3 is 211. The result counts the nodes that
// succeeded, at most 16.
int DVR_MakeHdNodes() {
  int made = 0;
  for (int d = 0; d < 4; ++d) {
    for (int p = 0; p <= 3; ++p) {
      char path[32];
      if (p)
        snprintf(path, sizeof(path), "/dev/hd%c%d", 'a' + d, p);
      else
        snprintf(path, sizeof(path), "/dev/hd%c", 'a' + d);
      // 0660: raw disks are no business of every local user.
      if (COM_MakeNode(path, S_IFBLK | 0660, makedev(65, 160 + 16 * d + p)) == 0) ++made;
    }
  }
  return made;
}

int DVR_WaitBoardEvtReady(tBoardRec* br, int64_t ms) {
  pthread_mutex_lock(&br->mutex);
  // One absolute deadline for the whole loop, so wake-ups that change nothing do not extend the
  // wait. Cleared run flags end it early.
  const struct timespec dl = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (br->evt_stage < kEvtStageReady && BREC_RunFlags(br).load())
    if (CLK_CondTimedWait(&br->cond, &br->mutex, &dl, CLOCK_MONOTONIC) == ETIMEDOUT) break;
  // Judged by the stage and not by how the wait ended, so a signal that arrives together with the
  // timeout still counts.
  const int ok = br->evt_stage >= kEvtStageReady;
  pthread_mutex_unlock(&br->mutex);
  return ok;
}

void DVR_ReleaseBoardEvt(tBoardRec* br) {
  // The stage changes under the mutex, so the thread cannot miss the broadcast between testing the
  // stage and starting to wait.
  pthread_mutex_lock(&br->mutex);
  br->evt_stage = kEvtStageReleased;
  pthread_cond_broadcast(&br->cond);
  pthread_mutex_unlock(&br->mutex);
}

void DVR_BoardEvtBegin(StateDesc* sd, tBoardRec* br, tBoardEvtCycle* st) {
  memset(static_cast<void*>(st), 0, sizeof(*st));
  // No real second and no idle map match these two start values, so the first cycle shows the
  // clock and queues the state of an idle panel.
  st->last_osd_sec = -1;
  st->last_keys = ~uint64_t{0};
  DVR_InitBoardEvtArea(&br->evt, sd->analog_mask);
  // Fills the minimum and area tables before their addresses are handed to DVR_SetMotionTables.
  // Later cycles refresh the same memory, so st must outlive the cycles.
  refresh_enables(sd, &br->evt, st);
  const uint8_t* minpct[16];
  const uint32_t* areas[16];
  for (int c = 0; c < 16; ++c) {
    const bool analog = sd->analog_mask & (1u << c);
    // Channels without an analog input get null entries.
    minpct[c] = analog ? &st->minpct[c] : nullptr;
    areas[c] = analog ? st->areas[c] : nullptr;
  }
  DVR_SetMotionTables(minpct, areas);
  // Play states go through their setter, so the front end's clock follows.
  DVR_SetBoardStateDesc(sd);
  for (int m : {0, 1}) {
    DVR_SetMonPlayState(m, 1);
    tOsdBarRec& bar = sd->mon[m].level_bar;
    bar.first_col = 4, bar.last_col = 41, bar.bg_attr = 3, bar.fg_attr = 11;
    bar.empty_glyph = 5, bar.half_glyph = 6, bar.full_glyph = 7, bar.marker_glyph = 0x5E;
  }
  DVR_SetMonPlayState(6, 0);
  DVR_SetMonPlayState(7, 0);
  // Taken last, so the set-up time does not count as elapsed in the first cycle.
  st->last_ns = CLK_MonoNs();
  st->last_fill_ns = st->last_ns;
}

void DVR_BoardEvtCycle(StateDesc* sd, tBoardRec* br, tBoardEvtCycle* st, int64_t now_ns) {
  buzzer_step(sd, st);

  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  br->cycle_time.sec = tv.tv_sec;
  br->cycle_time.usec = tv.tv_usec;
  ++st->count;
  if (st->buzzing) {
    // Whole 10-ms units since the last cycle, so the beep keeps its rhythm when a cycle is late:
    // 25 ms adds 2. It needs the old last_ns, which is replaced only further down.
    const int64_t units = (now_ns - st->last_ns) / kBoardCycleNs;
    st->phase_timer += static_cast<int>(units > 0 ? units : 0);
    uint8_t b = sd->buzzer_cnt.load();
    if (b > 0) sd->buzzer_cnt.store(static_cast<uint8_t>(b - 1));
  }
  st->last_ns = now_ns;

  if (now_ns - st->last_fill_ns >= kSmartFillCycles * kBoardCycleNs) {
    st->last_fill_ns = now_ns;
    DVR_FillSmartVal(sd->analog_mask);
  }

  const uint32_t beep_mask = DVR_UpdateMotionBars(sd, st);

  // Until the DSP boards are ready, enables, event checks and snapshots wait, while the clock, the
  // panel keys and the buzzer already work.
  const bool dsp_ready = DVR_BoardEvtInputs()->dsp_ready() != 0;
  DVR_UpdateOsdClock(sd, &st->last_osd_sec);
  if (dsp_ready) DVR_UpdatePbClock(sd, st);
  DVR_HandlePanelKeys(sd, &st->last_keys);

  tBoardEvtArea* a = &br->evt;
  if (dsp_ready) {
    // Runs before the check, so a changed configuration counts in this same cycle.
    refresh_enables(sd, a, st);
    const uint8_t* raw = cfg_raw(sd);
    const int hold = raw ? rd_be16(raw, kCfgEvtHold) : 0;
    // The monotonic time is passed in whole seconds; without a configuration the hold is 0.
    DVR_CheckFpgaStatus(a, &st->snap, sd->analog_mask, now_ns / 1'000'000'000, hold, sd->total_chnr);
    push_snapshot(sd, st);
    const uint32_t active = a->grp[kGrpAlarm].cur | a->grp[kGrpMotion].cur | a->grp[kGrpSpeed].cur;
    BOARD_UpOps()->SetBoardEvtMasks(a->grp[kGrpVloss].cur, active);
  }
  // Comes last because it needs this cycle's a->any and bar mask; buzzer_step acts on it at the
  // start of the next cycle.
  buzz_decision(sd, st, a, beep_mask);
}

int DVR_BoardEventThread(StateDesc* sd) {
  DVR_SetBoardStateDesc(sd);
  tBoardRec* br = static_cast<tBoardRec*>(sd->board_rec);
  if (!br) return 0;
  // A display controller that does not open only skips this step; the thread goes on.
  if (DVR_OpenSm502(br) >= 0) {
    if (sd->brand_id == 251)
      DVR_SmIoctl21(2, 0, 0, 0);
    else
      DVR_SetColorBar(2, 1);
  }
  DVR_MakeHdNodes();

  pthread_mutex_lock(&br->mutex);
  br->evt_stage = kEvtStageReady;
  pthread_cond_broadcast(&br->cond);
  while (br->evt_stage < kEvtStageReleased && BREC_RunFlags(br).load()) pthread_cond_wait(&br->cond, &br->mutex);
  pthread_mutex_unlock(&br->mutex);
  // A stop before the release leaves here, before the cycle state and the watch thread exist, so
  // there is nothing to undo.
  if (!BREC_RunFlags(br).load()) return 0;

  tBoardEvtCycle st;
  DVR_BoardEvtBegin(sd, br, &st);
  std::thread watch([sd] { DVR_OutputWatchThread(sd); });

  // Input changes make the main board descriptor readable; posted inputs
  // and the stop come through the wake descriptor.
  int64_t due = st.last_ns + kBoardCycleNs;
  while (BREC_RunFlags(br).load()) {
    // The main board device may open after the thread started.
    const int hw = br->main_fd ? br->main_fd->load() : -1;
    struct pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {hw, POLLIN, 0}};
    const unsigned nfds = hw >= 0 ? 2 : 1;
    // Rounded up to whole milliseconds, since rounding down could end the wait before the cycle is
    // due: 12,300,001 ns becomes 13 ms. When the cycle is already due the poll is skipped, and a
    // pending wake stays for the next one.
    if (due > CLK_MonoNs() && CLK_PollFds(fds, nfds, (due + 999'999) / 1'000'000) > 0) {
      for (unsigned i = 0; i < nfds; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Reading takes the wake count back to zero; left unread, the descriptor would stay
        // readable and end every following poll at once.
        uint8_t drain[64];
        (void)hal_read(fds[i].fd, drain, sizeof(drain));
      }
    }
    // The wait may have ended because of a stop, and then no further cycle should run.
    if (!BREC_RunFlags(br).load()) break;
    DVR_BoardEvtCycle(sd, br, &st, CLK_MonoNs());
    due = DVR_BoardEvtNextDue(sd, br, &st, br->main_fd && br->main_fd->load() >= 0);
  }
  // Has to come before the return: destroying a std::thread that is still joinable terminates the
  // process.
  watch.join();
  return 0;
}
