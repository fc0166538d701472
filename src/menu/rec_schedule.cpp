/*
 * Turns the stored record settings into seven schedule entries for the recorder, edits the times
 * behind them and counts the minutes a week they cover. Update_RecSchedule rebuilds the entries
 * under one mutex: it zeroes them, sets their windows, fills per-channel rates from the presets or
 * the camera blocks, then registers or clears them. MENU_SetRatePresets has to run earlier,
 * because the fills read its presets and quality limits. The page callback holds the four day and
 * night times in an array during editing, writes them to the configuration on apply and then
 * rebuilds the schedule.
 */
#include "menu/rec_schedule.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "core/rec_mode_limits.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/qo_record.h"
#include "ui/opt_index.h"
#include "store/store_state.h"
#include "ui/msg_box.h"
#include "ui/state_table.h"

tRecRate RecRatePreset[kRatePresets];

namespace {

constexpr uint32_t kFlagsSeven = 0x70000000u;  // bits 28-31 = 7: the 7-option PPS scale
constexpr int32_t kDay = 86400, kWeek = 604800;
constexpr uint32_t kLogDayStart = 0x6000001, kLogNightStart = 0x6000002, kLogWeekend = 0x6000003,
                   kLogWeekendStart = 0x6000004, kLogWeekendEnd = 0x6000005, kLogDayEnd = 0x6000006,
                   kLogNightEnd = 0x6000007;
constexpr int kMsgCheckQo = 112;

// One schedule at a time: the event detection, the board thread and the
// pages all rebuild the same seven entries.
std::mutex g_sched_mu;
rec_sched_entry g_entries[kSchedEntries];

bool quick_brand(const StateDesc* sd) { return sd->brand_id == 254 || sd->brand_id == 5; }
uint32_t cfg32(const StateDesc* sd, size_t off) { return rd_be32(sd->pCfg->raw, off); }
// The total includes the IP cameras, so they are taken off; a count below zero becomes 0.
int analog_channels(const StateDesc* sd) {
  const int a = sd->total_chnr - sd->total_ipcam;
  return a < 0 ? 0 : a;
}
// Rounds to the nearest whole rate, so an index worth 7.5 PPS is stored as 8.
uint8_t pps_round(const StateDesc* sd, int index) {
  return static_cast<uint8_t>(std::floor(MENU_PpsValue(sd, index) + 0.5f));
}

void set_rate(tRecRate* r, uint32_t flags, int npps, int epps, int nq, int eq) {
  r->flags = flags;
  r->normal_pps = static_cast<uint8_t>(npps);
  r->event_pps = static_cast<uint8_t>(epps);
  r->normal_quality = static_cast<uint8_t>(nq);
  r->event_quality = static_cast<uint8_t>(eq);
}

// Each byte packs a PPS index less one in bits 0-2 and a number of quality steps in bits 3-5; the
// top two bits of the first are the event action. With q1 = 0x8A the action is 2, the quality is
// lowest + 1 step and the normal index is 3. An index can reach 8 here, and MENU_PpsValue treats
// anything above 6 as 6.
void rebuild_quick_preset(const StateDesc* sd) {
  const uint8_t q1 = sd->pCfg->raw[kCfgQuickRec1], q2 = sd->pCfg->raw[kCfgQuickRec2];
  const int lowest = sd->rec_quality_base, step = sd->rec_quality_step;
  set_rate(&RecRatePreset[kRateQuick], q1 >> 6, (q1 & 7) + 1, (q2 & 7) + 1, lowest + step * ((q1 >> 3) & 7),
           lowest + step * ((q2 >> 3) & 7));
}

// Channels past what the budget gives every one its normal rate get 1 PPS.
void fill_channel(const StateDesc* sd, rec_sched_entry* e, int c, const tRecRate& r, int n_full) {
  e->normal_quality[c] = r.normal_quality;
  e->event_quality[c] = r.event_quality;
  e->event_trigger[c] = static_cast<uint8_t>(r.flags & 0xFF);
  e->normal_rate[c] = c < n_full ? pps_round(sd, r.normal_pps) : 1;
  e->event_rate[c] = pps_round(sd, r.event_pps);
}

void fill(const StateDesc* sd, rec_sched_entry* e, const tRecRate& r, int analog, int n_full) {
  for (int c = 0; c < analog && c < kRecSchedWindowChannels; ++c) fill_channel(sd, e, c, r, n_full);
}

// One copy takes the quality, trigger and rate arrays together, so it relies on these five byte
// arrays lying back to back from normal_quality on. The window and event_only are left for the
// caller to set.
void copy_arrays(rec_sched_entry* to, const rec_sched_entry& from) {
  memcpy(to->normal_quality, from.normal_quality, 5 * kRecSchedWindowChannels);
}

void set_window(rec_sched_entry* e, int32_t start, int32_t end) {
  e->start = start;
  e->end = end;
}

// Preset 0: each camera's own blocks are used. They start at byte 16 of the camera's
// configuration, 8 bytes each, in the order day, night, weekend, which is the order of kinds. A
// window becomes event-only when no analog camera has a normal rate in it.
void per_camera(const StateDesc* sd, int analog) {
  rec_sched_entry* kinds[3] = {&g_entries[kSchedDay], &g_entries[kSchedNight], &g_entries[kSchedWeekend]};
  bool normal[3] = {};
  for (int c = 0; c < analog && c < kRecSchedWindowChannels; ++c) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(c));
    // A camera without a configuration keeps the zero rates left by the memset in
    // Update_RecSchedule.
    if (!cam) continue;
    for (int k = 0; k < 3; ++k) {
      tRecRate r;
      memcpy(&r, cam + 16 + 8 * k, sizeof r);
      // Passing the full channel count as n_full switches off the 1 PPS fallback, so the camera's
      // own rate stands.
      fill_channel(sd, kinds[k], c, r, kRecSchedWindowChannels);
      normal[k] = normal[k] || kinds[k]->normal_rate[c] != 0;
    }
  }
  // A unit of IP cameras alone has no analog rate to look at: its cameras
  // record continuously, as they do with qoRecord.
  for (int k = 0; k < 3; ++k) kinds[k]->event_only = normal[k] || analog == 0 ? 0 : 1;
}

