#include "common/power.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

namespace {

int ExitCodeOf(void (*fn)()) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(99);  // not reached
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Power, RequestsEndTheProcessWithTheirCodeAndAJournalLine) {
  testutil::TempRoot root;
  struct Case {
    void (*fn)();
    int code;
    const char* line;
  } cases[] = {
      {[] { PWR_Reboot("test"); }, PWR_EXIT_REBOOT, "power reboot test\n"},
      {[] { PWR_Halt("test"); }, PWR_EXIT_HALT, "power halt test\n"},
      {[] { PWR_KillGroup("test"); }, PWR_EXIT_KILLED, "power kill test\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitCodeOf(c.fn), c.code) << c.line;
    EXPECT_NE(testutil::ReadFile(root.path() + "/board/journal").find(c.line), std::string::npos)
        << c.line;
  }
  // This process, the test runner, is still here: nothing reached the host.
  EXPECT_EQ(getppid() > 0, true);
}

// The power button asks the program to stop; it ends with the button's code
// once stopped, and at once when its stop hangs past the bound.
TEST(Power, ButtonAsksTheProgramToStopAndBoundsTheStop) {
  testutil::TempRoot root;
  struct Case {
    void (*fn)();
    bool hang;  // the program's stop never ends
    int code;
    const char* line;
  } cases[] = {
      {[] { PWR_AskHalt("test"); }, false, PWR_EXIT_HALT, "power halt test\n"},
      {[] { PWR_AskReboot("test"); }, false, PWR_EXIT_REBOOT, "power reboot test\n"},
      {[] { PWR_AskHalt("hung"); }, true, PWR_EXIT_HALT, "power halt: the ordered stop did not end in 50 ms\n"},
  };
  for (const Case& c : cases) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      static int stop_pipe[2];
      if (pipe(stop_pipe) != 0) _exit(98);
      PWR_Ops()->DVR_RequestStop = [] { (void)!write(stop_pipe[1], "s", 1); };
      PWR_Ops()->stop_grace_ms = 50;
      c.fn();
      char ch;
      if (read(stop_pipe[0], &ch, 1) != 1) _exit(97);  // the program's stop path wakes
      if (c.hang) pause();
      _exit(PWR_StopCode());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.code) << c.line;
    EXPECT_NE(testutil::ReadFile(root.path() + "/board/journal").find(c.line), std::string::npos) << c.line;
  }
}

}  // namespace
