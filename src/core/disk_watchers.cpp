/*
 * Starts the power-on counter and the disk temperature watch, with callbacks and limits chosen
 * from the unit's settings. Both create calls go through a replaceable table. The temperature
 * watch gets the address of one static record, which therefore stays valid after the start routine
 * returns.
 */
#include "core/disk_watchers.h"

#include <cstdio>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/temp_callbacks.h"
#include "disk/power_on.h"
#include "disk/temp_watch.h"

namespace {

tDiskTempWatch g_watch;

// The counter calls back without a result to take.
void alive_callback() { DVR_PowerOnAliveCallback(); }
void reset_callback() { DVR_PowerOnResetCallback(); }

constexpr tDiskWatcherOps kOps = {Dev_DiskTempWatchDogCreate, PowerOnMonitor_Create};
tDiskWatcherOps g_ops = kOps;

}  // namespace

tDiskWatcherOps* CORE_DiskWatcherOps() { return &g_ops; }
void CORE_ResetDiskWatcherOps() { g_ops = kOps; }
const tDiskTempWatch* DVR_DiskTempWatchRecord() { return &g_watch; }

int DVR_StartDiskWatchers(StateDesc* sd) {
  int rc = 0;
  if (!sd->test_mode && (sd->brand_id == 0xFE || sd->brand_id == 5)) {
    rc = g_ops.PowerOnMonitor_Create(sd->reinit_mode ? reset_callback : alive_callback);
    if (rc != 0) COM_DBG("PowerOnMonitor_Create failed: %d\n", rc);
  }
  g_watch = tDiskTempWatch{};
  g_watch.high = kOverHeatHighC;
  g_watch.low = kOverHeatLowC;
  g_watch.settle = kOverHeatSettleSec;
  const bool vehicle = sd->vehicle_power != 0;
  g_watch.on_hot = vehicle ? DVR_DiskOverHeatCallback : DVR_OverHeatNotify;
  g_watch.on_cool = vehicle ? DVR_DiskCoolDownCallback : DVR_CoolDownNotify;
  const int w = g_ops.Dev_DiskTempWatchDogCreate(&g_watch);
  if (w != 0) COM_DBG("Dev_DiskTempWatchDogCreate failed: %d\n", w);
  // A failed power-on counter does not keep the temperature watch from starting, but its code wins
  // when both fail.
  return rc != 0 ? rc : w;
}
