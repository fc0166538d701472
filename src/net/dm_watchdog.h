// Requests to the outside watchdog process: one file per kind under
// "/var/watchdog" holding the due time, so the board still goes down in
// order when this process hangs on its way out.
#pragma once

constexpr const char* kDmWatchdogFolder = "/var/watchdog";
enum : int { kDmWdReboot = 0, kDmWdShutdown = 1, kDmWdRerun = 2 };

// Writes the request due in `seconds` (kind 2 adds ",<cmd>"); returns the
// kind, or -1 for an unknown kind (nothing written). A failed write is
// logged and still returns the kind: the watchdog is a backstop.
int DM_SetWatchdog(int kind, int seconds, const char* cmd);
