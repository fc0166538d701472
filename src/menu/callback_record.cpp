/*
 * Loads and stores the recording settings of the configuration block for the menu, and runs the
 * deletion of recorded data that a menu item can start. An event goes first to the record-mode and
 * qoRecord handlers; a negative result means they declined it, and it goes on to the loading,
 * applying or list code here. Several settings share one 32-bit mode word, so a change rewrites
 * just its own bits. A purge runs inside the call, between stop and restart calls for the web, POS
 * and disks, while the overwrite question is left to a state routine that later key presses reach
 * through the monitor's state pointer.
 */
#include "menu/callback_record.h"

#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "board/osd_text_rec.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "menu/menu_records.h"
#include "menu/menu_web_ops.h"
#include "menu/page_ops.h"
#include "menu/qo_record.h"
#include "menu/rec_camcfg.h"
#include "menu/disk_size.h"
#include "menu/rec_mode.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "store/event_search.h"
#include "store/purge.h"
#include "store/store_state.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr uint32_t kLogPreset = 0x7000002, kLogAudio = 0x7000008, kLogCircular = 0x7000009;
constexpr uint32_t kLogPurgeAll = 0x5000001, kLogPurgeEvents = 0x5000002;
constexpr int kMsgPurging = 40, kMsgPurgeBusy = 41, kMsgPurgeOk = 42, kMsgReactivate = 160;
// Rows fetched per search; the array for them sits on the stack of the purge loop.
constexpr int kEventBatch = 120;

using namespace menu_rec;
// A language number beyond the message table falls back to language 0, so the lookup in msg()
// stays in bounds.
int lang_of(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}
const char* msg(const StateDesc* sd, int id) { return MsgTable[lang_of(sd)][id]; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }

uint32_t rec_bits(const StateDesc* sd) { return rd_be32(sd->pCfg->raw, kCfgRecMode); }
void set_rec_bits(StateDesc* sd, uint32_t v) { wr_be32(sd->pCfg->raw, kCfgRecMode, v); }
// Reads the word afresh, so bits changed earlier in the same call are kept.
void set_bit(StateDesc* sd, uint32_t bit, bool on) {
  const uint32_t b = rec_bits(sd);
  set_rec_bits(sd, on ? b | bit : b & ~bit);
}

// Raises the flag from 0 to 1 in one atomic step. Any other value already there stays, so a manual
// mode in progress is not overwritten.
void manual_flag_set(StateDesc* sd) {
  int32_t zero = 0;
  sd->manual_rec_mode.compare_exchange_strong(zero, 1);
}

// Brand 195 can stop the schedule altogether ("Schedule State" off).
bool schedule_stopped(const StateDesc* sd) { return sd->brand_id == 195 && sd->pCfg->raw[kCfgSchedState] == 0; }

// Which sub-pages a preset offers. The brand-195 stop holds on load only.
void preset_rules(StateDesc* sd, int preset, bool load) {
  const bool stopped = load && schedule_stopped(sd);
  // Starts from a common base and lets the switch below open what the preset offers. Without it,
  // the quick record page opened by preset 9 would stay open after a change to preset 5.
  set_disabled(kOptQuickRecordSetup, true);
  set_disabled(kOptQoRecordSetup, true);
  set_readonly(kOptCbrVbr, false);
  if (!stopped) set_disabled(kOptScheduleSetup, false);
  // The mode word must still hold the old preset here. If apply() stored the new one first, the
  // two would match and the manual mode would not be cleared.
  if (!load && sd->brand_id == 245 && preset != static_cast<int>(rec_bits(sd) & kRecModePreset))
    sd->manual_rec_mode = 0;
  switch (preset) {
    case 0:
      if (!stopped) set_disabled(kOptPerCameraConfig, false);
      break;
    case 5:
      set_disabled(kOptPerCameraConfig, true);
      if (!stopped) set_disabled(kOptQoRecordSetup, false);
      break;
    case 9:
      set_disabled(kOptPerCameraConfig, true);
      set_disabled(kOptQuickRecordSetup, false);
      break;
    case 10:
      // Preset 10 is the manual one: it raises the manual flag and greys the schedule again, which
      // the lines before the switch may have opened.
      manual_flag_set(sd);
      set_disabled(kOptPerCameraConfig, true);
      set_disabled(kOptScheduleSetup, true);
      break;
    default:
      set_disabled(kOptPerCameraConfig, true);
      break;
  }
  // Comes after the switch because these brands keep both sub-pages open whatever the preset
  // decided.
  if (sd->brand_id == 254 || sd->brand_id == 5) {
    set_disabled(kOptPerCameraConfig, false);
    set_disabled(kOptQuickRecordSetup, false);
  }
}

