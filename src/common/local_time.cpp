/*
 * Converts between UTC, the recorder's zone time and displayed time with daylight saving, from the
 * zone byte and two rules in the configuration block. The zone offset comes first: the daylight
 * period is expressed in zone standard time, so the DST functions expect times already moved by
 * it. Converting back removes the daylight shift before the zone offset. Callers share one cached
 * period, guarded by a mutex and keyed by year and both rules.
 */
#include "common/local_time.h"

#include <chrono>
#include <mutex>

#include "common/config_block.h"
#include "common/config_layout.h"

namespace {

using namespace std::chrono;

struct Rule {
  unsigned month, week, wday, hour, min, shift;
};

Rule decode(uint32_t w) {
  return {DST_RuleField(w, kDstMonth), DST_RuleField(w, kDstWeek), DST_RuleField(w, kDstWeekday),
          DST_RuleField(w, kDstHour),  DST_RuleField(w, kDstMinute), DST_RuleField(w, kDstShift)};
}

// The rule's instant in year y. Plain calendar arithmetic: no lock, no TZ.
time_t instant(year y, const Rule& r) {
  // Months count from 0. Month 2, week 1, weekday 0, hour 2 in 2024 gives the second Sunday of
  // March, 10 March 02:00. Weeks from 4 up mean the last such weekday.
  const year_month ym = y / January + months{r.month};  // months 12-15 carry into the next year
  const weekday wd{r.wday};                             // 7 is Sunday again
  const sys_days day = r.week < 4 ? sys_days{ym / wd[r.week + 1]} : sys_days{ym / wd[last]};
  const seconds s = day.time_since_epoch() + hours{r.hour} + minutes{r.min};
  return static_cast<time_t>(s.count());
}

year year_of(time_t t) { return year_month_day{floor<days>(sys_seconds{seconds{t}})}.year(); }

struct DstConfig {
  bool on;
  uint32_t start_rule, end_rule;
};

// Callers take flag and rules once and pass the copy on, so one conversion works with one set of
// values.
DstConfig dst_config(const uint8_t* raw) {
  return {(rd_be16(raw, kCfgDstFlags) & 1) != 0, rd_be32(raw, kCfgDstStartRule), rd_be32(raw, kCfgDstEndRule)};
}
DstConfig dst_config() { return dst_config(pCfg->raw); }

// The period of the configured rules, through the one per-year cache:
// frames need it many times a second, the calendar work once a year.
struct DstCache {
  std::mutex mu;
  int year = 0;  // 0: not computed
  time_t start = 0, end = 0;
  uint32_t start_rule = 0, end_rule = 0;
} g_dst;

void configured_period(time_t t, const DstConfig& c, time_t* start, time_t* end) {
  const int y = static_cast<int>(year_of(t));
  std::lock_guard<std::mutex> lk(g_dst.mu);
  // The rules are part of the key, so a changed configuration is picked up at the next call
  // without an explicit reset. Only one year is held; times from two years in turn recompute it
  // each time.
  if (g_dst.year != y || g_dst.start_rule != c.start_rule || g_dst.end_rule != c.end_rule) {
    GetDstPeriod(t, &c.start_rule, &c.end_rule, &g_dst.start, &g_dst.end);
    g_dst.year = y;
    g_dst.start_rule = c.start_rule;
    g_dst.end_rule = c.end_rule;
  }
  *start = g_dst.start;
  *end = g_dst.end;
}

}  // namespace

// Setting 0 makes the next lookup compute the period afresh, for times of any ordinary year.
void DVR_SetDstCacheYear(int year) {
  std::lock_guard<std::mutex> lk(g_dst.mu);
  g_dst.year = year;
}

// The year is not touched here: these values are used only while the cached year and both rules
// match the request.
void DVR_SetDstCache(const uint32_t words[4]) {
  std::lock_guard<std::mutex> lk(g_dst.mu);
  g_dst.start = static_cast<time_t>(words[0]);
  g_dst.end = static_cast<time_t>(words[1]);
  g_dst.start_rule = words[2];
  g_dst.end_rule = words[3];
}

int DVR_TimeZoneIndex() { return rd_u8(pCfg->raw, kCfgTimeZoneIndex) & 0x3F; }