// Preset 5. Each window starts out event-only, at Standard quality and an even share of the
// budget; one whose flag is set then turns continuous with the qoRecord rate and quality. The
// weekend needs the weekend schedule switched on as well as its own flag.
void qo_record(const StateDesc* sd, uint32_t bits, int analog) {
  rec_sched_entry* kinds[3] = {&g_entries[kSchedDay], &g_entries[kSchedNight], &g_entries[kSchedWeekend]};
  const bool on[3] = {(bits & kRecModeQoDay) != 0, (bits & kRecModeQoNight) != 0,
                      (bits & kRecModeWeekend) && (bits & kRecModeQoWeekend)};
  for (rec_sched_entry* e : kinds) e->event_only = 1;
  const tRecRate& qo = RecRatePreset[kRateQo];
  const int rec_ch = analog > 0 ? analog : 1;
  // The even share is rounded to the nearest whole rate: a budget of 120 over 16 channels is 7.5
  // and gives 8. With no analog channels rec_ch is 1, which avoids a division by zero.
  const uint8_t base_pps = static_cast<uint8_t>(std::floor(static_cast<float>(sd->frame_budget) / rec_ch + 0.5f));
  for (int c = 0; c < analog && c < kRecSchedWindowChannels; ++c) {
    const bool lost = (sd->ch_state.vloss_mask >> c) & 1;
    for (int k = 0; k < 3; ++k) {
      rec_sched_entry* e = kinds[k];
      e->event_trigger[c] = 3;
      e->normal_quality[c] = RecRatePreset[kRateStandard].normal_quality;
      e->event_quality[c] = qo.event_quality;
      // A channel without video gets rate 0 for normal and event recording alike, and the qoRecord
      // branch below leaves that 0 in place.
      e->normal_rate[c] = lost ? 0 : base_pps;
      // The rates of the qoRecord preset are pictures per second, not indexes as in the other
      // presets, so they are stored without pps_round.
      e->event_rate[c] = lost ? 0 : qo.event_pps;
      if (!on[k]) continue;
      if (!lost) e->normal_rate[c] = qo.normal_pps;
      e->normal_quality[c] = qo.normal_quality;
      e->event_only = 0;
    }
  }
  if (analog == 0)
    for (int k = 0; k < 3; ++k)
      if (on[k]) kinds[k]->event_only = 0;
}

// Presets 0 and 5 have their own fill functions and do not get here. Values without a case, among
// them 1, 4 and 10, use the Best rates.
int preset_slot(int p) {
  switch (p) {
    case 2: return kRateStandard;
    case 3: return kRateExtended;
    case 6: return kRate512K;
    case 7: return kRate256K;
    case 8: return kRate128K;
    case 9: return kRateQuick;
    default: return kRateBest;
  }
}

// Equal times mean a window of no length, not one of 24 hours.
bool empty(const rec_sched_entry& e) { return e.start == e.end; }

void control(rec_sched_entry* e, bool reg) { MENU_RecOps()->DVR_RecSchedControl(e, reg ? 0 : 1); }

}  // namespace

