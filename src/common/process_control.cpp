/*
 * Runs commands and passes their output to a callback, and finds or signals processes through
 * /proc. Both popen forms first ask the runner policy: a command that is not to run for real is
 * answered from stored output, otherwise a child writes into a pipe that is drained before the
 * child is waited for. A null line ends the output on both ways, but a call that fails before the
 * child runs returns -1 without one. Signals pass an ownership check first, and a foreign pid is
 * journalled instead. COM_KillProcess and COM_WatchDog share the same command-line prefix match.
 */
#include "common/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "common/child_spawn.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/process_runner.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "common/runner_policy.h"

namespace {

void hand_lines(const std::string& text, void* ctx, COM_PopenLineFn fn) {
  size_t pos = 0;
  while (fn && pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    // Cuts at 255 characters as the 256-byte fgets buffer in COM_PopenRead does, so stored and
    // real output arrive in like pieces. A line of 300 characters and its line end comes as 255
    // and then 46.
    end = std::min(end, pos + 255);
    std::string line = text.substr(pos, end - pos);
    fn(line.c_str(), ctx);
    pos = end;
  }
}

// Reads the command line of a /proc entry up to its first NUL (the program
// path), at most 79 characters. False when the entry is gone.
bool read_cmdline(const char* entry, char* out, size_t cap) {
  // Holds the longest entry name: 6 + 255 + 8 characters and the NUL make 270.
  char path[300];
  snprintf(path, sizeof(path), "%s/%s/%s", "/proc", entry, "cmdline");
  FILE* f = ROOT_Fopen(path, "r");
  // Entries of /proc that are no process have no such file either, so the scans pass over them
  // here.
  if (!f) return false;
  size_t n = fread(out, 1, cap - 1, f);
  out[n] = '\0';
  fclose(f);
  return true;
}

// A name matches a command line that begins with it, as given or, for a
// board path, as resolved under the root (programs we start from there).
bool name_matches(const char* name, const char* cmdline) {
  // A prefix match: "/bin/foo" also matches "/bin/foobar". As callers read at most 79 characters,
  // a longer name cannot match.
  if (strncmp(cmdline, name, strlen(name)) == 0) return true;
  if (name[0] != '/') return false;
  std::string real = ROOT_Path(name);
  return strncmp(cmdline, real.c_str(), real.size()) == 0;
}

bool skip_entry(const char* n) {
  return strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || strcmp(n, "lost+found") == 0;
}

int signal_own(int pid, const char* name, int sig) {
  if (!CHILD_IsOwnProcess(pid)) {
    // Not ours: the board would have signalled it; the host's is left alone.
    HAL_Journal("kill", "%d[%s] %d", pid, name ? name : "", sig);
    // The pid may stand for a held run that has no child, such as run_words starts with
    // RUN_HoldBegin; this hands it the signal. The caller gets 0, as for a delivered one.
    RUN_HoldRelease(pid, sig);
    return 0;
  }
  int rc = kill(pid, sig);
  if (rc != 0) COM_DBG("kill(%d, %d) fail : %s\n", pid, sig, strerror(errno));
  return rc;
}

int if_updown(const char* ifname, const char* word) {
  if (!ifname || getuid() != 0) return -1;
  // The name comes from settings: one argv word, never split at blanks.
  const char* argv[] = {"/sbin/ifconfig", ifname, word, nullptr};
  return COM_SystemArgv(argv, nullptr);
}

}  // namespace

