/*
 * Runs shell command lines and offers process-level helpers for closing descriptors, flushing
 * before a power change and waiting with a relative limit. A command line is formatted, put to the
 * runner policy, and then acted out by the board, answered from the decision, or run through
 * /bin/sh; each way ends in an exit code. The descriptor helpers share one walk over the process's
 * open descriptors.
 */
#include "common/shell_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/child_spawn.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/power.h"
#include "hal/root_path.h"
#include "common/runner_policy.h"
#include "hal/hal_board.h"

namespace {

// The shell's own convention: a command killed by signal n reports 128 + n.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

void print_execute(const char* func, int line, const std::string& shown, int pid) {
  char when[32] = "?";
  time_t now = CLK_Time(nullptr);
  if (ctime_r(&now, when)) when[strcspn(when, "\n")] = '\0';
  printf("[%s() %d] Execute \"%s\" (PID:%d) at %s.\n", func, line, shown.c_str(), pid, when);
  fflush(stdout);
}

// Numbers are gathered first and fn is called after closedir, because fn may close descriptors and
// so change the folder being read. The walk's own descriptor is left out, as closedir has already
// ended it; "." and ".." fail the number test.
template <typename Fn>
void for_each_own_fd(Fn fn) {
  // The descriptor list is the kernel's: /proc/self/fd is never the root's.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int own = dirfd(dir);
  std::vector<int> fds;
  while (struct dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  for (int fd : fds) fn(fd);
}

}  // namespace

int syscall_inhibitfd(const char* fmt, ...) {
  if (!fmt) return 1;
  std::vector<char> cmd(kShellCmdMax);
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(cmd.data(), cmd.size(), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= kShellCmdMax) {
    // A cut command may do something else entirely: it never runs.
    COM_DBG("command of %d bytes refused (at most %d): \"%.60s...\"\n", n, kShellCmdMax - 1,
            CHILD_LogText(cmd.data()).c_str());
    return -1;
  }
  std::string shown = CHILD_LogText(cmd.data());
  RunDecision d = RUN_DecideShell(cmd.data());
  int acted = 0;
  // The board gets the first chance to act the command out; when it does not return 0, the
  // prepared answer below is used. PID 0 is printed because no shell was started.
  if (!d.real && d.board &&
      HAL_BoardProgram({CHILD_RealText(cmd.data())}, d.wait_status, -1, -1, &acted) == 0) {
    print_execute(__func__, __LINE__, shown, 0);
    return exit_code_of(acted);
  }
  if (!d.real) {
    print_execute(__func__, __LINE__, shown, 0);
    if (!d.output.empty()) {
      fwrite(d.output.data(), 1, d.output.size(), stdout);
      fflush(stdout);
    }
    return exit_code_of(d.wait_status);
  }
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   RUN_ResolveShell(CHILD_RealText(cmd.data()).c_str())};
  // There is no early return from here to CHILD_KeySignalsLeave: each outcome sets result instead,
  // so the pair stays balanced and RUN_After is reached. A failed exec gives 127, another spawn
  // failure -1 and a failed wait 255.
  CHILD_KeySignalsEnter();
  fflush(stdout);
  pid_t child = -1;
  bool exec_failed = false;
  int rc = CHILD_Spawn(argv, -1, nullptr, &child, &exec_failed);
  int result;
  if (rc != 0 && exec_failed) {
    COM_DBG("[%s] error : %s\n", argv[0].c_str(), strerror(rc));
    result = 127;
  } else if (rc != 0) {
    COM_DBG("fork() failed : %s\n", strerror(rc));
    result = -1;
  } else {
    print_execute(__func__, __LINE__, shown, child);
    int status = -1;
    if (CHILD_Wait(child, &status) != 0) {
      COM_DBG("wait4(%d) failed : %s\n", child, strerror(errno));
      result = 255;
    } else {
      result = exit_code_of(status);
    }
  }
  CHILD_KeySignalsLeave();
  RUN_After(d);
  return result;
}

int close_all_fd_from_proc(int pid) {
  if (pid != getpid()) return 0;
  for_each_own_fd([](int fd) {
    if (fd >= 3) close(fd);
  });
  return 0;
}

int force_close_fd_from_proc(const char* text, int mode, int n) {
  if (!text || n <= 0 || (mode != 1 && mode != -1)) return 0;
  // n caps how much of text is compared: "/dev/ttyS0" with n = 8 becomes "/dev/tty". Mode 1
  // matches the start of a link target, mode -1 its end.
  size_t len = std::min(static_cast<size_t>(n), strlen(text));
  std::string want(text, len);
  // Link targets are host paths: a board path is compared resolved.
  if (mode == 1) want = ROOT_Path(want.c_str());
  for_each_own_fd([&](int fd) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    ssize_t t = readlink(link, target, sizeof(target) - 1);
    if (t <= 0) return;
    target[t] = '\0';
    size_t tl = static_cast<size_t>(t);
    bool match = mode == 1 ? strncmp(target, want.c_str(), want.size()) == 0
                           : tl >= want.size() && strcmp(target + tl - want.size(), want.c_str()) == 0;
    if (!match) return;
    printf("[%s() %d] Found %s from %s. close its fd (%d)\n", __func__, __LINE__, text, target, fd);
    COM_RetireFd(fd);
  });
  return 0;
}

int COM_RetireFd(int fd) {
  // Closing would free the number for the next open while its owner still
  // writes through it; /dev/null read-only keeps it taken and harmless.
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    COM_DBG("open(/dev/null) error : %s\n", strerror(errno));
    return -1;
  }
  // dup3 closes the old file and puts /dev/null under its number in one step, so no other open can
  // take the number in between.
  int rc = dup3(null_fd, fd, O_CLOEXEC);
  if (rc < 0) COM_DBG("dup3(%d) error : %s\n", fd, strerror(errno));
  close(null_fd);
  return rc < 0 ? -1 : 0;
}

void simple_reboot(unsigned code) {
  // Only the board's own files need to reach the disk.
  int root = ROOT_Dir().empty() ? -1 : open(ROOT_Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // syncfs writes out just the file system holding the root folder. Without a root the flushes do
  // nothing, yet the three-second pause still happens.
  auto flush = [root] {
    if (root >= 0) syncfs(root);
  };
  flush();
  flush();
  CLK_SleepMs(3000);
  flush();
  flush();
  if (root >= 0) close(root);
  printf("[%s() %d] Going to reboot [0x%X]...\n", __func__, __LINE__, code);
  fflush(stdout);
  if (code == static_cast<unsigned>(LINUX_REBOOT_CMD_RESTART)) {
    COM_DBG("Send SIGTERM\n");
    PWR_Reboot("simple_reboot");
  }
  COM_DBG("Send SIGUSR1\n");
  PWR_Halt("simple_reboot");
}

int cond_timedwait_us(pthread_cond_t* cond, pthread_mutex_t* mutex, long usec) {
  struct timespec ts = CLK_Now(CLOCK_REALTIME);
  // Turns the relative wait into an absolute deadline: 1500 us adds 1,500,000 ns. The cast comes
  // before the multiplication because a 32-bit long would overflow above 2,147,483 us. The clock
  // read here and the one named in the wait must be the same.
  int64_t ns = CLK_TsToNs(ts) + static_cast<int64_t>(usec) * 1000;
  ts = CLK_NsToTs(ns);
  return CLK_CondTimedWait(cond, mutex, &ts, CLOCK_REALTIME);
}
