// The whole program as ./run.sh starts it: the shared status and clock
// blocks, read the way the front end reads them (take a copy, clear the
// hand-shake byte, wait for the next), change while the recorder runs, and
// are gone once it has stopped.
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>

#include <cstring>
#include <sstream>
#include <string>

#include "dvr_run.h"
#include "hal/root_path.h"
#include "common/power.h"
#include "sim/sim_front_end.h"
#include "test_util.h"
#include "ui/gui_shm.h"

namespace {

// The next status copy, taken as the front end takes it.
bool TakeStatus(FeShm* shm, GuiStatusBlock* out) {
  if (__atomic_load_n(shm->status, __ATOMIC_ACQUIRE) != kGuiCopyWaiting) return false;
  memcpy(out, shm->status + kGuiStatusShmOffset, sizeof *out);
  return FE_TakeStatus(shm);
}

TEST(FrontEndBlocks, StatusAndClockChangeWhileTheRecorderRunsAndGoWithIt) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  ROOT_Set(rec.root());
  FeShm shm;
  // The clock block comes once the recorder is ready.
  ASSERT_TRUE(testutil::WaitUntil([&] { return FE_AttachShm(&shm) == 0; }, 60000));

  std::string first, next;
  ASSERT_TRUE(testutil::WaitUntil([&] { return FE_TakeClock(&shm, &first) && !first.empty(); }, 30000));
  EXPECT_EQ(reinterpret_cast<const GuiClockBlock*>(shm.clock)->mode, 'L') << "live view's clock";
  EXPECT_GE(first.size(), 19u) << "the whole date and time: " << first;
  ASSERT_TRUE(testutil::WaitUntil([&] { return FE_TakeClock(&shm, &next) && next != first; }, 10000)) << first;

  // Status copies keep coming while the recorder runs. (A state's mark in
  // indicator 3 is not waited for here: the full redraw that follows a
  // state change can put the recording mark back before the next copy.)
  GuiStatusBlock blk{};
  EXPECT_TRUE(testutil::WaitUntil([&] { return TakeStatus(&shm, &blk); }, 20000));
  FE_DetachShm(&shm);

  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  const std::string log = rec.Log();
  for (const char* name : {"RtcOsdQtExchangeThread", "StatusQtExchangeThread"})
    EXPECT_NE(log.find(std::string("Closing ") + name + " OK!"), std::string::npos) << name;
  key_t status = 0, clock = 0;
  ASSERT_EQ(GUI_ShmKeys(&status, &clock), 0);
  EXPECT_LT(shmget(status, 0, 0), 0) << "the status segment is removed";
  EXPECT_LT(shmget(clock, 0, 0), 0) << "the clock segment is removed";
}

// Shared-memory segments that the process pid made and that still exist.
int SegmentsMadeBy(int pid) {
  std::istringstream rows(testutil::ReadFile("/proc/sysvipc/shm"));
  std::string line;
  std::getline(rows, line);  // the heading
  int n = 0;
  while (std::getline(rows, line)) {
    std::istringstream f(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    if (f >> key >> id >> perms >> size >> cpid && cpid == pid) ++n;
  }
  return n;
}

TEST(FrontEndBlocks, AKilledRecorderLeavesNoSegmentBehindTheFrontEnd) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  ROOT_Set(rec.root());
  FeShm shm;
  ASSERT_TRUE(testutil::WaitUntil([&] { return FE_AttachShm(&shm) == 0; }, 60000));
  key_t status = 0, clock = 0;
  ASSERT_EQ(GUI_ShmKeys(&status, &clock), 0);
  // Once the front end holds them, the recorder lets their keys go.
  ASSERT_TRUE(testutil::WaitUntil([&] { return shmget(status, 0, 0) < 0 && shmget(clock, 0, 0) < 0; }));
  const int pid = rec.pid();
  kill(pid, SIGKILL);
  rec.WaitExit();
  EXPECT_EQ(SegmentsMadeBy(pid), 2) << "the front end still reads them";
  FE_DetachShm(&shm);
  EXPECT_EQ(SegmentsMadeBy(pid), 0) << "they went with the last process that had them";
}

}  // namespace
