/*
 * Checks the print, hex dump, time, descriptor and sleep helpers against exact values or bounds.
 * The print and dump tests run the helper in a forked child through ChildOutput, which points
 * descriptor 1 at a pipe, so the text compared is what really left the process. The other tests
 * call the helpers in the test process itself. The repeating-signal test changes process-wide
 * state, the SIGALRM action and a kernel timer, and undoes both before it judges the result.
 */
#include "common/debug_print.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// Runs fn in a forked child and returns what it wrote to standard output.
std::string ChildOutput(const std::function<void()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  // Text still buffered here would be copied by fork and flushed into the pipe as if fn had
  // written it.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    fn();
    // _exit does not flush stdio, so the text is pushed into the pipe by hand; it also skips the
    // exit handlers inherited from the test program.
    fflush(stdout);
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file. Reading comes before
  // waitpid because a child that fills the pipe blocks until someone drains it.
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(DebugPrint, LineFormsByteForByte) {
  const std::string long_text(300, 'x');
  // A null func drops the name part altogether, while an empty one still leaves the brackets. The
  // 300-character row shows that a long line is not cut.
  struct Case {
    const char* func;
    std::string text;
    std::string want;
  } cases[] = {
      {"config_load", "value %d\n", "common/config,42:config_load(): value 7\n"},
      {nullptr, "value %d\n", "common/config,42: value 7\n"},
      {"", "value %d\n", "common/config,42:(): value 7\n"},
      {"f", long_text, "common/config,42:f(): " + long_text},
  };
  for (const Case& c : cases) {
    std::string out = ChildOutput([&] {
      if (c.text == long_text) COM_DebugPrint("common/config", 42, c.func, "%s", c.text.c_str());
      else COM_DebugPrint("common/config", 42, c.func, c.text.c_str(), 7);
    });
    EXPECT_EQ(out, c.want) << (c.func ? c.func : "(null)");
  }
}

TEST(DebugPrint, NoNewlineAddedAndResultIsPrintCount) {
  std::string out = ChildOutput([] {
    int n = COM_DebugPrint("t", 1, "a", "one");
    COM_DebugPrint("t", 2, "b", "two%s", "\n");
    // Only the first call's result is printed: "t,1:a(): one" is 12 characters, prefix included.
    printf("%d", n);
  });
  EXPECT_EQ(out, "t,1:a(): onet,2:b(): two\n12");
}

TEST(DebugPrint, MacroPassesTagLineAndFunction) {
  std::string out = ChildOutput([] { COM_DBG("hi\n"); });
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(out.rfind("tests/common/debug_print_test,", 0), std::string::npos)
      << "the tag is below the source folder: " << out;
  EXPECT_NE(out.find("debug_print_test,"), std::string::npos) << out;
  EXPECT_NE(out.find("(): hi\n"), std::string::npos) << out;
}

TEST(DebugPrint, HexDumpRows) {
  unsigned char b[17];
  for (int i = 0; i < 17; ++i) b[i] = static_cast<unsigned char>(i);
  std::string full = ChildOutput([&] { COM_HexDump("T", b, 16); });
  EXPECT_NE(full.find("\n====\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n====\n"),
            std::string::npos)
      << full;
  std::string partial = ChildOutput([&] { COM_HexDump("T", b, 17); });
  EXPECT_NE(partial.find("0F \n10 \n====\n"), std::string::npos) << partial;
  std::string empty = ChildOutput([&] { COM_HexDump("T", b, 0); });
  EXPECT_NE(empty.find("]\n====\n====\n"), std::string::npos) << empty;
}

TEST(DebugPrint, FormatTimeIsUtcCalendarText) {
  char buf[32];
  // Two seconds before February in UTC, so a zone ahead of UTC would print another month.
  ASSERT_EQ(COM_FormatTime(buf, 1328054398), 0);
  EXPECT_STREQ(buf, "2012/01/31 23:59:58");
}

TEST(Timeval, SubtractTable) {
  // A negative difference keeps usec positive: 4.9 - 5.0001 = -0.1001 s is stored as -1 s plus
  // 899900 us, with 1 returned as the sign.
  struct Case {
    timeval x, y;
    long sec, usec;
    int neg;
  } cases[] = {
      {{5, 100}, {4, 900000}, 0, 100100, 0},
      {{4, 900000}, {5, 100}, -1, 899900, 1},
      {{10, 0}, {10, 0}, 0, 0, 0},
      {{3, 2500000}, {1, 0}, 4, 500000, 0},  // x.usec over one second is carried
  };
  for (const Case& c : cases) {
    timeval r{}, y = c.y;
    int neg = COM_TimevalSubtract(&r, &c.x, &y);
    EXPECT_EQ(r.tv_sec, c.sec) << c.x.tv_sec << "." << c.x.tv_usec;
    EXPECT_EQ(r.tv_usec, c.usec) << c.x.tv_sec << "." << c.x.tv_usec;
    EXPECT_EQ(neg, c.neg);
  }
}

TEST(CloseFd, ClosesOnceAndResets) {
  int fd = dup(1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(COM_CloseFd(&fd), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(COM_CloseFd(&fd), -1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(COM_CloseFd(nullptr), -1);
}

void on_alarm(int) {}

TEST(Sleep, KeepsFullTimeUnderRepeatingSignal) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep ends early
  sigaction(SIGALRM, &sa, nullptr);
  // A kernel timer aimed at this thread, not a signalling thread: its
  // signals come every 3 ms however loaded the machine, so some fall inside
  // the 60 ms sleep.
  struct sigevent ev = {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGALRM;
  ev._sigev_un._tid = gettid();  // sigev_notify_thread_id, not named by this libc
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &timer), 0);
  struct itimerspec every = {{0, 3'000'000}, {0, 3'000'000}};
  // The handler is already installed, since the default action of SIGALRM ends the process.
  timer_settime(timer, 0, &every, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  int retries = COM_Sleep({0, 60'000'000}, 100000);
  auto took = std::chrono::steady_clock::now() - t0;
  // The timer goes before the handler does; a tick arriving after SIG_DFL is back would kill the
  // test program.
  timer_delete(timer);
  signal(SIGALRM, SIG_DFL);
  EXPECT_GE(took, std::chrono::milliseconds(60));
  EXPECT_GT(retries, 0);
}

TEST(Sleep, ZeroAndLimitOne) {
  EXPECT_EQ(COM_Sleep({0, 0}, 100), 0);
  EXPECT_LE(COM_Sleep({0, 1'000'000}, 1), 1);
}

TEST(GetTimeMs, MonotonicSixtyFourBit) {
  int64_t a = COM_GetTimeMs();
  usleep(2000);
  int64_t b = COM_GetTimeMs();
  // Cutting to whole milliseconds cannot lose the 2: a sleep from 5.9 to 7.9 still reads 5 and 7.
  EXPECT_GE(b - a, 2);
  EXPECT_LT(b - a, 10000);
}

}  // namespace
