// ctest-labels: core
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "core/disk_seq.h"
#include "pb_fixture.h"
#include "rec_ring_fixture.h"
#include "store/playback_reader.h"

namespace {

using namespace rr;

// Sends playback commands through Playback_IssueCommand and checks what comes back and what is
// left in the shared playback globals. The fixture resets those globals, swaps one entry of
// playback_func_table and lets pbrec record texts, icons, packets and events in calls_. Tests
// mostly write PbStart, PbSpeed or PbActive by hand to pick the starting state, issue a command,
// then compare. The last two go round the command entry and call the disk stop and key handler
// functions directly.
int32_t g_first = 0;
// A g_first of 0 reports an empty range, 0 to 0. Otherwise the range is one hour long: kT0 - 7200
// gives a last time of kT0 - 3600.
int TimeRange(int32_t* first, int32_t* last) {
  *first = g_first;
  *last = g_first ? g_first + 3600 : 0;
  return 0;
}

class playback_cmd : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    PB_ResetState();
    pbrec::Install(&calls_);
    // The whole table is copied before its entry is replaced, so TearDown can put back the real
    // one.
    saved_ = playback_func_table;
    playback_func_table.time_range = TimeRange;
    g_first = 0;
    DVR_GetStateDesc()->total_ipcam = 4;
    DVR_GetStateDesc()->ring_ctrl = &rcb_;
  }
  void TearDown() override {
    playback_func_table = saved_;
    // rcb_ dies with the fixture while the state record lives on, so the pointer has to go here.
    DVR_GetStateDesc()->ring_ctrl = nullptr;
    DVR_GetStateDesc()->total_ipcam = 0;
    PB_ResetState();
    ResetCoreOps();
  }
  int Cmd(int cmd, int value = 0, int mon = 0) {
    return Playback_IssueCommand("test", cmd, 100, value, nullptr, mon);
  }
  pbrec::Calls calls_;
  playback_func_table_t saved_{};
  RingCtrlBlock rcb_{};
};

TEST_F(playback_cmd, AnyMonitorButZeroGetsZeroAndChangesNothing) {
  // On monitor 1 even the unknown command 99 gives 0; on monitor 0 the table below expects -1 for
  // it.
  for (int cmd : {int(kPbCmdStart), int(kPbCmdStop), int(kPbCmdExit), 99}) {
    EXPECT_EQ(Cmd(cmd, 0, 1), 0);
    EXPECT_EQ(PbStart.load(), 0);
  }
  EXPECT_EQ(Cmd(kPbCmdPlay), -1);  // monitor 0 still takes commands: exit never ran
}

TEST_F(playback_cmd, TableOfCommandsFromTheirStates) {
  // start and speed are set before the command; result, after and speed_after are expected. A
  // value of 9999 steps the speed by one: 4 goes to 5, shown as 2^5 = 32. Other values set it: 2
  // shows *4. Backward speed -n shows 2^(n-1), so -3 is *4 and -1 is *1. At 5 and -6 a further
  // step gives -1. Result and state are separate: the audio alarm from 0 returns -1 and still
  // moves to 7.
  struct Case {
    int start, speed, cmd, value;
    int result, after, speed_after;
    const char* text;  // null: not shown
    int icon;
  } cases[] = {
      {1, 5, kPbCmdFastFwd, 9999, -1, 1, 5, nullptr, -1},
      {1, 4, kPbCmdFastFwd, 9999, 0, 1, 5, "> *32", 7},
      {1, 0, kPbCmdFastFwd, 2, 0, 1, 2, "> *4", 4},
      {1, 0, kPbCmdFastBack, 9999, 0, 1, -1, "< *1", 8},
      {1, -6, kPbCmdFastBack, 9999, -1, 1, -6, nullptr, -1},
      {1, 0, kPbCmdFastBack, -3, 0, 1, -3, "< *4", 10},
      {0, 0, kPbCmdPlay, 0, -1, 0, 0, nullptr, -1},
      {-1, 0, kPbCmdPlay, 0, 0, 1, 0, "> *1", 2},
      {-1, 0, kPbCmdFastBack, 0, 0, 1, -1, "< *1", 8},
      {2, 0, kPbCmdPlay, 0, 0, 1, 0, "> *1", 2},
      {1, 0, kPbCmdIpLive, 0, -1, 1, 0, nullptr, -1},
      {0, 0, kPbCmdIpLive, 0, 0, 6, 0, nullptr, -1},
      {1, 0, kPbCmdPause, 0, 0, 2, 0, "  ~", 1},
      {0, 0, kPbCmdPause, 0, -1, 0, 0, nullptr, -1},
      {0, 0, kPbCmdStop, 0, -1, 0, 0, nullptr, -1},
      {1, 3, kPbCmdStop, 0, 0, 0, 0, nullptr, 0},
      {0, 0, kPbCmdAudioAlarm, 0, -1, 7, 0, nullptr, -1},
      {0, 0, kPbCmdAudioAlarmOff, 0, -1, 0, 0, nullptr, -1},
      {7, 0, kPbCmdAudioAlarmOff, 0, 0, 0, 0, nullptr, -1},
      {0, 0, kPbCmdTwoWay, 0, 0, 8, 0, nullptr, -1},
      {8, 0, kPbCmdTwoWayOff, 0, 0, 0, 0, nullptr, -1},
      {1, 0, kPbCmdStart, 0, -1, 1, 0, nullptr, -1},
      {-1, 0, kPbCmdStart, 500, 0, 1, 0, "> *1", 2},
      {0, 0, 99, 0, -1, 0, 0, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " speed " << c.speed << " cmd " << c.cmd);
    // Must come before the two writes below, or it would wipe the row's starting state.
    PB_ResetState();
    PbStart = c.start;
    PbSpeed = c.speed;
    calls_.text.clear();
    // -1 marks that no icon was set, since 0 is a real icon that stop shows.
    calls_.icon = -1;
    EXPECT_EQ(Cmd(c.cmd, c.value), c.result);
    EXPECT_EQ(PbStart.load(), c.after);
    EXPECT_EQ(PbSpeed.load(), c.speed_after);
    if (c.text) {
      EXPECT_EQ(calls_.text, c.text);
    }
    EXPECT_EQ(calls_.icon, c.icon);
  }
}

