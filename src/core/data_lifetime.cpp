/*
 * Turns the lifetime setting of the configuration into the oldest time that may still be used.
 * Both public functions take the current time and branch on the mode bits: one yields a single
 * start for the whole store, the other judges one time for one channel. The camera and weekly
 * modes both scan the camera records first. Nothing is kept between calls, so a changed setting
 * counts from the next call, and the descriptor's pCfg must be set before.
 */
#include "core/data_lifetime.h"

#include <algorithm>
#include <cstdint>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"

namespace {

constexpr time_t kDay = 86400;
constexpr size_t kCamRecDays = 4;         // u16 in each camera record config

enum : unsigned { kModeDays = 0x00, kModeWeekday = 0x40, kModeCamera = 0x80, kModeWeekly = 0xC0 };

const uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }

unsigned mode() { return CFG_LifetimeMode(rd_be16(cfg(), kCfgLifetime)); }
int fixed_days() { return CFG_LifetimeDays(rd_be16(cfg(), kCfgLifetime)); }
int weekday_days(int wd) { return rd_be16(cfg(), kCfgWeekdayDays + 4 * static_cast<size_t>(wd)); }

// Camera's own days, -1 without a record.
int cam_days(int ch) {
  const uint8_t* rec = ch >= 0 ? DVR_GetCamRecCfg(static_cast<unsigned>(ch)) : nullptr;
  return rec ? rd_be16(rec, kCamRecDays) : -1;
}

// Largest camera days over the channels; *any_zero when one of them keeps forever.
int largest_cam_days(bool* any_zero) {
  int n = std::min<int>(DVR_GetStateDesc()->total_chnr, 32), g = 0;
  *any_zero = false;
  for (int c = 0; c < n; ++c) {
    int d = cam_days(c);
    // A channel without a record is left out and does not count as keeping forever; if no channel
    // has one, the result is 0.
    if (d < 0) continue;
    if (d == 0) *any_zero = true;
    g = std::max(g, d);
  }
  return g;
}

struct Local {
  int wday;
  time_t sec_of_day;
};

Local local_of(time_t t) {
  time_t lt = t;
  DVR_ToLocalTime(&lt);
  struct tm tm = {};
  gmtime_r(&lt, &tm);  // already shifted to displayed time
  return {tm.tm_wday, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

// Weekly mode: midnight of the first day of the current range, or of yesterday.
time_t weekly_boundary(time_t now) {
  uint8_t range = rd_u8(cfg(), kCfgWeekRange);
  int f = range & 7, l = (range >> 3) & 7;
  Local loc = local_of(now);
  int w = loc.wday;
  int j = (w - f + 7) % 7;
  // With first day f = 1 and last day l = 5, on Wednesday (3 - 5) * (3 - 1) is negative, so j = 2
  // leads back to Monday's midnight. Saturday, the day after the last, still counts, with j = 5.
  // On Sunday no test holds and the limit is Saturday's midnight.
  bool in_range = w == (l + 1) % 7 || (f < l && (w - l) * (w - f) < 0) ||
                  (l < f && (w - l) * j < 0) || w == l;
  if (in_range) return now - (j * kDay + loc.sec_of_day);
  return now - (loc.sec_of_day + kDay);
}

}  // namespace

time_t DVR_GetDataLifetimeStart() {
  time_t now = CLK_Time(nullptr);
  switch (mode()) {
    case kModeDays: {
      int k = fixed_days();
      return k ? now - k * kDay : 0;
    }
    case kModeCamera:
    case kModeWeekly: {
      bool any_zero = false;
      int g = largest_cam_days(&any_zero);
      if (any_zero || g == 0) return 0;
      return mode() == kModeCamera ? now - g * kDay : weekly_boundary(now);
    }
    default: {  // per weekday
      int w = local_of(now).wday, m_day = 0, weeks = 0;
      for (int i = 1; i <= 7; ++i) {
        // The % operator keeps the sign, hence the added 7: for w = 0 and i = 7, -6 becomes 1.
        int wd = ((w - i + 1) % 7 + 7) % 7;
        int v = weekday_days(wd);
        if (v == 0) {
          COM_DBG("(m_day, ret) = (%d, %d)\n", m_day, 0);
          return 0;
        }
        int remaining = v - (i - 1);
        if (remaining > 0) {
          m_day = std::max(m_day, i);
          weeks = std::max(weeks, remaining / 7);
        }
        COM_DBG("[%d]Day[%d]-[%d] (days, weeks, m_day) = (%d, %d, %d)\n", i, wd, v, remaining, weeks,
                m_day);
      }
      // With 10 days on every weekday, i = 7 still has 4 left, so m_day is 7, and 10 / 7 adds one
      // week: the start lies 14 days back.
      time_t ret = now - (m_day * kDay + weeks * 7 * kDay);
      COM_DBG("(m_day, ret) = (%d, %d)\n", m_day, static_cast<int>(ret));
      return ret;
    }
  }
}

time_t DVR_CheckDataLifetime(int ch, time_t t) {
  time_t now = CLK_Time(nullptr);
  switch (mode()) {
    case kModeCamera: {
      bool any_zero = false;
      int g = largest_cam_days(&any_zero);
      if (g == 0) return 0;
      time_t floor = now - g * kDay;
      if (ch < 32) {
        int d = cam_days(ch);
        if (d <= 0) return -1;
        return t >= now - d * kDay ? 0 : floor;
      }
      return t >= floor ? 0 : floor;
    }
    case kModeWeekday: {
      int w = local_of(t).wday;
      int v = weekday_days(w);
      if (v == 0) return -1;
      // The weekday of t picks the days, not today's: with 10 days set for Monday, a Monday
      // recording passes up to the moment exactly 10 days later.
      if (now <= t + v * kDay) return 0;
      for (int i = 1; i <= 6; ++i) {
        int u = weekday_days((w + i) % 7) - i + 1;
        if (u > 0 && u < v) return t + u * kDay;
      }
      return t + v * kDay;
    }
    case kModeWeekly: {
      bool any_zero = false;
      int g = largest_cam_days(&any_zero);
      if (g == 0 || ch > 31 || cam_days(ch) == 0) return 0;
      time_t boundary = weekly_boundary(now);
      return t < boundary ? boundary : 0;
    }
    default: {
      int k = fixed_days();
      if (k == 0) return -1;
      return t < now - k * kDay ? now - k * kDay : 0;
    }
  }
}
