// Stand-in disks for the disk tests: a prepared temp root with no disk
// attached, and a helper thread that moves a pinned clock past sleeps.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "clock_step.h"
#include "common/clock.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "test_util.h"

struct DiskRoot : testutil::TempRoot {
  explicit DiskRoot(const std::string& base = "") : testutil::TempRoot(true, base) { SIM_DisksClear(); }
  ~DiskRoot() { SIM_DisksClear(); }
  void setting(const std::string& line) {
    std::string text = testutil::ReadFile(path() + "/board/settings") + line + "\n";
    testutil::WriteFile(path() + "/board/settings", text);
    SIM_ReloadSettings();
  }
  std::string mounts() const { return testutil::ReadFile(path() + "/proc/mounts"); }
};

// Pins the clock and advances it one second whenever someone sleeps on it,
// once the sleeper has taken up the step before.
class AutoClock {
  struct Pin {
    Pin() { CLK_FakeEnable({1000000, 0}); }
    ~Pin() { CLK_FakeDisable(); }
  } pin_;
  testutil::ClockStepper stepper_{1000000000LL};
};
