/*
 * Runs the process helpers against real children and against the simulated board. Victims are
 * copies of a helper program started under unique paths, so that lookups by name hit only what the
 * test started. A test waits until running_as() sees the new command line before it acts on a
 * victim, and afterwards ends and reaps the children that are still alive. Where nothing may
 * really be run or signalled, the board's journal is read instead.
 */
#include "common/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner_fixture.h"
#include "sim/board.h"

namespace {

using runnertest::RootWithHelper;

// Receives the callbacks of one COM_PopenRead call: the lines in order, and how often the closing
// null came.
struct Lines {
  std::vector<std::string> got;
  int ends = 0;
};
void collect(const char* line, void* ctx) {
  auto* l = static_cast<Lines*>(ctx);
  if (line) l->got.push_back(line);
  else ++l->ends;
}

TEST(ProcessControl, PopenReadGivesEachLineThenNull) {
  RootWithHelper r;
  Lines l;
  int st = COM_PopenRead("printf 'one\\ntwo\\n'; exit 2", nullptr, &l, collect);
  // The result is a raw wait status with the exit code in the second byte: exit 2 gives 2 << 8 =
  // 512.
  EXPECT_EQ(st, 2 << 8);
  EXPECT_EQ(l.got, (std::vector<std::string>{"one\n", "two\n"}));
  EXPECT_EQ(l.ends, 1);

  // A program the board answers for: its scripted output, nothing run.
  testutil::WriteFile(r.root.path() + "/board/settings", "answer.route.output = a\\nb\\n\n");
  // The settings file was written after the fixture was set up, so the board has to read it again
  // before the answer counts.
  SIM_ReloadSettings();
  Lines h;
  EXPECT_EQ(COM_PopenRead("route -n", nullptr, &h, collect), 0);
  EXPECT_EQ(h.got, (std::vector<std::string>{"a\n", "b\n"}));
  EXPECT_EQ(h.ends, 1);
  EXPECT_NE(r.Journal().find("run route -n\n"), std::string::npos);
}

// Copies of the helper under names no other process has.
struct Victim {
  std::string path;
  pid_t pid = -1;
};
// The path is passed as argv[0] too, which is what makes it show up in /proc/<pid>/cmdline. If
// exec fails, the child leaves with _exit so that it does not go on running the tests.
Victim start_victim(const testutil::TempDir& dir, const std::string& name) {
  Victim v;
  v.path = dir / name;
  std::filesystem::create_symlink(runnertest::HelperPath(), v.path);
  v.pid = fork();
  if (v.pid == 0) {
    execl(v.path.c_str(), v.path.c_str(), "--hang", static_cast<char*>(nullptr));
    _exit(127);
  }
  return v;
}
// Arguments in cmdline are separated by NUL bytes, so comparing buf as a C string compares argv[0]
// alone. Between fork and exec the child still shows the test program's own command line, hence
// the wait in the callers.
bool running_as(const Victim& v) {
  char buf[256] = {0};
  FILE* f = fopen(("/proc/" + std::to_string(v.pid) + "/cmdline").c_str(), "r");
  if (!f) return false;
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  return n > 0 && v.path == buf;
}
void end_victim(Victim& v) {
  // A pid of -1 must not reach kill(), where it would address every process we may signal. It also
  // makes a second call do nothing.
  if (v.pid <= 0) return;
  kill(v.pid, SIGKILL);
  waitpid(v.pid, nullptr, 0);
  v.pid = -1;
}

int g_missing_calls = 0, g_running_calls = 0;
void on_missing() { ++g_missing_calls; }
void on_running() { ++g_running_calls; }

TEST(ProcessControl, WatchDogCallsBackForTheMissingOnly) {
  RootWithHelper r;
  testutil::TempDir dir;
  Victim v = start_victim(dir, "dvr-watched-" + std::to_string(getpid()));
  ASSERT_TRUE(testutil::WaitUntil([&] { return running_as(v); }));
  std::string missing = dir / "dvr-never-started";
  // The third entry has a callback but no name. It must be passed over: on_missing is expected
  // once, not twice.
  tProcWatchEntry entries[] = {
      {v.path.c_str(), 7, on_running}, {missing.c_str(), 7, on_missing}, {nullptr, 7, on_missing}};
  tProcWatchList list = {3, entries};
  EXPECT_EQ(COM_WatchDog(&list), 0);
  EXPECT_EQ(entries[0].found, 1u);
  EXPECT_EQ(entries[1].found, 0u);
  EXPECT_EQ(g_running_calls, 0);
  EXPECT_EQ(g_missing_calls, 1);
  EXPECT_EQ(COM_WatchDog(nullptr), -1);
  end_victim(v);
}

TEST(ProcessControl, KillProcessEndsOnlyTheNamedCopy) {
  RootWithHelper r;
  testutil::TempDir dir;
  std::string tag = std::to_string(getpid());
  Victim a = start_victim(dir, "dvr-victim-a-" + tag);
  Victim b = start_victim(dir, "dvr-victim-b-" + tag);
  ASSERT_TRUE(testutil::WaitUntil([&] { return running_as(a) && running_as(b); }));

  EXPECT_EQ(COM_KillProcess(a.path.c_str(), 0, SIGTERM), 0);
  int st = 0;
  // The victim is our child, so its end is visible only through waitpid; until then it would
  // remain as a zombie that kill(pid, 0) still finds.
  ASSERT_EQ(waitpid(a.pid, &st, 0), a.pid);
  a.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  EXPECT_EQ(kill(b.pid, 0), 0) << "the other copy lives on";
  EXPECT_EQ(COM_KillProcess((dir / "dvr-no-such").c_str(), 0, SIGTERM), -1);
  end_victim(b);
}

TEST(ProcessControl, HostProcessesAreJournaledNotSignalled) {
  RootWithHelper r;
  testutil::TempDir dir;
  // A copy whose parent is gone belongs to the host, not to us.
  std::string path = dir / ("dvr-orphan-" + std::to_string(getpid()));
  std::filesystem::create_symlink(runnertest::HelperPath(), path);
  // The grandchild is not our child, so its pid has to come back through a pipe from the process
  // in the middle.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t mid = fork();
  if (mid == 0) {
    pid_t g = fork();
    if (g == 0) {
      close(pipefd[0]);
      close(pipefd[1]);
      execl(path.c_str(), path.c_str(), "--hang", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(pipefd[1], &g, sizeof(g));
    _exit(0);
  }
  // Once the middle process is reaped, the grandchild has lost its parent, which is the state the
  // test needs.
  waitpid(mid, nullptr, 0);
  pid_t orphan = -1;
  ASSERT_EQ(read(pipefd[0], &orphan, sizeof(orphan)), static_cast<ssize_t>(sizeof(orphan)));
  close(pipefd[0]);
  close(pipefd[1]);
  Victim v{path, orphan};
  ASSERT_TRUE(testutil::WaitUntil([&] { return running_as(v); }));

  // Both calls report success although no signal is sent; the journal lines below are the only
  // trace. Without a name, pid 1 is logged with empty brackets, and with neither name nor pid the
  // call fails.
  EXPECT_EQ(COM_KillProcess(path.c_str(), 0, SIGTERM), 0);
  EXPECT_EQ(COM_KillProcess(nullptr, 1, SIGTERM), 0);
  EXPECT_EQ(COM_KillProcess(nullptr, 0, SIGTERM), -1);
  EXPECT_EQ(kill(orphan, 0), 0) << "not signalled";
  std::string j = r.Journal();
  EXPECT_NE(j.find("kill " + std::to_string(orphan) + "[" + path + "] 15\n"), std::string::npos) << j;
  EXPECT_NE(j.find("kill 1[] 15\n"), std::string::npos) << j;
  // The orphan was left alive on purpose and has to be ended directly; waitpid cannot be used on
  // it.
  kill(orphan, SIGKILL);
}

TEST(ProcessControl, SavePidWritesOurPidWithoutLineEnd) {
  RootWithHelper r;
  EXPECT_EQ(COM_SavePid("/var/run/DM.pid"), 0);
  EXPECT_EQ(testutil::ReadFile(r.root.path() + "/var/run/DM.pid"), std::to_string(getpid()));
  EXPECT_EQ(COM_SavePid(nullptr), -1);
  EXPECT_EQ(COM_SavePid("/no-such-dir/x/DM.pid"), -1);
}

}  // namespace
