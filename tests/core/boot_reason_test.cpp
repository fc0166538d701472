// ctest-labels: core
#include "core/boot_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Writes the log and header of an earlier run, then boots and checks which reason is logged,
// printed and returned. PreviousRun must come first, as it leaves the entries and exit flags that
// Boot judges together with the two status bits from the hooks. The log outlives system_log_reset,
// so a test can chain several boots and move the pinned clock between them to see whether entries
// are merged.
constexpr uint32_t kVersion = 0xD6000000u | 4000;
constexpr time_t kBootT0 = 1700000000;

// Answers of the status hooks and a count of control writes; they are globals because the hook
// lambdas capture nothing.
int g_bit5 = 0, g_bit6_clear = 0, g_ctrl_set = 0;

class boot_reason : public ::testing::Test {
 protected:
  void SetUp() override {
    system_log_reset();
    memset(pCfg->raw, 0, sizeof(pCfg->raw));
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    g_bit5 = g_bit6_clear = g_ctrl_set = 0;
    CORE_BootReasonOps()->fpga_get_status_bit5 = [] { return g_bit5; };
    CORE_BootReasonOps()->fpga_get_status_bit6_clear = [] { return g_bit6_clear; };
    CORE_BootReasonOps()->fpga_set_ctrl_bits = [] { ++g_ctrl_set; };
    sd = DVR_GetStateDesc();
    sd->skip_hd_repair = 0;
    sd->test_mode = 0;
    sd->reinit_mode = 0;
    sd->pCfg = pCfg;
    Clock(kBootT0);
  }
  void TearDown() override {
    system_log_reset();
    CORE_ResetBootReasonOps();
    CLK_FakeDisable();
    DVR_CloseMainBoardDevice();
    sd->skip_hd_repair = 0;
  }
  void Clock(time_t t) {
    // Any earlier pin is dropped first, so that a test can set the time again in the middle of a
    // run.
    CLK_FakeDisable();
    CLK_FakeEnable({t, 0});
  }
  // A previous run that left these entries (oldest first) and exit flags.
  void PreviousRun(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t exit_flags = 0) {
    tSysLogHeader h{};
    h.version = kVersion;
    system_log_init(kSysLogSlaveId, &h, CLK_Time(nullptr), 0);
    for (const auto& e : entries) ASSERT_EQ(system_log_add(e.first, e.second), 0);
    uint8_t* raw = reinterpret_cast<uint8_t*>(&h);
    wr_be32(raw, kHdrExitFlags, exit_flags);
    wr_be32(raw, kHdrVersion, kVersion);
    ASSERT_EQ(system_log_write_header(&h), 0);
    // Read before the reset, so that a later count minus this one gives the entries added by
    // booting.
    prev_num_ = system_log_get_num();
    system_log_reset();
  }
  // Boots and returns the codes of the newest entries (newest first).
  std::vector<std::pair<uint32_t, uint32_t>> Boot(int* flag = nullptr, std::string* log = nullptr) {
    wr_be32(sd->syslog_hdr, kHdrVersion, kVersion);
    // The reason text goes to stdout, so the capture must span exactly the boot call and end
    // before any check is made.
    testing::internal::CaptureStdout();
    const int f = DVR_BootReason(sd, CLK_Time(nullptr));
    const std::string text = testing::internal::GetCapturedStdout();
    if (log) *log = text;
    if (flag) *flag = f;
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < system_log_get_num() && i < 3; ++i) {
      tSysLogEntry e;
      if (system_log_get(i, &e) == 0) out.emplace_back(static_cast<uint32_t>(e.code), static_cast<uint32_t>(e.value));
    }
    return out;
  }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
  int prev_num_ = 0;
};

