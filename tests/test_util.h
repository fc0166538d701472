// Helpers shared by the tests: temp roots, running programs, waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A temp folder removed at destruction, under base when given (else
// TMPDIR or /tmp).
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A prepared root folder set as the process's root (DVR_ROOT and ROOT_Set).
class TempRoot : public TempDir {
 public:
  explicit TempRoot(bool prepare = true, const std::string& base = "");
  ~TempRoot();
};

// A memory-backed folder for temp roots ("" when there is none): on it the
// board's sync does not wait for what other processes wrote to the disk.
std::string MemoryTmpBase();

std::string ReadFile(const std::string& path);

// An H.264 elementary stream cut at its access-unit delimiters (made with
// x264's aud=1); bytes before the first delimiter are dropped.
std::vector<std::string> SplitAccessUnits(const std::string& es);
bool WriteFile(const std::string& path, const std::string& text);
// Lower-case hex of n bytes, for comparing records byte for byte.
std::string Hex(const void* p, size_t n);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};
// The environment for a child: ours with "K=V" entries set and "-K" ones
// removed. Built before fork: a forked child of a threaded test must not
// allocate, since another thread may hold the allocator's lock.
// envp() is the form execve and posix_spawn take.
class ChildEnv {
 public:
  explicit ChildEnv(const std::vector<std::string>& changes);
  // envp points into this object's own strings.
  ChildEnv(const ChildEnv&) = delete;
  ChildEnv& operator=(const ChildEnv&) = delete;
  char** envp() { return ptrs_.data(); }

 private:
  std::vector<std::string> vars_;
  std::vector<char*> ptrs_;
};
// Runs a program with extra environment entries ("K=V", or "-K" to unset K); waits at most timeout_ms.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              int timeout_ms = 30000);

// A wait's bound is a safety net against a hang, never the time a step is
// expected to take: on a loaded machine (scripts/stress.sh) DVR_TEST_SLOWDOWN,
// a whole factor, stretches every bound given to Run, WaitUntil and
// MustReturn, as it stretches ctest's own time-outs.
int Bound(int ms);

// Polls cond every few ms until true or timeout; returns cond's last value.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 30000);

// The voluntary context switches of one thread of this process so far (each
// a wait that blocked), from /proc/self/task/<tid>/status; -1 when unread.
long VoluntarySwitches(int tid);
// The calling thread's id, for VoluntarySwitches.
int ThreadId();

// Runs fn on its own thread and returns once it has; a call still blocked
// after a long bound fails the test and ends the process (the thread cannot
// be taken back).
void MustReturn(const std::function<void()>& fn, const char* what = "the call");

// A TCP port on 127.0.0.1 that was free a moment ago (0 when none).
int FreePort();

}  // namespace testutil
