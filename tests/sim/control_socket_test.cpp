#include <gtest/gtest.h>

#include "sim/board.h"
#include "test_util.h"

namespace {

int cmd_echo(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  for (size_t i = 1; i < args.size(); ++i) reply->push_back(args[i]);
  return 0;
}

TEST(ControlSocket, ConsoleTalksToTheBoard) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  SIM_RegisterCommand("echo", "reply with the arguments, one a line", cmd_echo);
  SIM_Journal("run", "ifconfig eth0 down");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"ping"}, 0, "pong\n"},
      {{"echo", "a", "b"}, 0, "a\nb\n"},
      {{"power"}, 0, "none\n"},
      {{"journal"}, 0, "run ifconfig eth0 down\n"},
      {{"nonsense"}, 1, "ERR unknown command: nonsense\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root.path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testutil::RunResult r = testutil::Run(argv);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  SIM_Stop();
  testutil::RunResult r = testutil::Run({DVR_BOARD_CONSOLE, "-r", root.path(), "ping"});
  EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
