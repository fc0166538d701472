#include "common/power.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "common/clock.h"
#include "hal/hal_board.h"

namespace {

constexpr int64_t kStopGraceMs = 30000;

std::atomic<int> g_stop_code{0};

void note(const char* kind, const char* why) {
  HAL_Board()->note_power(kind);
  HAL_Journal("power", "%s %s", kind, why ? why : "");
}

[[noreturn]] void end_now(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

[[noreturn]] void power_end(const char* kind, int code, const char* why) {
  note(kind, why);
  end_now(code);
}

// No program to ask: the button ends the process as the power would.
void request_stop_absent() { end_now(g_stop_code.load()); }

constexpr tPwrOps kDefaultOps = {request_stop_absent, kStopGraceMs};
tPwrOps g_ops = kDefaultOps;

void ask_stop(const char* kind, int code, const char* why) {
  int none = 0;
  if (!g_stop_code.compare_exchange_strong(none, code)) return;  // a stop is under way
  note(kind, why);
  const tPwrOps ops = g_ops;
  // A stop that hangs (a disk that no longer answers) must not keep the
  // board from going down.
  std::thread([kind, code, ms = ops.stop_grace_ms] {
    CLK_SleepMs(ms);
    HAL_Journal("power", "%s: the ordered stop did not end in %lld ms", kind, static_cast<long long>(ms));
    end_now(code);
  }).detach();
  ops.DVR_RequestStop();
}

}  // namespace

void PWR_Halt(const char* why) { power_end("halt", PWR_EXIT_HALT, why); }
void PWR_Reboot(const char* why) { power_end("reboot", PWR_EXIT_REBOOT, why); }
void PWR_KillGroup(const char* why) { power_end("kill", PWR_EXIT_KILLED, why); }
void PWR_Cut(const char* why) { power_end("cut", PWR_EXIT_HALT, why); }

void PWR_AskHalt(const char* why) { ask_stop("halt", PWR_EXIT_HALT, why); }
void PWR_AskReboot(const char* why) { ask_stop("reboot", PWR_EXIT_REBOOT, why); }
int PWR_StopCode() { return g_stop_code.load(); }

tPwrOps* PWR_Ops() { return &g_ops; }
void PWR_ResetOps() { g_ops = kDefaultOps; }
