// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/blockout.h"
#include "core_ops_reset.h"

namespace {

// Calls the block-out pass by hand, each call standing for half a second, and checks the camera
// masks it sends to the board hook. The hook appends each mask here, so the list's growth shows
// when a report was made and its last element shows which cameras are blocked out. The timing
// lives in the tBlockOutState that a test passes to every call, so a fresh one starts the count
// anew.
std::vector<uint32_t> g_reports;

class blockout : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    g_reports.clear();
    CORE_AlarmDevOps()->DVR_SetCamBlockOut = [](uint32_t m) {
      g_reports.push_back(m);
      return 0;
    };
    sd->total_chnr = 8;
    sd->total_ipcam = 2;  // channels 6 and 7 are IP cameras
    sd->det_active_mask = 0xFF;
    sd->evt_state = tEvtState{};
  }
  void TearDown() override {
    ResetCoreOps();
    sd->det_active_mask = 0;
    sd->total_ipcam = 0;
  }
  void Cam(int ch, bool sel, uint16_t secs) {
    wr_be32(pCfg->raw, CFG_CamRecOff(ch), sel ? kCamFlagBlockOut : 0);
    wr_be16(pCfg->raw, CFG_CamRecOff(ch) + kCamBlockOutTime, secs);
  }
  // Passes until the mask first changes; the pass count, 0 when it never did.
  uint32_t PassesToReport(tBlockOutState* st, uint32_t limit) {
    size_t before = g_reports.size();
    for (uint32_t n = 1; n <= limit; ++n) {
      BLK_Pass(sd, st);
      if (g_reports.size() != before) return n;
    }
    return 0;
  }
  StateDesc* sd = DVR_GetStateDesc();
};

TEST_F(blockout, ReportsAfterTwiceTheTimeInHalfSecondsOnce) {
  // Passes are twice the seconds, so 16384 s needs 32768 and 65535 s needs 131070, counts that a
  // signed or unsigned 16-bit counter could not hold. Zero seconds reports on the first pass.
  struct Case {
    uint16_t secs;
    uint32_t passes;
  } cases[] = {{10, 20}, {0, 1}, {16384, 32768}, {20000, 40000}, {65535, 131070}};
  for (const Case& c : cases) {
    Cam(2, true, c.secs);
    tBlockOutState st{};
    g_reports.clear();
    EXPECT_EQ(PassesToReport(&st, c.passes + 5), c.passes) << c.secs << " s";
    EXPECT_EQ(g_reports, std::vector<uint32_t>{1u << 2});
    for (int i = 0; i < 10; ++i) BLK_Pass(sd, &st);
    EXPECT_EQ(g_reports.size(), 1u) << "reported once";
  }
}

TEST_F(blockout, MotionOrAnUnscheduledPeriodResetsAndBringsTheChannelBack) {
  Cam(1, true, 2);
  tBlockOutState st{};
  EXPECT_EQ(PassesToReport(&st, 10), 4u);
  sd->evt_state.motion = 1u << 1;
  EXPECT_EQ(PassesToReport(&st, 1), 1u);
  EXPECT_EQ(g_reports.back(), 0u);
  sd->evt_state.motion = 0;
  EXPECT_EQ(PassesToReport(&st, 10), 4u);  // the full time again
  sd->det_active_mask = 0;
  EXPECT_EQ(PassesToReport(&st, 1), 1u);
  EXPECT_EQ(g_reports.back(), 0u);
  // Ten passes are more than the four needed, so the count stands still while the period is
  // unscheduled.
  EXPECT_EQ(PassesToReport(&st, 10), 0u);
  sd->det_active_mask = 0xFF;
  EXPECT_EQ(PassesToReport(&st, 10), 4u);
  Cam(1, false, 2);  // selection switched off: back at once
  EXPECT_EQ(PassesToReport(&st, 1), 1u);
  EXPECT_EQ(g_reports.back(), 0u);
}

TEST_F(blockout, IpCameraChannelsAreNeverExamined) {
  // With a time of 0 an examined channel would report on the first pass, so five silent passes are
  // proof enough.
  Cam(6, true, 0);
  Cam(7, true, 0);
  tBlockOutState st{};
  EXPECT_EQ(PassesToReport(&st, 5), 0u);
}

}  // namespace
