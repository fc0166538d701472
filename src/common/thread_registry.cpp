/*
 * Keeps a heap array of thread records, closed by one with pid 0, and judges each thread by its
 * state letter in /proc. Threads add themselves with COM_LogThread; COM_CheckThreads walks the
 * array under g_mu, and the watchdog thread repeats that walk at an interval. The watchdog's flags
 * have their own mutex, stop_mu, so they can be changed while a check runs. No record is removed
 * here.
 */
#include "common/thread_registry.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

// stop_mu guards running, stop and interval, and pairs with wake.
struct Watchdog {
  pthread_t thread;
  bool running = false;
  bool stop = false;
  struct timespec interval = {0, 0};
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  pthread_mutex_t stop_mu = PTHREAD_MUTEX_INITIALIZER;
};

// Guards the array pointer and the records.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
tThreadRecord* g_records = nullptr;  // ends with a record whose pid is 0
Watchdog g_dog;

// The caller holds g_mu; a null array counts as 0.
int count_locked() {
  int n = 0;
  while (g_records && g_records[n].pid != 0) ++n;
  return n;
}

// Thread ids, not getpid(): every thread shares the process id, and a dead
// thread would never be seen.
int32_t own_tid() { return static_cast<int32_t>(gettid()); }

void write_pid_file(const char* name, int32_t tid) {
  ROOT_Mkdir("/var/run", 0775);
  char path[160];
  snprintf(path, sizeof(path), "%s/%s.thread.pid", "/var/run", name);
  FILE* f = ROOT_Fopen(path, "w");
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
    return;
  }
  if (fprintf(f, "%d", tid) < 0) COM_DBG("[%s] fprintf() error : %s\n", path, strerror(errno));
  fclose(f);
}

}  // namespace

int COM_LogThread(const char* name) {
  if (!name) return -1;
  tThreadRecord rec = {};
  rec.pid = own_tid();
  snprintf(rec.name, sizeof(rec.name), "%s", name);
  // Done before g_mu is taken, so the file is not written under the lock. A failure is only
  // logged, and the thread is registered all the same.
  write_pid_file(rec.name, rec.pid);

  pthread_mutex_lock(&g_mu);
  int n = count_locked();
  // Room for the n old records, the new one and the end record: with 3 registered, 5 are
  // allocated. On failure the old array stays valid, because g_records is assigned only after the
  // test.
  auto* grown = static_cast<tThreadRecord*>(realloc(g_records, sizeof(tThreadRecord) * (n + 2)));
  if (!grown) {
    pthread_mutex_unlock(&g_mu);
    COM_DBG("realloc() error : %s\n", strerror(errno));
    return -1;
  }
  g_records = grown;
  g_records[n] = rec;
  memset(&g_records[n + 1], 0, sizeof(tThreadRecord));
  pthread_mutex_unlock(&g_mu);
  return n + 1;
}

int COM_LogThreadMemUsage(long amount) {
  pthread_mutex_lock(&g_mu);
  if (!g_records) {
    pthread_mutex_unlock(&g_mu);
    return -1;
  }
  int32_t me = own_tid();
  for (int i = 0; g_records[i].pid != 0; ++i) {
    tThreadRecord& r = g_records[i];
    // A thread registered twice has the amount added to its first record only.
    if (r.pid != me) continue;
    r.mem += amount;
    COM_DBG("[%d] : %d - [%ld] - %s\n", i, r.pid, r.mem, r.name);
    break;
  }
  pthread_mutex_unlock(&g_mu);
  return 0;
}

void COM_ShowThread() {
  pthread_mutex_lock(&g_mu);
  for (int i = 0; g_records && g_records[i].pid != 0; ++i) {
    const tThreadRecord& r = g_records[i];
    COM_DBG("[%d] : %d - [%s] - [%s] - [%ld]\n", i, r.pid, r.name, r.state, r.mem);
  }
  pthread_mutex_unlock(&g_mu);
}

