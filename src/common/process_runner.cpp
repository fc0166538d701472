#include "common/process_runner.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/child_spawn.h"
#include "common/debug_print.h"
#include "common/runner_policy.h"
#include "hal/hal_board.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits at runs of blanks. Refuses (logged) what the board's fixed slots
// could not hold rather than cutting a word or dropping the tail.
int split_command(const char* cmd, std::vector<std::string>* words) {
  words->clear();
  const char* p = cmd;
  while (*p) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_blank(*p)) ++p;
    size_t len = static_cast<size_t>(p - start);
    if (len > kCmdWordMax) {
      COM_DBG("word %zu of \"%s\" is longer than %d characters\n", words->size() + 1,
              CHILD_LogText(cmd).c_str(), kCmdWordMax);
      return -1;
    }
    if (words->size() == kCmdMaxWords) {
      COM_DBG("\"%s\" has more than %d words\n", CHILD_LogText(cmd).c_str(), kCmdMaxWords);
      return -1;
    }
    words->emplace_back(start, len);
  }
  if (words->empty()) {
    COM_DBG("empty command \"%s\"\n", cmd);
    return -1;
  }
  return 0;
}

void set_pid(int* pid, int value) {
  if (pid) __atomic_store_n(pid, value, __ATOMIC_SEQ_CST);
}

