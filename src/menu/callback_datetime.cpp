/*
 * Moves the clock settings between the page's items and the raw configuration block, and passes
 * each new setting on to the board or the NTP module. A load event fills an item from the block,
 * and an apply event writes the item back. The four display items are instead stored as soon as
 * they change. Clock, zone and daylight saving changes end in clock_update, which marks the date
 * as changed so that leave can warn about it. NTP changes end in ntp_update, which works from the
 * stored block, so a new value must be written there first.
 */
#include "menu/callback_datetime.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "board/dsp_setup.h"
#include "board/hx320_wrap.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/board_requests.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "net/ntp.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

// The number logged with these codes is the new UTC time in seconds, the on/off value or the whole
// rule word, depending on the branch in apply.
constexpr uint32_t kLogDate = 0x1000001, kLogTime = 0x1000002, kLogDst = 0x1000003, kLogDstStart = 0x1000004,
                   kLogDstEnd = 0x1000005;
constexpr int kMsgSyncing = 178, kMsgSyncOk = 179, kMsgSyncFail = 180, kMsgPressAnyKey = 142,
              kMsgDataMismatch = 147;
constexpr char kInvalidHost[] = "Invalid hostname!!";

// Seconds to add to the system clock to get the shown time. Callback_DateTime sets it on entry and
// the zone branch of apply sets it again, so the helpers can rely on it.
int32_t g_zone_offset = 0;
bool g_date_changed = false;
tNtpSettings g_ntp{};

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
// A stored language number past the table falls back to 0, which keeps the MsgTable lookups in
// range.
int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}
bool two_state_display(const StateDesc* sd) { return sd->model_id == 6 || sd->model_id == 128; }
// The zone takes the low six bits, 0 to 63. The two upper bits of the byte are not part of it and
// must survive a write.
int zone_index(StateDesc* sd) { return raw(sd)[kCfgTimeZoneIndex] & 0x3F; }

int32_t shown_now() { return static_cast<int32_t>(CLK_Time(nullptr) + g_zone_offset); }

// The four items read and write the word as the clock draws it.
void load_display(StateDesc* sd, OptDesc* opt) {
  const tDateTimeShow s = DTW_Decode(rd_be32(raw(sd), kCfgDateTime));
  int v;
  // Two-state models show 2 rows as choice 0 and other row counts as choice 1; display_word turns
  // these back into 2 and 0. Other models use the row count itself as the choice.
  if (is(opt, kOptDateTimeDisplay)) v = two_state_display(sd) ? (s.rows == 2 ? 0 : 1) : s.rows;
  else if (is(opt, kOptDateMode)) v = s.date;
  else if (is(opt, kOptTimeMode)) v = s.hour;
  else v = s.order;
  opt->v.arg_vec[0] = v;
}

// The display word from the four items, its other bits kept.
uint32_t display_word(StateDesc* sd) {
  // The word is built from all four items at once, so the other three must already hold their
  // loaded values when one of them changes.
  const int show = value(kOptDateTimeDisplay);
  const tDateTimeShow s = {two_state_display(sd) ? (show == 1 ? 0 : 2) : show, value(kOptDateMode),
                           value(kOptTimeMode), value(kOptDateTimeOrder)};
  return DTW_Encode(rd_be32(raw(sd), kCfgDateTime), s);
}

bool is_display_item(const OptDesc* o) {
  return is(o, kOptDateTimeDisplay) || is(o, kOptDateMode) || is(o, kOptTimeMode) || is(o, kOptDateTimeOrder);
}

void show_dst_rules(bool on) {
  for (int id : {kOptDstStart, kOptDstEnd, kOptDstBias}) set_disabled(id, !on);
}

// The NTP server item shows the stored name.
void load_server(StateDesc* sd) {
  int size = 0;
  char* t = OptKbText(rec(kOptNtpServer), &size);
  const char* stored = reinterpret_cast<const char*>(raw(sd) + kCfgNtpServer);
  // The length is capped one below the field size, so a stored name without a terminator cannot
  // run on into the next setting.
  const size_t n = strnlen(stored, sizeof g_ntp.server - 1);
  if (t) {
    memset(t, 0, static_cast<size_t>(size));
    // A name longer than the item's text buffer is cut to leave the final zero from memset in
    // place; g_ntp below still gets the longer name.
    memcpy(t, stored, n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1);
  }
  memset(g_ntp.server, 0, sizeof g_ntp.server);
  memcpy(g_ntp.server, stored, n);
}