int COM_PopenRead(const char* cmd, const char* /*unused*/, void* ctx, COM_PopenLineFn fn) {
  if (!cmd) return -1;
  // While SIGCHLD is ignored, the kernel drops a child's exit status and the wait below would
  // fail. The setting applies to the whole process and stays after the call.
  signal(SIGCHLD, SIG_DFL);
  // This form of the text is for log lines; what CHILD_RealText returns goes to the shell and must
  // stay out of them.
  std::string shown = CHILD_LogText(cmd);
  RunDecision d = RUN_DecideShell(cmd);
  if (!d.real) {
    hand_lines(d.output, ctx, fn);
    if (fn) fn(nullptr, ctx);
    return d.wait_status;
  }
  int pipefd[2];
  // Close-on-exec keeps the pipe ends out of children that other threads start; a stray copy of
  // the write end would hold back the end of the output.
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    COM_DBG("popen(%s) error : %s\n", shown.c_str(), strerror(errno));
    return -1;
  }
  std::vector<std::string> argv = {"/bin/sh", "-c", RUN_ResolveShell(CHILD_RealText(cmd).c_str())};
  pid_t child = -1;
  bool exec_failed = false;
  int rc = CHILD_Spawn(argv, pipefd[1], nullptr, &child, &exec_failed);
  // Our copy of the write end must go, or reading would never reach the end of the output.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    COM_DBG("popen(%s) error : %s\n", shown.c_str(), strerror(rc));
    return -1;
  }
  FILE* in = fdopen(pipefd[0], "r");
  if (!in) {
    close(pipefd[0]);
  } else {
    char line[256];
    for (;;) {
      struct pollfd pfd = {fileno(in), POLLIN, 0};
      if (poll(&pfd, 1, -1) < 0) {
        if (errno == EINTR) continue;  // interrupted: wait again
        break;
      }
      memset(line, 0, sizeof(line));
      if (!fgets(line, sizeof(line), in)) break;
      if (fn) fn(line, ctx);
    }
    fclose(in);
  }
  int status = -1;
  // Waited for after the reading: a child blocked on a full pipe could not exit. If fdopen failed,
  // the child is still reaped here.
  if (CHILD_Wait(child, &status) != 0) {
    COM_DBG("pclose() error : %s\n", strerror(errno));
    status = -1;
  } else if (status != 0) {
    COM_DBG("pclose() return %d\n", status);
  }
  RUN_After(d);
  if (fn) fn(nullptr, ctx);
  return status;
}

int COM_PopenArgv(const char* const* argv, void* ctx, COM_PopenLineFn fn, int* pid) {
  // Cleared before any check, so no early return leaves an old pid behind.
  if (pid) __atomic_store_n(pid, 0, __ATOMIC_SEQ_CST);
  if (!argv || !argv[0]) return -1;
  std::vector<std::string> words;
  for (const char* const* a = argv; *a; ++a) words.emplace_back(*a);
  std::string shown = CHILD_LogText(words[0]);
  RunDecision d = RUN_Decide(words);
  if (!d.real) {
    if (fn && !d.output.empty()) fn(d.output.c_str(), ctx);
    if (fn) fn(nullptr, ctx);
    return d.wait_status;
  }
  std::vector<std::string> real;
  for (const std::string& w : words) real.push_back(CHILD_RealText(w));
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    COM_DBG("popen(%s) error : %s\n", shown.c_str(), strerror(errno));
    return -1;
  }
  pid_t child = -1;
  bool exec_failed = false;
  // Each way out after this point needs the matching Leave: the failed spawn below and the normal
  // end.
  CHILD_KeySignalsEnter();
  int rc = CHILD_Spawn(RUN_ResolveArgv(real), pipefd[1], nullptr, &child, &exec_failed);
  close(pipefd[1]);
  if (rc != 0) {
    CHILD_KeySignalsLeave();
    close(pipefd[0]);
    COM_DBG("popen(%s) error : %s\n", shown.c_str(), strerror(rc));
    return -1;
  }
  // Stored atomically, so another thread can read it and signal the child while this one is busy
  // reading.
  if (pid) __atomic_store_n(pid, child, __ATOMIC_SEQ_CST);
  char piece[256];
  for (;;) {
    // A plain read returns whatever has arrived, so a progress meter shows without waiting for a
    // line end. One byte is kept for the NUL.
    ssize_t n = read(pipefd[0], piece, sizeof(piece) - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    piece[n] = '\0';
    if (fn) fn(piece, ctx);
  }
  close(pipefd[0]);
  int status = -1;
  if (CHILD_Wait(child, &status) != 0) {
    COM_DBG("waitpid(%d) error : %s\n", child, strerror(errno));
    status = -1;
  }
  // Once the child is reaped the kernel may give its number to another process, so it is
  // withdrawn.
  if (pid) __atomic_store_n(pid, 0, __ATOMIC_SEQ_CST);
  CHILD_KeySignalsLeave();
  RUN_After(d);
  if (fn) fn(nullptr, ctx);
  return status;
}

