#include "net/ntp.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/process_runner.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kNtpdate = "/sbin/ntpdate";
constexpr int64_t kWeekS = 604800;
constexpr int kRuns = 2;

int no_boards() { return -1; }
constexpr tNtpUpOps kNtpUpOps = {.SPI_SyncTimeAll = no_boards};
tNtpUpOps g_up = kNtpUpOps;

// One condition serves both ways: an update wakes the thread, the end of a
// pass wakes the callers that wait for it. The counters tell each waiter
// whether its own event has come.
struct NtpModule {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
  bool created = false;
  int zone = 0;
  tNtpSettings set{};
  int last_result = 0;
  uint64_t updates = 0;  // updates so far: each ends the thread's wait
  uint64_t asked = 0;    // requests to synchronise now so far
  uint64_t served = 0;   // the last of them a finished pass served
};
NtpModule g;
std::atomic<bool> g_stop{false};
std::atomic<int> g_update_result{0};

// The thread's pauses end early when the module stops.
pthread_mutex_t g_nap_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_nap_cond = PTHREAD_COND_INITIALIZER;

void nap(int64_t ms) {
  pthread_mutex_lock(&g_nap_mu);
  const struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (!g_stop.load() && CLK_CondTimedWait(&g_nap_cond, &g_nap_mu, &deadline, CLOCK_MONOTONIC) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&g_nap_mu);
}

int exit_code(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the time client at most twice; the boards hear the time after a
// success. The server goes in as one argument, never through a shell.
int NTP_TimeSync(const char* server) {
  if (!NTP_ServerNameOk(server)) {
    COM_DBG("NTP server name refused: not a host name or address, nothing run\n");
    return -1;
  }
  int rc = -1;
  for (int left = kRuns; left > 0; --left) {
    const char* argv[] = {kNtpdate, server, nullptr};
    rc = exit_code(COM_SystemArgv(argv, nullptr));
    COM_DBG("%d/%d : [%s %s] return %d\n", left, kRuns, kNtpdate, server, rc);
    if (rc == 0) {
      g_up.SPI_SyncTimeAll();
      return 0;
    }
    if (left > 1) nap(1000);
  }
  return rc;
}

// Under g.mu.
int sync_locked() {
  char server[sizeof g.set.server + 1] = {};
  memcpy(server, g.set.server, sizeof g.set.server);
  return NTP_TimeSync(server);
}

void* NTP_Thread(void*) {
  nap(1000);
  pthread_mutex_lock(&g.mu);
  if (!g_stop.load() && g.set.interval > 0 && g.zone != 0) g.last_result = sync_locked();
  // Stamped as a pass is, so the first timed wake-up counts as one; a
  // request that came meanwhile stays for the loop.
  if (g.set.request != -1) g.set.request = static_cast<int32_t>(CLK_Time(nullptr));
  COM_DBG("(update_interval, last_result) = (%d, %d)\n", g.set.interval, g.last_result);
  while (!g_stop.load()) {
    int64_t secs = kWeekS;
    if (g.set.interval > 0) {
      secs = g.set.interval;
      COM_DBG("Wake up after %d seconds\n", g.set.interval);
    }
    const struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, secs * 1000);
    const uint64_t seen = g.updates;
    while (!g_stop.load() && g.set.request != -1 && g.updates == seen) {
      if (CLK_CondTimedWait(&g.cond, &g.mu, &deadline, CLOCK_MONOTONIC) == ETIMEDOUT) break;
    }
    if (g_stop.load()) break;
    COM_DBG("(update_interval, last_result) = (%d, %d)\n", g.set.interval, g.last_result);
    const uint64_t serving = g.asked;
    const bool now = g.set.request == -1;
    if (g.zone != 0 && (now || (g.set.request > 0 && g.set.interval > 0))) {
      g.last_result = sync_locked();
    } else if (now) {
      // Without a zone nothing is synchronised: the caller must not hear success.
      g.last_result = -1;
    }
    g.set.request = static_cast<int32_t>(CLK_Time(nullptr));
    pthread_mutex_unlock(&g.mu);
    nap(1000);
    pthread_mutex_lock(&g.mu);
    g.served = serving;
    pthread_cond_broadcast(&g.cond);
  }
  pthread_mutex_unlock(&g.mu);
  return nullptr;
}

}  // namespace

bool NTP_ServerNameOk(const char* name) {
  const size_t n = name ? strnlen(name, sizeof(tNtpSettings::server)) : 0;
  if (n < 1 || n >= sizeof(tNtpSettings::server)) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!isalnum(c) && c != '-' && c != '.') return false;
  }
  return name[0] != '-';  // never read as an option
}

int NTP_Create(int zone, const tNtpSettings* settings) {
  if (!settings) return -1;
  struct stat st;
  if (ROOT_Stat(kNtpdate, &st) != 0) {
    COM_DBG("stat(%s) error : %s\n", kNtpdate, strerror(errno));
    return -1;
  }
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return -1;
  pthread_mutex_lock(&g.mu);
  if (g.created) {
    pthread_mutex_unlock(&g.mu);
    return -1;
  }
  g.zone = zone;
  g.set = *settings;
  g.last_result = 0;
  g.updates = g.asked = g.served = 0;
  g_stop = false;
  const int err = pthread_create(&g.thread, nullptr, NTP_Thread, nullptr);
  if (err != 0) {
    pthread_mutex_unlock(&g.mu);
    COM_DBG("pthread_create() error : %s\n", strerror(err));
    return -1;
  }
  g.created = true;
  pthread_mutex_unlock(&g.mu);
  return 0;
}

int NTP_UpdateConfig(int zone, tNtpSettings* settings) {
  if (!settings) return -1;
  pthread_mutex_lock(&g.mu);
  if (!g.created) {
    // Nobody would ever serve the request.
    pthread_mutex_unlock(&g.mu);
    COM_DBG("NTP module not running\n");
    g_update_result = -1;
    return -1;
  }
  g.zone = zone;
  g.set = *settings;
  g.set.server[sizeof g.set.server - 1] = '\0';
  ++g.updates;
  uint64_t ticket = 0;
  if (settings->request < 0) {
    g.set.request = -1;
    ticket = ++g.asked;
  }
  pthread_cond_broadcast(&g.cond);
  if (ticket == 0) {
    pthread_mutex_unlock(&g.mu);
    g_update_result = 0;
    return 0;
  }
  while (g.served < ticket && !g_stop.load()) pthread_cond_wait(&g.cond, &g.mu);
  const int rc = g.served >= ticket ? g.last_result : -1;
  pthread_mutex_unlock(&g.mu);
  COM_DBG("last_result = %d\n", rc);
  g_update_result = rc;
  return rc;
}

int NTP_GetLastResult() { return g_update_result.load(); }

int NTP_Destroy() {
  // The pauses first: the thread may pause between runs holding g.mu.
  g_stop = true;
  pthread_mutex_lock(&g_nap_mu);
  pthread_cond_broadcast(&g_nap_cond);
  pthread_mutex_unlock(&g_nap_mu);
  pthread_mutex_lock(&g.mu);
  const bool created = g.created;
  pthread_cond_broadcast(&g.cond);
  pthread_mutex_unlock(&g.mu);
  if (!created) return 0;
  pthread_join(g.thread, nullptr);
  COM_DBG("pthread_join() success!\n");
  pthread_mutex_lock(&g.mu);
  g.created = false;
  pthread_mutex_unlock(&g.mu);
  return 0;
}

tNtpUpOps* NTP_UpOps() { return &g_up; }
void NTP_ResetUpOps() { g_up = kNtpUpOps; }
