#include "common/child_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hal/root_path.h"

extern char** environ;

namespace {

// Secret values travel inside the command text between these two bytes,
// which no command of ours contains; the runners strip them before running.
constexpr char kSecretBegin = '\x01';
constexpr char kSecretEnd = '\x02';
// What a refused value becomes: a control byte no runner lets through.
constexpr char kShellRefused = '\x18';

std::string strip_marks(const char* value) {
  std::string v;
  for (const char* p = value ? value : ""; *p; ++p)
    if (*p != kSecretBegin && *p != kSecretEnd) v.push_back(*p);
  return v;
}

std::mutex g_sig_mu;
int g_running = 0;
struct sigaction g_saved_int, g_saved_quit, g_saved_chld;


bool has_control(const char* value) {
  for (const char* p = value ? value : ""; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return true;
  return false;
}

}  // namespace

std::string COM_ShellQuote(const char* value) {
  // Outside text with a control byte (a secret mark, a new line) could end
  // a mark or a command early: the line it goes into is refused instead.
  if (has_control(value)) return std::string(1, kShellRefused);
  std::string out = "'";
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\'') out += "'\\''";
    else out.push_back(*p);
  }
  out.push_back('\'');
  return out;
}

std::string COM_ShellQuoteSecret(const char* value) {
  if (has_control(value)) return std::string(1, kShellRefused);
  return kSecretBegin + COM_ShellQuote(value) + kSecretEnd;
}

std::string COM_SecretArg(const char* value) {
  return kSecretBegin + strip_marks(value) + kSecretEnd;
}

std::string CHILD_RealText(const std::string& text) { return strip_marks(text.c_str()); }

std::string CHILD_LogText(const std::string& text) {
  std::string out;
  bool secret = false;
  for (char c : text) {
    if (c == kSecretBegin) {
      secret = true;
      out += "***";
    } else if (c == kSecretEnd) {
      secret = false;
    } else if (!secret) {
      out.push_back(c);
    }
  }
  return out;
}

void CHILD_KeySignalsEnter() {
  std::lock_guard<std::mutex> lk(g_sig_mu);
  if (g_running++ > 0) return;
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &g_saved_int);
  sigaction(SIGQUIT, &ign, &g_saved_quit);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, nullptr, &g_saved_chld);
  if (g_saved_chld.sa_handler == SIG_IGN || (g_saved_chld.sa_flags & SA_NOCLDWAIT))
    sigaction(SIGCHLD, &dfl, nullptr);
}

void CHILD_KeySignalsLeave() {
  std::lock_guard<std::mutex> lk(g_sig_mu);
  if (g_running == 0 || --g_running > 0) return;
  sigaction(SIGINT, &g_saved_int, nullptr);
  sigaction(SIGQUIT, &g_saved_quit, nullptr);
  sigaction(SIGCHLD, &g_saved_chld, nullptr);
}

int CHILD_RunningCommands() {
  std::lock_guard<std::mutex> lk(g_sig_mu);
  return g_running;
}

int CHILD_Spawn(const std::vector<std::string>& argv, int stdout_fd, const sigset_t* child_mask,
                pid_t* pid, bool* exec_failed, int stdin_fd) {
  if (exec_failed) *exec_failed = false;
  if (argv.empty() || !pid) return EINVAL;
  // Everything is built before the child exists: the child itself (a vfork
  // clone sharing our memory) only resets signals, closes and execs.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, STDIN_FILENO);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Relative paths of a child act in the board's "/", never in ours.
  const std::string& root = ROOT_Dir();
  if (!root.empty()) posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
  sigset_t def;
  sigemptyset(&def);
  for (int s : {SIGINT, SIGQUIT, SIGCHLD, SIGPIPE}) sigaddset(&def, s);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t mask;
  if (child_mask) mask = *child_mask;
  else pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int rc = posix_spawn(pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports both a failed clone and a failed exec; only the
  // clone fails for lack of processes or memory.
  if (rc != 0 && exec_failed) *exec_failed = rc != EAGAIN && rc != ENOMEM;
  return rc;
}

int CHILD_Wait(pid_t pid, int* status) {
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (status) *status = st;
  return 0;
}

bool CHILD_IsOwnProcess(pid_t pid) {
  if (pid <= 0) return false;
  pid_t self = getpid();
  for (int depth = 0; depth < 64; ++depth) {
    if (pid == self) return true;
    if (pid <= 1) return false;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = ROOT_Fopen(path, "r");
    if (!f) return false;
    char line[512] = {0};
    bool ok = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    // The command name may hold blanks and parentheses: fields resume
    // after the last ')'.
    const char* rp = ok ? strrchr(line, ')') : nullptr;
    char state = 0;
    int ppid = 0;
    if (!rp || sscanf(rp + 1, " %c %d", &state, &ppid) != 2) return false;
    pid = ppid;
  }
  return false;
}