int32_t load(StateDesc* sd, OptDesc* opt) {
  uint8_t* b = raw(sd);
  if (is(opt, kOptDate) || is(opt, kOptTime)) {
    opt->v.arg_vec[0] = shown_now();
  } else if (is_display_item(opt)) {
    load_display(sd, opt);
  } else if (is(opt, kOptDst)) {
    const bool on = rd_be16(b, kCfgDstFlags) & 1;
    opt->v.arg_vec[0] = on ? 1 : 0;
    show_dst_rules(on);
  } else if (is(opt, kOptDstStart)) {
    opt->v.arg_vec[0] = static_cast<int32_t>(rd_be32(b, kCfgDstStartRule));
  } else if (is(opt, kOptDstEnd)) {
    opt->v.arg_vec[0] = static_cast<int32_t>(rd_be32(b, kCfgDstEndRule));
  } else if (is(opt, kOptDstBias)) {
    // The shift is read from the start rule alone. Applying the item writes it to both rules,
    // which keeps them in agreement.
    opt->v.arg_vec[0] = DST_ShiftMinutes(rd_be32(b, kCfgDstStartRule));
    DVR_PushClockBlock();
  } else if (is(opt, kOptTimeZone)) {
    opt->v.arg_vec[0] = zone_index(sd);
    // Without a zone, index 0, the NTP page cannot be entered; apply repeats this when the zone
    // changes.
    set_disabled(kOptNtpSetup, zone_index(sd) == 0);
  } else if (is(opt, kOptNtpServer)) {
    load_server(sd);
  } else if (is(opt, kOptAutoTimeSync)) {
    int32_t code = static_cast<int32_t>(rd_be32(b, kCfgNtpSync));
    // Codes above 1 count as plain "on" and are corrected in the stored block as well, so later
    // readers see just 1.
    if (code > 1) {
      code = 1;
      wr_be32(b, kCfgNtpSync, 1);
    }
    opt->v.arg_vec[0] = code;
    DVR_SetAutoTimeSync(code > 0 ? 1 : 0);
    g_ntp.interval = GetNtpSyncInterval(code);
  }
  return 0;
}

// After any change of the clock, the zone or daylight saving.
int32_t clock_update(StateDesc* sd) {
  g_date_changed = true;
  DVR_PushClockBlock();
  DVR_SetOsdDateTime(rd_be32(raw(sd), kCfgDateTime));
  DVR_ClearRecTimeState();
  return 1;
}

int32_t any_key_box(int mon, StateDesc* sd, int colour, const char* text) {
  OsdShowMessageBox(mon, 1, colour, 0, 0, "%s", text);
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return 99;
}

// With now set, the caller gets a box with the result and 99; otherwise the settings are handed
// over quietly and the result code is ignored.
int32_t ntp_update(int mon, StateDesc* sd, bool now) {
  const int32_t code = static_cast<int32_t>(rd_be32(raw(sd), kCfgNtpSync));
  g_ntp.interval = GetNtpSyncInterval(code);
  g_ntp.request = now ? -1 : 0;
  load_server(sd);
  DVR_SetAutoTimeSync(g_ntp.interval > 0 ? 1 : 0);
  if (now) OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", MsgTable[lang(sd)][kMsgSyncing]);
  // A copy is passed, so whatever the call writes into its argument does not reach g_ntp.
  tNtpSettings req = g_ntp;
  const int rc = MENU_NtpOps()->NTP_UpdateConfig(zone_index(sd), &req);
  if (!now) return 2;
  return any_key_box(mon, sd, 2, MsgTable[lang(sd)][rc == 0 ? kMsgSyncOk : kMsgSyncFail]);
}

int32_t apply_server(int mon, StateDesc* sd, OptDesc* opt) {
  int size = 0;
  const char* t = OptKbText(opt, &size);
  char name[sizeof g_ntp.server] = {};
  // name starts zeroed and at most one byte less than its size is copied, so it ends in a zero
  // even if the item's text does not.
  if (t) memcpy(name, t, strnlen(t, static_cast<size_t>(size) < sizeof name ? static_cast<size_t>(size) : sizeof name - 1));
  // The name reaches a command line of the NTP client: nothing but a host.
  if (!MENU_NtpServerOk(name)) {
    // A refused name leaves the stored one untouched, and the item's text goes back to it.
    load_server(sd);
    return any_key_box(mon, sd, 2, kInvalidHost);
  }
  memset(raw(sd) + kCfgNtpServer, 0, sizeof g_ntp.server);
  memcpy(raw(sd) + kCfgNtpServer, name, strlen(name));
  return ntp_update(mon, sd, false);
}

