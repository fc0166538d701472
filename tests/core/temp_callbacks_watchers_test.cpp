// ctest-labels: core
#include "core/disk_watchers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "core/temp_callbacks.h"
#include "disk/temp_watch.h"

namespace {

// Checks which callbacks and limits DVR_StartDiskWatchers chooses from the state's vehicle, brand
// and mode fields. The replaced creators start no watch: they count calls, and the power-on one
// also keeps its callback so that a test can run it by hand. The temperature settings are read
// back from the shared watch record. Each table row calls SetUp again to clear the counts before
// setting its own fields.
struct TcwSeen {
  int temp_creates = 0;
  void (*power_cb)() = nullptr;
  int power_creates = 0;
} g_tcw;

// Collects the steps in the order they run, so "removehalt" also proves that the files go before
// the halt.
std::string g_ran;

class temp_callbacks_watchers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tcw = {};
    CORE_DiskWatcherOps()->Dev_DiskTempWatchDogCreate = [](tDiskTempWatch*) { ++g_tcw.temp_creates; return 0; };
    CORE_DiskWatcherOps()->PowerOnMonitor_Create = [](void (*cb)()) {
      ++g_tcw.power_creates;
      g_tcw.power_cb = cb;
      return 0;
    };
    sd = DVR_GetStateDesc();
    sd->vehicle_power = 0;
    sd->brand_id = 0;
    sd->test_mode = 0;
    sd->reinit_mode = 0;
  }
  void TearDown() override {
    CORE_ResetDiskWatcherOps();
    sd->vehicle_power = 0;
    sd->brand_id = 0;
    sd->test_mode = 0;
    sd->reinit_mode = 0;
  }
  StateDesc* sd = nullptr;
};

TEST_F(temp_callbacks_watchers, VehicleUnitsStopRecordingOthersOnlyShow) {
  struct Case {
    uint8_t vehicle;
    TempWatchCallback hot, cool;
  };
  for (const Case& c : {Case{0, DVR_OverHeatNotify, DVR_CoolDownNotify},
                        Case{1, DVR_DiskOverHeatCallback, DVR_DiskCoolDownCallback}}) {
    SetUp();
    // Set after SetUp, which clears it.
    sd->vehicle_power = c.vehicle;
    EXPECT_EQ(DVR_StartDiskWatchers(sd), 0);
    const tDiskTempWatch* w = DVR_DiskTempWatchRecord();
    EXPECT_EQ(g_tcw.temp_creates, 1);
    EXPECT_EQ(w->on_hot, c.hot) << int(c.vehicle);
    EXPECT_EQ(w->on_cool, c.cool) << int(c.vehicle);
    EXPECT_EQ(w->high, 75);
    EXPECT_EQ(w->low, 70);
    EXPECT_EQ(w->settle, 30);
  }
}

TEST_F(temp_callbacks_watchers, PowerOnCounterByBrandAndMode) {
  struct Case {
    uint32_t brand;
    uint8_t test, reinit;
    int creates;
    bool reset;  // the re-init callback instead of the alive one
  };
  // In turn: a brand without the counter, two brands with it, test mode suppressing it, and
  // re-init mode swapping the callback.
  const Case cases[] = {
      {0, 0, 0, 0, false}, {0xFE, 0, 0, 1, false}, {5, 0, 0, 1, false},
      {5, 1, 0, 0, false}, {0xFE, 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    SetUp();
    sd->brand_id = c.brand;
    sd->test_mode = c.test;
    sd->reinit_mode = c.reinit;
    DVR_StartDiskWatchers(sd);
    EXPECT_EQ(g_tcw.power_creates, c.creates) << c.brand;
    // Without a create call power_cb is still null and must not be run.
    if (c.creates == 0) continue;
    g_ran.clear();
    CORE_ResetTempCbOps();
  PEX_ResetCallOps();
    PEX_ResetCallOps();
    CORE_TempCbOps()->system_log_set_alive_time = [](time_t) { g_ran += "alive"; return 0; };
    CORE_TempCbOps()->CFG_RemoveAllConfigFiles = [] { g_ran += "remove"; return 0; };
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int) { g_ran += type == 0xFF000002u ? "halt" : "?"; };
    g_tcw.power_cb();
    EXPECT_EQ(g_ran, c.reset ? "removehalt" : "alive") << c.brand;
  }
  // TearDown resets only the watcher operations, so the lambdas put into these two tables have to
  // be removed here.
  CORE_ResetTempCbOps();
  PEX_ResetCallOps();
}

}  // namespace
