/*
 * Starts commands through the COM_System family and checks word splitting, limits, wait statuses,
 * descriptors, signals and ways to stop a child. Some programs really run, chiefly
 * /bin/argv-print, which reports its arguments and descriptors on stdout; others are answered by
 * the simulated board and show up only in the journal. Tests of running commands put the blocking
 * call on a second thread and share the pid variable with it. The runner publishes the child's pid
 * there and sets it back to 0 when the child has ended.
 */
#include "common/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/child_spawn.h"
#include "common/process_control.h"
#include "runner_fixture.h"
#include "sim/board.h"

namespace {

using runnertest::RootWithHelper;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(ProcessRunner, SplitsWordsAtRunsOfBlanks) {
  RootWithHelper r;
  CaptureStdout();
  int st = COM_System("/bin/argv-print   -x  \t  /tmp", nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(st, 0);
  // Three runs of blanks and tabs separate just three words. The word /tmp arrives with the test
  // root in front of it.
  EXPECT_NE(out.find("argc=3\nargv[1]=-x\nargv[2]=" + r.root.path() + "/tmp\n"), std::string::npos)
      << out;
}

TEST(ProcessRunner, ArgvFormKeepsWordWithBlanks) {
  RootWithHelper r;
  const char* argv[] = {"/bin/argv-print", "a b", "c", nullptr};
  CaptureStdout();
  int st = COM_SystemArgv(argv, nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(st, 0);
  EXPECT_NE(out.find("argc=3\nargv[1]=a b\nargv[2]=c\n"), std::string::npos) << out;
}

TEST(ProcessRunner, RefusesWhatTheSlotsCannotHold) {
  RootWithHelper r;
  // Builds a command of n words with the program name counted as the first, so words(kCmdMaxWords)
  // sits exactly on the limit.
  auto words = [](int n) {
    std::string s = "/bin/argv-print";
    for (int i = 1; i < n; ++i) s += " w";
    return s;
  };
  struct Case {
    std::string cmd;
    bool runs;
  } cases[] = {
      {"", false},
      {" \t  ", false},
      {words(kCmdMaxWords), true},
      {words(kCmdMaxWords + 1), false},
      {"/bin/argv-print " + std::string(kCmdWordMax, 'a'), true},
      {"/bin/argv-print " + std::string(kCmdWordMax + 1, 'a'), false},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    int st = COM_System(c.cmd.c_str(), nullptr);
    std::string out = GetCapturedStdout();
    // A refused command gives -1 and prints no "argc=", which shows that it was rejected whole
    // rather than cut down to fit and started.
    EXPECT_EQ(st, c.runs ? 0 : -1) << c.cmd.size();
    EXPECT_EQ(out.find("argc=") != std::string::npos, c.runs) << c.cmd.size();
  }
  EXPECT_EQ(COM_System(nullptr, nullptr), -1);
}

TEST(ProcessRunner, ResultIsTheRawWaitStatus) {
  RootWithHelper r;
  // Exit code 1 sits in the second byte of the wait status: 1 << 8 = 256.
  EXPECT_EQ(COM_System("/bin/false", nullptr), 256);
  CaptureStdout();
  // A listed program missing from the host: the start itself fails.
  int st = COM_System("/usr/local/sbin/tune2fs x", nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(WIFEXITED(st));
  // 127 is the shell's customary code for a command that could not be started. It comes back as a
  // normal exit, not as -1.
  EXPECT_EQ(WEXITSTATUS(st), 127);
  EXPECT_NE(out.find("[/usr/local/sbin/tune2fs] error : No such file or directory"), std::string::npos) << out;
  // A program on no list never starts; the board answers as one without it.
  EXPECT_EQ(COM_System("/bin/no-such-program-4711 x", nullptr), 127 << 8);
  EXPECT_NE(r.Journal().find("run /bin/no-such-program-4711 x\n"), std::string::npos);
}

TEST(ProcessRunner, ChildKeepsOnlyStandardDescriptors) {
  RootWithHelper r;
  int leak = open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leak, 3);
  CaptureStdout();
  COM_System("/bin/argv-print", nullptr);
  std::string out = GetCapturedStdout();
  close(leak);
  EXPECT_NE(out.find("fds=0,1,2\n"), std::string::npos) << out;
}

TEST(ProcessRunner, PidVariableLetsAnotherThreadEndAHangingChild) {
  RootWithHelper r;
  int pid = 0;
  // -2 is neither the -1 of a refusal nor a wait status expected here, so it marks a command that
  // has not returned yet.
  std::atomic<int> status{-2};
  std::thread t([&] { status = COM_System("/bin/argv-print --hang", &pid); });
  // The runner's thread writes this plain int, so it is read atomically. A value above 0 means
  // that the child exists and can be signalled.
  ASSERT_TRUE(testutil::WaitUntil([&] { return __atomic_load_n(&pid, __ATOMIC_SEQ_CST) > 0; }));
  EXPECT_EQ(COM_KillPid(__atomic_load_n(&pid, __ATOMIC_SEQ_CST), 0), 0);
  t.join();
  EXPECT_TRUE(WIFSIGNALED(status.load()));
  EXPECT_EQ(WTERMSIG(status.load()), SIGTERM);
  // The pid is cleared after the child is reaped, so a late stopper cannot hit another process
  // that was given the same number.
  EXPECT_EQ(pid, 0);
  // Pid 0 has to be refused, because kill(0, ...) would signal the caller's whole process group.
  EXPECT_EQ(COM_KillPid(0, 0), -1);
}

TEST(ProcessRunner, NoWaitReturnsAtOnceAndKeepsThePid) {
  RootWithHelper r;
  int pid = 0;
  // With a last argument of 0 the call does not wait, so there is no status to give and -1 is the
  // normal result.
  EXPECT_EQ(COM_System2("/bin/true", &pid, 0), -1);
  EXPECT_GT(pid, 0) << "the caller records the child it left running";
  int st = 0;
  // Nobody else reaps this child. Getting its pid back from waitpid also proves that it was a real
  // child of ours.
  EXPECT_EQ(waitpid(pid, &st, 0), pid);  // the child was started and left running
}

TEST(ProcessRunner, HostProgramIsAnsweredByTheBoard) {
  RootWithHelper r;
  EXPECT_EQ(COM_System("/sbin/ifconfig eth0 down", nullptr), 0);
  EXPECT_NE(r.Journal().find("run /sbin/ifconfig eth0 down\n"), std::string::npos);
  EXPECT_EQ(COM_IfUp("eth1"), 0);
  EXPECT_NE(r.Journal().find("run /sbin/ifconfig eth1 up\n"), std::string::npos);

  // Not root: nothing runs.
  pid_t child = fork();
  // The user is changed in a forked child, since the test process could not get root back
  // afterwards. Exit code 2 means the change failed, 1 that COM_IfDown did not return -1.
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(2);
    _exit(COM_IfDown("eth2") == -1 ? 0 : 1);
  }
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The refusal comes before the board is asked, so the journal has no trace of eth2.
  EXPECT_EQ(r.Journal().find("eth2"), std::string::npos);
}

TEST(ProcessRunner, HeldAnswerRunsUntilSignalled) {
  RootWithHelper r;
  // With hold set, the board's answer does not finish by itself; the command blocks like a real
  // mgetty until a signal ends it.
  ASSERT_TRUE(testutil::WriteFile(r.root.path() + "/board/settings", "answer.mgetty.hold = 1\n"));
  SIM_ReloadSettings();
  int pid = 0;
  std::atomic<int> status{-2};
  const char* argv[] = {"/usr/sbin/mgetty", "-D", "/dev/ttyS2", nullptr};
  std::thread t([&] { status = COM_SystemArgv(argv, &pid); });
  ASSERT_TRUE(testutil::WaitUntil([&] { return __atomic_load_n(&pid, __ATOMIC_SEQ_CST) > 0; }));
  const int held = __atomic_load_n(&pid, __ATOMIC_SEQ_CST);
  EXPECT_EQ(status.load(), -2) << "still running";
  EXPECT_EQ(kill(held, 0), -1) << "no real process has the stand-in pid";
  // The call succeeds for the other pid, yet the held command must go on: only a signal to its own
  // pid may end it.
  EXPECT_EQ(COM_KillProcess(nullptr, held + 1, SIGTERM), 0);  // another pid leaves it running
  EXPECT_EQ(COM_KillPid(held, 0), 0);
  t.join();
  EXPECT_TRUE(WIFSIGNALED(status.load()));
  EXPECT_EQ(WTERMSIG(status.load()), SIGTERM);
  EXPECT_EQ(pid, 0);
  const std::string j = r.Journal();
  EXPECT_NE(j.find("run /usr/sbin/mgetty -D /dev/ttyS2\n"), std::string::npos) << j;
  EXPECT_NE(j.find("kill " + std::to_string(held) + " 15\n"), std::string::npos) << j;
}

// The stopper found no pid (the stop came before the child was published):
// the runner ends the child itself, whether real or held by the board.
TEST(ProcessRunner, AStopThatCameBeforeThePidEndsTheChild) {
  RootWithHelper r;
  ASSERT_TRUE(testutil::WriteFile(r.root.path() + "/board/settings", "answer.mgetty.hold = 1\n"));
  SIM_ReloadSettings();
  const char* hang[] = {"/bin/argv-print", "--hang", nullptr};
  const char* held[] = {"/usr/sbin/mgetty", "-D", "/dev/ttyS2", nullptr};
  // The same stop is tried on a real child and on one held by the board, as both must end with the
  // same status.
  for (const char* const* argv : {hang, held}) {
    SCOPED_TRACE(argv[0]);
    // The flag is already true when the runner starts, so no one else will send a signal; the
    // runner has to look at it after it has started the child.
    const std::atomic<bool> stop{true};
    int pid = 0;
    std::atomic<int> status{-2};
    std::thread t([&] { status = COM_SystemArgvStop(argv, &pid, &stop); });
    // The wait has a limit. A plain join would hang the whole test program if the child were not
    // ended.
    const bool ended = testutil::WaitUntil([&] { return status.load() != -2; });
    if (!ended) COM_KillPid(__atomic_load_n(&pid, __ATOMIC_SEQ_CST), 0);  // free the thread
    t.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status.load()));
    EXPECT_EQ(WTERMSIG(status.load()), SIGTERM);
    EXPECT_EQ(pid, 0);
  }
}

