/*
 * Gives the tests temporary roots, file helpers, child processes and bounded waits. A TempRoot
 * points both this process and its later children at one folder, since Run copies the current
 * environment through ChildEnv. The time limits of Run, WaitUntil and MustReturn pass through
 * Bound, so one environment variable stretches them together. A listener registered before main
 * also copies test failures to stderr.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/board_prepare.h"

extern char** environ;

namespace testutil {

TempDir::TempDir(const std::string& base) {
  const char* env = getenv("TMPDIR");
  std::string dir = !base.empty() ? base : env && *env ? env : "/tmp";
  std::string tmpl = dir + "/dvrtest-XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable copy ending in NUL. If
  // it fails, path_ stays empty and the destructor removes nothing.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* p = mkdtemp(buf.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a file error there instead of throwing out of a
  // destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string MemoryTmpBase() {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "";
}

// The folder exists once the base is built. The root is set before the settings are reloaded, so
// that they are read with the new root in place.
TempRoot::TempRoot(bool prepare, const std::string& base) : TempDir(base) {
  if (prepare) SIM_PrepareRoot(path());
  setenv("DVR_ROOT", path().c_str(), 1);
  ROOT_Set(path());
  SIM_ReloadSettings();
}

TempRoot::~TempRoot() {
  // The simulation is stopped while the root is still set; the TempDir destructor deletes the
  // folder only after this body.
  SIM_Stop();
  unsetenv("DVR_ROOT");
  ROOT_Set("");
}

std::string Hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<const uint8_t*>(p)[i];
    // High half first: 0xa3 gives 'a' (10), then '3'.
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> SplitAccessUnits(const std::string& es) {
  // The length is given because the leading NUL bytes would otherwise end the string at once.
  const std::string aud("\x00\x00\x00\x01\x09", 5);
  std::vector<std::string> units;
  for (size_t at = es.find(aud); at != std::string::npos;) {
    // Searching starts past the current delimiter, or it would find itself again. With delimiters
    // at 0 and 700 the units are bytes 0 to 699 and 700 to the end.
    size_t next = es.find(aud, at + 5);
    units.push_back(es.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return units;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int Bound(int ms) {
  // Read once per process and held to 1 to 99; text that is no number counts as 0 and becomes 1.
  static const int factor = [] {
    const char* v = getenv("DVR_TEST_SLOWDOWN");
    int f = v ? atoi(v) : 1;
    return f < 1 ? 1 : f > 99 ? 99 : f;
  }();
  // The product is made in long long, since an int could overflow: 30000000 times 99 is above
  // INT_MAX and is capped.
  long long scaled = static_cast<long long>(ms) * factor;
  return scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

ChildEnv::ChildEnv(const std::vector<std::string>& changes) {
  for (char** e = environ; *e; ++e) vars_.emplace_back(*e);
  for (const std::string& c : changes) {
    if (c.empty()) continue;
    const bool unset = c[0] == '-';
    const std::string name = unset ? c.substr(1) : c.substr(0, c.find('='));
    // The '=' is part of the comparison, so changing PATH leaves a variable such as PATH_X alone.
    // Removing the old entry first means a name never appears twice and a later change wins.
    std::erase_if(vars_, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (!unset) vars_.push_back(c);
  }
  // Pointers are taken only once vars_ is complete, because adding to it can move the strings.
  for (std::string& v : vars_) ptrs_.push_back(v.data());
  ptrs_.push_back(nullptr);
}

namespace {
std::string ProcText(pid_t pid, const char* what) {
  std::string t = ReadFile("/proc/" + std::to_string(pid) + "/" + what);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}
}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int timeout_ms) {
  RunResult r;
  if (argv.empty()) return r;
  // Everything the child needs is built here: a forked child of a threaded
  // test must not allocate (another thread may hold the allocator's lock),
  // and posix_spawn's child only moves descriptors and execs.
  ChildEnv child_env(env);
  std::vector<char*> a;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of other children started meanwhile, which would hold them
  // open and delay end of file. The copies made by dup2 at 1 and 2 stay open across the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
  // itself.
  const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), child_env.envp());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    r.exit_code = 127;  // as a shell reports a program it cannot start
    r.err = argv[0] + ": " + strerror(rc) + "\n";
    return r;
  }
  // Our write ends must be closed, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Bound(timeout_ms));
  struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    // Worked out anew each round, so the limit covers the whole run and not each wait for output.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      // What it was doing tells a hang in the program from one before it.
      r.err += "\n[still running after " + std::to_string(Bound(timeout_ms) / 1000) + " s: " +
               ProcText(pid, "comm") + ", waiting in " + ProcText(pid, "wchan") + "]\n";
      kill(pid, SIGKILL);
      break;
    }
    // Nothing arrived or a signal interrupted the wait; the deadline is checked again at the top.
    if (poll(p, 2, left) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(p[i].fd);
        // poll ignores a negative descriptor, so the other pipe can be read on alone.
        p[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& q : p)
    if (q.fd >= 0) close(q.fd);
  int status = 0;
  // Reaped after the pipes are drained, so a child with much output is not left blocked on a full
  // pipe. One killed at the deadline shows signal 9 and keeps exit_code at -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Bound(timeout_ms));
  while (!cond()) {
    // One last look, as cond may have become true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void MustReturn(const std::function<void()>& fn, const char* what) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the thread, which may still be leaving its lock when this function has already
  // returned.
  auto st = std::make_shared<Done>();
  std::thread([st, fn] {
    fn();
    std::lock_guard<std::mutex> lk(st->mu);
    st->done = true;
    st->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lk(st->mu);
  const int bound = Bound(120000);
  if (st->cv.wait_for(lk, std::chrono::milliseconds(bound), [&] { return st->done; })) return;
  ADD_FAILURE() << what << " still blocked after " << bound / 1000 << " s";
  // Ends the process without running destructors, which could pull objects from under the blocked
  // thread.
  std::_Exit(1);
}

}  // namespace testutil

namespace testutil {

long VoluntarySwitches(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// The kernel's id, which names the folder under /proc/self/task.
int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // sin_port is still 0, so the kernel picks a port and getsockname tells which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace testutil

namespace {

// Fixtures that capture stdout for the product's log capture the
// framework's failure text with it, and a failing test then prints no
// reason: every failure is also written to stderr.
class FailureToStderr : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "(unknown)", r.line_number(),
            r.message());
  }
};

// Its initializer runs before main, so the listener is in place for the first test. Append takes
// ownership, hence no delete.
[[maybe_unused]] const bool g_failure_to_stderr = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureToStderr);
  return true;
}();

}  // namespace
