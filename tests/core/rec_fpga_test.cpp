// ctest-labels: sim
// The record thread's board outputs reach the stand-in FPGA through the
// core's own table rows.
#include <gtest/gtest.h>

#include "board/fpga.h"
#include "rec_ring_fixture.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"

namespace {

using namespace rr;

TEST(rec_fpga, WatchdogKicksAndRecordLedReachTheBoard) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/board/settings", "fpga.wd_bite = journal\n");
  SIM_ReloadSettings();
  ASSERT_EQ(SIM_RegisterMemWindow(), 0);
  ASSERT_EQ(fpga_open(), 0);
  SIM_FpgaReset();
  ResetUnit();  // the board's own routines in every row
  Store store;
  InstallStore(&store);
  Ring ring(64);
  tRecThreadArg arg = ring.Arg(0, 16);
  {
    Runner run(&arg);
    ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(0, kDtVideo, kT0 - 100, 0); }));
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(i % 16, kDtVideo, kT0 + 1 + i / 16, i); }));
    ASSERT_TRUE(testutil::WaitUntil([] { return SIM_FpgaWatchdog().rearms >= 1; }));
    ASSERT_TRUE(testutil::WaitUntil([&] {
      std::lock_guard<std::mutex> l(store.mu);
      return store.writes.size() >= 40;
    }));
    run.Stop();
  }
  EXPECT_TRUE(SIM_FpgaWatchdog().on);
  // The record LED (6, register 48 bit 6, active-low) was lit while recording.
  bool lit = false;
  int b = -1, o = -1;
  for (const SimFpgaAccess& a : SIM_FpgaTrace()) {
    if (a.port == 'b') b = a.value;
    if (a.port == 'o') o = a.value;
    if (a.port == 'd' && a.write && b == 0 && o == 48 && !(a.value & 0x40)) lit = true;
  }
  EXPECT_TRUE(lit);
  REC_ResetStore();
}

}  // namespace