// Items each data-lifetime mode offers: "Data Lifetime", "By Day", the
// two DLT weekend days and "By Channel".
void lifetime_items(int mode) {
  // One row per mode, one column per id in kIds; 1 greys the item. Mode 2 is {1, 1, 1, 1, 0} and
  // leaves just the per-channel list open, while mode 3 opens the two weekend days as well.
  static constexpr uint8_t kOff[4][5] = {{0, 1, 1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 0}, {1, 1, 0, 0, 0}};
  static constexpr int kIds[5] = {kOptLifetime, kOptLifetimeByDay, kOptDltWeekendStart, kOptDltWeekendEnd,
                                  kOptLifetimeByChannel};
  for (int i = 0; i < 5; ++i) set_disabled(kIds[i], kOff[mode & 3][i] != 0);
}

// One 16-bit word carries both the lifetime mode and the days, so changing one means packing the
// other back in.
uint16_t lifetime_word(const StateDesc* sd) { return rd_be16(sd->pCfg->raw, kCfgLifetime); }
void set_lifetime_word(StateDesc* sd, uint16_t w) { wr_be16(sd->pCfg->raw, kCfgLifetime, w); }

// Seconds from the epoch to the first such weekday, counting Sunday as 0. 1 January 1970 was a
// Thursday, so day 4 gives 0, day 6 gives 2 * 86400 = 172800 and day 0 gives 3 * 86400 = 259200.
int32_t weekday_offset(int d) { return ((d + 3) % 7) * 86400; }

