// The "System Log" page beside the event log: the powered hours of the
// recorder and of each storage device ("Used Time") and the recorded power
// downs ("Power Down Time"), both read-only lists.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;
struct tPowerOnInfo;
struct tSysLogBootHistory;

int32_t Callback_SystemLog(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Where the page reads its two sources; the defaults are the disks' power-on
// monitor and the event log's boot history.
struct SystemLogPageOps {
  int (*PowerOnMonitor_GetCurInfo)(tPowerOnInfo* out);
  int (*system_log_get_boot_history)(tSysLogBootHistory* out);
};
SystemLogPageOps* MENU_SystemLogOps();
// Puts the defaults back and forgets the boot history read so far.
void MENU_ResetSystemLogOps();

// The list the page built last.
ListDesc* MENU_SystemLogList();