void print_answer(const std::string& output, int stdout_fd) {
  if (output.empty()) return;
  if (stdout_fd >= 0) {
    for (size_t at = 0; at < output.size();) {
      const ssize_t n = write(stdout_fd, output.data() + at, output.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
    return;
  }
  fwrite(output.data(), 1, output.size(), stdout);
  fflush(stdout);
}

// An answered program still takes its input, so a writer feeding it
// through a pipe sees it read to the end.
void take_input(int fd) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// stop (may be null) is read after the pid is published: a stop that set it
// and found no pid yet is not lost, the child is ended here instead.
int run_words(const std::vector<std::string>& words, int* pid, bool wait, int stdin_fd = -1, int stdout_fd = -1,
              const std::atomic<bool>* stop = nullptr) {
  set_pid(pid, 0);
  std::vector<std::string> shown, real;
  for (const std::string& w : words) {
    shown.push_back(CHILD_LogText(w));
    real.push_back(CHILD_RealText(w));
  }
  RunDecision d = RUN_Decide(words);
  int acted = 0;
  if (!d.real && d.board && HAL_BoardProgram(real, d.wait_status, stdin_fd, stdout_fd, &acted) == 0)
    return wait ? acted : -1;
  if (!d.real) {
    if (stdin_fd >= 0) take_input(stdin_fd);
    print_answer(d.output, stdout_fd);
    if (wait && d.hold) {
      const int held = RUN_HoldBegin(pid);
      if (stop && stop->load()) RUN_HoldRelease(held, SIGTERM);
      const int status = RUN_HoldWait(held);
      set_pid(pid, 0);
      return status;
    }
    return wait ? d.wait_status : -1;
  }
  std::vector<std::string> argv = RUN_ResolveArgv(real);

  // SIGCHLD stays blocked in this thread while it waits, so a handler
  // elsewhere cannot reap our child; the child gets the mask we had.
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  if (pthread_sigmask(SIG_BLOCK, &chld, &old_mask) != 0) return -1;
  CHILD_KeySignalsEnter();

  // Our stdio buffer must not reach the child's output after its own lines.
  fflush(stdout);
  pid_t child = -1;
  bool exec_failed = false;
  int result = -1;
  int rc = CHILD_Spawn(argv, stdout_fd, &old_mask, &child, &exec_failed, stdin_fd);
  if (rc != 0 && exec_failed) {
    COM_DBG("[%s] error : %s\n", shown[0].c_str(), strerror(rc));
    result = wait ? 127 << 8 : -1;
  } else if (rc != 0) {
    COM_DBG("fork() failed : %s\n", strerror(rc));
  } else {
    set_pid(pid, child);
    if (stop && stop->load()) kill(child, SIGTERM);  // ours and not reaped yet
    if (wait) {
      int status = 0;
      if (CHILD_Wait(child, &status) == 0) result = status;
      else COM_DBG("waitpid(%d) failed : %s\n", child, strerror(errno));
    }
    if (wait) set_pid(pid, 0);  // a child left running keeps its pid for the caller
  }

  CHILD_KeySignalsLeave();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (wait) RUN_After(d);
  return result;
}

bool argv_words(const char* const* argv, std::vector<std::string>* words) {
  if (!argv || !argv[0] || !argv[0][0]) {
    COM_DBG("pCMD == NULL\n");
    return false;
  }
  for (const char* const* a = argv; *a; ++a) words->emplace_back(*a);
  return true;
}

int system_impl(const char* cmd, int* pid, bool wait) {
  if (!cmd) {
    COM_DBG("pCMD == NULL\n");
    return -1;
  }
  std::vector<std::string> words;
  if (split_command(cmd, &words) != 0) return -1;
  return run_words(words, pid, wait);
}

}  // namespace

int COM_System(const char* cmd, int* pid) { return system_impl(cmd, pid, true); }

int COM_System2(const char* cmd, int* pid, int wait) { return system_impl(cmd, pid, wait != 0); }

int COM_SystemArgv(const char* const* argv, int* pid) { return COM_SystemArgvStop(argv, pid, nullptr); }

int COM_SystemArgvStop(const char* const* argv, int* pid, const std::atomic<bool>* stop) {
  std::vector<std::string> words;
  if (!argv_words(argv, &words)) return -1;
  return run_words(words, pid, true, -1, -1, stop);
}

int COM_SystemArgvInput(const char* const* argv, const char* input, int* pid) {
  std::vector<std::string> words;
  if (!argv_words(argv, &words)) return -1;
  // A memory file holds the whole input, so the child reads at its pace and
  // we never block on a pipe it stopped reading.
  int in = memfd_create("child-input", MFD_CLOEXEC);
  if (in < 0) return COM_DBG("memfd_create error : %s\n", strerror(errno)), -1;
  size_t len = input ? strlen(input) : 0;
  if ((len && write(in, input, len) != static_cast<ssize_t>(len)) || lseek(in, 0, SEEK_SET) != 0) {
    close(in);
    return COM_DBG("child input error : %s\n", strerror(errno)), -1;
  }
  int rc = run_words(words, pid, true, in);
  close(in);
  return rc;
}

int COM_SystemArgvFds(const char* const* argv, int stdin_fd, int stdout_fd, int* pid) {
  std::vector<std::string> words;
  if (!argv_words(argv, &words)) return -1;
  return run_words(words, pid, true, stdin_fd, stdout_fd);
}

int COM_ParserCMD(const char* cmd) {
  if (!cmd) return COM_DBG("pCMD == NULL\n");
  std::vector<std::string> words;
  if (split_command(cmd, &words) != 0) return -1;
  std::vector<std::string> shown, real;
  for (const std::string& w : words) {
    shown.push_back(CHILD_LogText(w));
    real.push_back(CHILD_RealText(w));
  }
  RunDecision d = RUN_Decide(words);
  if (!d.real) {
    // The board answered in its place; nothing may replace this process.
    print_answer(d.output, -1);
    return -1;
  }
  std::vector<std::string> argv = RUN_ResolveArgv(real);
  RUN_After(d);  // nothing runs here after the program: the board syncs first
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  execv(cargv[0], cargv.data());
  return COM_DBG("[%s] error : %s\n", shown[0].c_str(), strerror(errno));
}

int COM_CloseFdExceptSTD(int pid) {
  if (pid != getpid()) {
    COM_DBG("pid %d is not this process\n", pid);
    return -1;
  }
  // The descriptor list is the kernel's: /proc/self/fd is never the root's.
  const char* dir_path = "/proc/self/fd";
  DIR* dir = opendir(dir_path);
  if (!dir) return COM_DBG("opendir(%s) error : %s\n", dir_path, strerror(errno));
  int own = dirfd(dir);
  while (struct dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    close(static_cast<int>(fd));
  }
  return closedir(dir);
}