int32_t DVR_TimeZoneOffset(uint8_t index_byte) {
  const int32_t index = index_byte & 0x3F;
  if (index == 0) return 0;  // never configured: keep UTC
  // Half-hour steps from -12:00 at index 1: index 25 gives 0, and index 43 gives 32400, which is
  // +9:00.
  return index * 1800 - 45000;
}

int DVR_TimeZoneOffset() { return DVR_TimeZoneOffset(rd_u8(pCfg->raw, kCfgTimeZoneIndex)); }

int DVR_Apply_time_offset(time_t* t) {
  const int off = DVR_TimeZoneOffset();
  if (t) *t += off;
  return off;
}

// The end rule is read on the daylight clock, so its own shift is taken off: an end at 02:00 with
// shift 60 is stored as 01:00 standard time. The start needs no such step.
int GetDstPeriod(time_t t, const uint32_t* start_rule, const uint32_t* end_rule, time_t* start,
                 time_t* end) {
  const year y = year_of(t);
  const Rule s = decode(*start_rule), e = decode(*end_rule);
  *start = instant(y, s);
  *end = instant(y, e) - static_cast<time_t>(e.shift) * 60;
  return 0;
}

bool DST_InPeriod(time_t t, time_t s, time_t e) {
  // A start later than the end means the period runs over New Year, so both ends of the year are
  // inside. The end itself is outside in either case.
  if (s > e) return t >= s || t < e;
  return s <= t && t < e;
}

int DST_ShiftMinutes(uint32_t rule) { return static_cast<int>(DST_RuleField(rule, kDstShift)); }

bool DVR_LocalTimeRulesDiffer(const uint8_t* a, const uint8_t* b) {
  const DstConfig x = dst_config(a), y = dst_config(b);
  const uint32_t start_kept = ~(DST_RuleFieldMask(kDstShift) | 7u);
  return a[kCfgTimeZoneIndex] != b[kCfgTimeZoneIndex] || x.on != y.on ||
         ((x.start_rule ^ y.start_rule) & start_kept) || ((x.end_rule ^ y.end_rule) & ~7u);
}

int DVR_DstShiftMinutes() { return DST_ShiftMinutes(rd_be32(pCfg->raw, kCfgDstStartRule)); }

bool DVR_DstEnabled() { return dst_config().on; }

DstPeriod DVR_DstPeriodOf(time_t t) {
  const DstConfig c = dst_config();
  DstPeriod p{c.on, 0, 0, DST_ShiftMinutes(c.start_rule) * 60};
  // The bounds are filled in even when daylight saving is off, so a reader must look at the flag
  // first.
  configured_period(t, c, &p.start, &p.end);
  return p;
}

int DVR_GetDstOffset(time_t t, int* outside) {
  const DstConfig c = dst_config();
  // *outside is left alone here; DVR_ApplyDstShift starts it at -1 and recognises "switched off"
  // by that.
  if (!c.on) return 0;
  time_t s = 0, e = 0;
  configured_period(t, c, &s, &e);
  const bool inside = DST_InPeriod(t, s, e);
  if (outside) *outside = inside ? 0 : 1;
  return inside ? DST_ShiftMinutes(c.start_rule) * 60 : 0;
}

int DVR_ApplyDstShift(time_t* t) {
  int outside = -1;
  const int shift = DVR_GetDstOffset(*t, &outside);
  if (outside < 0) return 0;
  *t += shift;
  // 0 means daylight saving is off, 1 that the shift was added, 2 that the time lies outside the
  // period and is unchanged.
  return outside ? 2 : 1;
}

int DVR_ToLocalTime(time_t* t) {
  // The order matters: the period test compares zone time, not UTC.
  DVR_Apply_time_offset(t);
  return DVR_ApplyDstShift(t);
}

int DVR_RemoveTimeZoneOffset(time_t* t) {
  const int off = DVR_TimeZoneOffset();
  if (t) *t -= off;
  return off;
}

// Subtracts the shift without testing the period or the on flag, so the caller must know that it
// was added.
int DVR_RemoveDstShift(time_t* t) {
  const int shift = DVR_DstShiftMinutes() * 60;
  if (t) *t -= shift;
  return shift;
}

