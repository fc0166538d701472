// The whole program through the board console: live view's MENU opens the
// "Main Menu" on monitor 0, and the menu keys move in it.
// ctest-timeout: 300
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

class LiveRecorder {
 public:
  LiveRecorder() {
    SIM_PrepareRoot(root_.path());
    pid_ = fork();
    if (pid_ == 0) {
      int log = open((root_.path() + "/dvr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      setenv("DVR_ROOT", root_.path().c_str(), 1);
      execl(DVR_BIN, DVR_BIN, "--guioff", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~LiveRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  testutil::RunResult Console(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::Run(argv);
  }
  bool WaitReady() {
    return testutil::WaitUntil(
        [&] {
          return testutil::ReadFile(root_.path() + "/dvr.log").find("Board console: ") != std::string::npos &&
                 Console({"ping"}).out == "pong\n";
        },
        60000);
  }
  bool ScreenShows(const std::string& text, bool shown = true) {
    return testutil::WaitUntil([&] { return (Console({"screen", "0"}).out.find(text) != std::string::npos) == shown; },
                               20000);
  }

 private:
  testutil::TempDir root_;
  pid_t pid_ = -1;
};

TEST(LiveMenu, MenuKeyOpensTheMainMenuAndEscLeavesIt) {
  LiveRecorder rec;
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  const std::string page = rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"screen", "0"}).out != page; }, 20000));
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  const std::string back = rec.Console({"screen", "0"}).out;
  rec.Console({"key", "UP"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"screen", "0"}).out != back; }, 20000));
  rec.Console({"key", "ESC"});
  EXPECT_TRUE(rec.ScreenShows("Main Menu", false));
}

}  // namespace