// Loading is not purely reading: it greys dependent items, passes some settings on to the recorder
// and may lower the stored pre-alarm time.
int32_t load(int mon, StateDesc* sd, OptDesc* opt) {
  (void)mon;
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t bits = rec_bits(sd);
  const int preset = static_cast<int>(bits & kRecModePreset);
  if (is(opt, kOptScheduleRecord)) {
    // The stored bit means "off", so it is inverted for display here and again when applied.
    const bool on = !(bits & kRecModeSchedOff);
    set_value(kOptScheduleRecord, on ? 1 : 0);
    if (on && (sd->brand_id == 254 || sd->brand_id == 5)) set_readonly(kOptRecordMode, true);
  } else if (is(opt, kOptScheduleState)) {
    if (sd->brand_id != 195) return 2;
    if (raw[kCfgSchedState] == 0) {
      set_value(kOptScheduleState, 0);
      manual_flag_set(sd);
      for (int id : {kOptPerCameraConfig, kOptScheduleSetup, kOptPresetConfig, kOptQoRecordSetup})
        set_disabled(id, true);
    } else {
      set_value(kOptScheduleState, 1);
      sd->manual_rec_mode = 0;
      set_disabled(kOptPresetConfig, false);
      set_disabled(kOptScheduleSetup, false);
    }
  } else if (is(opt, kOptPresetConfig)) {
    set_value(kOptPresetConfig, preset);
    if (sd->brand_id == 245 && preset != 10) sd->manual_rec_mode = 0;
    preset_rules(sd, preset, true);
  } else if (is(opt, kOptLifetime)) {
    set_value(kOptLifetime, CFG_LifetimeDays(lifetime_word(sd)));
  } else if (is(opt, kOptLifetimeMode)) {
    // The mode comes back in its place in the word, bits 6 and 7; the shift turns it into 0 to 3.
    const int mode = CFG_LifetimeMode(lifetime_word(sd)) >> 6;
    set_value(kOptLifetimeMode, mode);
    lifetime_items(mode);
  } else if (is(opt, kOptDltWeekendStart)) {
    // One byte packs both weekend days, the start in bits 0 to 2 and the end in bits 3 to 5: 0x0D
    // is start 5, end 1.
    set_value(kOptDltWeekendStart, raw[kCfgWeekRange] & 7);
  } else if (is(opt, kOptDltWeekendEnd)) {
    set_value(kOptDltWeekendEnd, (raw[kCfgWeekRange] >> 3) & 7);
  } else if (is(opt, kOptPreAlarm)) {
    // The item's range is the longest pre-alarm the board keeps.
    const int limit = opt->v.arg_max;
    // The stored byte itself is lowered, not just the value shown: 30 seconds with a limit of 10
    // becomes 10. A limit of 0 or less caps nothing.
    if (limit > 0 && raw[kCfgPreAlarmSec] > limit) raw[kCfgPreAlarmSec] = static_cast<uint8_t>(limit);
    set_pre_alarm_time(raw[kCfgPreAlarmSec]);
    set_value(kOptPreAlarm, raw[kCfgPreAlarmSec]);
  } else if (is(opt, kOptCircular)) {
    const bool on = (bits & kRecModeOverwrite) != 0;
    set_value(kOptCircular, on ? 1 : 0);
    set_circular_mode(on ? 1 : 0);
    // qoRecord records at least one picture a second.
    if (OptDesc* o = rec(kOptQoPps); o && preset == 5 && sd->brand_idx < static_cast<uint32_t>(kOptBrandWords))
      o->brand_optmask[sd->brand_idx] |= 1u;
  } else if (is(opt, kOptAudioRecording)) {
    set_value(kOptAudioRecording, (bits & kRecModeAudio) ? 1 : 0);
  } else if (is(opt, kOptPurgeAll) || is(opt, kOptPurgeAllEvents) || is(opt, kOptStartPurge)) {
    // The purge switches have no place in the configuration; they start at "no" so that an earlier
    // choice cannot carry over.
    opt->v.arg_vec[0] = 0;
  } else if (is(opt, kOptPurgeBefore)) {
    opt->v.arg_vec[0] = static_cast<int32_t>(kTime2000);
  }
  return 2;
}

