// ctest-labels: core
#include "core/temp_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/state/state_desc.h"
#include "core/pb_ops.h"
#include "core/web_ops.h"
#include "core_ops_reset.h"

namespace {

// Runs the overheat, cool-down and power-on callbacks against replaced operation tables and
// compares what they call. SetUp installs lambdas that append one short string per call to g_tc,
// so a test can check a whole sequence in order, while log entries are kept apart as code and
// value pairs. The record is global because the tables hold plain function pointers, which cannot
// capture the fixture. TearDown resets the tables so that no lambda outlives its test.
struct TcSeen {
  std::vector<std::string> calls;
  std::vector<std::pair<uint32_t, uint32_t>> log;
} g_tc;

class temp_callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tc = {};
    // The resets come before the lambdas are installed, since a later reset would drop them.
    ResetCoreOps();
    CORE_ResetTempCbOps();
    tTempCbOps* o = CORE_TempCbOps();
    o->HdStopRoutine = [](int swap) { g_tc.calls.push_back("stop" + std::to_string(swap)); return 0; };
    o->HdStartRoutine = [](int swap) { g_tc.calls.push_back("start" + std::to_string(swap)); return 0; };
    o->system_log_add = [](uint32_t c, uint32_t v) { g_tc.log.emplace_back(c, v); return 0; };
    o->CFG_RemoveAllConfigFiles = [] { g_tc.calls.push_back("remove"); return 0; };
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) {
      // The type is printed in decimal, so 0xFF000002 with flags 0 reads exit4278190082/0.
      g_tc.calls.push_back("exit" + std::to_string(type) + "/" + std::to_string(flags));
    };
    BOARD_UpOps()->OsdShowStateInfo = [](int mon, const char* text, int slot, int flag) {
      // Slot and flag are joined without a separator, so their digits run together at the end of
      // the expected string.
      g_tc.calls.push_back("show" + std::to_string(mon) + text + std::to_string(slot) + std::to_string(flag));
      return 0;
    };
    CORE_UiOps()->SetGuiStatusIcon = [](int mon, int word, int icon, int, int) {
      g_tc.calls.push_back("icon" + std::to_string(mon) + "/" + std::to_string(word) + "/" + std::to_string(icon));
      return 0;
    };
    CORE_UiOps()->OsdClearStatusSlot = [](int mon, int slot) {
      g_tc.calls.push_back("clear" + std::to_string(mon) + "/" + std::to_string(slot));
      return 0;
    };
    sd = DVR_GetStateDesc();
    sd->monbits_on = 0x41;  // monitor 0 and 6 (6 is beyond the monitors concerned)
    sd->over_heat = 0;
  }
  void TearDown() override {
    CORE_ResetTempCbOps();
    ResetCoreOps();
  }
  StateDesc* sd = nullptr;
};

using Cb = int (*)(int, const char*, time_t);

TEST_F(temp_callbacks, EachEntryActsShowsAndLogs) {
  struct Case {
    Cb cb;
    std::vector<std::string> calls;
    uint32_t code;
    uint8_t flag;
  };
  // The disk callbacks also stop or start recording, and do so before anything is shown; the
  // notify pair only shows and logs.
  const Case cases[] = {
      {DVR_DiskOverHeatCallback, {"stop0", "show0OVER HEAT111", "icon0/2/3"}, kLogOverHeat, 1},
      {DVR_OverHeatNotify, {"show0OVER HEAT111", "icon0/2/3"}, kLogOverHeat, 1},
      {DVR_DiskCoolDownCallback, {"start0", "clear0/1"}, kLogCoolDown, 0},
      {DVR_CoolDownNotify, {"clear0/1"}, kLogCoolDown, 0},
  };
  for (const Case& c : cases) {
    g_tc = {};
    // The flag starts at the opposite value, so the callback itself has to change it.
    sd->over_heat = c.flag ? 0 : 1;
    EXPECT_EQ(c.cb(3, "sda", 1700000000), 0);
    EXPECT_EQ(g_tc.calls, c.calls);
    ASSERT_EQ(g_tc.log.size(), 1u);
    // The first argument, 3, must arrive as the logged value.
    EXPECT_EQ(g_tc.log[0], std::make_pair(c.code, 3u));
    EXPECT_EQ(sd->over_heat, c.flag);
  }
}

// The second call finds over_heat already set and must still act in full.
TEST_F(temp_callbacks, TwoOverheatsStopTwiceAndLogTwice) {
  DVR_DiskOverHeatCallback(0, "sda", 1);
  DVR_DiskOverHeatCallback(0, "sda", 2);
  EXPECT_EQ(std::count(g_tc.calls.begin(), g_tc.calls.end(), "stop0"), 2);
  EXPECT_EQ(g_tc.log.size(), 2u);
}

TEST_F(temp_callbacks, ResetRemovesFilesBeforeTheHalt) {
  EXPECT_EQ(DVR_PowerOnResetCallback(), 0);
  EXPECT_EQ(g_tc.calls, (std::vector<std::string>{"remove", "exit" + std::to_string(0xFF000002u) + "/0"}));
}

TEST_F(temp_callbacks, AliveStoresTheTime) {
  // Static, so that the lambda can write it without a capture.
  static time_t seen = 0;
  CORE_TempCbOps()->system_log_set_alive_time = [](time_t t) { seen = t; return 7; };
  // 7 can only come from the lambda, which shows that the operation's result is passed back.
  EXPECT_EQ(DVR_PowerOnAliveCallback(), 7);
  EXPECT_GT(seen, 0);
}

}  // namespace