TEST_F(playback_cmd, StepsResetTheDecodersOnlyWhenComingFromElsewhere) {
  PbStart = kPbPause;
  EXPECT_EQ(Cmd(kPbCmdStepFwd), 0);
  // Pause to step forward sends no such packet; turning from forward to back below sends one.
  EXPECT_EQ(calls_.count("cmd17:3"), 0);
  EXPECT_EQ(PbStep.load(), 1);
  EXPECT_EQ(Cmd(kPbCmdStepBack), -1);  // a step still pending
  // Takes the part of the playback thread, which would clear the step once done; until then a new
  // step is refused.
  PbStep = 0;
  EXPECT_EQ(Cmd(kPbCmdStepBack), 0);
  EXPECT_EQ(calls_.count("cmd17:3"), 1);
  EXPECT_EQ(PbStart.load(), kPbStepBack);
  EXPECT_EQ(PbStep.load(), -1);
  // One for each accepted step; the refused one adds none.
  EXPECT_EQ(calls_.count("mode4"), 2);
}

TEST_F(playback_cmd, QueryGivesTheThreadsActiveState) {
  // PbStart is left alone, so the answer can only come from PbActive.
  PbActive = kPbLive;
  EXPECT_EQ(Cmd(kPbCmdQuery), kPbLive);
}

TEST_F(playback_cmd, BusyMutexGivesTimeoutWithTheHolderLogged) {
  PbStart = kPbPlay;
  // A command that succeeds leaves its caller and number behind, and the log below names them as
  // the holder.
  ASSERT_EQ(Playback_IssueCommand("menu", kPbCmdPause, 100, 0, nullptr, 0), 0);
  // This same thread holds the mutex during the next call, so an untimed lock there would hang the
  // test.
  pthread_mutex_lock(&PbThreadMutex);
  testing::internal::CaptureStdout();
  int r = Playback_IssueCommand("web", kPbCmdStop, 40, 0, nullptr, 0);
  std::string out = testing::internal::GetCapturedStdout();
  pthread_mutex_unlock(&PbThreadMutex);
  EXPECT_EQ(r, kPbTimedOut);
  EXPECT_NE(out.find("Failed to lock PbThreadMutex![web,2] - locked by [menu,3]"), std::string::npos) << out;
  // The stop that timed out has not touched the state.
  EXPECT_EQ(PbStart.load(), kPbPause);
}

TEST_F(playback_cmd, AfterExitEveryOtherCommandIsRefused) {
  PbStart = kPbPlay;
  EXPECT_EQ(Cmd(kPbCmdExit), 0);
  EXPECT_EQ(PbStart.load(), kPbExit);
  // Even the query is refused once the state is kPbExit; only a repeated exit still gives 0.
  for (int cmd : {int(kPbCmdQuery), int(kPbCmdStart), int(kPbCmdStop), int(kPbCmdRefresh)}) EXPECT_EQ(Cmd(cmd), -1);
  EXPECT_EQ(Cmd(kPbCmdExit), 0);
}