void on_sigint(int) {}

TEST(ProcessRunner, KeySignalsIgnoredUntilTheLastCommandEnds) {
  RootWithHelper r;
  struct sigaction mine = {}, old = {}, now = {};
  // A handler of our own, rather than the default, lets the last check tell a restored setting
  // from one merely reset to SIG_DFL.
  mine.sa_handler = on_sigint;
  sigaction(SIGINT, &mine, &old);

  int pid1 = 0, pid2 = 0;
  std::thread a([&] { COM_System("/bin/argv-print --hang", &pid1); });
  std::thread b([&] { COM_System("/bin/argv-print --hang", &pid2); });
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return __atomic_load_n(&pid1, __ATOMIC_SEQ_CST) > 0 && __atomic_load_n(&pid2, __ATOMIC_SEQ_CST) > 0;
  }));
  sigaction(SIGINT, nullptr, &now);
  // Signal settings belong to the whole process, so this thread sees what the two runner threads
  // changed.
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  kill(__atomic_load_n(&pid1, __ATOMIC_SEQ_CST), SIGTERM);
  a.join();
  sigaction(SIGINT, nullptr, &now);
  // If each command restored the setting on its own end, the first to finish would expose the
  // other. Only the end of the last one may bring the handler back.
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "the other command still runs";

  kill(__atomic_load_n(&pid2, __ATOMIC_SEQ_CST), SIGTERM);
  b.join();
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, on_sigint);
  sigaction(SIGINT, &old, nullptr);
}

// This runs in a forked child because it closes every descriptor above the standard ones,
// including any the test program needs. Exit code 2 means the setup was unusable, 3 that the call
// failed, and 1 that the wrong descriptors were left open.
TEST(ProcessRunner, CloseFdExceptStdInAChild) {
  pid_t child = fork();
  if (child == 0) {
    int a = open("/dev/null", O_RDONLY), b = dup(a);
    if (a < 3 || b < 3) _exit(2);
    if (COM_CloseFdExceptSTD(getpid()) != 0) _exit(3);
    bool gone = fcntl(a, F_GETFD) < 0 && fcntl(b, F_GETFD) < 0;
    bool std_kept = fcntl(0, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
    _exit(gone && std_kept ? 0 : 1);
  }
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(COM_CloseFdExceptSTD(1), -1);  // never another process's numbers
}

}  // namespace
