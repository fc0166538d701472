/*
 * Registers threads under a name, checks which of them still run, and stops a sleeping watchdog.
 * The registry lives as long as the process and keeps its records, so these tests share it and the
 * first one needs it empty.
 */
#include "common/thread_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "test_util.h"

namespace {

TEST(ThreadRegistry, ThreadsRegisterWithTheirOwnIds) {
  testutil::TempRoot root;
  EXPECT_EQ(COM_LogThreadMemUsage(5), -1);  // nothing registered yet
  int n1 = 0, n2 = 0;
  pid_t t1 = 0, t2 = 0;
  std::thread a([&] {
    t1 = gettid();
    n1 = COM_LogThread("regA");
  });
  // Joined before the second thread starts, which fixes the numbering at 1 and 2.
  a.join();
  std::thread b([&] {
    t2 = gettid();
    n2 = COM_LogThread("regB");
  });
  b.join();
  EXPECT_EQ(n1, 1);
  EXPECT_EQ(n2, 2);
  EXPECT_NE(t1, getpid());
  EXPECT_EQ(testutil::ReadFile(root.path() + "/var/run/regA.thread.pid"), std::to_string(t1));
  EXPECT_EQ(testutil::ReadFile(root.path() + "/var/run/regB.thread.pid"), std::to_string(t2));
  EXPECT_EQ(COM_LogThreadMemUsage(5), 0);  // the caller is not registered: no change
}

TEST(ThreadRegistry, ExitedThreadIsReported) {
  testutil::TempRoot root;
  pid_t tid = 0;
  std::thread gone([&] {
    tid = gettid();
    COM_LogThread("gone");
  });
  // After the join the thread has ended, while its record remains for the check to find.
  gone.join();
  COM_LogThread("alive");  // this thread keeps running
  testing::internal::CaptureStdout();
  int bad = COM_CheckThreads();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(bad, 1);  // records are never removed: earlier tests' threads count too
  EXPECT_EQ(out.find("[alive] process error"), std::string::npos) << out;
  EXPECT_NE(out.find("Warnning!! [pid = " + std::to_string(tid) + "] [gone] process error"),
            std::string::npos)
      << out;

  tThreadRecord me = {};
  me.pid = gettid();
  EXPECT_EQ(COM_GetThreadState(&me), 0);
  EXPECT_TRUE(me.state[0] == 'R' || me.state[0] == 'S') << me.state;
}

TEST(ThreadRegistry, DestroyEndsTheWatchdogDuringItsSleep) {
  testutil::TempRoot root;
  ASSERT_EQ(COM_CreateThreadWatchdog(3600), 0);
  // The pid file shows that the watchdog is running and registered before it is told to stop.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return access((root.path() + "/var/run/COM_ThreadWatchdog.thread.pid").c_str(), F_OK) == 0;
  }));
  EXPECT_EQ(COM_DestroyThreadWatchdog(), 0);  // would hang an hour if it slept on
  // A second call finds no watchdog and still returns 0.
  EXPECT_EQ(COM_DestroyThreadWatchdog(), 0);
}

}  // namespace
