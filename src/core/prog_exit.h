// The program's orderly end: the exit routine any thread may call, the main
// thread's shutdown once the exit flag is up, and the final path that also
// ends a failed start-up.
#pragma once

#include <cstdint>

// Exit flags of ProgExitRoutine.
enum : int {
  kExitSaveConfig = 1,   // save the running configuration first
  kExitDiskError = 2,    // a disk error reboot: no board notice, no log entry
  kExitSoftWdog = 4,     // a soft-watchdog reboot: likewise
  kExitNoMessage = 8,    // no message box on the monitors
};

// Stops the subsystems and ends the program with the exit type (kExitType*).
// Never returns: the first caller counts down and ends the process if the
// main thread has not; later callers wait for the end. Called on the main
// thread it runs the shutdown itself.
void ProgExitRoutine(uint32_t type, int flags);

// The exit as the modules that ask for it call it (watchdogs, disk and
// record faults, temperature, the command loop, the menus): the routine
// above by default; tests replace it to see the request.
struct tExitCallOps {
  void (*ProgExitRoutine)(uint32_t type, int flags);
};
tExitCallOps* PEX_CallOps();
void PEX_ResetCallOps();

// The main thread names itself before the supervision loop starts.
void DVR_MarkMainThread();
// The main thread's shutdown after the loop; ends the process.
[[noreturn]] void DVR_ProgShutdown();
// The last steps: pid and run files, encoders, board device, then the halt,
// reboot or kill the exit type asks for. Start-up failures end here too.
[[noreturn]] void DVR_ProgFinalExit();

// Calls the exit makes into modules above the core (do nothing until their
// owners fill them) and into modules whose destroy calls tests need to see
// (the real ones by default).
struct tProgExitOps {
  // Above the core: the front end, the on-screen display, export.
  void (*ShowExitMessage)(int msg);  // 0 "System shutting down...", 1 "System rebooting..."
  void (*SendFrontEndExit)(uint32_t cmd, int arg);  // to every monitor with a link
  void (*ClearRedrawAll)();
  void (*JoinFrontEndThreads)();
  void (*EXP_Destory)();
  void (*TestComport_Destroy)();  // the test mode's serial echo
  // Every IP channel's threads stopped and joined: they write into the
  // IP-camera ring, which goes with the encoders.
  void (*IPCAM_StopClients)();
  // The serial modules; each puts its line's settings back as it found them.
  void (*COM2_Destroy)();
  void (*Dome_CMD_Repeat_Destroy)();
  void (*AlarmHub_Destroy)();
  int (*GPS_Destroy)();
  // Below: the modules an application exit joins.
  void (*DIAL_Destory)();
  void (*Mail_Destroy)();
  void (*DVR_DestroyWebPb)();
  // Below: the modules every shutdown stops.
  int (*DestroyTwoWayThread)();  // -1 when it was not running
  void (*NAS_Destroy)();
  int (*Mobile_Destroy)();
  int (*PowerOnMonitor_Destroy)();
  // The last step, by exit type; the power seam by default.
  void (*EndProcess)(uint32_t type);  // does not return in the product
};
tProgExitOps* PEX_Ops();
void PEX_ResetOps();