time_t DVR_Unapply_dst_offset(time_t displayed) {
  const DstConfig c = dst_config();
  if (!c.on) return displayed;
  const time_t plain = displayed - static_cast<time_t>(DST_ShiftMinutes(c.start_rule)) * 60;
  time_t s = 0, e = 0;
  configured_period(plain, c, &s, &e);
  // With a start at 02:00 and shift 60, a displayed 03:30 gives 02:30, while 01:30 stays as it is.
  // In the hour shown twice at the end, the daylight reading wins.
  return DST_InPeriod(plain, s, e) ? plain : displayed;
}

DstTime* CheckDstTime(DstTime* out, time_t t) {
  const DstConfig c = dst_config();
  if (!c.on) {
    *out = {static_cast<uint32_t>(t), kDstOff, 0};
    return out;
  }
  const uint32_t m = static_cast<uint32_t>(DST_ShiftMinutes(c.start_rule));
  time_t s = 0, e = 0;
  configured_period(t, c, &s, &e);
  if (DST_InPeriod(t, s, e))
    *out = {static_cast<uint32_t>(t + static_cast<time_t>(m) * 60), kDstInside, m};
  else
    *out = {static_cast<uint32_t>(t), kDstOutside, m};
  return out;
}

// Uses the shift stored in d, not the configured one, so a value from CheckDstTime converts back
// even after the rules change.
time_t DstToStdTime(const DstTime* d) {
  const time_t t = static_cast<time_t>(d->time);
  return d->state == kDstInside ? t - static_cast<time_t>(d->shift) * 60 : t;
}

namespace {

enum class Limit { kMonthStart, kMonthEnd, kDayStart, kDayEnd };

// The displayed time's calendar fields moved to the limit, as an instant.
time_t limit_fields(time_t t, Limit which) {
  const sys_days day = floor<days>(sys_seconds{seconds{t}});
  const year_month_day ymd{day};
  sys_days target = day;
  if (which == Limit::kMonthStart) target = sys_days{ymd.year() / ymd.month() / 1};
  if (which == Limit::kMonthEnd) target = sys_days{ymd.year() / ymd.month() / last};
  const bool end = which == Limit::kMonthEnd || which == Limit::kDayEnd;
  // 86399 seconds lead from midnight to 23:59:59 of the same day.
  return static_cast<time_t>(target.time_since_epoch() / seconds{1}) + (end ? 86399 : 0);
}

// A limit that falls in the period is a displayed time: the hour skipped at
// the start has no standard time, so an end before it snaps back to the
// second before the start and a start inside it snaps to the start itself.
time_t dst_limit(const DstTime* d, Limit which) {
  const time_t r = limit_fields(static_cast<time_t>(d->time), which);
  const DstConfig c = dst_config();
  if (!c.on) return r;
  time_t s = 0, e = 0;
  // The year is taken from the standard time of d, while r below is still a displayed time.
  configured_period(DstToStdTime(d), c, &s, &e);
  const time_t m = static_cast<time_t>(DST_ShiftMinutes(c.start_rule)) * 60;
  if (which == Limit::kMonthEnd || which == Limit::kDayEnd) {
    // With a start at 23:30 and shift 60, a day end of 23:59:59 falls in the skipped hour and
    // becomes 23:29:59. With a start at 02:00 that day, it becomes 22:59:59 standard time.
    if ((s < e && s <= r && r < e) || (s > e && r >= s)) return r < s + m ? s - 1 : r - m;
    if (s > e && r < e) return r - m;
    return r;
  }
  // Unlike for an end limit, r equal to e still counts as daylight time: that reading is shown
  // twice, and a start takes the earlier instant.
  if ((s < e && s <= r && r <= e) || (s > e && r >= s)) return r <= s + m ? s : r - m;
  if (s > e && r <= e) return r - m;
  return r;
}

}  // namespace

time_t GetMonthStartTime(const DstTime* d) { return dst_limit(d, Limit::kMonthStart); }
time_t GetMonthEndTime(const DstTime* d) { return dst_limit(d, Limit::kMonthEnd); }
time_t GetDayStartTime(const DstTime* d) { return dst_limit(d, Limit::kDayStart); }
time_t GetDayEndTime(const DstTime* d) { return dst_limit(d, Limit::kDayEnd); }
