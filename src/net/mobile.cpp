#include "net/mobile.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kMobileFolder = "/var/Mobile";
constexpr char kShutdownPrefix[] = "Shutdown_";
constexpr int64_t kPollMs = 500;

enum : unsigned { kSeenFolder = 1u, kSeenShutdown = 2u };

struct MobileWatcher {
  pthread_t thread{};
  bool started = false;
  std::atomic<bool> running{false};
  bool in_shutdown = false;  // under g_mu: the thread is in the power-down callback
  unsigned state = 0;
  int32_t kept = 0;  // fewest seconds seen; 0 none
  tMobileCallbacks cb{};
};
MobileWatcher g;
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;

// Reads and removes the signal files, keeping the fewest seconds.
void read_signals() {
  DIR* d = ROOT_Opendir(kMobileFolder);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int32_t secs = 0;
    if (!Mobile_ShutdownSeconds(e->d_name, &secs)) continue;
    g.state |= kSeenShutdown;
    if (g.kept == 0 || secs < g.kept) g.kept = secs;
    const std::string path = std::string(kMobileFolder) + "/" + e->d_name;
    if (ROOT_Unlink(path.c_str()) != 0) COM_DBG("unlink(%s) error : %s\n", path.c_str(), strerror(errno));
  }
  closedir(d);
}

void pass() {
  if (!(g.state & kSeenFolder)) {
    struct stat st;
    if (ROOT_Stat(kMobileFolder, &st) != 0) return;
    g.state |= kSeenFolder;
    if (g.cb.present) g.cb.present();
  }
  read_signals();
  if (g.kept == 0 || !g.cb.shutdown) return;
  // Decided under the lock that Mobile_Destroy takes: either the callback
  // is not begun once a destroy has started, or the destroy sees it begun.
  pthread_mutex_lock(&g_mu);
  const bool go = g.running.load();
  g.in_shutdown = go;
  pthread_mutex_unlock(&g_mu);
  if (!go) return;
  g.cb.shutdown(g.kept);
  pthread_mutex_lock(&g_mu);
  g.in_shutdown = false;
  pthread_mutex_unlock(&g_mu);
}

void* Mobile_Thread(void*) {
  while (g.running.load()) {
    pass();
    pthread_mutex_lock(&g_mu);
    const struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, kPollMs);
    while (g.running.load() && CLK_CondTimedWait(&g_cond, &g_mu, &deadline, CLOCK_MONOTONIC) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&g_mu);
  }
  return nullptr;
}

}  // namespace

bool Mobile_ShutdownSeconds(const char* name, int32_t* secs) {
  const size_t n = sizeof kShutdownPrefix - 1;
  if (!name || strncmp(name, kShutdownPrefix, n) != 0) return false;
  // As atoi reads it, but a number past the int range is held at its end.
  errno = 0;
  long long v = strtoll(name + n, nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *secs = static_cast<int32_t>(v);
  return true;
}

int Mobile_Create(const tMobileCallbacks* cb) {
  if (g.started) return -1;
  g.state = 0;
  g.kept = 0;
  g.cb = cb ? *cb : tMobileCallbacks{};
  g.running = true;
  const int err = pthread_create(&g.thread, nullptr, Mobile_Thread, nullptr);
  if (err != 0) {
    g.running = false;
    COM_DBG("pthread_create() error : %s\n", strerror(err));
    CLK_SleepMs(800);
    return err;
  }
  g.started = true;
  return 0;
}

int Mobile_Destroy() {
  if (!g.started) return 0;
  pthread_mutex_lock(&g_mu);
  g.running = false;
  pthread_cond_broadcast(&g_cond);
  const bool in_shutdown = g.in_shutdown;
  pthread_mutex_unlock(&g_mu);
  // A power-down callback runs the unit's exit on this thread, and the exit
  // never returns to it: a join would hold the shutdown that destroys us.
  if (in_shutdown)
    pthread_detach(g.thread);
  else
    pthread_join(g.thread, nullptr);
  g.started = false;
  return 0;
}
