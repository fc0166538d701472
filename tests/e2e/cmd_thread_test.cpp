// The recorder as ./run.sh starts it, without a front end: the command
// thread passes its start-up, the monitor leaves the start-up box for live
// view, and a MENU key from the board console reaches live view's record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

class CmdThreadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SIM_PrepareRoot(root_.path()), 0);
    testutil::WriteFile(root_.path() + "/board/settings",
                        testutil::ReadFile(root_.path() + "/board/settings") + "enc.size = 176x120\n");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd_.path().c_str()) != 0) _exit(126);
      const int out = open((root_.path() + "/dvr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      setenv("DVR_ROOT", root_.path().c_str(), 1);
      setenv("HOME", cwd_.path().c_str(), 1);
      execl(DVR_BIN, DVR_BIN, "--guioff", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The start-up's key check may have run gpg in the root's keyring.
    testutil::Run({"/usr/bin/env", "gpgconf", "--kill", "all"}, {"GNUPGHOME=" + root_.path() + "/mtd1/.gnupg"});
  }
  std::string Log() const { return testutil::ReadFile(root_.path() + "/dvr.log"); }
  testutil::RunResult Console(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::Run(argv);
  }
  bool LogHas(const std::string& s, int ms = 120000) {
    return testutil::WaitUntil([&] { return Log().find(s) != std::string::npos; }, ms);
  }

  testutil::TempDir root_, cwd_;
  pid_t pid_ = -1;
};

TEST_F(CmdThreadRun, StartsIntoLiveViewAndTakesKeys) {
  ASSERT_TRUE(LogHas("CmdThread() proceed!")) << Log();
  ASSERT_TRUE(LogHas("RMT_Create() is DONE")) << Log();
  // The start-up's box gives way to live view once the loop runs.
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return Console({"screen", "0"}).out.find("Initialize Database") == std::string::npos; }, 60000))
      << Console({"screen", "0"}).out;
  EXPECT_EQ(Log().find("keymap=0x"), std::string::npos) << "no key yet";
  const testutil::RunResult r = Console({"key", "MENU"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first key's line, then live view's routine opens the menu.
  EXPECT_TRUE(LogHas("keymap=0x", 60000)) << Log();
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return Console({"screen", "0"}).out.find("Main Menu") != std::string::npos; }, 60000))
      << Console({"screen", "0"}).out;
}

}  // namespace