// Index 0 is no recording and 1 is one picture per second; 2 to 6 read the first five entries of
// rec_fps_steps, and larger indexes count as 6.
float MENU_PpsValue(const StateDesc* sd, int index) {
  if (index <= 0) return 0.0f;
  if (index == 1) return 1.0f;
  return sd->rec_fps_steps[(index > 6 ? 6 : index) - 2];
}

// Compares each channel's share of the budget with the rate steps. The comparisons are strict, so
// a share equal to the value of index 5 does not reach level 6. Level 4 is never returned: a share
// above index 2 but not above index 4 gives 3.
int MENU_RateLevel(const StateDesc* sd) {
  const int rec_ch = analog_channels(sd);
  const float p = static_cast<float>(sd->frame_budget) / static_cast<float>(rec_ch > 0 ? rec_ch : 1);
  if (p > MENU_PpsValue(sd, 5)) return 6;
  if (p > MENU_PpsValue(sd, 4)) return 5;
  if (p > MENU_PpsValue(sd, 2)) return 3;
  return 2;
}

// Also stores the quality base and step in the descriptor, where rebuild_quick_preset reads them,
// so this has to run again after a change of format or resolution and before the schedule is
// rebuilt.
void MENU_SetRatePresets(StateDesc* sd) {
  const uint32_t bits = cfg32(sd, kCfgRecMode);
  uint8_t step = 0, lowest = 0, best = 0;
  DVR_GetRecModeLimits(bits & kRecModeFormat, bits & kRecModeRes, &step, &lowest, &best);
  sd->rec_quality_base = lowest;
  sd->rec_quality_step = step;
  sd->rec_mode_limits[0] = best;
  sd->rec_mode_limits[1] = lowest;
  sd->rec_mode_limits[2] = step;
  const int level = MENU_RateLevel(sd);
  // Brand 12 records events at the normal rate and quality.
  const bool flat = sd->brand_id == 12;
  const int ev = flat ? level : 6;
  set_rate(&RecRatePreset[kRateBest], kFlagsSeven | 3, level, ev, best, best);
  // Halfway between the limits, rounded down: 3 and 8 give 5.
  const int std_q = (lowest + best) / 2;
  set_rate(&RecRatePreset[kRateStandard], kFlagsSeven | 3, level, ev, std_q, flat ? std_q : best);
  set_rate(&RecRatePreset[kRateExtended], kFlagsSeven | 3, level, ev, lowest, flat ? lowest : best);
  // The three low-rate presets ignore the budget and the quality limits: PPS index 2 with a fixed
  // quality, for normal and event recording alike.
  set_rate(&RecRatePreset[kRate512K], kFlagsSeven | 3, 2, 2, 4, 4);
  set_rate(&RecRatePreset[kRate256K], kFlagsSeven | 3, 2, 2, 3, 3);
  set_rate(&RecRatePreset[kRate128K], kFlagsSeven | 3, 2, 2, 2, 2);
  tRecRate& qo = RecRatePreset[kRateQo];
  // Sets defaults while the preset is still blank; once it has an event rate, later calls keep
  // what it holds. The 25 or 30 is a rate in pictures per second.
  if (qo.event_pps == 0) set_rate(&qo, kFlagsSeven | 3, 0, sd->vstd ? 25 : 30, std_q, best);
}

std::mutex& MENU_RecScheduleMutex() { return g_sched_mu; }

