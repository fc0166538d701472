// Moving the pinned clock from a test without racing the threads that sleep
// on it: a step is taken only once every thread the last step let go has
// looked at the time and blocked again, so however slowly the machine
// schedules them, no thread finds the clock moved past its deadline by more
// than one step.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace testutil {

// Moves the pinned clock by step_ns if its sleepers allow it now: no thread
// is owed a look at the time (CLK_FakeDue), some thread sleeps on the clock,
// and ready() holds when given: it names the thread the test is about where
// others sleep too (Asleep(t): t sleeps, and is not waiting on a peer's
// reply, which a step would make look late). Whether the clock moved.
bool StepClock(int64_t step_ns, const std::function<bool()>& ready = {});

// Steps the clock as StepClock does until done() holds; done()'s last value.
bool StepClockUntil(const std::function<bool()>& done, int64_t step_ns,
                    const std::function<bool()>& ready = {}, int timeout_ms = 30000);

// ready() for StepClock: the thread sleeps on the pinned clock.
std::function<bool()> Asleep(pthread_t thread);

// Steps the pinned clock as StepClock does on a thread of its own while it
// lives, so that the sleeps of the code under test pass.
class ClockStepper {
 public:
  explicit ClockStepper(int64_t step_ns, std::function<bool()> ready = {});
  ~ClockStepper();
  ClockStepper(const ClockStepper&) = delete;
  ClockStepper& operator=(const ClockStepper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testutil
