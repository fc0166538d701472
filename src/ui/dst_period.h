// Daylight saving: the period of the year around a time from the two packed
// rule words (bits 28-31 month 0-11, 25-27 week 0-3 or 4+ for the last,
// 22-24 weekday 0 Sunday, 17-21 hour, 11-16 minute, 3-10 shift in minutes).
#pragma once

#include <cstdint>
#include <ctime>

// Start and end of the period in t's year (local time). The end rule is
// given in summer time, so its shift is taken off. Returns 0.
int GetDstPeriod(time_t t, const uint32_t* start_rule, const uint32_t* end_rule, time_t* start,
                 time_t* end);
// In the period [s, e); a period with s after e wraps over the new year.
bool DST_InPeriod(time_t t, time_t s, time_t e);