// The current state is saved before it is replaced, since the any-key state needs somewhere to
// return to.
int32_t show_weekend_notice(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", "Weekend schedule is enabled!\nPlease check your recording setting.");
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return 99;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* raw = sd->pCfg->raw;
  // The word as it was before this change. Branches compare the new value with it to log real
  // changes only; it is stale once the word has been rewritten.
  const uint32_t bits = rec_bits(sd);
  const int32_t v = opt->v.arg_vec ? opt->v.arg_vec[0] : 0;
  if (is(opt, kOptPresetConfig)) {
    preset_rules(sd, v, false);
    set_rec_bits(sd, (bits & ~kRecModePreset) | (static_cast<uint32_t>(v) & kRecModePreset));
    if (v == 5) ShowBitrate_QORecord(sd);
    if (static_cast<uint32_t>(v) != (bits & kRecModePreset)) system_log_add(kLogPreset, static_cast<uint32_t>(v));
    // Preset 4 uses a fixed parameter of 100; the others take the stored one.
    set_record_mode_param(v == 4 ? 100 : rd_be16(raw, kCfgRecModeParam));
    Update_RecSchedule(sd);
    return 2;
  }
  if (is(opt, kOptScheduleRecord)) {
    set_bit(sd, kRecModeSchedOff, v == 0);
    Update_RecSchedule(sd);
    // Read again because the bit has just changed. The record mode is locked while instant
    // recording or the schedule is on, and can be edited when both are off.
    const uint32_t now = rec_bits(sd);
    set_readonly(kOptRecordMode, (now & kRecModeInstant) || !(now & kRecModeSchedOff));
    return 1;
  }
  if (is(opt, kOptScheduleState)) {
    if (sd->brand_id != 195) return 2;
    if (v) {
      raw[kCfgSchedState] = 1;
      sd->manual_rec_mode = 0;
      set_disabled(kOptScheduleSetup, false);
      set_disabled(kOptPresetConfig, false);
      // Switching the schedule back on reopens just the sub-page that belongs to the stored
      // preset, matching the cases in preset_rules().
      const int preset = static_cast<int>(bits & kRecModePreset);
      if (preset == 5) set_disabled(kOptQoRecordSetup, false);
      if (preset == 9) set_disabled(kOptQuickRecordSetup, false);
      if (preset == 0) set_disabled(kOptPerCameraConfig, false);
    } else {
      manual_flag_set(sd);
      raw[kCfgSchedState] = 0;
      for (int id : {kOptPerCameraConfig, kOptPresetConfig, kOptScheduleSetup, kOptQoRecordSetup})
        set_disabled(id, true);
    }
    Update_RecSchedule(sd);
    return 2;
  }
  if (is(opt, kOptCbrVbr)) {
    raw[kCfgCbrVbr] = static_cast<uint8_t>(v);
    Update_RecSchedule(sd);
    return 2;
  }
  if (is(opt, kOptDspDebug)) {
    SPI_SetDebugMode(static_cast<uint8_t>(v));
    return 2;
  }
  if (is(opt, kOptLifetime)) {
    // Packs the new days with the mode already stored.
    set_lifetime_word(sd, CFG_LifetimeWord(CFG_LifetimeMode(lifetime_word(sd)), v));
    return 2;
  }
  if (is(opt, kOptLifetimeMode)) {
    const uint16_t w = lifetime_word(sd);
    // Taken before the word is rewritten; it later tells a real move into mode 3 from applying the
    // same mode again.
    const bool was_mixed = CFG_LifetimeMode(w) == kLifetimeModeMask;
    set_lifetime_word(sd, CFG_LifetimeWord(static_cast<uint16_t>((v & 3) << 6), CFG_LifetimeDays(w)));
    lifetime_items(v);
    if (v == 3) {
      // Mode 3 depends on the weekend setting, so its bit is forced on and the items that define
      // the weekend are greyed.
      set_bit(sd, kRecModeWeekend, true);
      set_disabled(kOptWeekendRecord, false);
      for (int id : {kOptWeekendEnd, kOptWeekendStart, kOptWeekendSchedule}) set_disabled(id, true);
      // The notice appears just when the mode is newly entered and the cursor is on this very
      // item, so applying it from elsewhere opens no box.
      if (!was_mixed && valid_mon(mon) && sd->mon[mon].cur_node == opt) return show_weekend_notice(mon, sd);
    } else {
      for (int id : {kOptWeekendEnd, kOptWeekendStart, kOptWeekendSchedule}) set_disabled(id, false);
    }
    return 2;
  }
  if (is(opt, kOptDltWeekendStart) || is(opt, kOptDltWeekendEnd)) {
    const bool start = is(opt, kOptDltWeekendStart);
    const int d = v & 7;
    const uint8_t range = raw[kCfgWeekRange];
    // Clears the three bits of the day being set and keeps the other day: 0x0D with a new end of 6
    // becomes 0x35.
    raw[kCfgWeekRange] = start ? static_cast<uint8_t>((range & ~7) | d) : static_cast<uint8_t>((range & ~0x38) | (d << 3));
    // The same day is also kept as seconds. Both forms must be written together or they would name
    // different days.
    wr_be32(raw, start ? kCfgWeekendStart : kCfgWeekendEnd, static_cast<uint32_t>(weekday_offset(d)));
    return 2;
  }
  if (is(opt, kOptPreAlarm)) {
    raw[kCfgPreAlarmSec] = static_cast<uint8_t>(v);
    set_pre_alarm_time(static_cast<uint32_t>(v));
    return 2;
  }
  if (is(opt, kOptCircular)) {
    const bool was = (bits & kRecModeOverwrite) != 0;
    set_bit(sd, kRecModeOverwrite, v != 0);
    if (v) {
      // With overwriting on, a full disk no longer stops recording, so reactivation is greyed and
      // the disk-full state is reset.
      set_disabled(kOptReactivation, true);
      sd->disk_full_state = 0;
    }
    set_circular_mode(v ? 1 : 0);
    // The circular mode is passed on in either case; the log entry and the disk size update follow
    // a real change only.
    if (was == (v != 0)) return 2;
    system_log_add(kLogCircular, static_cast<uint32_t>(v));
    update_disk_size(sd, 0);
    return 1;
  }
  if (is(opt, kOptReactivation)) {
    if (v == 0 || !valid_mon(mon)) return 2;
    // Nothing is reactivated yet. The monitor is moved to the confirm state, and
    // Routine_ConfirmRecOverwrite acts on the answer.
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_ConfirmRecOverwrite;
    OsdShowMessageBox(mon, 1, 14, 10240, 0, "%s", msg(sd, kMsgReactivate));
    return 0;
  }
  if (is(opt, kOptAudioRecording)) {
    set_bit(sd, kRecModeAudio, v != 0);
    if (((bits & kRecModeAudio) != 0) != (v != 0)) system_log_add(kLogAudio, static_cast<uint32_t>(v));
    return 2;
  }
  if (is(opt, kOptPurgeAll)) {
    // Purging all data makes the narrower choices pointless, so both are greyed until the switch
    // is taken back.
    set_disabled(kOptPurgeAllEvents, v != 0);
    set_disabled(kOptPurgeBefore, v != 0);
    return 1;
  }
  if (is(opt, kOptPurgeAllEvents)) {
    set_disabled(kOptPurgeBefore, v != 0);
    return 1;
  }
  if (is(opt, kOptStartPurge)) {
    if (v == 0) return 99;
    // The choices are read before the items are reset below; the other way round the purge would
    // see them all as "no".
    const bool all_data = value(kOptPurgeAll) != 0, all_events = value(kOptPurgeAllEvents) != 0;
    const int32_t cutoff = value(kOptPurgeBefore);
    for (int id : {kOptStartPurge, kOptPurgeAll, kOptPurgeAllEvents}) set_value(id, 0);
    set_disabled(kOptPurgeBefore, false);
    set_disabled(kOptPurgeAllEvents, false);
    return MENU_PurgeRecords(mon, sd, all_data, all_events, cutoff);
  }
  return 2;
}