// Reads the settings afresh on each call, so callers store their change first. A null descriptor
// or configuration leaves the registered entries as they are.
int Update_RecSchedule(StateDesc* sd) {
  if (!sd || !sd->pCfg) return 0;
  // Held to the end, including the calls into the record operations. The mutex is not recursive,
  // so neither those calls nor a caller already holding MENU_RecScheduleMutex may enter this
  // function on the same thread.
  std::lock_guard<std::mutex> lock(g_sched_mu);
  const uint32_t bits = cfg32(sd, kCfgRecMode);
  const int p = static_cast<int>(bits & kRecModePreset);
  const int manual = sd->manual_rec_mode.load();
  const bool quick = quick_brand(sd);

  // The event writer's pre-alarm follows the setting from start-up on.
  set_pre_alarm_time(sd->pCfg->raw[kCfgPreAlarmSec]);
  // Nothing survives from the previous build. Channels the fills skip, and entries no branch
  // fills, therefore have rate 0 and event_only 0.
  memset(g_entries, 0, sizeof g_entries);
  static constexpr uint8_t kKinds[kSchedEntries] = {3, 1, 4, 2, 2, 2, 2};
  for (int i = 0; i < kSchedEntries; ++i) {
    g_entries[i].index = static_cast<uint8_t>(i);
    g_entries[i].type = kKinds[i];
  }
  int32_t ds, de, ns, ne, ws, we;
  // Preset 10 and manual mode 1 ignore the stored times. The day is 6:00 to 18:00, the night 18:00
  // to 6:00, and the weekend runs from second 151200 of the week (day 1, 18:00, counting from 0)
  // to 367200 (day 4, 6:00), 60 hours in all.
  if (p == 10 || manual == 1) {
    ds = 21600, de = 64800, ns = 64800, ne = 21600, ws = 151200, we = 367200;
  } else {
    ds = static_cast<int32_t>(cfg32(sd, kCfgDayStart)), de = static_cast<int32_t>(cfg32(sd, kCfgDayEnd));
    ns = static_cast<int32_t>(cfg32(sd, kCfgNightStart)), ne = static_cast<int32_t>(cfg32(sd, kCfgNightEnd));
    ws = static_cast<int32_t>(cfg32(sd, kCfgWeekendStart)), we = static_cast<int32_t>(cfg32(sd, kCfgWeekendEnd));
  }
  set_window(&g_entries[kSchedWeekend], ws, we);
  set_window(&g_entries[kSchedDay], ds, de);
  set_window(&g_entries[kSchedNight], ns, ne);
  // The gaps join the end of one window to the start of the other. A day of 8:00-18:00 and a night
  // of 20:00-6:00 leave 18:00-20:00 and 6:00-8:00; windows that touch leave an empty gap, which is
  // cleared further down.
  set_window(&g_entries[kSchedGapDay], de, ns);
  set_window(&g_entries[kSchedGapNight], ne, ds);
  if (quick) rebuild_quick_preset(sd);
  const int analog = analog_channels(sd);
  const float pps2 = MENU_PpsValue(sd, 2);
  // How many channels the budget can carry at the rate of index 2: a budget of 60 at 7.5 PPS gives
  // 8, and fill gives the channels after them 1 PPS. A step of 0 gives no full channels instead of
  // a division by zero.
  const int n_full = pps2 > 0 ? static_cast<int>(static_cast<float>(sd->frame_budget) / pps2) : 0;

  rec_sched_entry* const dnw[3] = {&g_entries[kSchedDay], &g_entries[kSchedNight], &g_entries[kSchedWeekend]};
  // Instant recording comes before manual modes and presets. On the quick brands it needs preset 9
  // too, and the same condition decides below whether its entry is registered.
  const bool instant = (bits & kRecModeInstant) && !(quick && p != 9);
  if (instant) {
    fill(sd, &g_entries[kSchedInstant], RecRatePreset[quick ? kRateQuick : kRateStandard], analog, n_full);
  } else if (manual == 1 || manual == 3) {
    // Both manual modes record at Best; mode 1 is continuous and mode 3 records events only.
    for (rec_sched_entry* e : dnw) {
      fill(sd, e, RecRatePreset[kRateBest], analog, n_full);
      e->event_only = manual == 3 ? 1 : 0;
    }
  } else if (p == 0) {
    per_camera(sd, analog);
  } else if (p == 5) {
    qo_record(sd, bits, analog);
  } else {
    for (rec_sched_entry* e : dnw) {
      fill(sd, e, RecRatePreset[preset_slot(p)], analog, n_full);
      // Preset 4 means events only, but any manual mode that gets here lifts that.
      e->event_only = (p == 4 && manual == 0) ? 1 : 0;
    }
  }
  // Time outside both the day and the night window still records events, at the Best rates.
  for (int g : {kSchedGapDay, kSchedGapNight}) {
    fill(sd, &g_entries[g], RecRatePreset[kRateBest], analog, n_full);
    g_entries[g].event_only = 1;
  }

  const bool sched_on = !(bits & kRecModeSchedOff), night_on = !(bits & kRecModeNightOff);
  bool all_day = false;
  // The quick brands can replace the windows by one all-day entry. An empty day with the schedule
  // on gives continuous all-day recording; the schedule off gives event recording, split into
  // windows only if the night is on and the day is not empty. The all-day entry takes the day's
  // rates.
  if (quick) {
    rec_sched_entry& day = g_entries[kSchedDay];
    if (!night_on || empty(day)) {
      copy_arrays(&g_entries[kSchedAllDay], day);
      copy_arrays(&g_entries[kSchedNight], day);
    }
    if (sched_on) {
      if (empty(day)) {
        g_entries[kSchedAllDay].event_only = 0;
        all_day = true;
      } else if (!night_on) {
        // With the night switched off its window is not dropped: it records events at the day's
        // rates.
        g_entries[kSchedNight].event_only = 1;
      }
    } else if (night_on && !empty(day)) {
      for (rec_sched_entry* e : dnw) e->event_only = 1;
    } else {
      g_entries[kSchedAllDay].event_only = 1;
      all_day = true;
    }
  }

  control(&g_entries[kSchedInstant], (bits & kRecModeInstant) && (!quick || p == 9));
  if (sched_on && (bits & kRecModeWeekend)) {
    rec_sched_entry& wk = g_entries[kSchedWeekend];
    if (!empty(wk)) {
      control(&wk, true);
    } else if (quick) {
      // An empty weekend on these brands passes its rates and event_only to the instant entry.
      // This has to follow the instant entry's own control call above, because it replaces what
      // that call set.
      copy_arrays(&g_entries[kSchedInstant], wk);
      g_entries[kSchedInstant].event_only = wk.event_only;
      control(&g_entries[kSchedInstant], true);
    } else {
      control(&wk, false);
    }
  } else {
    control(&g_entries[kSchedWeekend], false);
  }
  control(&g_entries[kSchedAllDay], all_day);
  // The day, night and gap entries depend on their length alone, so a window whose start equals
  // its end is cleared here.
  for (int i : {kSchedDay, kSchedNight, kSchedGapDay, kSchedGapNight}) control(&g_entries[i], !empty(g_entries[i]));
  if (ds == de && de == ns && ns == ne) {
    // No continuous window at all: events are recorded all day.
    set_window(&g_entries[kSchedGapDay], 21600, 64800);
    set_window(&g_entries[kSchedGapNight], 64800, 21600);
    control(&g_entries[kSchedGapDay], true);
    control(&g_entries[kSchedGapNight], true);
  }
  return 0;
}

