// The watchdog request files: what the recorder writes, and the watcher
// that carries them out. A due reboot or shutdown ends the watcher's
// process, so those cases run it in a child (or as the tools' stand-in) and
// read its exit code, the folder and the board's journal.
#include "net/dm_watchdog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "common/clock.h"
#include "common/power.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

constexpr time_t kWdT0 = 1800000000;

class dm_watchdog : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return root_.path() + "/var/watchdog/" + name; }
  bool Exists(const char* name) const { return access(Path(name).c_str(), F_OK) == 0; }
  std::string Journal() const { return testutil::ReadFile(root_.path() + "/board/journal"); }
  // The watcher in a child; its exit code (or -1 when it did not end).
  int WatchInChild() {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      DM_Watchdog(kDmWatchdogFolder);
      _exit(99);
    }
    int st = 0;
    const bool ended = testutil::WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  testutil::TempRoot root_;
};

TEST_F(dm_watchdog, RequestFilesHoldTheDueTime) {
  CLK_FakeEnable({kWdT0, 0});
  struct Case {
    int kind, delay;
    const char* cmd;
    int want;
    const char* file;
    std::string text;
  } cases[] = {
      {kDmWdShutdown, 25, nullptr, kDmWdShutdown, "SHUTDOWN", std::to_string(kWdT0 + 25)},
      {kDmWdRerun, 0, "/usr/bin/app -x", kDmWdRerun, "RERUN", std::to_string(kWdT0) + ",/usr/bin/app -x"},
      {kDmWdReboot, 45, nullptr, kDmWdReboot, "REBOOT", std::to_string(kWdT0 + 45)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DM_SetWatchdog(c.kind, c.delay, c.cmd), c.want);
    EXPECT_EQ(testutil::ReadFile(Path(c.file)), c.text);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(DM_SetWatchdog(3, 5, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Undefined flag[0x03]"), std::string::npos);
  const auto files = std::distance(std::filesystem::directory_iterator(root_.path() + "/var/watchdog"),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(files, 3) << "kind 3 wrote nothing";
  CLK_FakeDisable();
}

TEST(dm_watchdog_parse, RequestTexts) {
  struct Case {
    const char* text;
    int rc;
    long due;
    const char* cmd;
  } cases[] = {
      {"1800000025", 0, 1800000025, nullptr},
      {"0", 0, 0, nullptr},
      {"12,/bin/ls -l,x", 0, 12, "/bin/ls -l,x"},
      {"12,", 0, 12, ""},
      {"99999999999999999999999", 0, LONG_MAX, nullptr},
      {"x12", -1, 0, nullptr},
      {" 12", -1, 0, nullptr},
      {"", -1, 0, nullptr},
      {nullptr, -1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    long due = 0;
    const char* cmd = nullptr;
    ASSERT_EQ(DM_ParseRequest(c.text, &due, &cmd), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(due, c.due);
    EXPECT_STREQ(cmd, c.cmd);
  }
}

// A re-run due in a second runs once the seam's clock has moved that second,
// through the runner (touch is a file program: it runs, inside the root).
TEST_F(dm_watchdog, RerunRunsWhenDue) {
  CLK_FakeEnable({kWdT0, 0});
  ASSERT_EQ(DM_SetWatchdog(kDmWdRerun, 1, "touch /var/rerun.marker"), kDmWdRerun);
  const std::string marker = root_.path() + "/var/rerun.marker";
  DM_WatchdogScan(kDmWatchdogFolder);
  EXPECT_EQ(DM_WatchdogRerunsRunning(), 0);
  EXPECT_TRUE(Exists("RERUN")) << "not due yet";
  CLK_FakeAdvance(1'000'000'000);
  DM_WatchdogScan(kDmWatchdogFolder);
  EXPECT_FALSE(Exists("RERUN"));
  ASSERT_TRUE(testutil::WaitUntil([] { return DM_WatchdogRerunsRunning() == 0; }));
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  CLK_FakeDisable();
}

TEST_F(dm_watchdog, WhatStaysInTheFolder) {
  CLK_FakeEnable({kWdT0, 0});
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"SHUTDOWN", "1800000099"},  // due later
      {"REBOOT.bak", "soon"},      // not a request: never carried out
      {"RERUN", "0"},              // nothing to run
      {"OTHER", "0"},              // no kind of that name
  };
  for (const Case& c : cases) ASSERT_TRUE(testutil::WriteFile(Path(c.file), c.text));
  DM_WatchdogScan(kDmWatchdogFolder);
  for (const Case& c : cases) EXPECT_TRUE(Exists(c.file)) << c.file;
  EXPECT_EQ(Journal().find("power "), std::string::npos);
  CLK_FakeDisable();
}

TEST_F(dm_watchdog, DueRequestEndsTheWatcherWithTheBoardsCode) {
  struct Case {
    const char* file;
    int code;
    const char* journal;
  } cases[] = {
      {"REBOOT.bak", PWR_EXIT_REBOOT, "power reboot watchdog"},
      {"SHUTDOWN", PWR_EXIT_HALT, "power halt watchdog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(testutil::WriteFile(Path(c.file), "0"));
    EXPECT_EQ(WatchInChild(), c.code);
    EXPECT_FALSE(Exists(c.file)) << "gone before the board goes down";
    EXPECT_NE(Journal().find(c.journal), std::string::npos) << Journal();
  }
}

// The stand-in outside watchdog on a root where the recorder asked for a reboot.
TEST_F(dm_watchdog, StandInCarriesOutTheRecordersReboot) {
  ASSERT_EQ(DM_SetWatchdog(kDmWdReboot, 0, nullptr), kDmWdReboot);
  const testutil::RunResult r = testutil::Run({DVR_OUTSIDE_WATCHDOG, "-r", root_.path()});
  EXPECT_EQ(r.exit_code, PWR_EXIT_REBOOT) << r.out << r.err;
  EXPECT_FALSE(Exists("REBOOT"));
  EXPECT_NE(Journal().find("power reboot watchdog"), std::string::npos) << Journal();
  EXPECT_NE(r.out.find("0 sec before reboot!"), std::string::npos) << r.out;
}

}  // namespace
