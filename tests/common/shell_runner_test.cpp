/*
 * Runs real commands through syscall_inhibitfd and checks their exit codes, quoting, captured
 * output and journal lines. Tests that run commands first create a RootWithHelper, which must
 * outlive the calls because it supplies the root folder and the journal they read. Functions that
 * close descriptors or end the process run in forked children, which report back through their
 * exit status. Captured output has to be fetched before the checks that use it.
 */
#include "common/shell_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/reboot.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/child_spawn.h"
#include "common/power.h"
#include "runner_fixture.h"

namespace {

using runnertest::RootWithHelper;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A normal exit keeps its low eight bits, so 259 becomes 3. Death by a signal is reported as 128
// plus the signal number, so the shell that kills itself with signal 9 gives 137.
TEST(ShellRunner, ExitCodes) {
  RootWithHelper r;
  struct Case {
    const char* cmd;
    int want;
  } cases[] = {
      {"exit 3", 3},
      {"exit 259", 3},  // reported modulo 256
      {"kill -9 $$", 128 + 9},
      {"no-such-command-4711", 127},
      {"true", 0},
  };
  // The first argument is a printf-style format, so the command goes in through "%s"; a percent
  // sign in a command would otherwise be read as a conversion.
  for (const Case& c : cases) EXPECT_EQ(syscall_inhibitfd("%s", c.cmd), c.want) << c.cmd;
  EXPECT_EQ(syscall_inhibitfd(nullptr), 1);
}

// Nothing expands inside single quotes, so only the single quote needs work: the string is closed,
// an escaped quote added, and the string opened again. An empty value becomes a pair of quotes, as
// otherwise the argument would vanish from the command.
TEST(ShellRunner, QuoteTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(id) `id` \"x\"", "'$(id) `id` \"x\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(COM_ShellQuote(c.in), c.out) << c.in;
}

TEST(ShellRunner, QuotedValueArrivesAsOneWord) {
  RootWithHelper r;
  testutil::TempDir cwd;
  std::string old = std::filesystem::current_path();
  // If the quoting failed, touch would create its file in the current folder, so an empty one is
  // entered first. The folder belongs to the whole process and is put back before the checks.
  std::filesystem::current_path(cwd.path());
  const char* evil = "x'; touch pwned; '";
  CaptureStdout();
  int rc = syscall_inhibitfd("/bin/argv-print %s", COM_ShellQuote(evil).c_str());
  std::string out = GetCapturedStdout();
  std::filesystem::current_path(old);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("argc=2\nargv[1]=x'; touch pwned; '\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(cwd / "pwned"));
}

TEST(ShellRunner, SecretIsMaskedInLogAndJournal) {
  RootWithHelper r;
  CaptureStdout();
  int rc = syscall_inhibitfd("/bin/argv-print %s %s", COM_ShellQuote("bob").c_str(),
                             COM_ShellQuoteSecret("hun'ter2").c_str());
  // The results are joined with |=, so the single check of rc below fails if either command did.
  rc |= syscall_inhibitfd("pppd user %s password %s", COM_ShellQuote("bob").c_str(),
                          COM_ShellQuoteSecret("hun'ter2").c_str());
  std::string out = GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("Execute \"/bin/argv-print 'bob' ***\" (PID:"), std::string::npos) << out;
  EXPECT_NE(out.find("argv[2]=hun'ter2\n"), std::string::npos) << "the child still gets it";
  EXPECT_NE(r.Journal().find("run pppd user 'bob' password ***\n"), std::string::npos);
  // Only the first three letters are searched for, because quoting splits the value at its
  // apostrophe and a search for the whole secret would miss the quoted form.
  EXPECT_EQ(r.Journal().find("hun"), std::string::npos);
  // Only the child's own output may hold the secret.
  std::string rest = out;
  // The 16 characters are the eight of "argv[2]=" and the eight of the value. If that text is
  // absent, erase() throws and the test fails.
  rest.erase(rest.find("argv[2]=hun'ter2"), 16);
  EXPECT_EQ(rest.find("hun"), std::string::npos) << out;
}

TEST(ShellRunner, OverLongCommandIsRefusedNotCut) {
  RootWithHelper r;
  std::string pad(kShellCmdMax, 'a');
  // touch stands first in the line, so a command cut at the limit would still create the file. Its
  // absence shows that no part was run.
  EXPECT_EQ(syscall_inhibitfd("touch /tmp/made; echo %s", pad.c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(r.root.path() + "/tmp/made"));
  // Longer than the board's 268 bytes still runs whole.
  std::string word(300, 'b');
  // The command is 317 characters long with the redirection at its end, so a cut at 268 would lose
  // the target as well as part of the word.
  EXPECT_EQ(syscall_inhibitfd("echo %s > /tmp/made", word.c_str()), 0);
  EXPECT_EQ(testutil::ReadFile(r.root.path() + "/tmp/made"), word + "\n");
}

TEST(ShellRunner, ChildKeepsOnlyStandardDescriptors) {
  RootWithHelper r;
  // Opened without O_CLOEXEC, this descriptor would survive an exec, so it is missing from the
  // child's list only if the runner closes it.
  int leak = open("/dev/null", O_RDONLY);
  CaptureStdout();
  syscall_inhibitfd("/bin/argv-print");
  std::string out = GetCapturedStdout();
  close(leak);
  EXPECT_NE(out.find("fds=0,1,2\n"), std::string::npos) << out;
}

TEST(ShellRunner, CondTimedWaitUs) {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mu);
  // The wait is 2000 microseconds, or 2 ms, and nobody signals. The mutex must be locked by the
  // caller, and the error comes back as the return value.
  EXPECT_EQ(cond_timedwait_us(&cv, &mu, 2000), ETIMEDOUT);
  pthread_mutex_unlock(&mu);
}

TEST(ShellRunner, SimpleRebootEndsWithThePowerSeamsCode) {
  RootWithHelper r;
  struct Case {
    unsigned code;
    int exit_code;
    const char* journal;
  } cases[] = {
      {static_cast<unsigned>(LINUX_REBOOT_CMD_RESTART), PWR_EXIT_REBOOT, "power reboot"},
      {static_cast<unsigned>(LINUX_REBOOT_CMD_HALT), PWR_EXIT_HALT, "power halt"},
  };
  pid_t kids[2];
  for (int i = 0; i < 2; ++i) {
    kids[i] = fork();
    // The call is expected to end the child with the power code. Were it to return, the child
    // would go on with the loop and fork again.
    if (kids[i] == 0) simple_reboot(cases[i].code);
  }
  for (int i = 0; i < 2; ++i) {
    int st = 0;
    waitpid(kids[i], &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), cases[i].exit_code);
    EXPECT_NE(r.Journal().find(cases[i].journal), std::string::npos);
  }
}

