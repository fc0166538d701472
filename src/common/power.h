// The power-control seam: halt, reboot and killing the process group.
//
// Contract: none of these touch the host. The stand-in board journals the
// request ("power halt <why>") and the process ends at once with its own
// exit code, which run.sh's restart loop and the outside-watchdog stand-in
// act on: restart after a reboot, stop after a halt.
#pragma once

enum : int {
  PWR_EXIT_HALT = 10,
  PWR_EXIT_REBOOT = 11,
  PWR_EXIT_KILLED = 12,
};

[[noreturn]] void PWR_Halt(const char* why);
[[noreturn]] void PWR_Reboot(const char* why);
// Stands for kill(0, SIGKILL): only this process ends.
[[noreturn]] void PWR_KillGroup(const char* why);
