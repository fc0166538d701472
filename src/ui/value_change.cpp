// Stepping a menu item's value by its argument type, and putting the old
// values back when an edit is abandoned.
#include "ui/value_change.h"

#include <cstring>
#include <ctime>

#include "board/audio_route.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/playback.h"
#include "ui/arg_kinds.h"

// The one edit scratch. change_int reads the typed digits straight from it, while the saved values
// and their bits reach the editors as parameters.
tOptEdit gOptEdit;

namespace {

// Year steps wrap between these two. Both lie below 2038, so the times made from them fit the
// signed 32-bit element.
constexpr int kYearFirst = 2000;
constexpr int kYearLast = 2037;

bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }

// Elements the edit scratch keeps: the item's own, at most 96.
int kept(const OptDesc* item) {
  // A negative count is taken as no elements, so nothing is saved or put back.
  const int n = item->v.count;
  return n < 0 ? 0 : n > kOptEditMax ? kOptEditMax : n;
}

// Element 40 is bit 8 of word 1. A null array means that nothing is marked.
bool marked(const uint32_t* changed, int n) { return changed && ((changed[n / 32] >> (n % 32)) & 1); }
bool any_marked(const uint32_t* changed) {
  if (!changed) return false;
  for (int i = 0; i < kOptEditMax / 32; ++i)
    if (changed[i]) return true;
  return false;
}

// Saves element n's value before its first change.
void save_once(const OptDesc* item, int32_t* saved, uint32_t* changed, int n, int32_t value) {
  // A marked element keeps its first saved value; without this test the second step of an edit
  // would overwrite what ESC has to bring back.
  if (!saved || !changed || n < 0 || n >= kept(item) || marked(changed, n)) return;
  saved[n] = value;
  changed[n / 32] |= 1u << (n % 32);
}

// Tells the item's callback about the change. The callback's answer replaces result, which comes
// back as it is when the item has no callback.
int32_t call_changed(int mon, StateDesc* sd, OptDesc* item, int step, int flag, int result) {
  if (!item->callback) return result;
  // The port items look at the step to move past a port already taken.
  sd->arg_step = step;
  const int32_t r = item->callback(mon, kOptEvChanged, sd, item, flag, 0, 0);
  sd->arg_step = 0;
  return r;
}

// Goes to the opposite end without carrying the excess: 61 in 0..59 becomes 0, not 1.
int wrap(int v, int lo, int hi) { return v > hi ? lo : v < lo ? hi : v; }

// The multiplier for a held key, from the calls held so far and the number of steps that fit in
// the range. With 1000 steps it is 1 up to call 10, 10 up to call 20 and 100 after that; with
// fewer than 50 steps it stays 1.
int accel(int repeat, int range) {
  if (repeat <= 10) return 1;
  if (repeat <= 20) return range > 49 ? 10 : 1;
  if (repeat <= 30) return range >= 500 ? 100 : range > 49 ? 10 : 1;
  return range >= 5000 ? 1000 : range >= 500 ? 100 : range > 49 ? 10 : 1;
}

// Forgets the typed number but leaves the saved elements and their bits alone, so ESC still works
// afterwards.
void clear_digits() {
  memset(gOptEdit.digits, 0, sizeof(gOptEdit.digits));
  gOptEdit.digit_cnt = 0;
  gOptEdit.typed = 0;
  gOptEdit.deletions = 0;
}

// Reads as 0 before the configuration is loaded, which the date word's users take as year, month,
// day with the date first.
uint32_t cfg32(const StateDesc* sd, size_t off) { return sd->pCfg ? rd_be32(sd->pCfg->raw, off) : 0; }

// Analog channels are numbered first and IP cameras after them, so this count is also the number
// of the first IP channel.
int analog_count(const StateDesc* sd) {
  const int n = sd->total_chnr - sd->total_ipcam;
  return n < 0 ? 0 : n;
}

}  // namespace