TEST(ShellRunner, CloseAllFdFromProcInAChild) {
  pid_t child = fork();
  if (child == 0) {
    int a = open("/dev/null", O_RDONLY);
    close_all_fd_from_proc(getpid());
    // _exit() leaves without running the test framework's cleanup in the copied process. Success
    // needs both halves: the extra descriptor closed and standard output still open.
    _exit(fcntl(a, F_GETFD) < 0 && fcntl(1, F_GETFD) >= 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// In a private mount namespace of a child: a file kept open on a tmpfs is
// released, the unmount succeeds, and its number stays taken.
int force_close_scenario(const std::string& mnt) {
  // Each step that can fail has its own number from 10 to 17, which the parent gets as the exit
  // status and so can tell the steps apart.
  if (unshare(CLONE_NEWNS) != 0) return 10;
  // Where mounts are shared, the tmpfs would otherwise also appear in the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) return 12;
  int fd = open((mnt + "/rec.dat").c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0 || write(fd, "data", 4) != 4) return 13;
  force_close_fd_from_proc("/ext_000", 1, 8);
  // With no flags, an unmount fails while a file on the mount is open, so success proves that the
  // file was released.
  if (umount2(mnt.c_str(), 0) != 0) return 14;
  char c;
  if (lseek(fd, 0, SEEK_SET) != 0 || read(fd, &c, 1) != 0) return 15;  // reads the end
  // The read above showed that the number is still open, so EBADF here means it is not open for
  // writing.
  if (write(fd, "x", 1) != -1 || errno != EBADF) return 16;
  // open() hands out the lowest free number, so it would give fd again if that had been freed.
  int next = open("/dev/null", O_RDONLY);
  if (next == fd) return 17;
  return 0;
}

TEST(ShellRunner, ForceCloseReleasesTheFileKeepsTheNumber) {
  RootWithHelper r;
  std::string mnt = r.root.path() + "/ext_000";
  std::filesystem::create_directories(mnt);
  pid_t child = fork();
  if (child == 0) _exit(force_close_scenario(mnt));
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  // Codes 10 and 12 mean the machine refused the namespace or the mount, which says nothing about
  // the tested function, so the test is skipped.
  if (WEXITSTATUS(st) == 10 || WEXITSTATUS(st) == 12)
    GTEST_SKIP() << "mount namespaces or tmpfs mounts are not allowed here";
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
