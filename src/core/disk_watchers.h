// The recorder's side of the two disk watchers: the temperature watch gets
// the overheat pair that fits the unit, the power-on counter the alive or
// the re-init callback.
#pragma once

struct StateDesc;
struct tDiskTempWatch;

// Vehicle units stop recording on an overheated disk; the others only show
// it. Brands 0xFE and 5 count power-on time, outside the test mode.
// 0, or the first watcher's failure.
int DVR_StartDiskWatchers(StateDesc* sd);
// The temperature watch's record as handed over.
const tDiskTempWatch* DVR_DiskTempWatchRecord();

// The watchers' create calls; the default rows are the real functions.
struct tDiskWatcherOps {
  int (*Dev_DiskTempWatchDogCreate)(tDiskTempWatch* w);
  int (*PowerOnMonitor_Create)(void (*callback)());
};
tDiskWatcherOps* CORE_DiskWatcherOps();
void CORE_ResetDiskWatcherOps();
