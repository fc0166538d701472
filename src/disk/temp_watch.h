// The disk temperature watch: one thread samples each IDE slot's
// temperature attribute every 300 s and moves a small state machine per
// disk, so a disk that stays too hot raises one alarm and one that has
// cooled down ends it, without flapping around a limit.
//
// States of an entry: 0 not watched (unreadable at start, never sampled
// again), 1 normal, 2 heating (at or above high, settling), 3 over-heated
// (on_hot has run), 4 cooling (at or below low after 2 or 3, settling),
// 5 cooled (on_cool has run).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "disk/drive_id.h"

constexpr int kTempWatchSlots = 8;  // "hda" to "hdh"
constexpr int kTempWatchPeriodS = 300;

struct TempWatchEntry {
  char name[8];  // first, so a callback may take the entry as its name text
  int16_t state;
  int16_t prev;
  int32_t since;  // when the current condition began; -1 at start
};

// (disk index, the entry's name text, time in seconds since the epoch).
using TempWatchCallback = int (*)(int disk, const char* name, time_t now);

struct tDiskTempWatch {
  pthread_t thread;
  pthread_mutex_t lock;  // guards run
  uint32_t run;
  uint8_t high;     // at or above: heating
  uint8_t low;      // at or below: cooling
  uint16_t settle;  // seconds a new condition must last
  TempWatchCallback on_hot;
  TempWatchCallback on_cool;
  TempWatchEntry entries[kTempWatchSlots];
  pthread_cond_t wake;  // ends the wait between samples when run drops
};

// 0; -1 null record; the thread library's error code.
int Dev_DiskTempWatchDogCreate(tDiskTempWatch* w);
// Stops the thread at once (not after its sleep) and joins it; 0 or -1.
int Dev_DiskTempWatchDogDestroy(tDiskTempWatch* w);
// One sample of one disk (pair->id is the attribute read; pair->value gets
// the reading); the entry's new state.
int Dev_SubTempWatch(tDiskTempWatch* w, TempWatchEntry* e, SmartValuePair* pair, int disk);
void* Dev_TempWatchThread(void* arg);
