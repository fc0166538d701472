// The supervision pass on the stand-in disks' settable figures: the DISK
// FULL state's hysteresis, the usage it shows, and no disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "core/rec_faults.h"
#include "core/rec_files.h"
#include "core/supervision.h"
#include "hal/hal.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "core_ops_reset.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "store/purge.h"
#include "store/store_fixture.h"

// The host's own sync, counted in its place: the recorder flushes only what
// it owns.
static std::atomic<int> g_host_syncs{0};
extern "C" void sync() { ++g_host_syncs; }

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
    sd->brand_id = 0;
    sd->reinit_mode = 0;
    sd->monbits_on = 0;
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

// Recordings are purged only with overwrite on or a stop mark set, never
// just because something records.
TEST_F(supervision, PurgesOnlyWithOverwriteOrAStopMark) {
  struct Case {
    uint32_t rec_mode;
    uint32_t stop_mark;
    int recording;
    bool purged;
  } cases[] = {{0, 0, 1, false}, {0, 0, 0, false}, {0x10, 0, 1, true}, {0x10, 0, 0, true}, {0, 7, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rec_mode << "/" << c.stop_mark << "/" << c.recording);
    ROOT_Unlink("/etc/circular");
    wr_be32(pCfg->raw, kCfgRecMode, c.rec_mode);
    set_purge_stop_file_no(0, c.stop_mark);
    RecFileOpened = c.recording;
    store_.SetDisk(0, kTotal, kTotal / 2);
    DVR_SupervisionPass(&st_);
    EXPECT_EQ(ROOT_Access("/etc/circular", F_OK) == 0, c.purged);
  }
  set_purge_stop_file_no(0, 0);
  RecFileOpened = 0;
}

