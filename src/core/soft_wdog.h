// The soft watchdog and the scheduled reboot. The watchdog reboots the unit
// when encoded video stops arriving although cameras deliver a signal, kicks
// the board watchdog on units without analog encoding, and carries out
// reboot requests. The second thread beeps and re-mails while a disk error
// shows, ends a disk check that runs far past its estimate, and performs the
// daily or weekly reboot. Neither thread is joined at shutdown.
#pragma once

#include <cstdint>
#include <ctime>

// Switches: a time-out above 0 is stored first; unless forced off for good
// the watchdog turns on or off. All return 0.
int SoftWatchdogSet(int on, int timeout_s);
int SoftWatchdogForceOff();
int SoftWatchdogStop();    // the thread leaves its loop
int SoftWatchdogReboot();  // the thread reboots on its next second
int SoftWatchdogState();   // 0 off, 1 on, -1 forced off
int SoftWatchdogTimeout();

// Thread entries (argument unused). The watchdog leaves on its stop flag or
// the exit flag, the other thread on the exit flag.
void* SoftWatchdogThread(void*);
void* AutoReboot_BeepControl_Thread(void*);

// One second of the watchdog's work; 1 when it asked for the exit.
int SoftWatchdogTick();

// What the scheduled-reboot thread keeps between seconds.
struct tAutoRebootState {
  time_t start = 0;       // when the thread started
  uint32_t beep_cnt = 0;  // disk-error beeps since the last mail
};
// One second of the scheduled-reboot thread; 1 when it asked for the exit.
int AutoRebootTick(tAutoRebootState* st);

// Set while a disk error should keep beeping; the acknowledging key clears it.
void DVR_SetDiskErrBeep(int on);

// The calls these threads make that tests watch; the real ones by default.
struct tSoftWdogOps {
  int (*HdStopRoutine)(int swap);
  int (*DVR_KickWatchdog)();
};
tSoftWdogOps* SWD_Ops();
void SWD_ResetOps();
// Back to the start values: off, 80 s, no request, no stop (tests).
void SWD_Reset();
