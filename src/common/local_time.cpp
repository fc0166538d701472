#include "common/local_time.h"

#include <chrono>

#include "common/config_block.h"
#include "common/config_layout.h"

namespace {

using namespace std::chrono;

struct Rule {
  unsigned month, week, wday, hour, min, shift;
};

Rule decode(uint32_t w) {
  return {w >> 28, (w >> 25) & 7, (w >> 22) & 7, (w >> 17) & 31, (w >> 11) & 63, (w >> 3) & 255};
}

// The rule's instant in year y. Plain calendar arithmetic: no lock, no TZ.
time_t instant(year y, const Rule& r) {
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

DstConfig dst_config() {
  const uint8_t* raw = pCfg->raw;
  return {(rd_be16(raw, kCfgDstFlags) & 1) != 0, rd_be32(raw, kCfgDstStartRule), rd_be32(raw, kCfgDstEndRule)};
}

}  // namespace

int DVR_TimeZoneIndex() { return rd_u8(pCfg->raw, kCfgTimeZoneIndex) & 0x3F; }

int32_t DVR_TimeZoneOffset(uint8_t index_byte) {
  const int32_t index = index_byte & 0x3F;
  if (index == 0) return 0;  // never configured: keep UTC
  return index * 1800 - 45000;
}

int DVR_TimeZoneOffset() { return DVR_TimeZoneOffset(rd_u8(pCfg->raw, kCfgTimeZoneIndex)); }

int DVR_Apply_time_offset(time_t* t) {
  const int off = DVR_TimeZoneOffset();
  if (t) *t += off;
  return off;
}

int GetDstPeriod(time_t t, const uint32_t* start_rule, const uint32_t* end_rule, time_t* start,
                 time_t* end) {
  const year y = year_of(t);
  const Rule s = decode(*start_rule), e = decode(*end_rule);
  *start = instant(y, s);
  *end = instant(y, e) - static_cast<time_t>(e.shift) * 60;
  return 0;
}

bool DST_InPeriod(time_t t, time_t s, time_t e) {
  if (s > e) return t >= s || t < e;
  return s <= t && t < e;
}

int DST_ShiftMinutes(uint32_t rule) { return static_cast<int>((rule >> 3) & 255); }

int DVR_DstShiftMinutes() { return DST_ShiftMinutes(rd_be32(pCfg->raw, kCfgDstStartRule)); }

int DVR_GetDstOffset(time_t t, int* outside) {
  const DstConfig c = dst_config();
  if (!c.on) return 0;
  time_t s = 0, e = 0;
  GetDstPeriod(t, &c.start_rule, &c.end_rule, &s, &e);
  const bool inside = DST_InPeriod(t, s, e);
  if (outside) *outside = inside ? 0 : 1;
  return inside ? DST_ShiftMinutes(c.start_rule) * 60 : 0;
}

int DVR_ApplyDstShift(time_t* t) {
  int outside = -1;
  const int shift = DVR_GetDstOffset(*t, &outside);
  if (outside < 0) return 0;
  *t += shift;
  return outside ? 2 : 1;
}

int DVR_ToLocalTime(time_t* t) {
  DVR_Apply_time_offset(t);
  return DVR_ApplyDstShift(t);
}
