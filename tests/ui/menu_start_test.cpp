// ctest-labels: e2e
// The recorder registers and builds its menu tree at start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/menu_opt_index.h"
#include "menu/menu_records.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

TEST(menu_start, StartUpRegistersTheWholeTree) {
  // The recorder runs on the setup pages' records.
  const int expected = InitOptArray(MENU_BuildTree());
  // The factory test program is a second root; "1080P Output Test" hangs
  // in neither tree.
  const int test_tree = InitOptArray(MENU_Rec(kOptFactoryTest));
  for (OptDesc*& o : OptArray) o = nullptr;
  ASSERT_EQ(expected + test_tree, kMenuRecCount - 1);

  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  const std::string out_path = root.path() + "/../" + std::to_string(getpid()) + "_menu_start.out";
  // Built before fork: the child of a threaded test must not allocate.
  testutil::ChildEnv env({"DVR_ROOT=" + root.path()});
  char* const argv[] = {const_cast<char*>(DVR_BIN), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    execve(DVR_BIN, argv, env.envp());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const bool up = testutil::WaitUntil(
      [&] { return testutil::ReadFile(out_path).find("Board console: ") != std::string::npos; }, 60000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const std::string out = testutil::ReadFile(out_path);
  std::remove(out_path.c_str());
  ASSERT_TRUE(up) << out;
  const std::string line = "Total " + std::to_string(expected) + " page found!";
  EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("PANIC!! InitMenu() failed"), std::string::npos);
}

}  // namespace
