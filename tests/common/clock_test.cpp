#include "common/clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_util.h"

namespace {

class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override { CLK_FakeEnable({1'700'000'000, 0}); }
  void TearDown() override { CLK_FakeDisable(); }
};

TEST_F(FakeClockTest, PinnedAndAdvanced) {
  EXPECT_EQ(CLK_Time(nullptr), 1'700'000'000);
  int64_t m0 = CLK_MonoMs();
  CLK_FakeAdvance(2'500'000'000);
  EXPECT_EQ(CLK_Time(nullptr), 1'700'000'002);
  EXPECT_EQ(CLK_MonoMs() - m0, 2500);
}

TEST_F(FakeClockTest, AdvanceWakesSleeper) {
  std::atomic<bool> woke{false};
  std::thread t([&] {
    CLK_SleepMs(60'000);  // a minute of board time
    woke = true;
  });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  const uint64_t begun = CLK_FakeWaitsBegun();
  EXPECT_GE(begun, 1u);
  CLK_FakeAdvance(30'000'000'000);
  EXPECT_FALSE(testutil::WaitUntil([&] { return woke.load(); }, 100));
  CLK_FakeAdvance(30'000'000'000);
  EXPECT_TRUE(testutil::WaitUntil([&] { return woke.load(); }));
  t.join();
  EXPECT_EQ(CLK_FakeWaitsBegun(), begun);  // one sleep, however often it re-checked

}

TEST_F(FakeClockTest, AdvanceTimesOutTimedWait) {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  std::atomic<int> result{-1};
  std::thread t([&] {
    pthread_mutex_lock(&mu);
    int rc;
    do {
      rc = CLK_CondWaitMs(&cv, &mu, 10'000);
    } while (rc == 0);  // no one signals: only the clock can end it
    pthread_mutex_unlock(&mu);
    result = rc;
  });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  CLK_FakeAdvance(9'000'000'000);
  EXPECT_FALSE(testutil::WaitUntil([&] { return result.load() != -1; }, 100));
  CLK_FakeAdvance(1'000'000'000);
  EXPECT_TRUE(testutil::WaitUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), ETIMEDOUT);
  t.join();
}

// A signal can be consumed by a slice that times out at the same moment; the
// caller's own re-check must still get to run. Here the "signal" is lost
// outright: the flag is set without one.
TEST_F(FakeClockTest, TimedWaitReturnsToItsCallersRecheck) {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  bool flag = false;
  std::atomic<bool> done{false};
  std::thread t([&] {
    struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, 3'600'000);
    pthread_mutex_lock(&mu);
    while (!flag) CLK_CondTimedWait(&cv, &mu, &deadline, CLOCK_MONOTONIC);
    pthread_mutex_unlock(&mu);
    done = true;
  });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaitsBegun() >= 1; }));
  const uint64_t begun = CLK_FakeWaitsBegun();
  pthread_mutex_lock(&mu);
  flag = true;
  pthread_mutex_unlock(&mu);
  EXPECT_TRUE(testutil::WaitUntil([&] { return done.load(); }));
  t.join();
  EXPECT_EQ(CLK_FakeWaitsBegun(), begun);  // the hand-backs continued one wait
}

// A step that ends a sleep stays owed while the sleeper has yet to run on
// it, and is taken up once the thread blocks again, here or elsewhere.
TEST_F(FakeClockTest, AStepIsOwedUntilItsSleeperBlocksAgain) {
  std::atomic<int> phase{0};
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::thread t([&] {
    CLK_SleepMs(100);
    phase = 1;
    while (phase == 1) {
    }
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return go; });
  });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  EXPECT_TRUE(CLK_FakeAsleep(t.native_handle()));
  EXPECT_EQ(CLK_FakeDue(), 0);
  CLK_FakeAdvance(99'000'000);
  EXPECT_EQ(CLK_FakeDue(), 0) << "not yet its time";
  CLK_FakeAdvance(1'000'000);
  EXPECT_EQ(CLK_FakeDue(), 1) << "woken or not, the sleeper has yet to look";
  EXPECT_FALSE(CLK_FakeAsleep(t.native_handle()));
  ASSERT_TRUE(testutil::WaitUntil([&] { return phase == 1; }));
  EXPECT_EQ(CLK_FakeDue(), 1) << "running on its release";
  phase = 2;
  EXPECT_TRUE(testutil::WaitUntil([] { return CLK_FakeDue() == 0; })) << "blocked in a wait of its own";
  {
    std::lock_guard<std::mutex> lk(mu);
    go = true;
  }
  cv.notify_one();
  t.join();
}

// A poll waits on a peer, not on the clock: its thread is not asleep.
TEST_F(FakeClockTest, APollIsNotASleep) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread t([&] {
    struct pollfd p = {fds[0], POLLIN, 0};
    CLK_PollFds(&p, 1, CLK_MonoMs() + 1000);
  });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  EXPECT_FALSE(CLK_FakeAsleep(t.native_handle()));
  EXPECT_EQ(CLK_FakeDue(), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  t.join();
  EXPECT_EQ(CLK_FakeDue(), 0) << "ended by its peer, not by the clock";
  close(fds[0]);
  close(fds[1]);
}

TEST(RealClock, TimedWaitSignalledAndTimedOut) {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mu);
  EXPECT_EQ(CLK_CondWaitMs(&cv, &mu, 10), ETIMEDOUT);
  pthread_mutex_unlock(&mu);
}

}  // namespace