TEST_F(playback_cmd, ExitGoesOnWithoutTheLock) {
  pthread_mutex_lock(&PbThreadMutex);
  // Same held mutex and same 40 as the stop that times out above, yet exit returns 0 and sets the
  // state.
  int r = Playback_IssueCommand("exit", kPbCmdExit, 40, 0, nullptr, 0);
  pthread_mutex_unlock(&PbThreadMutex);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(PbStart.load(), kPbExit);
}

TEST_F(playback_cmd, LoggedPlaybackAddsStartAndStopEntries) {
  CLK_FakeEnable({kT0, 0});
  // Set before the first start, as the events compared below are expected with bit 15 on.
  wr_be32(pCfg->raw, kCfgSysFlags, 1u << 15);
  g_first = kT0 - 7200;
  EXPECT_EQ(Cmd(kPbCmdStart, kT0 - 100), 0);
  EXPECT_EQ(PbStartTime, int32_t(kT0 - 100));
  RCB_Store(&rcb_, 80, kT0 - 42);  // decoder 0's play time
  EXPECT_EQ(Cmd(kPbCmdStop), 0);
  // A start at 0 logs the recordings' first time; a stop at play time 0 too.
  RCB_Store(&rcb_, 80, 0);
  EXPECT_EQ(Cmd(kPbCmdStart, 0), 0);
  EXPECT_EQ(Cmd(kPbCmdStop), 0);
  CLK_FakeDisable();
  // Each start and stop pair gives three entries: one at the clock's kT0, one at the start time,
  // one at the stop time. In the second round both fall back to g_first, kT0 - 7200.
  std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0x09000006, kT0}, {0x09000008, kT0 - 100}, {0x09000009, kT0 - 42},
      {0x09000006, kT0}, {0x09000008, kT0 - 7200}, {0x09000009, kT0 - 7200},
  };
  EXPECT_EQ(calls_.events, want);
}

TEST_F(playback_cmd, StartAtZeroBeginsTenMinutesBackOnBrandOne) {
  CLK_FakeEnable({kT0, 0});
  DVR_GetStateDesc()->brand_id = 1;
  g_first = kT0 - 7200;
  EXPECT_EQ(Cmd(kPbCmdStart, 0), 0);
  // 600 seconds back from kT0 is still later than the first recording at kT0 - 7200, so it is
  // used.
  EXPECT_EQ(PbStartTime, int32_t(kT0 - 600));
  // A start while playing is refused, so the state goes back before the second start.
  PB_ResetState();
  g_first = kT0 - 60;  // nothing that old: from the first recording
  EXPECT_EQ(Cmd(kPbCmdStart, 0), 0);
  EXPECT_EQ(PbStartTime, 0);
  CLK_FakeDisable();
}

TEST_F(playback_cmd, StartWithAnEventCopiesItsRow) {
  int ev[6] = {int(kT0), 3, 2, 7, 0x1234, 0};
  EXPECT_EQ(Playback_IssueCommand("t", kPbCmdStart, 100, 0, ev, 0), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PbEvent[i], ev[i]);
  PB_ResetState();
  EXPECT_EQ(Cmd(kPbCmdStart, 5), 0);
  // Without an event row, the second field reads -1 rather than the 3 copied before.
  EXPECT_EQ(PbEvent[1], -1);
}

TEST_F(playback_cmd, DiskStopEndsPlaybackButNotLiveView) {
  PbStart = kPbPlay;
  EXPECT_EQ(HdStopRoutine(0), 0);
  EXPECT_EQ(PbStart.load(), kPbStop);
  // Undoes the disk stop so that the live view case begins with the disk running.
  HdStartRoutine(0);
  PbStart = kPbLive;
  EXPECT_EQ(HdStopRoutine(0), 0);
  EXPECT_EQ(PbStart.load(), kPbLive);
  HdStartRoutine(0);
}

TEST_F(playback_cmd, AnyKeyHandlersStopAtTen) {
  // The same handler is taken ten times, so repeats use up places and are not merged.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(setupCmdThreadEvent_PressAnyKey(DiskErrHandler), 0);
  EXPECT_EQ(setupCmdThreadEvent_PressAnyKey(DiskErrHandler), -1);
  DiskErrAlarm = 1;
  DiskErrBeep = 1;
  EXPECT_EQ(DiskErrHandler(), 0);
  // The OR is 0 only when both flags were cleared.
  EXPECT_EQ(DiskErrAlarm.load() | DiskErrBeep.load(), 0);
}

}  // namespace