// The channel itself, or the same column inside the channel's group.
void OptFollowColumn(OptDesc* page, const StateDesc* sd, int ch) {
  if (!page || page->p.col_cur == -1) return;
  // With one column per channel the column is the channel. Otherwise the channels own groups of cc
  // columns and the place inside the group is kept: with cc 3, column 4 and channel 2 give 4 % 3 +
  // 3 * 2 = 7.
  const int cc = page->p.col_count;
  if (cc < 1 || cc == sd->total_chnr) page->p.col_cur = ch;
  else page->p.col_cur = page->p.col_cur % cc + cc * ch;
}

// The monitor goes full screen on ch with its audio; the playback road
// follows the channel's kind. Shared with the menu state.
void OptShowChannelFull(int mon, StateDesc* sd, int ch) {
  if (!valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  m.prev_sp_mode_idx = m.sp_mode_idx;
  m.sp_mode_idx = 0;
  if (ch >= 0 && ch < m.ch_cnt && ch < kMonOrderLen) {
    // The list entry points into ch_order instead of copying it, so a later change to that order
    // shows through. That is why ch must also lie inside the array.
    m.ch_list[0] = &m.ch_order[ch];
    m.chbits_live = 1u << ch;
  }
  // The mode and the channel list are set before this call because it is handed nothing but the
  // state and the monitor number.
  platform_split_disp(sd, mon);
  // This looks at the current monitor in sd, not at mon. An analog channel sends the stop command
  // just on units that have IP cameras.
  if (sd->cur_mon == 0) {
    if (ch >= analog_count(sd)) Playback_IssueCommand("opt_arg_change", kPbCmdIpLive, 1000, 0, nullptr, mon);
    else if (sd->total_ipcam > 0) Playback_IssueCommand("opt_arg_change", kPbCmdStop, 1000, 0, nullptr, mon);
  }
  sd->audio.dsp_mode = 0;
  sd->audio.route = kAudioLiveSingle;
  sd->audio.ach = static_cast<uint8_t>(ch);
  DVR_SetAudioState("opt_arg_change", 0, &sd->audio);
}

namespace {

// Steps the value or takes over the typed number. It returns 0 when a held key is already at its
// limit, which keeps the caller from telling the callback, and 2 otherwise.
int change_int(OptDesc* item, int delta, int repeat) {
  OptValueFields& v = item->v;
  int32_t& val = v.arg_vec[v.arg_idx];
  if (repeat && delta < 0 && val <= v.arg_min) return 0;
  if (repeat && delta > 0 && val >= v.arg_max) return 0;
  const bool typed = gOptEdit.digit_cnt > 0;
  // The subtraction is done in 64 bits because limits far apart would overflow an int.
  const int64_t span = static_cast<int64_t>(v.arg_max) - v.arg_min + 1;
  const int mag = delta < 0 ? -delta : delta;
  const int range = mag ? static_cast<int>(span / mag) : 0;
  const int64_t step = typed ? delta : static_cast<int64_t>(delta) * accel(repeat, range);
  // A typed number replaces the value instead of stepping it; delta then matters just for the port
  // skip below.
  int64_t cand = typed ? gOptEdit.typed : val + step;
  // The two ports are stepped over in the direction of travel: 22 plus 1 gives 23, which becomes
  // 24.
  if (!strcmp(OptName(item), "Trigger Port") && (cand == 23 || cand == 111)) cand += step;
  const bool out = cand > v.arg_max || cand < v.arg_min;
  if (out) {
    // A fresh press past one end goes to the other, while a held key or a typed number stops at
    // the end it passed. With limits 1..100, a press of UP at 100 gives 1 and typing 250 gives
    // 100.
    if (repeat == 0 && !typed) cand = cand > v.arg_max ? v.arg_min : v.arg_max;
    else cand = cand > v.arg_max ? v.arg_max : v.arg_min;
    // The digits may no longer match the value after this, so typing starts over.
    clear_digits();
  }
  val = static_cast<int32_t>(cand);
  COM_DBG("[%s() %d] [%s] Change value to \"%d\"\n", "opt_arg_change", __LINE__, OptName(item), val);
  return 2;
}

// Options of a list item, skipping those the unit's brand does not offer.
int change_option(StateDesc* sd, OptDesc* item, int delta) {
  OptValueFields& v = item->v;
  int32_t& val = v.arg_vec[v.arg_idx];
  // A set bit hides the option of that number. A brand index past the table gives no mask, so
  // nothing is hidden.
  const uint32_t mask = sd->brand_idx < static_cast<uint32_t>(kOptBrandWords) ? item->brand_optmask[sd->brand_idx] : 0;
  if (!mask) {
    val = wrap(val + delta, v.arg_min, v.arg_max);
    COM_DBG("[%s() %d] [%s] Change value to \"%d\"\n", "opt_arg_change", __LINE__, OptName(item), val);
    return 2;
  }
  auto hidden = [&](int o) { return o >= 0 && o < 32 && ((mask >> o) & 1); };
  const int span = v.arg_max - v.arg_min + 1;
  int cand = val;
  // Makes at most one turn round the range, so the loop ends even if it finds no visible option,
  // and val then stays as it was. With options 0..3, bit 1 set and delta 1, a step from 0 passes 1
  // and lands on 2.
  for (int i = 0; i < span; ++i) {
    cand = wrap(cand + delta, v.arg_min, v.arg_max);
    if (!hidden(cand)) {
      val = cand;
      break;
    }
  }
  COM_DBG("[%s() %d] [%s] Change value to \"%d\" - [0x%X]\n", "opt_arg_change", __LINE__, OptName(item), val, mask);
  return 2;
}

int change_camsel(int mon, StateDesc* sd, OptDesc* item, int delta) {
  OptValueFields& v = item->v;
  const int analog = analog_count(sd), ip = sd->total_ipcam;
  // The element is read as a signed byte, so a stored 0xFF counts as -1.
  const int cur = static_cast<int8_t>(v.arg_vec[v.arg_idx]);
  int cand = static_cast<int8_t>(cur + delta);
  // With one kind of channel the pick wraps between the item's own limits; with both kinds it
  // wraps over the whole channel list. With 12 analog and 4 IP channels and limits 0..15, up from
  // 15 gives 0 and down from 0 gives 15.
  if (cand > v.arg_max) {
    if (ip <= 0 || analog <= 0) cand = v.arg_min;
    else if (cur >= analog) cand = 0;
  } else if (cand < v.arg_min) {
    if (ip <= 0 || analog <= 0) cand = v.arg_max;
    else if (cur < analog) cand = analog + ip - 1;
  }
  v.arg_vec[v.arg_idx] = cand;
  OptShowChannelFull(mon, sd, cand);
  OptFollowColumn(item->parent, sd, cand);
  COM_DBG("[%s() %d] [%s] Change channel to \"%d\"\n", "opt_arg_change", __LINE__, OptName(item), cand);
  // 1 says that the page's column moved too: opt_arg_change still runs the callback, but then
  // returns 1 whatever the callback answers.
  return item->parent && item->parent->p.col_cur != -1 ? 1 : 2;
}

// The highest value the menu offers in each shown field of a rule word.
constexpr int kDstFieldTop[] = {11, 4, 6, 23, 59};

void change_dst(OptDesc* item, int delta) {
  // The fields of the rule share the one word in arg_vec[0]. Here arg_idx picks a field, not an
  // element, and is held to 0..4.
  const int i = item->v.arg_idx < 4 ? (item->v.arg_idx < 0 ? 0 : item->v.arg_idx) : 4;
  const DstRuleField f = static_cast<DstRuleField>(kDstMonth + i);
  const uint32_t w = static_cast<uint32_t>(item->v.arg_vec[0]);
  // A field wraps by itself with no carry: the last one at 59 plus 1 becomes 0 and its neighbours
  // stay.
  const int val = wrap(static_cast<int>(DST_RuleField(w, f)) + delta, 0, kDstFieldTop[i]);
  item->v.arg_vec[0] = static_cast<int32_t>(DST_WithRuleField(w, f, static_cast<unsigned>(val)));
}

// kNone stands for a position the kind does not have; change_time refuses it.
enum Field { kYear, kMonth, kDay, kHour, kMin, kSec, kWday, kNone };

// Field f of a clock kind's value, by the date word's order.
using FieldMap = Field (*)(uint32_t fmt, int f);

// Year, month, day is the order when neither bit is set. 0x20 gives month, day, year and 0x40
// gives day, month, year; with both set, 0x20 wins.
void date_order(uint32_t fmt, Field date[3]) {
  date[0] = kYear, date[1] = kMonth, date[2] = kDay;
  if (fmt & 0x20) date[0] = kMonth, date[1] = kDay, date[2] = kYear;
  else if (fmt & 0x40) date[0] = kDay, date[1] = kMonth, date[2] = kYear;
}
constexpr Field kTime3[3] = {kHour, kMin, kSec};

Field date_only_field(uint32_t fmt, int f) {
  Field date[3];
  date_order(fmt, date);
  return f < 3 ? date[f] : kNone;
}
Field date_time_field(uint32_t fmt, int f) {
  if (f < 0 || f > 5) return kNone;
  Field date[3];
  date_order(fmt, date);
  // With the time first, position 3 is the first date field, which is the month in month, day,
  // year order.
  if (fmt & kDtwTimeFirst) return f < 3 ? kTime3[f] : date[f - 3];
  return f < 3 ? date[f] : kTime3[f - 3];
}
Field time_only_field(uint32_t, int f) { return f < 3 ? kTime3[f] : kNone; }
Field week_time_field(uint32_t, int f) { return f == 0 ? kWday : f == 1 ? kHour : f == 2 ? kMin : kNone; }
Field hour_min_field(uint32_t, int f) { return f == 0 ? kHour : f == 1 ? kMin : kNone; }

int month_days(int year, int mon /* 1-12 */) {
  // The plain four-year rule is right for 2000..2037, the years the menu can reach by stepping.
  if (mon == 2) return year % 4 == 0 ? 29 : 28;
  if (mon == 4 || mon == 6 || mon == 9 || mon == 11) return 30;
  return 31;
}

// Hour and minute steps on the stored time, through the daylight-saving
// period: the user steps the time the unit shows.
time_t step_clock(time_t t, bool hour, int delta, int* shown) {
  // Works on the time as shown: inside the daylight-saving period the shift is added first and
  // taken off again before the result is returned for storing. The stepped field goes out through
  // shown.
  const bool enabled = DVR_DstEnabled();
  const time_t S = DVR_DstPeriodOf(t).shift;
  auto inside = [&](time_t x) { return enabled && x >= kTime2000 && DVR_DstPeriodOf(x).contains(x); };
  const bool D = inside(t);
  if (D) t += S;
  struct tm tm {};
  gmtime_r(&t, &tm);
  const int unit = hour ? 3600 : 60, top = hour ? 23 : 59, carry = hour ? 86400 : 3600;
  int field = (hour ? tm.tm_hour : tm.tm_min) + delta;
  t += static_cast<time_t>(delta) * unit;
  bool W = false;
  // The step wraps without touching the larger fields: 23:15 plus one hour is 00:15 of the next
  // day, and taking 86400 seconds off makes it 00:15 of the same day.
  if (field > top) {
    field = 0;
    t -= carry;
    W = true;
  } else if (field < 0) {
    field = top;
    t += carry;
    W = true;
  }
  const time_t start = DVR_DstPeriodOf(t).start;
  // The clock jumps from start to start + S, so a shown time in between does not exist. A step
  // that lands there is carried on in its own direction.
  if (enabled && t >= kTime2000 && S > 0 && t >= start && t < start + S) {
    if (delta < 0) {
      // With the start at 02:00 and a shift of 3600, down from a shown 03:00 lands on 02:00. k is
      // 0 / 3600 + 1 = 1, so the result is 01:00, which lies before the period and keeps no shift.
      const time_t k = hour ? (t - start) / 3600 + 1 : ((t - start) / 60) % 60 + 1;
      field -= static_cast<int>(k);
      t -= k * unit;
      if (field < 0) {
        field += top + 1;
        t = t - S + carry;
      }
    } else {
      // With the same start, up from 01:00 lands on 02:00. k is (3600 + 3599) / 3600 = 1, so 03:00
      // is shown and, with the shift taken off, 02:00 is stored.
      const time_t k = hour ? (start + S - t + 3599) / 3600 : ((start + S - t) / 60) % 60;
      field += static_cast<int>(k);
      t += k * unit;
      if (field <= top) {
        t -= S;
      } else {
        field -= top + 1;
        t -= carry;
      }
    }
  } else if (inside(t)) {
    if (D || W) t -= S;
    else t -= hour ? S % 3600 : (S / 3600) * 3600;
  } else if (D && !W) {
    // The step left the period without wrapping, so the shift added at the top comes off again.
    t -= S;
  }
  *shown = field;
  return t;
}

// Steps one field of a stored time. Hours and minutes go through step_clock; the other fields are
// changed in a broken-down time, with the day cut where the new month is shorter.
int change_time(StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, FieldMap field_of) {
  OptValueFields& v = item->v;
  const int per = v.count > 0 ? v.count : 1;
  // Here arg_idx counts fields and count is the number of fields in one element: with count 6,
  // index 8 is field 2 of element 1.
  const int n = v.arg_idx / per;
  const Field f = field_of(cfg32(sd, kCfgDateTime), v.arg_idx % per);
  // Refused before anything is saved or changed; opt_arg_change handles -1 like an undefined type.
  if (f == kNone || n < 0) return -1;
  save_once(item, saved, changed, n, v.arg_vec[n]);
  // The cast through uint32_t keeps a set top bit from being extended into a negative time.
  time_t t = static_cast<uint32_t>(v.arg_vec[n]);
  const char* label = OptName(item);
  if (f == kHour || f == kMin) {
    int shown = 0;
    t = step_clock(t, f == kHour, delta, &shown);
    v.arg_vec[n] = static_cast<int32_t>(t);
    COM_DBG("[%s() %d] [%s] Change %s to \"%d\"\n", "opt_arg_change", __LINE__, label, f == kHour ? "hour" : "min",
            shown);
    return 2;
  }
  struct tm tm {};
  // The word is split with gmtime_r and joined again with timegm, so the time zone of the process
  // does not shift it.
  gmtime_r(&t, &tm);
  int year = tm.tm_year + 1900, mon = tm.tm_mon + 1;
  switch (f) {
    case kYear:
      year = wrap(year + delta, kYearFirst, kYearLast);
      // 29 February becomes the 28th in a year without one; timegm would otherwise turn it into 1
      // March.
      if (mon == 2 && tm.tm_mday == 29 && year % 4) tm.tm_mday = 28;
      tm.tm_year = year - 1900;
      COM_DBG("[%s() %d] [%s] Change year to \"%d\"\n", "opt_arg_change", __LINE__, label, year);
      break;
    case kMonth:
      mon = wrap(mon + delta, 1, 12);
      // 31 January plus one month becomes the last day of February instead of running over into
      // March.
      if (tm.tm_mday > month_days(year, mon)) tm.tm_mday = month_days(year, mon);
      tm.tm_mon = mon - 1;
      COM_DBG("[%s() %d] [%s] Change month to \"%d\"\n", "opt_arg_change", __LINE__, label, mon);
      break;
    case kDay:
      tm.tm_mday = wrap(tm.tm_mday + delta, 1, month_days(year, mon));
      COM_DBG("[%s() %d] [%s] Change mday to \"%d\"\n", "opt_arg_change", __LINE__, label, tm.tm_mday);
      break;
    case kWday:
      COM_DBG("[%s() %d] [%s] Change wday to \"%d\"\n", "opt_arg_change", __LINE__, label, tm.tm_mday + delta);
      // The weekday is carried as day 1 to 7 of the month, because timegm ignores tm_wday.
      tm.tm_mday = wrap(tm.tm_mday + delta, 1, 7);
      break;
    // Seconds are what is left here: hours and minutes returned above and kNone was refused.
    default:
      tm.tm_sec = wrap(tm.tm_sec + delta, 0, 59);
      COM_DBG("[%s() %d] [%s] Change sec to \"%d\"\n", "opt_arg_change", __LINE__, label, tm.tm_sec);
      break;
  }
  v.arg_vec[n] = static_cast<int32_t>(timegm(&tm));
  return 2;
}

}  // namespace

int ArgEditInt(int, StateDesc*, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int repeat) {
  OptValueFields& v = item->v;
  // The same limit test as in change_int, made beforehand so that a held key that changes nothing
  // does not mark the element either.
  if (!(repeat && ((delta < 0 && v.arg_vec[v.arg_idx] <= v.arg_min) ||
                   (delta > 0 && v.arg_vec[v.arg_idx] >= v.arg_max))))
    save_once(item, saved, changed, v.arg_idx, v.arg_vec[v.arg_idx]);
  return change_int(item, delta, repeat);
}

int ArgEditChar(int, StateDesc*, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  OptValueFields& v = item->v;
  // Text uses the memory behind arg_vec as bytes, so arg_idx counts characters here and a saved
  // word holds one character.
  int8_t* bytes = reinterpret_cast<int8_t*>(v.arg_vec);
  save_once(item, saved, changed, v.arg_idx, bytes[v.arg_idx]);
  bytes[v.arg_idx] = static_cast<int8_t>(wrap(bytes[v.arg_idx] + delta, v.arg_min, v.arg_max));
  COM_DBG("[%s() %d] [%s] Change value to \"%c\"\n", "opt_arg_change", __LINE__, OptName(item), bytes[v.arg_idx]);
  return 2;
}

int ArgEditOption(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  OptValueFields& v = item->v;
  save_once(item, saved, changed, v.arg_idx, v.arg_vec[v.arg_idx]);
  return change_option(sd, item, delta);
}

int ArgEditCamSel(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  OptValueFields& v = item->v;
  save_once(item, saved, changed, v.arg_idx, v.arg_vec[v.arg_idx]);
  return change_camsel(mon, sd, item, delta);
}

// UP and DOWN both flip bit 0, so delta is not looked at, and saved and changed are left
// untouched.
int ArgEditCamList(int, StateDesc*, OptDesc* item, int32_t*, uint32_t*, int, int) {
  item->v.arg_vec[item->v.arg_idx] ^= 1;
  return 2;
}

// The five clock editors differ just in the field map they hand to change_time.
int ArgEditHourMin(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  return change_time(sd, item, saved, changed, delta, hour_min_field);
}
int ArgEditTimeOnly(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  return change_time(sd, item, saved, changed, delta, time_only_field);
}
int ArgEditWeekTime(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  return change_time(sd, item, saved, changed, delta, week_time_field);
}
int ArgEditDateOnly(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  return change_time(sd, item, saved, changed, delta, date_only_field);
}
int ArgEditDateTime(int, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  return change_time(sd, item, saved, changed, delta, date_time_field);
}

int ArgEditDst(int, StateDesc*, OptDesc* item, int32_t* saved, uint32_t* changed, int delta, int) {
  // Whichever field is stepped, the whole rule word is saved once, as element 0.
  if (!any_marked(changed)) save_once(item, saved, changed, 0, item->v.arg_vec[0]);
  change_dst(item, delta);
  return 2;
}

// Lets the editor of the argument type step the value, then reports the outcome to the item's
// callback, whose answer becomes the result unless a column moved.
int opt_arg_change(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                   int repeat) {
  if (!item || item->kind != kOptValue || !item->v.arg_vec) return 0;
  OptValueFields& v = item->v;
  const ArgKind* kind = ArgKindOf(v.argtype);
  // The range check depends on the kind because arg_idx is not an element number everywhere: in
  // the daylight-saving editor it picks a field of one word.
  if (kind && kind->per_element && (v.arg_idx < 0 || v.arg_idx >= v.count)) return 0;
  const int result = kind && kind->edit ? kind->edit(mon, sd, item, saved, changed, delta, repeat) : -1;
  // Held at a limit: the value is the same, so the callback is not told.
  if (result == 0) return 0;
  if (result < 0) {
    COM_DBG("[%s() %d] ERROR: Undefined argument type!\n", "opt_arg_change", __LINE__);
    // The callback runs here too, with flag 0 instead of 1 to mark that no editor stepped the
    // value.
    return call_changed(mon, sd, item, delta, 0, 0);
  }
  if (result == 1) {
    call_changed(mon, sd, item, delta, 1, 1);
    return 1;
  }
  return call_changed(mon, sd, item, delta, 1, 2);
}

int ArgRestoreFirst(int, StateDesc*, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  OptValueFields& v = item->v;
  if (saved && marked(changed, 0)) {
    v.arg_vec[0] = saved[0];
    COM_DBG("[%s() %d] [%s] Retrive value to \"%d\"\n", "opt_arg_retrive", __LINE__, OptName(item), v.arg_vec[0]);
  }
  return 0;
}

int ArgRestoreWords(int, StateDesc*, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  OptValueFields& v = item->v;
  for (int i = 0; saved && i < kept(item); ++i) {
    // Unmarked elements were not stepped through save_once and keep what they hold now.
    if (!marked(changed, i)) continue;
    v.arg_vec[i] = saved[i];
    COM_DBG("[%s() %d] [%s] Retrive value to \"%d\"\n", "opt_arg_retrive", __LINE__, OptName(item), v.arg_vec[i]);
  }
  return 0;
}

// The monitor and the page's column follow the channel put back.
int ArgRestoreCamSel(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  ArgRestoreWords(mon, sd, item, saved, changed);
  OptValueFields& v = item->v;
  // An index outside the item falls back to the first element. The view is set again even when
  // nothing was marked.
  const int ch = static_cast<int8_t>(v.arg_vec[v.arg_idx >= 0 && v.arg_idx < v.count ? v.arg_idx : 0]);
  OptShowChannelFull(mon, sd, ch);
  OptFollowColumn(item->parent, sd, ch);
  return item->parent && item->parent->p.col_cur != -1 ? 1 : 0;
}

int ArgRestoreChars(int, StateDesc*, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  int8_t* bytes = reinterpret_cast<int8_t*>(item->v.arg_vec);
  for (int i = 0; saved && i < kept(item); ++i) {
    if (!marked(changed, i)) continue;
    bytes[i] = static_cast<int8_t>(saved[i]);
    COM_DBG("[%s() %d] [%s] Retrive value to \"%c\"\n", "opt_arg_retrive", __LINE__, OptName(item), bytes[i]);
  }
  return 0;
}

int ArgRestoreDst(int, StateDesc*, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  // The rule is a single word, so any mark means that saved[0] holds all of it.
  if (saved && any_marked(changed)) item->v.arg_vec[0] = saved[0];
  return 0;
}

int opt_arg_retrive(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed) {
  if (!item || item->kind != kOptValue || !item->v.arg_vec) return 0;
  const ArgKind* kind = ArgKindOf(item->v.argtype);
  int flag = 1;
  bool column_moved = false;
  if (kind && kind->restore) {
    column_moved = kind->restore(mon, sd, item, saved, changed) == 1;
  } else {
    COM_DBG("[%s() %d] ERROR: Undefined argument type!\n", "opt_arg_retrive", __LINE__);
    flag = 0;
  }
  // Runs after the values are back, so the callback sees the restored ones. The marks are left set
  // here; clearing them is up to the caller.
  const int32_t r = item->callback ? item->callback(mon, kOptEvRestore, sd, item, flag, 0, 0) : 2;
  return column_moved ? 1 : r;
}