int32_t apply(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* b = raw(sd);
  const int32_t v = opt->v.arg_vec[0];
  if (is(opt, kOptDate) || is(opt, kOptTime)) {
    struct timeval tv {};
    // The item holds local time while the system clock runs in UTC: a value of 1000003600 in a
    // zone of +3600 seconds sets 1000000000.
    tv.tv_sec = static_cast<time_t>(v) - g_zone_offset;
    DVR_SetTimeOfDay(&tv, nullptr);
    system_log_add(is(opt, kOptDate) ? kLogDate : kLogTime, static_cast<uint32_t>(tv.tv_sec));
  } else if (is(opt, kOptDst)) {
    const uint16_t f = rd_be16(b, kCfgDstFlags);
    wr_be16(b, kCfgDstFlags, static_cast<uint16_t>(v ? (f | 1) : (f & ~1)));
    show_dst_rules(v != 0);
    system_log_add(kLogDst, static_cast<uint32_t>(v));
  } else if (is(opt, kOptDstStart) || is(opt, kOptDstEnd)) {
    const bool start = is(opt, kOptDstStart);
    wr_be32(b, start ? kCfgDstStartRule : kCfgDstEndRule, static_cast<uint32_t>(v));
    system_log_add(start ? kLogDstStart : kLogDstEnd, static_cast<uint32_t>(v));
  } else if (is(opt, kOptDstBias)) {
    // Each rule word carries its own copy of the shift, so both are rewritten and logged.
    for (size_t off : {kCfgDstStartRule, kCfgDstEndRule}) {
      const uint32_t w = DST_WithRuleField(rd_be32(b, off), kDstShift, static_cast<unsigned>(v));
      wr_be32(b, off, w);
      system_log_add(off == kCfgDstStartRule ? kLogDstStart : kLogDstEnd, w);
    }
  } else if (is(opt, kOptTimeZone)) {
    if (v != zone_index(sd) && v >= 0 && v < 64) {
      // Just the six zone bits are replaced: a byte of 0xC5 with zone 8 becomes 0xC8.
      b[kCfgTimeZoneIndex] = static_cast<uint8_t>((b[kCfgTimeZoneIndex] & ~0x3F) | v);
      set_disabled(kOptNtpSetup, v == 0);
    }
    // The offset worked out on entry belongs to the old zone, so it is taken again before anything
    // else shows the time.
    g_zone_offset = DVR_TimeZoneOffset(b[kCfgTimeZoneIndex]);
  } else if (is(opt, kOptNtpServer)) {
    return apply_server(mon, sd, opt);
  } else if (is(opt, kOptAutoTimeSync)) {
    if (static_cast<int32_t>(rd_be32(b, kCfgNtpSync)) != v) wr_be32(b, kCfgNtpSync, static_cast<uint32_t>(v ? 1 : 0));
    return ntp_update(mon, sd, false);
  } else if (is(opt, kOptManualTimeSync)) {
    if (v != 1) return 2;
    // The choice drops back to 0 before the synchronisation starts, so the item is ready to be
    // chosen again.
    opt->v.arg_vec[0] = 0;
    return ntp_update(mon, sd, true);
  } else {
    return 2;
  }
  return clock_update(sd);
}

int32_t leave(int mon, StateDesc* sd) {
  const bool warn = g_date_changed && sd->brand_id == 14;
  // Cleared for every brand, with or without the warning, so one change is reported at most once.
  g_date_changed = false;
  if (!warn) return 2;
  const int l = lang(sd);
  OsdShowMessageBox(mon, 1, 2, 0, 0, "%s\n%s", MsgTable[l][kMsgDataMismatch], MsgTable[l][kMsgPressAnyKey]);
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return 99;
}

}  // namespace

int32_t GetNtpSyncInterval(int32_t code) { return code == 0 ? 0 : 3600; }

bool MENU_NtpServerOk(const char* name) { return NTP_ServerNameOk(name); }

int32_t Callback_DateTime(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  // mon is checked here once; the helpers index sd->mon with it unchecked.
  if (!sd || !sd->pCfg || !opt || mon < 0 || mon >= kMaxMonitors) return 2;
  g_zone_offset = DVR_TimeZoneOffset(sd->pCfg->raw[kCfgTimeZoneIndex]);
  switch (event) {
    case kOptEvEnter:
      set_value(kOptDate, shown_now());
      set_value(kOptTime, shown_now());
      if (OptDesc* o = rec(kOptDateTimeOrder)) {
        if (DVR_IsGuiMode(mon, kGuiOwns)) {
          o->vis_req = 1;
          o->vis_hidden = 1;
        } else {
          o->vis_hidden = 0;
        }
      }
      return 2;
    case kOptEvLoad:
      // load and apply use arg_vec[0] straight away, so items without a value vector are stopped
      // here.
      return opt->kind == kOptValue && opt->v.arg_vec ? load(sd, opt) : 2;
    case kOptEvChanged:
    case kOptEvRestore:
      if (!is_display_item(opt)) return 2;
      // The word is stored and drawn at once, so the user sees the clock format change without
      // applying it.
      wr_be32(sd->pCfg->raw, kCfgDateTime, display_word(sd));
      DVR_SetOsdDateTime(rd_be32(sd->pCfg->raw, kCfgDateTime));
      return 1;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(mon, sd, opt) : 2;
    case kOptEvLeave:
      return is(opt, kOptDateTimePage) ? leave(mon, sd) : 2;
    default:
      return 2;
  }
}