// ---- the data-lifetime lists ----

constexpr int kLifetimeRows = 32;
// Rows, list and names are static because the list keeps pointers to them after build_list()
// returns. Both lifetime pages share them, so entering one replaces the contents of the other.
ListItem g_rows[kLifetimeRows];
ListDesc g_list;
char g_row_names[kLifetimeRows][16];
// Remembers which page the list was built for, so that list_event() stores to the cameras or to
// the weekdays.
bool g_by_channel = false;
const char* const kWeekdays[7] = {"   Sunday", "   Monday", "  Tuesday", "Wednesday", " Thursday", "   Friday",
                                  " Saturday"};

// In mode 3 a camera's lifetime field is an on/off flag instead of a number of days.
bool mixed(const StateDesc* sd) { return CFG_LifetimeMode(lifetime_word(sd)) == kLifetimeModeMask; }
const char* on_off(int v) { return v ? "      ON" : "     OFF"; }

void build_list(StateDesc* sd, bool by_channel) {
  g_by_channel = by_channel;
  g_list = ListDesc{};
  g_list.items = g_rows;
  g_list.col_cnt = 2;
  g_list.col_sel = 1;
  const bool flags = by_channel && mixed(sd);
  g_list.header[0] = by_channel ? "Camera" : "  Weekday";
  g_list.header[1] = flags ? "DLT" : "DLT(days)";
  g_list.width[0] = 16;
  g_list.width[1] = static_cast<int8_t>(flags ? 32 : 16);
  g_list.kind[0] = kListColFixedText;
  g_list.no_select[0] = 1;
  g_list.kind[1] = flags ? 0 : kListColNumber;
  // A camera list is cut at the 32 rows available, and a negative channel count gives an empty
  // list.
  const int n = by_channel ? (sd->total_chnr < kLifetimeRows ? sd->total_chnr : kLifetimeRows) : 7;
  g_list.count = n < 0 ? 0 : n;
  for (int r = 0; r < g_list.count; ++r) {
    ListItem& it = g_rows[r];
    it = ListItem{};
    if (by_channel) {
      snprintf(g_row_names[r], sizeof g_row_names[r], "CH%02d", r + 1);
      it.text[0] = g_row_names[r];
      uint8_t* cam = DVR_GetCamRecCfg(static_cast<unsigned>(r));
      int days = cam ? rd_be16(cam, kRecSetLifetime) : 0;
      // A day count left from another mode counts as "on": 30 becomes 1 and is written back, so
      // the stored value fits the flag range.
      if (flags && days > 1) {
        days = 1;
        if (cam) wr_be16(cam, kRecSetLifetime, 1);
      }
      it.value[1] = days;
      it.range[1] = {0, flags ? 1 : 365};
      if (flags) it.text[1] = on_off(days);
    } else {
      it.text[0] = kWeekdays[r];
      // Weekday entries lie 4 bytes apart and the value is a 16-bit number; row 3 is read at
      // offset 12.
      it.value[1] = rd_be16(sd->pCfg->raw, kCfgWeekdayDays + 4 * static_cast<size_t>(r));
      it.range[1] = {0, 365};
    }
  }
  // Called last, when the rows and their count are complete.
  UpdateCurrList(sd, &g_list);
}

