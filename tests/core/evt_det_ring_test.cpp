// ctest-labels: core
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/state/state_desc.h"
#include "core/evt_ring.h"
#include "core/input_lock.h"
#include "test_util.h"

namespace {

// Checks the queue that carries event records from a producer to the detection thread, and the
// lock that serialises user input. Records are built with one number in two places, pushed with
// EVT_PutState and taken with EVT_WaitState, which blocks until a record or the exit flag arrives.
// Ring and ProgExit are shared state, so the fixture resets both around each test.
tEvtState Rec(uint32_t alarm) {
  tEvtState r{};
  r.alarm = alarm;
  // A second copy far into the record shows whether the whole record came through, not just its
  // start.
  r.exception[31] = static_cast<uint16_t>(alarm);
  return r;
}

class evt_det_ring : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgExit = 0;
    EVT_ResetRing();
  }
  void TearDown() override {
    ProgExit = 0;
    EVT_ResetRing();
  }
  StateDesc* sd = DVR_GetStateDesc();
};

// The ring holds four records. Puts 5 and 6 return 1 and push out 1 and 2, so 3, 4, 5 and 6
// remain.
TEST_F(evt_det_ring, AFullRingDropsTheOldestAndKeepsOrder) {
  for (uint32_t i = 1; i <= 4; ++i) {
    const tEvtState r = Rec(i);
    EXPECT_EQ(EVT_PutState(sd, &r), 0);
  }
  EXPECT_EQ(EVT_Pending(sd), 4);
  const tEvtState r5 = Rec(5), r6 = Rec(6);
  EXPECT_EQ(EVT_PutState(sd, &r5), 1);
  EXPECT_EQ(EVT_PutState(sd, &r6), 1);
  EXPECT_EQ(EVT_Pending(sd), 4);
  tEvtState out;
  for (uint32_t want : {3u, 4u, 5u, 6u}) {
    ASSERT_EQ(EVT_WaitState(sd, &out), 1);
    EXPECT_EQ(out.alarm, want);
    EXPECT_EQ(out.exception[31], want);
  }
  EXPECT_EQ(EVT_Pending(sd), 0);
}

TEST_F(evt_det_ring, AWaitingConsumerGetsTheProducersRecordAndLeavesOnExit) {
  std::atomic<int> got{-1};
  std::atomic<uint32_t> alarm{0};
  std::thread consumer([&] {
    tEvtState out{};
    got = EVT_WaitState(sd, &out);
    alarm = out.alarm;
  });
  const tEvtState r = Rec(0x80);
  EVT_PutState(sd, &r);
  consumer.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(alarm.load(), 0x80u);

  // The shutdown sets the exit flag and signals once: the waiter leaves
  // whether it was already waiting or not.
  got = -1;
  std::thread leaver([&] {
    tEvtState out{};
    got = EVT_WaitState(sd, &out);
  });
  // The flag is set before the wake-up, or the waiter could wake, find it clear and sleep again.
  ProgExit = kExitTypeExit;
  EVT_Wake(sd);
  leaver.join();
  EXPECT_EQ(got.load(), 0);
}

TEST(input_lock, ABusyLockIsWaitedForAndTheNewHolderIsRecorded) {
  ASSERT_EQ(DVR_LockUserInput("KeyLoop"), 0);
  char holder[64];
  DVR_UserInputHolder(holder, sizeof(holder));
  EXPECT_STREQ(holder, "KeyLoop");
  std::atomic<int> rc{-1};
  std::thread other([&] { rc = DVR_LockUserInput("EvtDetThread"); });
  EXPECT_EQ(rc.load(), -1);  // still waiting while the key loop holds it
  EXPECT_EQ(DVR_UnlockUserInput(), 0);
  other.join();
  EXPECT_EQ(rc.load(), 0);
  DVR_UserInputHolder(holder, sizeof(holder));
  EXPECT_STREQ(holder, "EvtDetThread");
  // The thread that took the lock has ended, so the main thread releases it.
  EXPECT_EQ(DVR_UnlockUserInput(), 0);
}

}  // namespace
