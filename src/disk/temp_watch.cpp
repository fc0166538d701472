/*
 * Samples every watched disk from one thread and feeds the reading to a per-entry state machine,
 * which calls back once a hot or cool condition has lasted. The thread works on the entries
 * without the lock, which guards only run. Destroy may follow only a Create that returned 0, since
 * a failed Create has already destroyed the lock and condition.
 */
#include "disk/temp_watch.h"

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"

namespace {

constexpr uint8_t kTemperatureId = 194;

void enter(TempWatchEntry* e, int state) {
  e->prev = e->state;
  e->state = static_cast<int16_t>(state);
}

bool running(tDiskTempWatch* w) {
  pthread_mutex_lock(&w->lock);
  bool run = w->run != 0;
  pthread_mutex_unlock(&w->lock);
  return run;
}

}  // namespace

// A failed read returns the old state, so the caller sees no transition. Callbacks run on the
// calling thread without the lock; one that called Destroy from the watch thread would make it
// join itself.
int Dev_SubTempWatch(tDiskTempWatch* w, TempWatchEntry* e, SmartValuePair* pair, int disk) {
  pair->id = kTemperatureId;
  if (Dev_GetSmartValue(e->name, pair) != 0) return e->state;
  // The reading is a signed byte: 0xFB is -5 and lands in the low branch.
  int t = static_cast<int8_t>(pair->value);
  time_t now = CLK_Time(nullptr);
  // Only states 2 and 4 test this, and both set since on entry. With settle 600 and since 1000, a
  // sample at 1300 waits and one at 1600 acts.
  bool settled = now - e->since >= w->settle;
  if (t >= w->high) {
    switch (e->state) {
      case 1: case 4: case 5:
        enter(e, 2);
        e->since = static_cast<int32_t>(now);
        break;
      case 2:
        if (!settled) break;
        if (w->on_hot) w->on_hot(disk, e->name, now);
        enter(e, 3);
        break;
      case 3:
        break;
      default:
        COM_DBG("undeined status [%d]\n", e->state);
    }
  } else if (t > w->low) {
    // A rise or fall that did not last the settle time is forgotten.
    if (e->state == 2 || e->state == 4) enter(e, e->prev);
  } else {
    switch (e->state) {
      case 1: case 5:
        enter(e, 1);
        break;
      case 2: case 3:
        enter(e, 4);
        e->since = static_cast<int32_t>(now);
        break;
      case 4:
        if (!settled) break;
        if (w->on_cool) w->on_cool(disk, e->name, now);
        enter(e, 5);
        break;
      default:
        COM_DBG("undeined status [%d]\n", e->state);
    }
  }
  return e->state;
}

void* Dev_TempWatchThread(void* arg) {
  tDiskTempWatch* w = static_cast<tDiskTempWatch*>(arg);
  for (int i = 0; i < kTempWatchSlots; ++i) {
    TempWatchEntry& e = w->entries[i];
    snprintf(e.name, sizeof(e.name), "hd%c", 'a' + i);
    SmartValuePair pair = {kTemperatureId, 0};
    if (Dev_GetSmartValue(e.name, &pair) != 0) {
      e.state = 0;
    } else {
      e.state = 1;
      COM_DBG("[%s] - Temperature = %d degree\n", e.name, static_cast<int8_t>(pair.value));
    }
    e.prev = e.state;
    e.since = -1;
  }
  while (running(w)) {
    for (TempWatchEntry& e : w->entries) {
      if (e.state == 0) continue;
      int before = e.state;
      SmartValuePair pair = {kTemperatureId, 0};
      if (Dev_SubTempWatch(w, &e, &pair, static_cast<int>(&e - w->entries)) != before)
        COM_DBG("[%s] : [%d -> %d] : %d degree\n", e.name, e.prev, e.state, static_cast<int8_t>(pair.value));
    }
    // Destroy signals the condition, so it never waits out the period.
    struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, kTempWatchPeriodS * 1000LL);
    pthread_mutex_lock(&w->lock);
    // The deadline is absolute and set once, so a spurious wake-up does not lengthen the period.
    while (w->run && CLK_CondTimedWait(&w->wake, &w->lock, &deadline, CLOCK_MONOTONIC) == 0) {
    }
    pthread_mutex_unlock(&w->lock);
  }
  return nullptr;
}

int Dev_DiskTempWatchDogCreate(tDiskTempWatch* w) {
  if (!w) return -1;
  pthread_mutex_init(&w->lock, nullptr);
  pthread_cond_init(&w->wake, nullptr);
  w->run = 1;
  int rc = pthread_create(&w->thread, nullptr, Dev_TempWatchThread, w);
  if (rc != 0) {
    COM_DBG("pthread_create() error = %d\n", rc);
    pthread_cond_destroy(&w->wake);
    pthread_mutex_destroy(&w->lock);
  }
  return rc;
}

int Dev_DiskTempWatchDogDestroy(tDiskTempWatch* w) {
  if (!w) return -1;
  pthread_mutex_lock(&w->lock);
  // Dropped under the lock, so the thread cannot test run and then miss the signal. The join comes
  // before the destroys because the thread still uses both objects.
  w->run = 0;
  pthread_cond_signal(&w->wake);
  pthread_mutex_unlock(&w->lock);
  pthread_join(w->thread, nullptr);
  pthread_cond_destroy(&w->wake);
  pthread_mutex_destroy(&w->lock);
  return 0;
}
