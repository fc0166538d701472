/*
 * A single step never blocks; the two loops retry it, sleeping 200 microseconds of real time after
 * a refused step and going straight on after a taken one.
 */
#include "clock_step.h"

#include <chrono>

#include "common/clock.h"
#include "test_util.h"

namespace testutil {

bool StepClock(int64_t step_ns, const std::function<bool()>& ready) {
  if (CLK_FakeDue() != 0 || CLK_FakeWaiters() == 0 || (ready && !ready())) return false;
  CLK_FakeAdvance(step_ns);
  return true;
}

bool StepClockUntil(const std::function<bool()>& done, int64_t step_ns, const std::function<bool()>& ready,
                    int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Bound(timeout_ms));
  while (!done()) {
    // Asks once more, since done() may have come true after the loop's own check.
    if (std::chrono::steady_clock::now() >= until) return done();
    if (!StepClock(step_ns, ready)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::function<bool()> Asleep(pthread_t thread) {
  return [thread] { return CLK_FakeAsleep(thread); };
}

ClockStepper::ClockStepper(int64_t step_ns, std::function<bool()> ready) {
  thread_ = std::thread([this, step_ns, ready = std::move(ready)] {
    while (!stop_) {
      if (!StepClock(step_ns, ready)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

ClockStepper::~ClockStepper() {
  // Set before the join, which would otherwise wait for a loop that never ends.
  stop_ = true;
  thread_.join();
}

}  // namespace testutil
