#include <gtest/gtest.h>
#include <sys/statfs.h>

#include "hal/hal.h"
#include "hal/root_path.h"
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

// The console sets the figures statfs reports for a board mount point,
// so a person or a test can fill a disk without writing to it.
TEST(ControlSocket, DiskFiguresSetWhatStatfsReports) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  ASSERT_EQ(ROOT_Mkdir("/ext_007", 0755), 0);
  struct statfs real;
  ASSERT_EQ(statfs((root.path() + "/ext_007").c_str(), &real), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    unsigned long long total, free_bytes, inodes;  // what statfs shows after
  } cases[] = {
      {{"/ext_007", "1G", "256M", "5000"}, 0, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "1G"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"ext_007", "1G", "1G", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "1G", "2G", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "12X", "1", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "8192", "4096", "7"}, 0, 8192, 4096, 7},
      {{"/ext_007", "0", "0", "0"}, 0, 0, 0, 0},  // dropped: the backing's own figures
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root.path(), "disk-figures"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testutil::RunResult r = testutil::Run(argv);
    const std::string name = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exit_code, c.code) << name;
    if (c.code != 0) {
      EXPECT_EQ(r.out.rfind("ERR usage: disk-figures", 0), 0u) << name;
    }
    struct statfs st;
    ASSERT_EQ(hal_statfs("/ext_007", &st), 0);
    if (c.total == 0) {
      EXPECT_EQ(st.f_blocks, real.f_blocks) << name;
      continue;
    }
    EXPECT_EQ(st.f_blocks * st.f_bsize, c.total) << name;
    EXPECT_EQ(st.f_bavail * st.f_bsize, c.free_bytes) << name;
    EXPECT_EQ(st.f_files, c.inodes) << name;
  }
  SIM_Stop();
}

}  // namespace
