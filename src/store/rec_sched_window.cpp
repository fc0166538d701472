// The eight schedule windows, the applied copy and the holding-window check.
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/time_zone.h"
#include "common/state/state_desc.h"
#include "store/rec_sched.h"
#include "store/rec_sched_internal.h"

namespace {

constexpr int32_t kDay = 86400;
constexpr int32_t kWeek = 7 * kDay;

std::mutex g_window_mutex;  // taken before g_applied_mutex, always
std::mutex g_applied_mutex;

rec_sched_entry g_windows[kRecSchedWindows];  // under g_window_mutex
rec_sched_entry g_applied;                     // under g_applied_mutex

std::atomic<RecSchedDstPeriodFn> g_dst_period_fn{nullptr};

struct FreeAtLoad {
  FreeAtLoad() {
    for (auto& w : g_windows) w.index = kRecSchedFree;
    g_applied.index = kRecSchedFree;
    g_applied.applied = kRecSchedFree;
  }
} g_free_at_load;

bool window_holds(const rec_sched_entry& w, const struct tm* t, int32_t shift) {
  int32_t now;
  switch (w.type) {
    case 3:
    case 4:
      return true;
    case 1:
      now = rec_sched_week_time(t, shift);
      break;
    case 2:
      now = rec_sched_day_time(t, shift);
      break;
    default:
      return false;
  }
  const int32_t start = w.start;
  const int32_t end = w.end;
  if (start <= end) return now >= start && now < end;
  return now >= start || now < end;
}

}  // namespace

std::mutex& rec_sched_applied_mutex() { return g_applied_mutex; }
rec_sched_entry& rec_sched_applied_copy() { return g_applied; }

void rec_sched_reset_windows() {
  std::lock_guard<std::mutex> wl(g_window_mutex);
  std::lock_guard<std::mutex> al(g_applied_mutex);
  for (auto& w : g_windows) {
    memset(&w, 0, sizeof(w));
    w.index = kRecSchedFree;
  }
  memset(&g_applied, 0, sizeof(g_applied));
  g_applied.index = kRecSchedFree;
  g_applied.applied = kRecSchedFree;
}

int rec_sched_set_window(const rec_sched_entry* w) {
  if (!w || w->index >= kRecSchedWindows) return 0;
  std::lock_guard<std::mutex> lock(g_window_mutex);
  g_windows[w->index] = *w;
  g_windows[w->index].applied = 0;  // so the next check applies it again
  return 0;
}

int rec_sched_clear_window(int index) {
  if (index < 0 || index >= kRecSchedWindows) return 0;
  std::lock_guard<std::mutex> lock(g_window_mutex);
  g_windows[index].index = kRecSchedFree;
  return 0;
}

int32_t rec_sched_week_time(const struct tm* t, int32_t shift) {
  int32_t v = t->tm_wday * kDay + t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
  v += t->tm_wday <= 3 ? 259200 : -345600;  // the week starts on Thursday 00:00
  v += shift;
  // A shift past Wednesday midnight lands in the next week, as the daily
  // time lands in the next day.
  if (v >= kWeek) v -= kWeek;
  return v;
}

int32_t rec_sched_day_time(const struct tm* t, int32_t shift) {
  int32_t v = t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec + shift;
  if (v >= kDay) v -= kDay;
  return v;
}

void rec_sched_set_dst_period_fn(RecSchedDstPeriodFn fn) { g_dst_period_fn.store(fn); }

int32_t rec_sched_dst_shift() {
  const uint8_t* cfg = pCfg->raw;
  if (!(rd_be16(cfg, kCfgDstFlags) & 1)) return 0;
  RecSchedDstPeriodFn period = g_dst_period_fn.load();
  if (!period) return 0;
  const time_t now = CLK_Time(nullptr) + DVR_CfgTimeZoneOffset();
  const uint32_t start_rule = rd_be32(cfg, kCfgDstStartRule);
  const uint32_t end_rule = rd_be32(cfg, kCfgDstEndRule);
  time_t start = 0, end = 0;
  period(now, &start_rule, &end_rule, &start, &end);
  // A period ending before it starts spans the new year (southern summer).
  const bool inside = start <= end ? (now >= start && now < end) : (now >= start || now < end);
  return inside ? 60 * static_cast<int32_t>((start_rule >> 3) & 0xFF) : 0;
}

int rec_sched_apply_window(rec_sched_entry* w, rec_sched_entry* dest) {
  std::lock_guard<std::mutex> lock(g_applied_mutex);
  if (g_applied.index == w->index && w->applied) return 0;
  g_applied = *w;
  if (dest) *dest = *w;
  w->applied = 1;
  g_applied.applied = 0;
  return 1;
}

int rec_sched_check_window(StateDesc* sd, const struct tm* local) {
  const int32_t shift = rec_sched_dst_shift();
  std::lock_guard<std::mutex> lock(g_window_mutex);
  for (auto& w : g_windows) {
    if (w.index & 0x80) continue;  // free
    if (window_holds(w, local, shift)) return rec_sched_apply_window(&w, sd ? sd->curr_sched : nullptr);
  }
  return -1;
}
