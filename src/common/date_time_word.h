// The date/time display word (kCfgDateTime) as the on-screen clock draws it.
// Readers go by one bit per choice: the clock shows unless the off bit is
// set, takes two rows only with the two-row bit, the first date bit set
// picks the order (none: year first), 12-hour only with its bit and date
// first only with its bit. So the factory word 0 is a one-row 24-hour clock,
// time first. Writers set the one bit of each pair that names the choice,
// so readers that look at either bit of a pair agree.
#pragma once

#include <cstdint>

constexpr uint32_t kDtwOff = 0x1, kDtwOneRow = 0x2, kDtwTwoRows = 0x4;
constexpr uint32_t kDtwYmd = 0x10, kDtwMdy = 0x20, kDtwDmy = 0x40;
constexpr uint32_t kDtw12Hour = 0x100, kDtw24Hour = 0x200;
constexpr uint32_t kDtwDateFirst = 0x1000, kDtwTimeFirst = 0x2000;
constexpr uint32_t kDtwFields = 0x7 | 0x70 | 0x300 | 0x3000;

// The four choices, numbered as the Date/Time page offers them.
struct tDateTimeShow {
  int rows;  // 0 one row, 1 two rows, 2 off
  int date;  // 0 year/month/day, 1 month/day/year, 2 day/month/year
  int hour;  // 0 12-hour, 1 24-hour
  int order; // 0 date first, 1 time first
};

inline tDateTimeShow DTW_Decode(uint32_t w) {
  tDateTimeShow s;
  s.rows = (w & kDtwOff) ? 2 : (w & kDtwTwoRows) ? 1 : 0;
  s.date = (w & kDtwYmd) ? 0 : (w & kDtwMdy) ? 1 : (w & kDtwDmy) ? 2 : 0;
  s.hour = (w & kDtw12Hour) ? 0 : 1;
  s.order = (w & kDtwDateFirst) ? 0 : 1;
  return s;
}

// The word with the four choices, the bits outside them kept from w.
inline uint32_t DTW_Encode(uint32_t w, const tDateTimeShow& s) {
  static constexpr uint32_t kRows[3] = {kDtwOneRow, kDtwTwoRows, kDtwOff};
  static constexpr uint32_t kDate[3] = {kDtwYmd, kDtwMdy, kDtwDmy};
  w &= ~kDtwFields;
  w |= kRows[s.rows >= 0 && s.rows < 3 ? s.rows : 0];
  w |= kDate[s.date >= 0 && s.date < 3 ? s.date : 0];
  w |= s.hour == 0 ? kDtw12Hour : kDtw24Hour;
  w |= s.order == 0 ? kDtwDateFirst : kDtwTimeFirst;
  return w;
}