// Confirming stores the selected row. An up event in the flag list just refreshes the ON/OFF text,
// and the value is not stored until it is confirmed.
int32_t list_event(StateDesc* sd, int event) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  ListItem& it = g_rows[g_list.sel];
  if (event == kOptEvListConfirm) {
    const int v = it.value[1];
    if (g_by_channel) {
      if (uint8_t* cam = DVR_GetCamRecCfg(static_cast<unsigned>(g_list.sel))) wr_be16(cam, kRecSetLifetime, static_cast<uint16_t>(v));
    } else {
      wr_be16(sd->pCfg->raw, kCfgWeekdayDays + 4 * static_cast<size_t>(g_list.sel), static_cast<uint16_t>(v));
    }
  } else if (event == kOptEvListUp && g_by_channel && mixed(sd)) {
    it.text[1] = on_off(it.value[1]);
  }
  return 2;
}

}  // namespace

// The list is empty until one of the two lifetime pages has been entered.
ListDesc* MENU_LifetimeList() { return &g_list; }

int32_t Callback_RecSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  // A result of 0 or more ends the event here, so an item claimed by one of these handlers does
  // not reach the code below.
  const int32_t mode_result = MENU_RecModeEvent(mon, event, sd, opt);
  if (mode_result >= 0) return mode_result;
  const int32_t qo_result = MENU_QoRecordEvent(mon, event, sd, opt);
  if (qo_result >= 0) return qo_result;
  switch (event) {
    case kOptEvLoad:
      // The pre-alarm time is passed on at a load event before the item is looked at, whichever
      // item is being loaded.
      set_pre_alarm_time(sd->pCfg->raw[kCfgPreAlarmSec]);
      return opt->kind == kOptValue && opt->v.arg_vec ? load(mon, sd, opt) : 2;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(mon, sd, opt) : 2;
    case kOptEvEnter:
      if (is(opt, kOptPurgeData)) {
        // Opening the purge page clears earlier choices and reopens the items they had greyed, so
        // a purge starts from a fresh selection.
        for (int id : {kOptPurgeAll, kOptPurgeAllEvents, kOptStartPurge}) set_value(id, 0);
        set_disabled(kOptPurgeAllEvents, false);
        set_disabled(kOptPurgeBefore, false);
        return 2;
      }
      // The list must be built on entry, because the later list events work on its rows.
      if (is(opt, kOptLifetimeByDay) || is(opt, kOptLifetimeByChannel)) build_list(sd, is(opt, kOptLifetimeByChannel));
      if (is(opt, kOptQuickRecordSetup)) MENU_QuickRecordEnter(sd);
      return 2;
    case kOptEvListConfirm:
    case kOptEvListUp:
      if (is(opt, kOptLifetimeByDay) || is(opt, kOptLifetimeByChannel)) return list_event(sd, event);
      return 2;
    default:
      return 2;
  }
}

