// Power-on time counters of the recorder and of its disks. Each counter is
// 8 bytes kept with what it counts (the recorder's in flash, an internal
// disk's at byte 400 of the raw disk, another disk's as "pwr_on_dev" at the
// top of its mount point) with a working copy under "/tmp" mapped shared.
// A thread brings the copies up to date every minute and writes them to
// their files every 60th minute.
//
// Contract:
// - power_on_device_sync and the group operations take no lock: callers
//   hold the monitor's mutex (PowerOnMonitor_Lock or _Hold).
// - A clock jump is never counted: a stamp later than now adds nothing, and
//   PowerOnMonitor_AlterTime saves before and reloads after it sets the clock.
// - PowerOnMonitor_GetCurInfo never blocks and never copies a half-written
//   table: it copies the snapshot published after every change.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "common/byte_order.h"

// The counter bytes, in every file and working copy.
struct PowerOnRecord {
  be32 stamp;   // seconds since the epoch of the last update (unsigned: valid after 2038)
  sbe32 lapse;  // seconds powered so far; negative reads as 0
};
static_assert(sizeof(PowerOnRecord) == 8 && alignof(PowerOnRecord) == 1);

constexpr int kPowerOnDisks = 32;
constexpr int kPowerOnRawOffset = 400;  // internal disks: inside the first sector
constexpr int kPowerOnSaveTicks = 60;   // minutes between writes to the files

struct tPowerOnDisk {
  int32_t inUse;  // scans that found the slot mounted
  char mpt[76];
  char id[24];
  uint32_t stamp;
  int32_t lapse;
};

struct tPowerOnInfo {
  uint32_t stamp;  // the recorder's
  int32_t lapse;
  tPowerOnDisk disk[kPowerOnDisks];
};

enum PowerOnAction {
  kPowerOnLoad = 1,
  kPowerOnTick = 2,
  kPowerOnSave = 3,
  kPowerOnReload = 4,
  kPowerOnUpdate = 5,
  kPowerOnFlush = 6,
  kPowerOnFinal = 7,
  kPowerOnReset = 8,
};

// One operation on one counter (index -1 the recorder, 0 to 31 the disks).
int power_on_device_sync(int idx, int action);
int power_on_device_sync(int action);  // the recorder's counter

int PowerOnMonitor_Tick();
int PowerOnMonitor_SaveAll();
int PowerOnMonitor_ReloadAll();
int PowerOnMonitor_Hold();  // keeps the mutex; the lock's error when busy
int PowerOnMonitor_Release();
// Slots found mounted this scan.
int PowerOnMonitor_ScanDisks(tPowerOnDisk* disks);

int PowerOnMonitor_Create(void (*callback)());
int PowerOnMonitor_Destroy();
int PowerOnMonitor_GetCurInfo(tPowerOnInfo* out);
void PowerOnMonitor_ShowInfo(const tPowerOnInfo* info);
void PowerOnMonitor_PrintTime(int32_t seconds, const char* name);
int PowerOnMonitor_AlterTime(const struct timeval* tv, const struct timezone* tz);
int PowerOnMonitor_Lock();
int PowerOnMonitor_TryLock();
int PowerOnMonitor_Unlock();
int PowerOnMonitor_CurrentAction();  // 0 when idle

void* PowerOnMonitor_UpdateTimeThread(void* arg);