int MENU_UpdateRecSchedule() { return Update_RecSchedule(DVR_GetStateDesc()); }

namespace {

// Minutes of a window of the day (S, E minutes) outside a weekend that
// starts at minute ws of its first day and ends at minute we of its last.
int64_t window_minutes(int64_t S, int64_t E, int64_t ws, int64_t we, bool multi, int64_t n, int64_t wk) {
  // With multi set the weekend touches two different days, and n counts the days of the week that
  // it does not cover whole. The windows of those n days are added up, then the overlap on the
  // weekend's first day (o1) and last day (o2) is taken off. Otherwise the weekend lies within one
  // day and n is not used.
  if (S <= E) {
    // A weekend starting before the window covers all of that day's window.
    const int64_t o1 = ws <= S ? E - S : ws < E ? E - ws : 0;
    if (multi) {
      const int64_t o2 = (S < we && we < E) ? we - S : we > E ? E - S : 0;
      return n * (E - S) - o1 - o2;
    }
    if (o1 == 0 || we <= S) return 7 * (E - S);
    // o1 runs to the end of the window, so the part after an earlier weekend end is given back.
    // For a window of 480-1080 and a weekend of 600-720, 4200 - 480 + 360 = 4080, which is 120
    // less than the full week.
    return we < E ? 7 * (E - S) - o1 + (E - we) : 7 * (E - S) - o1;
  }
  // The window crosses midnight, so each day holds two pieces of it: from 0 to E and from S to
  // 1440. Both can overlap the first and the last weekend day.
  const int64_t len = E - S + 1440;
  if (multi) {
    const int64_t o1 = ws < E ? E - ws - S + 1440 : ws <= S ? 1440 - S : 1440 - ws;
    const int64_t o2 = we <= E ? we : we < S ? E : E + we - S;
    return n * len - o1 - o2;
  }
  int64_t x;
  if (ws >= E) x = ws >= S ? wk : (ws < S && S < we) ? we - S : 0;
  else x = we < E ? wk : we >= S ? (we - S) + (E - ws) : E;
  return 7 * len - x;
}

// Takes seconds of the day and returns minutes a week: 79200 to 21600 is -57600 + 86400 = 28800
// seconds, and 28800 * 7 / 60 = 3360. Equal times give 0.
int64_t daily_minutes(int64_t start, int64_t end) {
  int64_t span = end - start;
  if (end < start) span += kDay;  // a window over midnight
  return span * 7 / 60;
}

}  // namespace