TEST_F(boot_reason, TableOfReasons) {
  // In these rows bit5 tells a reset from a cold start, and bit6_clear tells a hard watchdog from
  // an unknown reset. An exit flag in the header decides before bit6_clear is needed. The returned
  // flag is 1 for each unclean end and 0 for each clean one.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> prev;
    uint32_t exit_flags;
    int bit5, bit6_clear;
    uint32_t code;  // newest entry after the boot
    uint32_t value;
    int flag;
    // It is 0 when the previous run already logged its disk-error reboot: the newest entry stays
    // that one, while the header still records kBootDiskError.
    size_t entries;  // entries added by the boot: 0 or 1
    const char* text;
  };
  const Case cases[] = {
      {"clean exit, cold start", {{0xFF000001u, 0}}, 0, 0, 0, kBootPowerOn, 0xFFFFFFFFu, 0, 1, ""},
      {"no exit entry, cold start", {{0x04000001u, 0}}, 0, 0, 0, kBootPowerFail, 1, 1, 1,
       "DVR boots from power failure"},
      {"clean exit, reboot", {{0xFF000001u, 0}}, 0, 1, 0, kBootReboot, 0xFFFFFFFFu, 0, 1, ""},
      {"disk error", {{0x04000001u, 0}}, kExitFlagDiskError, 1, 0, kBootDiskError, 1, 1, 1,
       "DVR reboots due to disk error"},
      {"disk error after its reboot entry", {{kLogDiskErrorReboot, 0}}, kExitFlagDiskError, 1, 0,
       kLogDiskErrorReboot, 0, 1, 0, "DVR reboots due to disk error"},
      {"soft watchdog", {{0x04000001u, 0}}, kExitFlagSoftWatchdog, 1, 0, kBootSoftWatchdog, 1, 1, 1,
       "DVR reboots due to soft watchdog"},
      {"hard watchdog", {{0x04000001u, 0}}, 0, 1, 1, kBootHardWatchdog, 1, 1, 1, "DVR reboots due to hard watchdog"},
      {"unknown reset", {{0x04000001u, 0}}, 0, 1, 0, kBootUnknownReset, 1, 1, 1, "DVR reboots due to unknown reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh board, log state and set of hooks, so the fixture is cycled by hand.
    // The temporary root is a member and stays the same for all rows, which is why entries are
    // counted against prev_num_.
    TearDown();
    SetUp();
    PreviousRun(c.prev, c.exit_flags);
    g_bit5 = c.bit5;
    g_bit6_clear = c.bit6_clear;
    // Starts at -1, a value no row expects, so a flag that was never written shows up.
    int flag = -1;
    std::string log;
    const auto got = Boot(&flag, &log);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].first, c.code);
    EXPECT_EQ(got[0].second, c.value);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(static_cast<size_t>(system_log_get_num() - prev_num_), c.entries);
    if (*c.text) {
      EXPECT_NE(log.find(c.text), std::string::npos) << log;
    }
    // The header keeps the boot kind; the exit flags are spent.
    EXPECT_EQ(rd_be32(sd->syslog_hdr, kHdrLastBoot), c.entries ? c.code : kBootDiskError);
    EXPECT_EQ(rd_be32(sd->syslog_hdr, kHdrExitFlags), 0u);
    EXPECT_EQ(g_ctrl_set, 1);
  }
}

TEST_F(boot_reason, TwoPowerFailuresWithinTwentyMinutesCountInOneEntry) {
  PreviousRun({{0x04000001u, 0}});
  Boot();
  system_log_reset();
  // 600 s is inside the 1200 s window, so the newest entry's value rises from 1 to 2 and no entry
  // is added.
  Clock(kBootT0 + 600);  // the second cut comes ten minutes later
  const auto got = Boot();
  EXPECT_EQ(got[0], std::make_pair(kBootPowerFail, 2u));
  EXPECT_EQ(system_log_get_num(), prev_num_ + 1);  // one power-failure entry

  system_log_reset();
  // 1300 s after the second cut and 1900 s after the first, so it is outside the window measured
  // from either, and the count starts at 1 again.
  Clock(kBootT0 + 600 + 1300);  // past the window: a new entry
  const auto later = Boot();
  EXPECT_EQ(later[0], std::make_pair(kBootPowerFail, 1u));
  EXPECT_EQ(system_log_get_num(), prev_num_ + 2);
}

TEST_F(boot_reason, SkipRepairCountsAsACleanPowerOn) {
  PreviousRun({{0x04000001u, 0}});  // the last run did not exit cleanly
  // Without this setting the missing exit entry and bit5 would give an unknown reset with flag 1,
  // as in the table above.
  sd->skip_hd_repair = 1;
  g_bit5 = 1;
  std::string log;
  int flag = -1;
  const auto got = Boot(&flag, &log);
  EXPECT_NE(log.find("HD auto-repair upon abonormal shutdown is disabled!"), std::string::npos);
  EXPECT_EQ(got[0].first, kBootPowerOn);
  EXPECT_EQ(flag, 0);
}

}  // namespace