// ---- the purge ----

namespace {

int32_t tz_offset() { return DVR_TimeZoneOffset(); }

// Deletes the events older than cutoff. The list comes newest first, so
// the walk skips to the first older event and deletes from there on.
int purge_events_before(int32_t cutoff) {
  ent_list_row rows[kEventBatch];
  // index counts positions from the newest event, and deleted counts successful deletions.
  int index = 0, deleted = 0;
  for (;;) {
    int done = 0;
    const int n = search_event_forward(rows, kEventBatch, 1, index, 0xFFFFFFF, 1, &done, -1);
    if (n <= 0) return deleted;
    int skip = 0;
    while (skip < n && rows[skip].event_time + tz_offset() >= cutoff) ++skip;
    // The whole batch is too new. The walk moves on by n rows, or ends if the search reported the
    // end of the list.
    if (skip == n) {
      if (done == 1) return deleted;
      index += n;
      continue;
    }
    printf("[%s() %d] Purge event data before %d\n", __func__, __LINE__, cutoff);
    // Now points at the first event old enough: with index 240 and 45 newer rows skipped, deletion
    // starts at 285.
    index += skip;
    // A start value meant to match no event number, so the first batch is not taken for one that
    // came back.
    uint64_t first_seen = ~0ull;
    for (;;) {
      // Searches at the same index each round, since deleting a batch moves the older events up
      // into its place.
      int last = 0;
      const int k = search_event_forward(rows, kEventBatch, 1, index, 0xFFFFFFF, 1, &last, -1);
      if (k <= 0) return deleted;
      // Deleted events leave the list; a batch that comes back (a delete
      // failed) is stepped over rather than tried for ever.
      if (rows[0].event_no == first_seen) index += k;
      first_seen = rows[0].event_no;
      for (int i = 0; i < k; ++i) deleted += delete_event(&rows[i]) == 0 ? 1 : 0;
      if (last == 1) return deleted;
    }
  }
}

// On means exactly 1, the value the POS page stores for an enabled switch.
bool pos_enabled(const StateDesc* sd) { return sd->pCfg->raw[kCfgPos] == 1; }

// Undoes the closing done before the purge in reverse order: database first, then the descriptor,
// and that just when the database opened.
void pos_reopen(const StateDesc* sd) {
  tMenuPosOps* pos = MENU_PosOps();
  if (pos->POS_SetReloadFlag(0) != 0 && pos_enabled(sd) && pos->POS_OpenDB(1, nullptr) == 0) pos->POS_OpenFd();
}


void any_key_return(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}

}  // namespace