// The array may be null when just the sum is wanted; without a configuration all counts are 0. A
// weekend with equal start and end counts as no weekend.
int64_t calculate_rec_minutes(StateDesc* sd, int64_t minutes[3]) {
  int64_t day = 0, night = 0, weekend = 0;
  if (sd && sd->pCfg) {
    const uint32_t bits = cfg32(sd, kCfgRecMode);
    const int64_t ds = cfg32(sd, kCfgDayStart), de = cfg32(sd, kCfgDayEnd);
    const int64_t ns = cfg32(sd, kCfgNightStart), ne = cfg32(sd, kCfgNightEnd);
    const int64_t ws = cfg32(sd, kCfgWeekendStart), we = cfg32(sd, kCfgWeekendEnd);
    if ((bits & kRecModeWeekend) && ws != we) {
      const int64_t wk = (we - ws + (we < ws ? kWeek : 0)) / 60;
      // k is the number of whole days between the first and last weekend day, and -1 if both ends
      // fall on one day in order. For 151200 to 367200 it is 4 - 1 - 1 = 2, so n = 5. With a day
      // of 6:00-18:00 and a night of 18:00-6:00 the counts are 3600, 2880 and 3600, together the
      // 10080 minutes of a week.
      const int64_t k = we / kDay - ws / kDay - 1 + (we < ws ? 7 : 0);
      const bool multi = k >= 0;
      const int64_t n = multi ? 7 - k : 7;
      const int64_t wsm = (ws % kDay) / 60, wem = (we % kDay) / 60;
      day = window_minutes(ds / 60, de / 60, wsm, wem, multi, n, wk);
      night = window_minutes(ns / 60, ne / 60, wsm, wem, multi, n, wk);
      weekend = wk;
    } else {
      day = daily_minutes(ds, de);
      night = (bits & kRecModeNightOff) ? 0 : daily_minutes(ns, ne);
      // On these brands an empty day stands for recording all day, so it counts as the whole week.
      if ((sd->brand_id == 254 || sd->brand_id == 5) && ds == de) day = 10080;
    }
    // A window without its qoRecord flag records events only and adds no minutes.
    if ((bits & kRecModePreset) == 5) {
      if (!(bits & kRecModeQoDay)) day = 0;
      if (!(bits & kRecModeQoNight)) night = 0;
      if (!(bits & kRecModeQoWeekend)) weekend = 0;
    }
  }
  if (minutes) minutes[0] = day, minutes[1] = night, minutes[2] = weekend;
  return day + night + weekend;
}

// ---- the "Schedule Setup" page ----

