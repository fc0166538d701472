// The unit's local time, in one place: the configured zone, daylight saving
// and the conversion of UTC seconds to the time the unit shows. Everything
// runs on the unit's own rules (the zone index and the two rule words of the
// configuration block) with calendar arithmetic on UTC, never on the host's
// TZ, so every caller agrees whatever zone the host is set to.
//
// Zone: the index byte counts in its low 6 bits only; index 0 means no
// offset, any other index is index x 1800 - 45000 seconds (25 is UTC).
//
// Daylight saving: bit 0 of configuration word 6 turns it on. Two packed rule
// words give its start and end: bits 28-31 month 0-11, 25-27 week 0-3 or 4+
// for the last, 22-24 weekday 0 Sunday, 17-21 hour, 11-16 minute, 3-10 shift
// in minutes. Periods lie on the zone's standard time (UTC plus the zone
// offset); the end rule is given in summer time. The start rule's shift is
// the one applied.
#pragma once

#include <cstdint>
#include <ctime>

// 2000-01-01 00:00:00 UTC: the unit's clock never shows an earlier time, so
// one before it was never set (no saving mark, no clock, an empty store).
constexpr time_t kTime2000 = 946684800;

// Text kinds of a displayed time (DVR_GetTimeString of the user interface).
enum {
  kTimeTextGeneral = 0,  // display word's order and clock; kind 0 may break the line
  kTimeTextTagged = 1,   // as 0 on one line, "[S] "/"[W] " tag
  kTimeTextMinutes = 2,  // "%Y/%m/%d %H:%M"
  kTimeTextFixed = 3,    // year/month/day and 24-hour time, whatever the display word
  kTimeTextClock = 4,    // the front end's clock: dotted date, no tag
  kTimeTextBrand = 5,    // fixed for brand 4, else as 0
  kTimeTextBraced = 6,   // fixed, "{S} "/"{W} " tag
};

// ---- zone ----
// Index 0-63 of the configured zone.
int DVR_TimeZoneIndex();
// Seconds to add to UTC for the given index byte.
int32_t DVR_TimeZoneOffset(uint8_t index_byte);
// The same for the configured zone.
int DVR_TimeZoneOffset();
// Adds the configured zone offset to *t (when given) and returns it.
int DVR_Apply_time_offset(time_t* t);

// ---- daylight-saving rule words ----
// The fields of a rule word, in the order the menus show and edit them.
enum DstRuleField { kDstMonth, kDstWeek, kDstWeekday, kDstHour, kDstMinute, kDstShift, kDstFieldCount };
struct DstRuleBits {
  int shift, bits;
};
constexpr DstRuleBits kDstRuleBits[kDstFieldCount] = {{28, 4}, {25, 3}, {22, 3}, {17, 5}, {11, 6}, {3, 8}};
constexpr uint32_t DST_RuleFieldMask(DstRuleField f) {
  return ((1u << kDstRuleBits[f].bits) - 1) << kDstRuleBits[f].shift;
}
constexpr unsigned DST_RuleField(uint32_t rule, DstRuleField f) {
  return (rule & DST_RuleFieldMask(f)) >> kDstRuleBits[f].shift;
}
// The rule with field f set to v (cut to the field's width).
constexpr uint32_t DST_WithRuleField(uint32_t rule, DstRuleField f, unsigned v) {
  return (rule & ~DST_RuleFieldMask(f)) | ((v << kDstRuleBits[f].shift) & DST_RuleFieldMask(f));
}
constexpr uint32_t DST_Rule(unsigned month, unsigned week, unsigned wday, unsigned hour, unsigned min,
                            unsigned shift) {
  uint32_t r = 0;
  const unsigned v[kDstFieldCount] = {month, week, wday, hour, min, shift};
  for (int f = 0; f < kDstFieldCount; ++f) r = DST_WithRuleField(r, static_cast<DstRuleField>(f), v[f]);
  return r;
}
// Whether two configuration blocks place recordings differently in time:
// another zone, daylight saving switched, or other rules. The start rule's
// shift is not compared, the end rule's is (the end lies in summer time).
bool DVR_LocalTimeRulesDiffer(const uint8_t* a, const uint8_t* b);

