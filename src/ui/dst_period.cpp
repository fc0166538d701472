/*
 * Turns the two rule words into start and end instants for one year, in local time. GetDstPeriod
 * unpacks each word, finds the rule's weekday in its month through mktime and takes the shift off
 * the end. DST_InPeriod then compares a time with the pair, whichever of the two comes first.
 */
#include "ui/dst_period.h"

namespace {

constexpr time_t kDay = 86400;

struct Rule {
  int month, week, wday, hour, min, shift;
};

Rule decode(uint32_t w) {
  return {static_cast<int>(w >> 28), static_cast<int>((w >> 25) & 7), static_cast<int>((w >> 22) & 7),
          static_cast<int>((w >> 17) & 31), static_cast<int>((w >> 11) & 63),
          static_cast<int>((w >> 3) & 255)};
}

int mod7(int v) { return ((v % 7) + 7) % 7; }

// mktime of year/month/day at the rule's hour and minute, with its weekday.
time_t at(int year, int month, int day, const Rule& r, int* wday) {
  struct tm tm = {};
  tm.tm_year = year;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = r.hour;
  tm.tm_min = r.min;
  tm.tm_isdst = 0;
  // mktime also fills in tm_wday, so the weekday is read after it.
  time_t v = mktime(&tm);
  *wday = tm.tm_wday;
  return v;
}

time_t instant(int year, const Rule& r) {
  int wday = 0;
  // If the 1st is a Wednesday (3), Sunday (0) of week 1 lies mod7(0 - 3) + 7 = 11 days later, on
  // the 12th.
  if (r.week < 4) {
    time_t day1 = at(year, r.month, 1, r, &wday);
    return day1 + (mod7(r.wday - wday) + 7 * r.week) * kDay;
  }
  // Last occurrence: back from the day before the first of the next month.
  int next_month = r.month + 1, next_year = year;
  if (next_month > 11) {
    next_month = 0;
    ++next_year;
  }
  time_t last = at(next_year, next_month, 1, r, &wday) - kDay;
  wday = mod7(wday - 1);
  // If the month ends on a Tuesday (2), its last Sunday lies two days back.
  return last - mod7(wday - r.wday) * kDay;
}

}  // namespace

int GetDstPeriod(time_t t, const uint32_t* start_rule, const uint32_t* end_rule, time_t* start,
                 time_t* end) {
  struct tm now = {};
  localtime_r(&t, &now);
  Rule s = decode(*start_rule), e = decode(*end_rule);
  *start = instant(now.tm_year, s);
  *end = instant(now.tm_year, e) - e.shift * 60;
  return 0;
}

bool DST_InPeriod(time_t t, time_t s, time_t e) {
  if (s > e) return t >= s || t < e;
  return s <= t && t < e;
}
