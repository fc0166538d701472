// The supervision pass on the stand-in disks' settable figures: the DISK
// FULL state's hysteresis, the usage it shows, and no disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "core/rec_faults.h"
#include "core/rec_files.h"
#include "core/supervision.h"
#include "core_ops_reset.h"
#include "store/store_fixture.h"

namespace {

std::vector<uint32_t> g_alerts;

int RecordAlert(int, int, uint8_t* body, const void*, int) {
  tAlertAlarm a;
  memcpy(&a, body, sizeof(a));
  g_alerts.push_back(a.event);
  return 0;
}

class supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    SUP_ResetOps();
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct = RecordAlert;
    g_alerts.clear();
    StateDesc* sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->disk_usage = 0;
    sd->disk_full_ind = 0;
    sd->test_mode = 0;
    HdState = 0;
    Nr_MntHD = 1;
    RecFileOpened = 0;
  }
  void TearDown() override {
    Nr_MntHD = 0;
    ResetCoreOps();
  }
  storetest::StoreRoot store_{{0}};
  tSuperState st_;
};

constexpr long long kTotal = 100LL << 30;

// Overwrite off: in at 98 %, out at 97 %, one alert per entry.
TEST_F(supervision, DiskFullHoldsFrom98DownTo97) {
  struct Step {
    int used_pct;
    int full;     // DISK FULL state after the pass
    size_t alerts;
  } steps[] = {{50, 0, 0}, {98, 1, 1}, {99, 1, 1}, {98, 1, 1}, {97, 0, 1}, {98, 1, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.used_pct);
    store_.SetDisk(0, kTotal, kTotal / 100 * (100 - s.used_pct));
    DVR_SupervisionPass(&st_);
    EXPECT_EQ(st_.disk_full, s.full);
    EXPECT_EQ(DVR_GetStateDesc()->disk_full_ind, s.full);
    EXPECT_EQ(DVR_GetStateDesc()->disk_usage, s.used_pct);
    ASSERT_EQ(g_alerts.size(), s.alerts);
  }
  for (uint32_t a : g_alerts) EXPECT_EQ(a, kAlertDiskFull98);
}

// A disk-full pause left 100; with room again the usage comes back down.
TEST_F(supervision, UsageRecoversAfterADiskFullWithOverwriteOn) {
  wr_be32(pCfg->raw, kCfgRecMode, 0x10);
  DVR_GetStateDesc()->disk_usage = 100;
  store_.SetDisk(0, kTotal, kTotal / 2);
  DVR_SupervisionPass(&st_);
  EXPECT_EQ(DVR_GetStateDesc()->disk_usage, 50);
  EXPECT_TRUE(g_alerts.empty());
}

TEST_F(supervision, NoDiskShowsZeroAndRaisesNothing) {
  Nr_MntHD = 0;
  DVR_GetStateDesc()->disk_usage = 42;
  DVR_SupervisionPass(&st_);
  EXPECT_EQ(DVR_GetStateDesc()->disk_usage, 0);
  EXPECT_TRUE(g_alerts.empty());
}

}  // namespace
