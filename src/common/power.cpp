#include "common/power.h"

#include <unistd.h>

#include <cstdio>

#include "hal/hal_board.h"

namespace {
[[noreturn]] void power_end(const char* kind, int code, const char* why) {
  HAL_Board()->note_power(kind);
  HAL_Journal("power", "%s %s", kind, why ? why : "");
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
}  // namespace

void PWR_Halt(const char* why) { power_end("halt", PWR_EXIT_HALT, why); }
void PWR_Reboot(const char* why) { power_end("reboot", PWR_EXIT_REBOOT, why); }
void PWR_KillGroup(const char* why) { power_end("kill", PWR_EXIT_KILLED, why); }