namespace {

int32_t g_t[4];  // day start, day end, night start, night end while the page is shown

// These three tables and g_t share one index, and their order is the order of the times around the
// clock. Callback_RecSchedule finds the neighbours of a time by adding 1 or 3 modulo 4, so the
// entries must not be reordered.
constexpr int kTimeIds[4] = {kOptDayStart, kOptDayEnd, kOptNightStart, kOptNightEnd};
constexpr size_t kTimeOffs[4] = {kCfgDayStart, kCfgDayEnd, kCfgNightStart, kCfgNightEnd};
constexpr uint32_t kTimeLogs[4] = {kLogDayStart, kLogDayEnd, kLogNightStart, kLogNightEnd};

int time_index(const OptDesc* opt) {
  for (int i = 0; i < 4; ++i)
    if (opt == MENU_Rec(kTimeIds[i])) return i;
  return -1;
}
void set_value(int id, int32_t v) {
  if (OptDesc* o = MENU_Rec(id); o && o->v.arg_vec) o->v.arg_vec[0] = v;
}
void set_disabled(int id, bool off) {
  if (OptDesc* o = MENU_Rec(id)) o->disabled = off ? 1 : 0;
}
int32_t hour(int32_t x) { return x / 3600; }
// Seconds past the full hour, not minutes.
int32_t minute_part(int32_t x) { return x % 3600; }

// Keeps an edited time between its neighbours P (the time before it) and
// N (the time after it), by the step the edit took.
int32_t clamp_time(int32_t v, int32_t o, int32_t P, int32_t N) {
  // The difference tells which field was stepped. A minute going down from :00 to :59 in the same
  // hour shows as +3540, and an hour going down from 0 to 23 as +82800; the steps up have the
  // opposite signs.
  const int32_t d = v - o;
  if (d == -60 || d == 3540) {  // minute down
    // A step down from P itself wraps within the hour. With P = 8:30 and N = 18:00, 8:30 steps to
    // 8:29 and comes back as 8:59; if N were in hour 8 as well, the result would be N.
    if (hour(v) == hour(P)) {
      if ((v + 60) % 3600 != minute_part(P)) return v;
      return hour(N) != hour(v) ? hour(v) * 3600 + 3540 : N;
    }
    return (hour(v) != hour(N) || minute_part(v) < minute_part(N)) ? v : N;
  }
  if (d == 60 || d == -3540) {  // minute up
    // The mirror case: with N = 18:20 and P = 8:00, a step from 18:20 to 18:21 comes back as
    // 18:00.
    if (hour(v) == hour(N)) {
      if (minute_part(v) != (N + 60) % 3600) return v;
      return hour(P) != hour(v) ? hour(v) * 3600 : P;
    }
    return (hour(v) != hour(P) || minute_part(P) < minute_part(v)) ? v : P;
  }
  if (d == -3600 || d == 82800) {  // hour down
    // An old time smaller than P means the span from P to N crosses midnight, and then the barred
    // range is the one between N and P. A step that is refused jumps to the last hour that keeps
    // the minutes and is not past N: with P = 8:00 and N = 18:00, 8:30 goes to 17:30.
    const bool stays = o < P ? !(N < v && v < P) : !(v < P);
    if (stays) return v;
    int32_t r = hour(N) * 3600 + minute_part(v);
    if (r > N) r = r < 3600 ? r + 82800 : r - 3600;
    return r;
  }
  if (d == 3600 || d == -82800) {  // hour up
    // The same in the other direction: with those neighbours 17:30 steps up to 8:30, the first
    // hour not before P.
    const bool stays = N < o ? !(N < v && v < P) : !(v > N);
    if (stays) return v;
    int32_t r = hour(P) * 3600 + minute_part(v);
    if (r < P) r = r >= 82800 ? r - 82800 : r + 3600;
    return r;
  }
  return v;
}

// Both ends are excluded. A start that is not before the end is read as crossing midnight, so
// callers rule out an empty window first.
bool inside(int32_t t, int32_t start, int32_t end) {
  return start < end ? (start < t && t < end) : (t > start || t < end);
}

void weekend_items(bool on) {
  set_disabled(kOptWeekendStart, !on);
  set_disabled(kOptWeekendEnd, !on);
  set_disabled(kOptWeekendRecord, !on);
}

// Writes and logs real changes only; a log code of 0 stores without a log entry.
uint32_t store32(uint8_t* raw, size_t off, uint32_t v, uint32_t log_code) {
  if (rd_be32(raw, off) != v) {
    wr_be32(raw, off, v);
    if (log_code) system_log_add(log_code, v);
  }
  return v;
}

int32_t apply_time(int mon, StateDesc* sd, int i, int32_t v) {
  (void)mon;
  uint8_t* raw = sd->pCfg->raw;
  store32(raw, kTimeOffs[i], static_cast<uint32_t>(v), kTimeLogs[i]);
  g_t[i] = v;
  if (quick_brand(sd)) {
    // Day start is night end and night start is day end on these brands.
    if (i == 0) wr_be32(raw, kCfgNightEnd, static_cast<uint32_t>(v)), g_t[3] = v, set_value(kOptNightEnd, v);
    if (i == 2) wr_be32(raw, kCfgDayEnd, static_cast<uint32_t>(v)), g_t[1] = v, set_value(kOptDayEnd, v);
    return 2;
  }
  // A time moved into the other window while that one is empty drags the
  // empty window along, so it stays empty rather than cutting this one.
  const bool day_item = i < 2;
  const int o0 = day_item ? 2 : 0;
  // The other window moves along only when it is empty and the new window has opened over it. With
  // the night empty at 18:00, moving the end of a day that starts at 8:00 to 20:00 puts both night
  // times at 20:00. The result is then 1 instead of 2.
  if (g_t[o0] != g_t[o0 + 1]) return 2;
  const int32_t s = day_item ? g_t[0] : g_t[2], e = day_item ? g_t[1] : g_t[3];
  if (s == e || !inside(g_t[o0], s, e)) return 2;
  for (int k = o0; k < o0 + 2; ++k) {
    g_t[k] = v;
    wr_be32(raw, kTimeOffs[k], static_cast<uint32_t>(v));
    set_value(kTimeIds[k], v);
  }
  return 1;
}

}  // namespace

