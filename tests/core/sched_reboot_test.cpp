// The scheduled reboot on the pinned clock: daily and weekly modes, the
// unit's zone and summer time, the quiet first minute; and a disk check far
// past its estimate, whose e2fsck is ended by pid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "core/soft_wdog.h"
#include "core_ops_reset.h"
#include "disk/disk_repair.h"
#include "test_util.h"

namespace {

std::vector<std::pair<uint32_t, int>> g_exits;

time_t Utc(int y, int mon, int d, int h, int m, int s = 0) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return timegm(&tm);
}

void PinClock(time_t t) { CLK_FakeEnable({t, 0}); }

class sched_reboot : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    SWD_Reset();
    SWD_ResetOps();
    PEX_CallOps()->ProgExitRoutine = [](uint32_t t, int f) { g_exits.push_back({t, f}); };
    g_exits.clear();
    StateDesc* sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->over_heat = 0;
    sd->repair_start = 0;
    sd->monbits_on = 0;
  }
  void TearDown() override {
    CLK_FakeDisable();
    SWD_ResetOps();
    ResetCoreOps();
  }
  // Mode byte and the 24-bit time of day after it.
  void Schedule(int mode, int h, int m) {
    wr_be32(pCfg->raw, kCfgAutoReboot, (static_cast<uint32_t>(mode) << 24) | static_cast<uint32_t>(h * 3600 + m * 60));
  }
  testutil::TempRoot root_;
};

// Mon 14 Dec 2026 is a Monday; Sun 13 Dec a Sunday.
TEST_F(sched_reboot, FiresAtItsMinuteOnTheUnitsClock) {
  struct Case {
    const char* what;
    int mode, h, m;
    time_t start, now;
    uint8_t zone;
    bool dst;
    bool fires;
  } cases[] = {
      {"daily at its minute", 1, 10, 0, Utc(2026, 12, 14, 9, 0), Utc(2026, 12, 14, 10, 0, 30), 0, false, true},
      {"daily, other minute", 1, 10, 0, Utc(2026, 12, 14, 9, 0), Utc(2026, 12, 14, 10, 1), 0, false, false},
      {"off", 0, 10, 0, Utc(2026, 12, 14, 9, 0), Utc(2026, 12, 14, 10, 0), 0, false, false},
      {"first minute after start", 1, 10, 0, Utc(2026, 12, 14, 10, 0), Utc(2026, 12, 14, 10, 0, 59), 0, false, false},
      {"zone +1 h", 1, 10, 0, Utc(2026, 12, 14, 8, 0), Utc(2026, 12, 14, 9, 0), 27, false, true},
      {"summer time +1 h", 1, 10, 0, Utc(2026, 6, 14, 8, 0), Utc(2026, 6, 14, 9, 0), 0, true, true},
      {"summer time off", 1, 10, 0, Utc(2026, 6, 14, 8, 0), Utc(2026, 6, 14, 9, 0), 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Schedule(c.mode, c.h, c.m);
    pCfg->raw[kCfgTimeZoneIndex] = c.zone;
    if (c.dst) {
      // First Sunday of January to the last Sunday of December, 60 min.
      wr_be16(pCfg->raw, kCfgDstFlags, 1);
      wr_be32(pCfg->raw, kCfgDstStartRule, 60u << 3);
      wr_be32(pCfg->raw, kCfgDstEndRule, (11u << 28) | (4u << 25) | (60u << 3));
    }
    tAutoRebootState st;
    st.start = c.start;
    PinClock(c.now);
    AutoRebootTick(&st);
    ASSERT_EQ(g_exits.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      EXPECT_EQ(g_exits[0], std::make_pair(kExitTypeReboot, 1));
    }
  }
}

TEST_F(sched_reboot, WeeklyOnSundayFiresOnSundaysOnly) {
  Schedule(2, 3, 30);
  for (int day = 13; day < 20; ++day) {
    SCOPED_TRACE(day);
    g_exits.clear();
    tAutoRebootState st;
    st.start = Utc(2026, 12, day, 0, 0);
    PinClock(Utc(2026, 12, day, 3, 30, 10));
    AutoRebootTick(&st);
    EXPECT_EQ(g_exits.size(), day == 13 ? 1u : 0u);
  }
}

TEST_F(sched_reboot, DailyAtTheStartMinuteWaitsOutTheFirstMinute) {
  const time_t start = Utc(2026, 12, 14, 10, 0, 0);
  Schedule(1, 10, 0);
  tAutoRebootState st;
  st.start = start;
  for (int s = 0; s < 60; ++s) {
    PinClock(start + s);
    AutoRebootTick(&st);
  }
  EXPECT_TRUE(g_exits.empty());
}

// A check running far past its estimate: its own e2fsck child goes by pid,
// the journal shows no kill of anything by name.
TEST_F(sched_reboot, OverlongDiskCheckEndsItsCheckerByPid) {
  namespace fs = std::filesystem;
  fs::create_directories(root_.path() + "/sbin");
  const std::string fake = root_.path() + "/sbin/e2fsck";
  ASSERT_TRUE(testutil::WriteFile(fake, "#!/bin/sh\nexec sleep 600\n"));
  fs::permissions(fake, fs::perms::owner_all);
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/tmp/disk.img", "x"));
  int status = -1;
  std::thread repair([&] { status = repair_hd("/tmp/disk.img", 0, 0); });
  ASSERT_TRUE(testutil::WaitUntil([] { return repair_hd_checker_pid() > 0; }));

  StateDesc* sd = DVR_GetStateDesc();
  // Far from either edge of the estimate, however slowly the ticks come.
  sd->repair_estimate = 3600;
  sd->repair_start = time(nullptr);  // within its estimate yet
  tAutoRebootState st;
  st.start = time(nullptr);
  AutoRebootTick(&st);
  EXPECT_GT(repair_hd_checker_pid(), 0);
  sd->repair_start = time(nullptr) - 2 * 3600;
  AutoRebootTick(&st);
  repair.join();
  EXPECT_EQ(status, 32);  // cut short
  sd->repair_start = 0;
  const std::string journal = testutil::ReadFile(root_.path() + "/board/journal");
  EXPECT_EQ(journal.find("kill"), std::string::npos) << journal;
}

}  // namespace