int COM_KillPid(int pid, unsigned usec) {
  // kill would take 0 as our whole process group and -1 as every process we may signal.
  if (pid < 1) {
    COM_DBG("Invalid pid = %d\n", pid);
    return -1;
  }
  if (!CHILD_IsOwnProcess(pid)) {
    HAL_Journal("kill", "%d %d", pid, SIGTERM);
    RUN_HoldRelease(pid, SIGTERM);
  } else if (kill(pid, SIGTERM) != 0) {
    COM_DBG("kill(%d) failed : %s\n", pid, strerror(errno));
    return -1;
  }
  if (usec) {
    // Split because the nanosecond part must stay below one second: 1500000 gives 1 s and
    // 500000000 ns.
    struct timespec ts = {static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    CLK_NanoSleep(&ts, nullptr);
  }
  return 0;
}

int COM_KillProcess(const char* name, int pid, int sig) {
  if (!name) {
    if (pid <= 0) return -1;
    return signal_own(pid, nullptr, sig);
  }
  // The process list is the kernel's, never a folder of the root.
  DIR* dir = opendir("/proc");
  if (!dir) {
    COM_DBG("opendir(%s) error : %s\n", "/proc", strerror(errno));
    return -1;
  }
  // Remains -1 when no process matches the name.
  int result = -1;
  while (struct dirent* e = readdir(dir)) {
    if (skip_entry(e->d_name)) continue;
    char cmdline[80];
    if (!read_cmdline(e->d_name, cmdline, sizeof(cmdline))) continue;
    if (!name_matches(name, cmdline)) continue;
    char* end = nullptr;
    long found = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') break;
    COM_DBG("kill(%ld[%s], %d)\n", found, name, sig);
    if (found > 0) result = signal_own(static_cast<int>(found), name, sig);
    break;  // only the first match is signalled
  }
  closedir(dir);
  return result;
}

int COM_SavePid(const char* path) {
  if (!path) return -1;
  // Mode "w" empties the file first, so a shorter pid leaves no digits of an older one.
  FILE* f = ROOT_Fopen(path, "w");
  if (!f) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  fprintf(f, "%d", static_cast<int>(getpid()));
  fclose(f);
  return 0;
}

int COM_WatchDog(tProcWatchList* list) {
  if (!list) return -1;
  DIR* dir = opendir("/proc");
  if (!dir) {
    COM_DBG("opendir(%s) error : %s\n", "/proc", strerror(errno));
    return -1;
  }
  // The counts belong to this pass alone. If /proc cannot be opened, they keep their earlier
  // values.
  for (int i = 0; i < list->count; ++i) list->entries[i].found = 0;
  while (struct dirent* e = readdir(dir)) {
    if (skip_entry(e->d_name)) continue;
    char cmdline[80];
    if (!read_cmdline(e->d_name, cmdline, sizeof(cmdline))) continue;
    // No stop at the first hit: one process may count for several entries, and one entry may count
    // several processes.
    for (int i = 0; i < list->count; ++i) {
      tProcWatchEntry& w = list->entries[i];
      if (w.name && name_matches(w.name, cmdline)) ++w.found;
    }
  }
  closedir(dir);
  // Callbacks run after the scan is finished and closed, so a process that one of them starts does
  // not change the counts of this pass.
  for (int i = 0; i < list->count; ++i) {
    tProcWatchEntry& w = list->entries[i];
    if (w.found != 0 || !w.name) continue;
    COM_DBG("[%d - %s] : not found\n", i, w.name);
    if (w.callback) w.callback();
  }
  return 0;
}

// Both return the result of COM_SystemArgv, or -1 without running anything when the name is null
// or we are not root.
int COM_IfDown(const char* ifname) { return if_updown(ifname, "down"); }
int COM_IfUp(const char* ifname) { return if_updown(ifname, "up"); }
