/*
 * Keeps one shared set of day marks and 10-minute slot marks for a single month, filled through a
 * replaceable table of store calls. GetSearchCalendar has to run first for a month, as it clears
 * both tables and marks the days; MarkSearchTimeRange then adds one day's slots, and
 * PackSearchCalendar and UI_SearchCalendarMarks copy the result out. Dates arrive as displayed
 * time, and the zone offset is subtracted from the limits before the store gets them.
 */
#include "ui/search_calendar.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "core/data_lifetime.h"

namespace {

constexpr tSearchStoreOps kStoreOps = {playback_mark_record_days, playback_mark_record_times};
tSearchStoreOps g_ops = kStoreOps;

// The page callback, the web and the front-end message all reach the marks.
std::mutex g_mu;
uint32_t g_selected;
int32_t g_zone;
uint8_t g_days[kCalendarDays];
uint8_t g_slots[kCalendarDays][kCalendarSlotsPerDay];

struct Period {
  int32_t start = 0, end = 0, shift = 0;  // shift in seconds, 0 when off
};

Period period_of(const DstTime* d) {
  Period p;
  const DstPeriod dst = DVR_DstPeriodOf(DstToStdTime(d));
  if (!dst.on) return p;
  p.start = static_cast<int32_t>(dst.start);
  p.end = static_cast<int32_t>(dst.end);
  p.shift = dst.shift;
  return p;
}

// Slots are 600 seconds long: 02:30:00 is second 9000, slot 15, and 23:59:59 is second 86399, slot
// 143.
int slot_of(const struct tm& tm) { return (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 600; }

bool same_day(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// Marks the slots of day D that the span [from, from + len) of displayed
// time covers, when the span begins in D's month.
void mark_span(const struct tm& day, time_t from, int32_t len, uint8_t bit) {
  // Also ends the call when daylight saving is off, since the shift is then 0.
  if (len <= 0) return;
  // The last second covered, not the one after: 3600 seconds from 02:00:00 end at 02:59:59, so
  // slots 12 to 17 are marked and 18 is not.
  const time_t to = from + len - 1;
  struct tm a {}, b {};
  gmtime_r(&from, &a);
  gmtime_r(&to, &b);
  if (a.tm_year != day.tm_year || a.tm_mon != day.tm_mon) return;
  const bool starts = same_day(a, day), ends = same_day(b, day);
  if (!starts && !ends) return;
  // A span over midnight is cut at the day's edge: an hour from 23:30 marks slots 141 to 143 on
  // its first day and 0 to 2 on the next.
  const int first = starts ? slot_of(a) : 0;
  const int last = ends ? slot_of(b) : kCalendarSlotsPerDay - 1;
  for (int s = first; s <= last; ++s) g_slots[day.tm_mday - 1][s] |= bit;
}

int32_t floor_or(int32_t fallback) {
  const time_t f = DVR_GetDataLifetimeStart();
  return f ? static_cast<int32_t>(f) : fallback;
}

}  // namespace

tSearchStoreOps* UI_SearchStoreOps() { return &g_ops; }
void UI_ResetSearchStoreOps() { g_ops = kStoreOps; }

uint32_t UI_SearchOptValue(int) { return 0; }

int GetSearchCalendar(const DstTime* d) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_zone = DVR_TimeZoneOffset();
  g_selected = d->time;
  const int32_t from = static_cast<int32_t>(GetMonthStartTime(d) - g_zone);
  const int32_t to = static_cast<int32_t>(GetMonthEndTime(d) - g_zone);
  const Period p = period_of(d);
  // The tables are indexed by day of the month alone, so marks left from another month would show
  // up under this one.
  memset(g_days, 0, sizeof g_days);
  memset(g_slots, 0, sizeof g_slots);
  return g_ops.playback_mark_record_days(from, to, g_zone, floor_or(from), p.start, p.end, p.shift, g_days);
}

int MarkSearchTimeRange(const DstTime* d) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_zone = DVR_TimeZoneOffset();
  g_selected = d->time;
  const time_t shown = static_cast<time_t>(d->time);
  struct tm day {};
  gmtime_r(&shown, &day);
  const Period p = period_of(d);
  // The hour skipped when summer time starts and the one shown twice when it ends.
  mark_span(day, p.start, p.shift, kSlotSkippedHour);
  // Both changes are marked before the early return below, so days without recordings show them
  // too; the bits are ORed in, so repeating this changes nothing.
  mark_span(day, p.end, p.shift, kSlotRepeatedHour);

  uint8_t& mark = g_days[day.tm_mday - 1];
  if (mark != kDayRecorded) return 0;  // nothing recorded, or its slots already asked for
  const int32_t from = static_cast<int32_t>(GetDayStartTime(d) - g_zone);
  const int32_t to = static_cast<int32_t>(GetDayEndTime(d) - g_zone);
  // The store gets the start of the whole slot table, not the row of the day.
  g_ops.playback_mark_record_times(from, to, g_zone, floor_or(from), p.start, p.end, p.shift, &g_slots[0][0]);
  mark = kDaySlotsMarked;
  return 0;
}

int PackSearchCalendar(void* buf) {
  tSearchCalendarPack pack{};
  DstTime from{}, end{};
  CheckDstTime(&from, static_cast<time_t>(UI_SearchOptValue(kOptSearchFrom)));
  CheckDstTime(&end, static_cast<time_t>(UI_SearchOptValue(kOptSearchEnd)));
  pack.from = from.time;
  pack.end = end.time;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    pack.selected = g_selected;
    memcpy(pack.days, g_days, sizeof g_days);
    memcpy(pack.slots, g_slots, sizeof g_slots);
  }
  // Built in a local and copied, so buf needs no alignment, only room for the full packed size.
  memcpy(buf, &pack, sizeof pack);
  return static_cast<int>(sizeof pack);
}

void UI_SearchCalendarMarks(uint8_t days[kCalendarDays], uint8_t slots[kCalendarDays][kCalendarSlotsPerDay]) {
  std::lock_guard<std::mutex> lk(g_mu);
  memcpy(days, g_days, sizeof g_days);
  memcpy(slots, g_slots, sizeof g_slots);
}
