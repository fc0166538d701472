// ctest-labels: core
#include "core/disk_seq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "clock_step.h"
#include "rec_ring_fixture.h"

namespace {

using namespace rr;

// Checks how stopping and starting the disks work as a pair, through HdState, the store and the
// POS calls. A stop makes HdState negative by setting bit 31, and the matching start clears it,
// counts the disks again and rebuilds. Store_ counts the suspends, resumes and rebuilds, while the
// three globals here set and count the POS calls. The last two tests let a second thread wait on
// the fake clock to reach the time limits.
int g_pos_open_db = 0, g_pos_open_fd = 0, g_pos_closes = 0;

class disk_seq : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    InstallStore(&store_);
    g_pos_open_db = g_pos_open_fd = g_pos_closes = 0;
    // Returns whatever the test has put in g_pos_open_db, so a failed open can be played.
    CORE_SerialOps()->POS_OpenDB = [](int, const char*) { return g_pos_open_db; };
    CORE_SerialOps()->POS_OpenFd = [] { return ++g_pos_open_fd, 0; };
    CORE_SerialOps()->POS_CloseFd = [] { return ++g_pos_closes, 0; };
  }
  void TearDown() override {
    REC_ResetStore();
    ResetCoreOps();
    // A test that fails between stop and start would leave the disks marked as stopped for the
    // next one.
    HdState = 0;
  }
  testutil::TempRoot root_;
  Store store_;
};

TEST_F(disk_seq, StopAndStartKindsSuspendAndResumeAsPaired) {
  struct Case {
    int stop, start;
    int suspends, resumes, start_result;
  } cases[] = {
      {0, 2, 0, 0, 0},
      {1, 3, 1, 1, 1},  // POS off: 1
      {4, 2, 0, 0, 0},
      {5, 6, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    // The same store serves every row, so its counts start again from zero.
    store_.purge_susp = store_.purge_res = store_.rebuilds = 0;
    store_.hd_quantity = 2;
    EXPECT_EQ(DVR_HdStopSequence(c.stop, 0), 0);
    EXPECT_LT(HdState.load(), 0);
    EXPECT_EQ(store_.purge_susp, c.suspends);
    EXPECT_EQ(DVR_HdStartSequence(c.start), c.start_result);
    EXPECT_GE(HdState.load(), 0);
    EXPECT_EQ(Nr_MntHD.load(), 2);
    EXPECT_EQ(store_.purge_res, c.resumes);
    EXPECT_EQ(store_.rebuilds, 1);
  }
}

TEST_F(disk_seq, StartOfARemovalReopensThePosDatabaseThenItsPort) {
  // With this byte set, the stop closes the POS port and the start opens the database; in the
  // table above the start returns 1 instead.
  pCfg->raw[5508] = 1;
  EXPECT_EQ(DVR_HdStopSequence(1, 0), 0);
  EXPECT_EQ(g_pos_closes, 1);
  g_pos_open_db = -3;
  EXPECT_EQ(DVR_HdStartSequence(3), -3);
  // The port is opened only after the database, so the failure -3 is passed on and the port stays
  // closed.
  EXPECT_EQ(g_pos_open_fd, 0);
  g_pos_open_db = 0;
  EXPECT_EQ(DVR_HdStartSequence(6), 0);
  EXPECT_EQ(g_pos_open_fd, 1);
}

// The store's own swap routines run around the bracket, through the board's journal.
TEST_F(disk_seq, StopAndStartTurnTheInternalDiskSwapOffAndOn) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->disk_cnt = 1;
  sd->disk_list[0] = dev_list_entry{};
  sd->disk_list[0].kind = 'I';
  sd->disk_list[0].mounted = 'Y';
  // The disk is listed by its first partition, while the journal names the third, /dev/hdc3, as
  // swap.
  strcpy(sd->disk_list[0].device_name, "/dev/hdc1");
  EXPECT_EQ(DVR_HdStopSequence(0, 0), 0);
  std::string journal = testutil::ReadFile(root_.path() + "/board/journal");
  EXPECT_NE(journal.find("swapoff /dev/hdc3"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("swapon"), std::string::npos) << journal;
  EXPECT_EQ(DVR_HdStartSequence(2), 0);
  journal = testutil::ReadFile(root_.path() + "/board/journal");
  EXPECT_NE(journal.find("swapon /dev/hdc3"), std::string::npos) << journal;
  sd->disk_cnt = 0;
}

TEST_F(disk_seq, StopFailsWhenTheDiskStateMutexStaysBusy) {
  // A lock that is never free: the stop gives up and reports it.
  CLK_FakeEnable({kT0, 0});
  pthread_mutex_lock(&HdStateMutex);
  // 1 means the call has not returned yet; its results here are 0 or less.
  std::atomic<int> r{1};
  std::thread t([&] { r = DVR_MutexLockTimeout(&HdStateMutex, 20000); });
  EXPECT_TRUE(testutil::StepClockUntil([&] { return r != 1; }, 20 * 1000000LL));
  // Read while the fake clock is still on. The limit of 20000 ms must show as at least 20 seconds.
  time_t waited = CLK_Time(nullptr) - kT0;
  t.join();
  // The thread that locked the mutex has to unlock it, so this stays in the test's own thread.
  pthread_mutex_unlock(&HdStateMutex);
  CLK_FakeDisable();
  EXPECT_EQ(r.load(), -1);
  EXPECT_GE(waited, 20);
}

TEST_F(disk_seq, StopGivesTheDisksBackWhenAUserNeverLetsGo) {
  CLK_FakeEnable({kT0, 0});
  HdState = 2;  // local playback holds the disks
  std::atomic<int> r{1};
  std::thread t([&] { r = HdStopRoutine(0); });
  EXPECT_TRUE(testutil::StepClockUntil([&] { return r != 1; }, 200 * 1000000LL));
  t.join();
  CLK_FakeDisable();
  // The stop fails, and the user's bit is still set, so playback keeps its hold on the disks.
  EXPECT_EQ(r.load(), -1);
  EXPECT_EQ(HdState.load(), 2);  // bit 31 cleared again
}

}  // namespace