int COM_GetThreadState(tThreadRecord* rec) {
  if (!rec) return -1;
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/stat", rec->pid);
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return -1;
  char line[256] = {0};
  bool ok = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  if (!ok) return -1;
  char* save = nullptr;
  // The state is the third word: "812 (rec) S 1" yields "812", "(rec)" and then "S".
  char* word = strtok_r(line, "/ \r\n", &save);
  for (int i = 1; word && i < 3; ++i) word = strtok_r(nullptr, "/ \r\n", &save);
  if (!word) return -1;
  snprintf(rec->state, sizeof(rec->state), "%.3s", word);
  return rec->state[0] == 'Z' || rec->state[0] == 'T' ? -1 : 0;
}

int COM_CheckThreads() {
  int bad = 0;
  // Held across the /proc reads because each call writes the state into the shared record.
  pthread_mutex_lock(&g_mu);
  for (int i = 0; g_records && g_records[i].pid != 0; ++i) {
    tThreadRecord& r = g_records[i];
    if (COM_GetThreadState(&r) != 0) {
      COM_DBG("Warnning!! [pid = %d] [%s] process error\n", r.pid, r.name);
      ++bad;
    }
  }
  pthread_mutex_unlock(&g_mu);
  return bad;
}

int COM_CreateThreadWatchdog(int interval_sec) {
  pthread_mutex_lock(&g_dog.stop_mu);
  // A second start reports success but keeps the interval of the running watchdog.
  if (g_dog.running) {
    pthread_mutex_unlock(&g_dog.stop_mu);
    return 0;
  }
  // Cleared before the thread starts, since a flag left from an earlier stop would end its loop at
  // once.
  g_dog.stop = false;
  g_dog.interval = {interval_sec, 0};
  int rc = pthread_create(&g_dog.thread, nullptr, COM_ThreadWatchdog, &g_dog);
  if (rc != 0) COM_DBG("pthread_create() error = %d\n", rc);
  else g_dog.running = true;
  pthread_mutex_unlock(&g_dog.stop_mu);
  return rc;
}

int COM_DestroyThreadWatchdog() {
  pthread_mutex_lock(&g_dog.stop_mu);
  if (!g_dog.running) {
    pthread_mutex_unlock(&g_dog.stop_mu);
    return 0;
  }
  g_dog.stop = true;
  pthread_cond_broadcast(&g_dog.wake);
  pthread_t t = g_dog.thread;
  // The watchdog must take stop_mu to see the flag, so joining with it held would deadlock.
  // running stays true until the join is over, so a start in between creates no second thread.
  pthread_mutex_unlock(&g_dog.stop_mu);
  int rc = pthread_join(t, nullptr);
  if (rc != 0) COM_DBG("pthread_join() error [%d]\n", rc);
  pthread_mutex_lock(&g_dog.stop_mu);
  g_dog.running = false;
  pthread_mutex_unlock(&g_dog.stop_mu);
  return rc;
}

void* COM_ThreadWatchdog(void* arg) {
  Watchdog* dog = static_cast<Watchdog*>(arg);
  COM_LogThread("COM_ThreadWatchdog");
  pthread_mutex_lock(&dog->stop_mu);
  while (!dog->stop) {
    // Unlocked during the check so that stop can be set meanwhile; the inner loop tests it before
    // sleeping, so the request is not missed.
    pthread_mutex_unlock(&dog->stop_mu);
    COM_CheckThreads();
    pthread_mutex_lock(&dog->stop_mu);
    int64_t ms = dog->interval.tv_sec * 1000LL;
    struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
    // The deadline is absolute, so a spurious wake-up resumes the same wait instead of prolonging
    // it.
    while (!dog->stop &&
           CLK_CondTimedWait(&dog->wake, &dog->stop_mu, &deadline, CLOCK_MONOTONIC) != ETIMEDOUT) {
    }
  }
  pthread_mutex_unlock(&dog->stop_mu);
  return nullptr;
}