// ---- daylight saving ----
// Start and end of the period in the year of t, all on the zone's standard
// time. The end rule is given in summer time, so its shift is taken off.
// Returns 0.
int GetDstPeriod(time_t t, const uint32_t* start_rule, const uint32_t* end_rule, time_t* start,
                 time_t* end);
// In the period [s, e); a period with s after e wraps over the new year.
bool DST_InPeriod(time_t t, time_t s, time_t e);
// The shift in minutes a rule word carries (bits 3-10).
int DST_ShiftMinutes(uint32_t rule);
// The configured shift in minutes, whether daylight saving is on or not.
int DVR_DstShiftMinutes();
// Whether daylight saving is on (bit 0 of the configured flags).
bool DVR_DstEnabled();
// The configured period of the year of t (standard time).
struct DstPeriod {
  bool on;             // daylight saving is on
  time_t start, end;   // standard time; start after end wraps over the new year
  int shift;           // seconds, as configured whether on or not
  bool contains(time_t x) const { return DST_InPeriod(x, start, end); }
  // In the hour after the end that the clock shows a second time.
  bool repeated(time_t x) const { return !contains(x) && end <= x && x < end + shift; }
};
DstPeriod DVR_DstPeriodOf(time_t t);
// The per-year cache of the period every conversion reads: the start-up
// stores a period it computed (start, end and the two rule words) and the
// year it belongs to; year 0 makes the next conversion compute it again.
// A conversion in another year or under other rules computes it anew.
void DVR_SetDstCache(const uint32_t words[4]);
void DVR_SetDstCacheYear(int year);
// Shift in seconds when t (standard time) lies in the configured period; 0
// otherwise. *outside (optional) becomes 0 inside, 1 outside; untouched when
// daylight saving is off.
int DVR_GetDstOffset(time_t t, int* outside);
// Adds the shift to *t (standard time) inside the period. Returns 0 when
// daylight saving is off, 1 inside the period, 2 outside.
int DVR_ApplyDstShift(time_t* t);

// ---- conversion ----
// UTC seconds to displayed time in place: the zone offset, then the
// daylight-saving shift. Returns as DVR_ApplyDstShift.
int DVR_ToLocalTime(time_t* t);

// ---- back from displayed time ----
// Takes the configured zone offset off *t and returns it.
int DVR_RemoveTimeZoneOffset(time_t* t);
// Takes the configured shift off *t whether *t lies in the period or not;
// returns the seconds taken.
int DVR_RemoveDstShift(time_t* t);
// A displayed time back to standard time: less the shift when daylight
// saving is on and the time without it lies in the period.
time_t DVR_Unapply_dst_offset(time_t displayed);

// ---- summer time as the search page holds it ----
enum : uint8_t { kDstInside = 8, kDstOutside = 9, kDstOff = 10 };
struct DstTime {
  uint32_t time;   // standard time, plus the shift when inside
  uint8_t state;   // kDstInside, kDstOutside or kDstOff
  uint32_t shift;  // minutes
};
// Classifies a standard time t against the configured period. Returns out.
DstTime* CheckDstTime(DstTime* out, time_t t);
// The standard time a DstTime stands for.
time_t DstToStdTime(const DstTime* d);
// Limits of the month and the day a DstTime lies in, as standard times: the
// fields' instant, moved off the skipped or repeated hour when daylight
// saving is on.
time_t GetMonthStartTime(const DstTime* d);
time_t GetMonthEndTime(const DstTime* d);
time_t GetDayStartTime(const DstTime* d);
time_t GetDayEndTime(const DstTime* d);
