// The power-control seam: halt, reboot and killing the process group.
//
// Contract: none of these touch the host. The stand-in board journals each
// request ("power halt <why>") and notes it; run.sh's restart loop and the
// outside-watchdog stand-in act on the exit code: restart after a reboot,
// stop after a halt.
// - PWR_Halt, PWR_Reboot, PWR_KillGroup and PWR_Cut end the process at once
//   with their code: the program asked the board itself, or the power went.
// - PWR_AskHalt and PWR_AskReboot are the power button: they mark the code,
//   ask the program to stop as SIGTERM does (the DVR_RequestStop row) and
//   return. The program ends with PWR_StopCode() after its ordered stop; a
//   stop still running after stop_grace_ms ends at once with the same code.
//   Only the first request counts. Without a program to ask (the default
//   row) the end is at once.
#pragma once

#include <cstdint>

enum : int {
  PWR_EXIT_HALT = 10,
  PWR_EXIT_REBOOT = 11,
  PWR_EXIT_KILLED = 12,
};

[[noreturn]] void PWR_Halt(const char* why);
[[noreturn]] void PWR_Reboot(const char* why);
// Stands for kill(0, SIGKILL): only this process ends.
[[noreturn]] void PWR_KillGroup(const char* why);
// The power lost: the halt code, nothing saved.
[[noreturn]] void PWR_Cut(const char* why);

void PWR_AskHalt(const char* why);
void PWR_AskReboot(const char* why);
// The exit code a power request asked for; 0 when none came.
int PWR_StopCode();

// What the power button asks of the program. The program installs its stop
// routine before the board can be asked; the default ends at once.
struct tPwrOps {
  void (*DVR_RequestStop)();  // wakes the stop path; must not wait for it
  int64_t stop_grace_ms;      // the ordered stop's bound
};
tPwrOps* PWR_Ops();
void PWR_ResetOps();
