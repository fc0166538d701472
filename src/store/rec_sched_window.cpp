// The eight schedule windows, the applied copy and the holding-window check.
#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/local_time.h"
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

// Static storage starts zeroed, and index 0 is a real window, so every entry is marked free at
// load, before a check could take it for one that was set.
struct FreeAtLoad {
  FreeAtLoad() {
    for (auto& w : g_windows) w.index = kRecSchedFree;
    g_applied.index = kRecSchedFree;
    g_applied.applied = kRecSchedFree;
  }
} g_free_at_load;

// Types 3 and 4 hold at any time. Type 1 compares seconds of the week and type 2 seconds of the
// day; an unknown type never holds.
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
  // The start is inside the window and the end outside, so equal bounds never hold.
  if (start <= end) return now >= start && now < end;
  // A start after the end wraps round. A daily window from 79200 to 21600 holds at 82800 and at
  // 3600, but not at 43200.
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
  // Only the index changes. g_applied is left alone, so a window already applied stays in force
  // there.
  g_windows[index].index = kRecSchedFree;
  return 0;
}

int32_t rec_sched_week_time(const struct tm* t, int32_t shift) {
  int32_t v = t->tm_wday * kDay + t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
  // Thursday is tm_wday 4, so 345600 - 345600 gives 0; Sunday gives 259200, the fourth day.
  v += t->tm_wday <= 3 ? 259200 : -345600;  // the week starts on Thursday 00:00
  v += shift;
  // A shift past Wednesday midnight lands in the next week, as the daily
  // time lands in the next day.
  if (v >= kWeek) v -= kWeek;
  return v;
}

int32_t rec_sched_day_time(const struct tm* t, int32_t shift) {
  int32_t v = t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec + shift;
  // 23:30 with a shift of 3600 is 84600 + 3600 = 88200, which becomes 1800, or 00:30.
  if (v >= kDay) v -= kDay;
  return v;
}

int32_t rec_sched_dst_shift() {
  return DVR_GetDstOffset(CLK_Time(nullptr) + DVR_TimeZoneOffset(), nullptr);
}

int rec_sched_apply_window(rec_sched_entry* w, rec_sched_entry* dest) {
  std::lock_guard<std::mutex> lock(g_applied_mutex);
  // Both tests are needed: a window set anew has applied cleared, and a return to an earlier
  // window finds another index in g_applied.
  if (g_applied.index == w->index && w->applied) return 0;
  g_applied = *w;
  if (dest) *dest = *w;
  w->applied = 1;
  g_applied.applied = 0;
  return 1;
}

// The lowest-numbered window that holds wins, even when later ones hold too. Returns 1 when it was
// newly applied, 0 when it was already in force and -1 when none holds, which leaves g_applied as
// it was.
int rec_sched_check_window(StateDesc* sd, const struct tm* local) {
  const int32_t shift = rec_sched_dst_shift();
  std::lock_guard<std::mutex> lock(g_window_mutex);
  for (auto& w : g_windows) {
    if (w.index & 0x80) continue;  // free
    if (window_holds(w, local, shift)) return rec_sched_apply_window(&w, sd ? sd->curr_sched : nullptr);
  }
  return -1;
}
