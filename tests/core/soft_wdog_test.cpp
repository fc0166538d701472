// The soft watchdog second by second: its switches, the stall count that
// warns every 10 s and reboots past the time-out, video loss that holds it,
// the board-watchdog kick and the reboot request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/prog_exit.h"
#include "core/rec_callbacks.h"
#include "core/soft_wdog.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "core/core_install.h"
#include "board/upgrade_fixture.h"
#include "hal/hal_board.h"

namespace {

struct Calls {
  std::vector<std::pair<uint32_t, int>> exits;
  std::vector<int> hd_stops;
  int kicks = 0;
};
Calls g_calls;
uint32_t g_vloss = 0;

class soft_wdog : public ::testing::Test {
 protected:
  void SetUp() override {
    SWD_Reset();
    SWD_ResetOps();
    PEX_ResetCallOps();
    CORE_ResetBoardOps();
    g_calls = Calls{};
    g_vloss = 0;
    PEX_CallOps()->ProgExitRoutine = [](uint32_t t, int f) { g_calls.exits.push_back({t, f}); };
    SWD_Ops()->HdStopRoutine = [](int swap) {
      g_calls.hd_stops.push_back(swap);
      return 0;
    };
    SWD_Ops()->DVR_KickWatchdog = [] { return ++g_calls.kicks, 0; };
    CORE_BoardOps()->fpga_get_vloss = [] { return g_vloss; };
    StateDesc* sd = DVR_GetStateDesc();
    // Four analog channels and no IP channel: a loss mask of 0xF then means that no channel
    // delivers, while 0x7 leaves channel 3 alive.
    sd->analog_mask = 0xF;
    sd->total_ipcam = 0;
    sd->bPureNVR = 0;
    sd->proc_disk = 0;
    sd->ring_ctrl = nullptr;
    // The stall count is a global that the tick raises, so each case has to start it from 0.
    VideoIdleCount = 0;
  }
  void TearDown() override {
    SWD_Reset();
    SWD_ResetOps();
    PEX_ResetCallOps();
    CORE_ResetBoardOps();
  }
};

TEST_F(soft_wdog, SwitchesStoreTheTimeoutAndForcedOffHolds) {
  // The rows build on each other without a SetUp in between: the 60 stored by the first is what
  // the second and third expect to find.
  struct Step {
    const char* what;
    int on, timeout;  // on -1: force off
    // The state reads 1 for on, 0 for off and -1 for forced off; switching on again does not lift
    // -1, though the new time-out of 90 is stored.
    int state, stored;
    bool printed;
  } steps[] = {
      {"on with 60", 1, 60, 1, 60, true},
      {"off keeps 60", 0, -1, 0, 60, true},
      {"forced off", -1, 0, -1, 60, true},
      {"on after force: time-out only", 1, 90, -1, 90, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    testing::internal::CaptureStdout();
    if (s.on < 0)
      SoftWatchdogForceOff();
    else
      SoftWatchdogSet(s.on, s.timeout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(SoftWatchdogState(), s.state);
    EXPECT_EQ(SoftWatchdogTimeout(), s.stored);
    EXPECT_EQ(!out.empty(), s.printed) << out;
  }
}

TEST_F(soft_wdog, WithoutFramesWarnsEveryTenSecondsAndRebootsPastTheTimeout) {
  SoftWatchdogSet(1, 80);
  testing::internal::CaptureStdout();
  int ticks = 0;
  // The bound of 200 ends the loop if no reboot is ever asked for; the count check below then
  // fails instead of the test hanging.
  while (g_calls.exits.empty() && ticks < 200) {
    SoftWatchdogTick();
    ++ticks;
  }
  // The capture is closed before the first ASSERT, which may leave the function early.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ticks, 82);  // counter 0 .. 80 grows, 81 passes 80
  ASSERT_EQ(g_calls.exits.size(), 1u);
  EXPECT_EQ(g_calls.exits[0], std::make_pair(kExitTypeReboot, 4));
  // One disk stop, with swap set to 1, belongs to the stall reboot.
  EXPECT_EQ(g_calls.hd_stops, std::vector<int>{1});
  for (int s = 10; s <= 80; s += 10)
    EXPECT_NE(out.find("!WARNING! " + std::to_string(s) + " sec without encoded video!"), std::string::npos) << s;
  // The reboot comes at 81, so the next multiple of ten is never reached.
  EXPECT_EQ(out.find("!WARNING! 90 sec"), std::string::npos);
  EXPECT_NE(out.find("Soft watchdog causes rebooting after 81 sec!"), std::string::npos);
}

TEST_F(soft_wdog, FramesKeepTheCountDown) {
  SoftWatchdogSet(1, 80);
  for (int i = 0; i < 300; ++i) {
    SoftWatchdogTick();
    // Kicks follow ticks 1, 51 and so on up to 251, so at most 50 ticks pass without one, well
    // below the 80 allowed. Without them, 300 ticks would run past the time-out.
    if (i % 50 == 0) DVR_RecWatchdogKick();  // the record thread takes frames
  }
  EXPECT_TRUE(g_calls.exits.empty());
}

// Nothing to expect, nothing to count: cameras without signal, switched off,
// or an open repair question.
TEST_F(soft_wdog, CountsOnlyWhileVideoIsExpected) {
  struct Case {
    const char* what;
    uint32_t vloss;
    int on;
    int repair;
    int count_after;
  } cases[] = {
      {"every channel lost", 0xF, 1, 0, 0},
      {"one channel delivers", 0x7, 1, 0, 100},
      {"switched off", 0, 0, 0, 0},
      {"repair question open", 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest runs SetUp once per test, so each row calls it again to clear the count, the switches
    // and the records.
    SetUp();
    g_vloss = c.vloss;
    // A time-out of 1000 lies far beyond the 100 ticks, so no reboot can cut the count short.
    SoftWatchdogSet(c.on, 1000);
    DVR_GetStateDesc()->proc_disk = c.repair;
    for (int i = 0; i < 100; ++i) SoftWatchdogTick();
    EXPECT_EQ(VideoIdleCount.load(), c.count_after);
    EXPECT_TRUE(g_calls.exits.empty());
  }
}

TEST_F(soft_wdog, KicksTheBoardWatchdogAndCarriesOutRebootRequests) {
  struct Case {
    const char* what;
    int pure_nvr, repair, request;
    int kicks;
    size_t exits;
  } cases[] = {
      {"hybrid unit", 0, 0, 0, 0, 0},
      {"network-only unit", 2, 0, 0, 5, 0},
      {"repair question open", 0, 1, 0, 5, 0},
      {"reboot request", 0, 0, 1, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    StateDesc* sd = DVR_GetStateDesc();
    sd->bPureNVR = static_cast<uint8_t>(c.pure_nvr);
    sd->proc_disk = c.repair;
    if (c.request) SoftWatchdogReboot();
    for (int i = 0; i < 5; ++i) SoftWatchdogTick();
    EXPECT_EQ(g_calls.kicks, c.kicks);
    EXPECT_EQ(g_calls.exits.size(), c.exits);
    // A requested reboot carries flag 0, where the stall reboot carries 4.
    for (auto& e : g_calls.exits) EXPECT_EQ(e, std::make_pair(kExitTypeReboot, 0));
  }
  // TearDown leaves the state description alone, so the fields are cleared here.
  DVR_GetStateDesc()->bPureNVR = 0;
  DVR_GetStateDesc()->proc_disk = 0;
}

TEST_F(soft_wdog, ThreadLeavesOnItsStopFlag) {
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, SoftWatchdogThread, nullptr), 0);
  SoftWatchdogStop();
  // The real check: join returns only if the thread saw the flag, even when the stop came before
  // its first pass.
  pthread_join(t, nullptr);
  SUCCEED();
}

// Stopping the encoders holds the watchdog, starting them lets it go again.
TEST_F(soft_wdog, BoardsEncodeSwitchHoldsTheWatchdogOnceInstalled) {
  CORE_InstallOps();
  SoftWatchdogSet(1, 80);
  DVR_SetEncode(0);
  EXPECT_EQ(SoftWatchdogState(), 0);
  DVR_SetEncode(1);
  EXPECT_EQ(SoftWatchdogState(), 1);
  // The fixture's TearDown does not cover this table, which CORE_InstallOps filled.
  BOARD_ResetUpOps();
}

// The watchdog as the burn sees it: read when the package's pre-action
// reaches the board's journal, between the unpacking and the flash writes.
const HalBoardOps* g_burn_board = nullptr;
std::vector<int> g_burn_states;
// Stands in for the journal entry of the board table: it notes the watchdog state on the matching
// line, then hands every line on to the former journal.
void NoteWatchdogAtPreaction(const char* kind, const char* text) {
  if (strstr(text, "upd_files/preaction")) g_burn_states.push_back(SoftWatchdogState());
  g_burn_board->journal(kind, text);
}

// A reboot in the middle of a burn can leave the unit without firmware.
TEST(soft_wdog_burn, AFirmwareBurnHoldsTheWatchdogOnceInstalled) {
  UpgradeRoot root;
  root.package(root.stick("sda"), "hx930-0101020203033700.tgz", {}, {{"preaction", "true\n"}});
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  CORE_InstallOps();
  SoftWatchdogSet(1, 80);
  g_burn_states.clear();
  g_burn_board = HAL_Board();
  // A copy with only the journal exchanged, so the burn uses the board's other routines unchanged.
  // The former table goes back before the assertions and before this local ends.
  HalBoardOps noting = *g_burn_board;
  noting.journal = NoteWatchdogAtPreaction;
  HAL_InstallBoard(&noting);
  const int rc = LocalUpgrade(0, 0, "");
  HAL_InstallBoard(g_burn_board);
  EXPECT_EQ(rc, 0);
  // Exactly one entry: the pre-action was journalled once, with the watchdog at 0. It is back at 1
  // when LocalUpgrade has returned.
  EXPECT_EQ(g_burn_states, std::vector<int>{0});
  EXPECT_EQ(SoftWatchdogState(), 1);
  SWD_Reset();
}

}  // namespace