// Load fills the items and g_t, changed adjusts a time without storing it, restore brings g_t back
// in line with the items, and apply stores the value. A handled apply ends with a rebuild of the
// schedule.
int32_t Callback_RecSchedule(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t bits = rd_be32(raw, kCfgRecMode);
  const int ti = time_index(opt);
  const int32_t v = opt->kind == kOptValue && opt->v.arg_vec ? opt->v.arg_vec[0] : 0;
  switch (event) {
    case kOptEvEnter:
      if (opt != MENU_Rec(kOptScheduleSetup)) return 2;
      set_value(kOptWeekendStart, static_cast<int32_t>(rd_be32(raw, kCfgWeekendStart)));
      set_value(kOptWeekendEnd, static_cast<int32_t>(rd_be32(raw, kCfgWeekendEnd)));
      return 1;
    case kOptEvLoad:
      if (ti >= 0) {
        g_t[ti] = static_cast<int32_t>(rd_be32(raw, kTimeOffs[ti]));
        opt->v.arg_vec[0] = g_t[ti];
      } else if (opt == MENU_Rec(kOptNightSchedule)) {
        opt->v.arg_vec[0] = (bits & kRecModeNightOff) ? 0 : 1;
      } else if (opt == MENU_Rec(kOptWeekendStart)) {
        opt->v.arg_vec[0] = static_cast<int32_t>(rd_be32(raw, kCfgWeekendStart));
      } else if (opt == MENU_Rec(kOptWeekendEnd)) {
        opt->v.arg_vec[0] = static_cast<int32_t>(rd_be32(raw, kCfgWeekendEnd));
      } else if (opt == MENU_Rec(kOptWeekendSchedule)) {
        if (CFG_LifetimeMode(rd_be16(raw, kCfgLifetime)) == kLifetimeModeMask) {
          // The mixed data lifetime keeps its weekend: the schedule's is forced.
          wr_be32(raw, kCfgRecMode, bits | kRecModeWeekend);
          opt->v.arg_vec[0] = 1;
          set_disabled(kOptWeekendStart, true);
          set_disabled(kOptWeekendEnd, true);
          set_disabled(kOptWeekendSchedule, true);
          set_disabled(kOptWeekendRecord, false);
        } else {
          const bool on = (bits & kRecModeWeekend) != 0;
          opt->v.arg_vec[0] = on ? 1 : 0;
          weekend_items(on);
        }
      }
      return 2;
    case kOptEvChanged:
      if (ti < 0) return 2;
      if (quick_brand(sd)) {
        if (ti == 0) set_value(kOptNightEnd, v);
        if (ti == 2) set_value(kOptDayEnd, v);
        return 1;
      } else {
        int32_t nv = v;
        // An empty other window sets no limits, so the edited time may then go anywhere.
        const bool other_empty = ti < 2 ? g_t[2] == g_t[3] : g_t[0] == g_t[1];
        if (!other_empty) nv = clamp_time(v, g_t[ti], g_t[(ti + 3) % 4], g_t[(ti + 1) % 4]);
        opt->v.arg_vec[0] = nv;
        // The next step is measured against this value, so it has to be the clamped one; otherwise
        // clamp_time would not recognise the step.
        g_t[ti] = nv;
        return 2;
      }
    case kOptEvRestore:
      if (quick_brand(sd)) {
        if (ti == 0) set_value(kOptNightEnd, v);
        if (ti == 2) set_value(kOptDayEnd, v);
        return 1;
      }
      for (int i = 0; i < 4; ++i)
        if (OptDesc* o = MENU_Rec(kTimeIds[i]); o && o->v.arg_vec) g_t[i] = o->v.arg_vec[0];
      return 2;
    case kOptEvApply:
      break;
    default:
      return 2;
  }

  int32_t result = 2;
  if (ti >= 0) {
    result = apply_time(mon, sd, ti, v);
  } else if (opt == MENU_Rec(kOptNightSchedule)) {
    wr_be32(raw, kCfgRecMode, v ? bits & ~kRecModeNightOff : bits | kRecModeNightOff);
  } else if (opt == MENU_Rec(kOptWeekendSchedule)) {
    const uint32_t now = v ? bits | kRecModeWeekend : bits & ~kRecModeWeekend;
    store32(raw, kCfgRecMode, now, 0);
    // The log gets 1 or 0 instead of the whole mode word, which is why store32 was given no log
    // code.
    if (now != bits) system_log_add(kLogWeekend, v ? 1 : 0);
    weekend_items(v != 0);
    result = v ? 1 : 2;
    if (v && (bits & kRecModePreset) == 5 && mon >= 0 && mon < kMaxMonitors && sd->mon[mon].cur_node) {
      MonDesc& m = sd->mon[mon];
      const int lang = raw[kCfgLanguage] < kMsgLanguages ? raw[kCfgLanguage] : 0;
      OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", MsgTable[lang][kMsgCheckQo]);
      // The old state is kept before it is replaced, so the any-key state has something to go back
      // to. The schedule is still rebuilt below before 99 is returned.
      m.prev_state = m.cur_state;
      m.cur_state = &StateFunc_AnyKeyReturn;
      result = 99;
    }
  } else if (opt == MENU_Rec(kOptWeekendStart)) {
    store32(raw, kCfgWeekendStart, static_cast<uint32_t>(v), kLogWeekendStart);
  } else if (opt == MENU_Rec(kOptWeekendEnd)) {
    store32(raw, kCfgWeekendEnd, static_cast<uint32_t>(v), kLogWeekendEnd);
  } else {
    return 2;
  }
  if ((rd_be32(raw, kCfgRecMode) & kRecModePreset) == 5) ShowBitrate_QORecord(sd);
  Update_RecSchedule(sd);
  return result;
}
