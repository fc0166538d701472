/*
 * Turns disk temperature events and power-on counter events into recorder actions. The four disk
 * entry points differ only in the act value they pass to the two shared routines, which optionally
 * stop or start recording, update the monitors, set or clear over_heat and add a log entry. The
 * supervision pass reads over_heat and repeats the warning while it is set. Recording, logging and
 * file removal go through a replaceable table.
 */
#include "core/temp_callbacks.h"

#include <cstdio>

#include "board/board_up_ops.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/disk_seq.h"
#include "core/prog_exit.h"
#include "core/ui_ops.h"

namespace {

// The rows are positional and must keep the order of the fields in tTempCbOps.
constexpr tTempCbOps kDefaultOps = {HdStopRoutine, HdStartRoutine, system_log_add,
                                    system_log_set_alive_time, CFG_RemoveAllConfigFiles};
tTempCbOps g_ops = kDefaultOps;

constexpr int kInfoOverHeat = 11;
constexpr int kMonitors = 6;

// cap must be at least 1, since out is emptied first. The text is built in a local 80-byte buffer,
// and snprintf cuts it to cap with a terminator.
void time_text(time_t t, char* out, int cap) {
  out[0] = '\0';
  char buf[80] = "";
  BOARD_TimeText(kTimeTextGeneral, buf, sizeof buf, t);
  snprintf(out, cap, "%s", buf);
}

bool mon_concerned(int mon) { return (DVR_GetStateDesc()->monbits_on >> mon) & 1u; }

}  // namespace

tTempCbOps* CORE_TempCbOps() { return &g_ops; }
void CORE_ResetTempCbOps() { g_ops = kDefaultOps; }

int DVR_SubOverHeatCallback(int act, int disk, const char* name, time_t t) {
  // Any act other than 1 skips just the stop; display, flag and log entry follow in both cases.
  if (act == 1) {
    char when[80];
    time_text(t, when, sizeof(when));
    // name may be null, and passing null to %s is undefined, so an empty text stands in for it.
    COM_DBG("[%s - %s] Overheat - Stop Recording!!\n", name ? name : "", when);
    g_ops.HdStopRoutine(0);  // swap stays on
  }
  for (int mon = 0; mon < kMonitors; ++mon) {
    if (!mon_concerned(mon)) continue;
    BOARD_UpOps()->OsdShowStateInfo(mon, "OVER HEAT", kInfoOverHeat, 1);
    CORE_UiOps()->SetGuiStatusIcon(mon, 2, 3, 0, 1);
  }
  // One flag serves the whole unit; the disk index goes only into the log.
  DVR_GetStateDesc()->over_heat = 1;
  g_ops.system_log_add(kLogOverHeat, static_cast<uint32_t>(disk));
  return 0;
}

int DVR_SubCoolDownCallback(int act, int disk, const char* name, time_t t) {
  if (act == 1) {
    char when[80];
    time_text(t, when, sizeof(when));
    COM_DBG("[%s - %s] Cooldown - Start Recording!!\n", name ? name : "", when);
    g_ops.HdStartRoutine(0);  // swap was never turned off
  }
  for (int mon = 0; mon < kMonitors; ++mon)
    if (mon_concerned(mon)) CORE_UiOps()->OsdClearStatusSlot(mon, 1);
  // Clearing the flag also ends the repeated warning of the supervision pass, which would
  // otherwise draw the text again.
  DVR_GetStateDesc()->over_heat = 0;
  g_ops.system_log_add(kLogCoolDown, static_cast<uint32_t>(disk));
  return 0;
}

int DVR_DiskOverHeatCallback(int disk, const char* name, time_t t) { return DVR_SubOverHeatCallback(1, disk, name, t); }
int DVR_DiskCoolDownCallback(int disk, const char* name, time_t t) { return DVR_SubCoolDownCallback(1, disk, name, t); }
int DVR_OverHeatNotify(int disk, const char* name, time_t t) { return DVR_SubOverHeatCallback(0, disk, name, t); }
int DVR_CoolDownNotify(int disk, const char* name, time_t t) { return DVR_SubCoolDownCallback(0, disk, name, t); }

int DVR_PowerOnAliveCallback() { return g_ops.system_log_set_alive_time(CLK_Time(nullptr)); }

// The result of the removal is not examined; the exit routine is called either way.
int DVR_PowerOnResetCallback() {
  // The files go first, so the next start takes the defaults even if the halt is cut short.
  g_ops.CFG_RemoveAllConfigFiles();
  PEX_CallOps()->ProgExitRoutine(0xFF000002u, 0);
  return 0;
}