// Runs to the end before returning. Of the choices, cutoff counts only when neither all_data nor
// all_events is set. Both ways out must restart the disks, clear the web flag and reopen POS,
// otherwise those parts would stay held.
int32_t MENU_PurgeRecords(int mon, StateDesc* sd, bool all_data, bool all_events, int32_t cutoff) {
  MENU_WebOps()->RMT_SetPurgeFlag();
  // Set before the work starts, so that the result box can be dismissed with any key; an invalid
  // monitor is left alone.
  any_key_return(mon, sd);
  tMenuPosOps* pos = MENU_PosOps();
  if (pos->POS_SetReloadFlag(0) != 0 && pos_enabled(sd)) {
    // The descriptor is closed before the database.
    pos->POS_CloseFd();
    pos->POS_CloseDB();
  }
  CMD_PurgeStopDisks();
  // Messages need a real monitor, so an invalid one falls back to monitor 0.
  const int bmon = valid_mon(mon) ? mon : 0;
  OsdShowMessageBox(bmon, DVR_IsGuiMode(bmon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", msg(sd, kMsgPurging));
  if (all_data && MENU_RecOps()->purge_all_record() != 0) {
    DVR_OsdClearAll(bmon);
    OsdShowMessageBox(bmon, 1, 2, 16, 0, "%s", msg(sd, kMsgPurgeBusy));
    CMD_PurgeStartDisks();
    // The web and POS were stopped for the purge: they go on as after one.
    MENU_WebOps()->RMT_ClearPurgeFlag();
    pos_reopen(sd);
    return 99;
  }
  bool events = false;
  // Asking for both purges the events after the data. With all_data alone the event code is not
  // run from here.
  if (all_events) {
    printf("[%s() %d] Purge all event data\n", __func__, __LINE__);
    purge_all_event();
    events = true;
  } else if (!all_data) {
    events = purge_events_before(cutoff) > 0;
  }
  // One log entry per purge: a full data purge hides the event entry, and an event purge that
  // deleted nothing by date is not logged.
  if (all_data) system_log_add(kLogPurgeAll, 0xFFFFFFFFu);
  if (events && !all_data) system_log_add(kLogPurgeEvents, 0xFFFFFFFFu);
  DVR_OsdClearAll(bmon);
  CMD_PurgeStartDisks();
  OsdShowMessageBox(bmon, 1, 2, 16, 0, "%s", msg(sd, kMsgPurgeOk));
  MENU_WebOps()->RMT_ClearPurgeFlag();
  pos_reopen(sd);
  return 99;
}

// Answers the question opened by the reactivation item. Until Enter, Esc or a click arrives it
// changes nothing and asks for no redraw; if both answers come at once, yes wins.
int32_t Routine_ConfirmRecOverwrite(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || !valid_mon(mon)) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const bool yes = keys::pressed(keymap, prev_keymap, kKeyEnter) || keys::left_click(m);
  const bool no = keys::pressed(keymap, prev_keymap, kKeyEsc) || keys::right_click(m);
  uint8_t* raw = sd->pCfg->raw;
  if (yes) {
    DVR_KeyBeep();
    DVR_SetDiskAlarmState(512, 0);
    DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    uint64_t file_no = 0;
    get_normal_file_no(&file_no);
    // The file number goes into the configuration and into purge_mark alike, and both have to
    // agree.
    wr_be64(raw, kCfgReactFileNo, file_no);
    sd->purge_mark = file_no;
    // The state and the mark are set before purge_resume(), so they are in place when the purge
    // continues.
    sd->disk_full_state = 3;
    purge_resume();
    // Swaps the two states, which returns the monitor to where the question was opened.
    const StateRoutine* cur = m.cur_state.load();
    m.cur_state = m.prev_state.load();
    m.prev_state = cur;
    set_disabled(kOptReactivation, true);
    set_value(kOptReactivation, 0);
    if (rd_be32(raw, kCfgRecMode) & kRecModeInstant) fpga_set_led_copy(mon, 1);
    return kStateRedrawAll;
  }
  if (no) {
    DVR_KeyBeep();
    set_value(kOptReactivation, 0);
    m.cur_state = m.prev_state.load();
    // Declining clears the mark in both places where accepting would have set it.
    wr_be64(raw, kCfgReactFileNo, 0);
    sd->purge_mark = 0;
    return kStateRedrawAll;
  }
  return kStateRedrawNone;
}