// A disk-full pause left 100; with room again the usage comes back down.
TEST_F(supervision, UsageRecoversAfterADiskFullWithOverwriteOn) {
  wr_be32(pCfg->raw, kCfgRecMode, 0x10);
  DVR_GetStateDesc()->disk_usage = 100;
  store_.SetDisk(0, kTotal, kTotal / 2);
  // The purge's flush goes to the board's disks, never the host's sync.
  static int flushes;
  flushes = 0;
  g_host_syncs = 0;
  const HalBoardOps* const board = HAL_Board();
  HalBoardOps counting = *board;
  counting.flush_disks = [] { ++flushes; };
  HAL_InstallBoard(&counting);
  DVR_SupervisionPass(&st_);
  HAL_InstallBoard(board);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(g_host_syncs, 0);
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

// With overwrite on the store purges; free space still below the reserve
// raises the no-space state once, shows 100 % and clears with room again.
TEST_F(supervision, NoSpaceWithOverwriteOnAlertsOnceAndShowsFull) {
  wr_be32(pCfg->raw, kCfgRecMode, 0x10);
  struct Step {
    long long free_b;
    int no_space, usage;
    size_t alerts;
  } steps[] = {{0, 1, 100, 1}, {0, 1, 100, 1}, {kTotal / 2, 0, 50, 1}, {0, 1, 100, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.free_b);
    store_.SetDisk(0, kTotal, s.free_b);
    DVR_SupervisionPass(&st_);
    EXPECT_EQ(st_.no_space, s.no_space);
    EXPECT_EQ(DVR_GetStateDesc()->no_space_ind, s.no_space);
    EXPECT_EQ(DVR_GetStateDesc()->disk_usage, s.usage);
    ASSERT_EQ(g_alerts.size(), s.alerts);
  }
  for (uint32_t a : g_alerts) EXPECT_EQ(a, kAlertNoSpace);
}

std::vector<std::string> g_shown;

// Brands 0xFE and 5 below 5 GiB free with overwrite off: "DISK FULL" on
// every monitor that is on, a beep from the second pass; other brands quiet.
TEST_F(supervision, SmallBrandsShowDiskFullBelowFiveGiB) {
  struct Case {
    uint32_t brand;
    long long free_b;
    size_t shown;
    int state;
  } cases[] = {{0xFE, 4LL << 30, 4, 1}, {5, 4LL << 30, 4, 1}, {0xFE, 6LL << 30, 0, 0}, {7, 4LL << 30, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    SetUp();
    g_shown.clear();
    BOARD_UpOps()->OsdShowStateInfo = [](int m, const char* t, int, int) {
      return g_shown.push_back(std::to_string(m) + ":" + t), 0;
    };
    StateDesc* sd = DVR_GetStateDesc();
    sd->brand_id = c.brand;
    sd->disk_full_state = 0;
    sd->monbits_on = 0x3;
    sd->buzzer_cnt = 0;
    store_.SetDisk(0, 1000LL << 30, c.free_b);
    DVR_SupervisionPass(&st_);
    EXPECT_EQ(sd->buzzer_cnt.load(), 0);  // state 0 -> 1: no beep yet
    DVR_SupervisionPass(&st_);
    EXPECT_EQ(g_shown.size(), c.shown);
    if (c.shown) {
      EXPECT_EQ(g_shown[0], "0:DISK FULL");
      EXPECT_EQ(sd->buzzer_cnt.load(), 40);  // 400 ms
    }
    EXPECT_EQ(sd->disk_full_state.load(), static_cast<uint32_t>(c.state));
    sd->brand_id = 0;
    sd->monbits_on = 0;
    SUP_ResetOps();
  }
}

// eth0 that never got its address in network mode 1: ten restarts at most,
// each "ifdown eth0" then "ifup eth0" through the runner, journaled.
TEST_F(supervision, Eth0RestartsAtMostTenTimes) {
  wr_be32(pCfg->raw, kCfgNet1, 1);
  testutil::WriteFile(ROOT_ResolveForWrite("/board/settings"), "answer.ifup = 1\n");
  SIM_ReloadSettings();
  CLK_FakeEnable({1800000000, 0});
  CLK_FakeAutoAdvance(true);
  st_.eth0_retry = 10;
  for (int i = 0; i < 14; ++i) DVR_SupervisionPass(&st_);
  CLK_FakeDisable();
  const std::string journal = testutil::ReadFile(ROOT_Path("/board/journal"));
  auto count = [&](const std::string& w) {
    size_t n = 0;
    for (size_t p = journal.find(w); p != std::string::npos; p = journal.find(w, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("ifdown eth0"), 10u) << journal;
  EXPECT_EQ(count("ifup eth0"), 10u);
  EXPECT_EQ(st_.eth0_retry, 0);
  testutil::WriteFile(ROOT_ResolveForWrite("/board/settings"), "");
  SIM_ReloadSettings();
}

// Once a day the board gets the summer-time block: period start and end on
// the zone's standard time, the shift in seconds, on-bit and zone index.
TEST_F(supervision, DaylightSavingBlockOnceADay) {
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
  SIM_ClearCoreBoardRequests();
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, 60u << 3);  // first Sunday of January, 60 min
  wr_be32(pCfg->raw, kCfgDstEndRule, (11u << 28) | (4u << 25) | (60u << 3));  // last Sunday of December
  pCfg->raw[kCfgTimeZoneIndex] = 27;
  CLK_FakeEnable({1781438400, 0});  // 14 Jun 2026 12:00 UTC
  st_.dst_ms = 86400000 - 3000;
  for (int i = 0; i < 3; ++i) DVR_SupervisionPass(&st_);
  CLK_FakeDisable();
  std::vector<std::string> blocks;
  for (const SimBoardRequest& q : SIM_CoreBoardRequests())
    if (q.word == kHX320_SET_CLOCK) blocks.push_back(testutil::Hex(q.payload.data(), q.payload.size()));
  EXPECT_EQ(blocks, std::vector<std::string>{"6959ad806b3046f000000e1000000037"});
  EXPECT_EQ(st_.dst_ms, 3000 * 2);
  DVR_CloseMainBoardDevice();
}

}  // namespace
