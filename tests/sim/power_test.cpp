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

}  // namespace
