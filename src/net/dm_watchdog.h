// Requests to the outside watchdog process: one file per kind under
// "/var/watchdog" holding the due time, so the board still goes down in
// order when this process hangs on its way out. The watcher that carries
// them out lives here too; the recorder never starts it itself.
#pragma once

constexpr const char* kDmWatchdogFolder = "/var/watchdog";
enum : int { kDmWdReboot = 0, kDmWdShutdown = 1, kDmWdRerun = 2 };

// Writes the request due in `seconds` (kind 2 adds ",<cmd>"); returns the
// kind, or -1 for an unknown kind (nothing written). A failed write is
// logged and still returns the kind: the watchdog is a backstop.
int DM_SetWatchdog(int kind, int seconds, const char* cmd);

// A request file's text: 0 with the due time (0 at once) and, for *cmd,
// the text after the first comma (null when there is none); -1 when the
// text does not begin with a decimal digit.
int DM_ParseRequest(const char* content, long* due, const char** cmd);

// The watcher: makes the folder and looks into it once a second, carrying
// out each request whose name begins with a kind's name when it falls due.
// Never returns (a null folder is logged and returns).
void DM_Watchdog(const char* folder);
// One look into the folder. A request carried out loses its file; a due
// reboot or shutdown then ends this process through the power seam.
void DM_WatchdogScan(const char* folder);

// Each given a file's text: 0 when the request is due and done, -1 when it
// is not due yet or not valid. Reboot and shutdown flush the disks; the
// scan ends the process after removing the file. A re-run starts its
// command line through the shell runner and returns at once.
int DM_WatchdogReboot(const char* content);
int DM_WatchdogShutdown(const char* content);
int DM_WatchdogRerun(const char* content);
// Re-runs started and not ended yet.
int DM_WatchdogRerunsRunning();
