/*
 * Samples the process's processor ticks and the system load averages on a background thread and
 * turns them into status text. Each round fills the ring slot at next from two /proc files, then
 * moves last and next on, both under mu. A usage belongs to the interval between two samples, so
 * it is written back into the earlier slot once the later one arrives. wait_mu guards running and
 * the sleep between rounds. SYSLOADING_Destroy joins the thread, so that a later SYSLOADING_Create
 * can start a new one.
 */
#include "board/sys_loading.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

constexpr int kIntervalSec = 10;
constexpr int kHistory = 60;

struct Sample {
  uint32_t user, sys;
  int64_t time_ms;  // monotonic: a date set meanwhile must not skew the usage
  int64_t usage;    // ticks per second x 10000, to the next sample
  float avg[3];
};

struct SysLoad {
  std::mutex mu;  // history and indexes
  pthread_mutex_t wait_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wait_cv = PTHREAD_COND_INITIALIZER;
  bool running = false;  // under wait_mu
  std::thread thread;
  Sample hist[kHistory] = {};
  int next = 0, last = 0;
  bool have_prev = false;
  std::atomic<uint32_t> samples{0};
};

// Never deleted: a thread still sampling at exit keeps valid mutexes, and no std::thread
// destructor runs, which would end the process while the thread is joinable.
SysLoad& sl() {
  static SysLoad* s = new SysLoad;
  return *s;
}

void sample_stat(SysLoad& s, const char* path) {
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) COM_DBG("fopen(%s) fail : %s\n", path, strerror(errno));
  char line[1024];
  uint32_t user = 0, sys = 0;
  const bool ok = f && fgets(line, sizeof(line), f) && SYSLOADING_ParseStat(line, &user, &sys);
  if (f) fclose(f);
  std::lock_guard<std::mutex> lk(s.mu);
  Sample& cur = s.hist[s.next];
  if (!ok) {  // a gap: the next usage needs two samples again
    cur = Sample{};
    s.have_prev = false;
    return;
  }
  cur.user = user;
  cur.sys = sys;
  cur.time_ms = CLK_MonoMs();
  cur.usage = 0;
  if (s.have_prev) {
    // Adding kHistory keeps the index from going negative: with next 0 the previous slot is 59.
    Sample& prev = s.hist[(s.next + kHistory - 1) % kHistory];
    const int64_t ms = cur.time_ms - prev.time_ms;
    const int64_t ticks = static_cast<int64_t>(user + sys) - static_cast<int64_t>(prev.user + prev.sys);
    // 50 ticks in 10000 ms give 50 x 10000 x 1000 / 10000 = 50000, or 5 ticks per second. The
    // check keeps two samples in the same millisecond from dividing by zero.
    prev.usage = ms > 0 ? ticks * 10000 * 1000 / ms : 0;
  }
  s.have_prev = true;
}

void sample_loadavg(SysLoad& s) {
  FILE* f = ROOT_Fopen("/proc/loadavg", "r");
  if (!f) {
    COM_DBG("fopen(%s) fail : %s\n", "/proc/loadavg", strerror(errno));
    return;
  }
  char text[256] = {};
  const size_t n = fread(text, 1, sizeof(text) - 1, f);
  fclose(f);
  text[n] = '\0';
  // Parsed into a local first, so a text that matches only in part never reaches the history.
  float avg[3];
  if (!SYSLOADING_ParseLoadAvg(text, avg)) return;
  std::lock_guard<std::mutex> lk(s.mu);
  memcpy(s.hist[s.next].avg, avg, sizeof(avg));
}

void thread_main() {
  SysLoad& s = sl();
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(getpid()));
  COM_DBG("Monitor [%s]\n", path);
  pthread_mutex_lock(&s.wait_mu);
  while (s.running) {
    pthread_mutex_unlock(&s.wait_mu);
    sample_stat(s, path);
    sample_loadavg(s);
    {
      std::lock_guard<std::mutex> lk(s.mu);
      s.last = s.next;
      s.next = (s.next + 1) % kHistory;
    }
    // Counts rounds, including those whose reading failed.
    ++s.samples;
    pthread_mutex_lock(&s.wait_mu);
    const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, kIntervalSec * 1000);
    // Waits again after an early wake-up, against the same absolute deadline, so the pause does
    // not grow. SYSLOADING_Destroy clears running under wait_mu, so its broadcast ends the loop.
    while (s.running && CLK_CondTimedWait(&s.wait_cv, &s.wait_mu, &until, CLOCK_MONOTONIC) != ETIMEDOUT) {
    }
  }
  pthread_mutex_unlock(&s.wait_mu);
}

// Appends to buf at *len; false when it did not fit whole (nothing kept).
bool append(char* buf, int size, int* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char* buf, int size, int* len, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + *len, static_cast<size_t>(size - *len), fmt, ap);
  va_end(ap);
  // n leaves out the terminator, so a text as long as the room left does not fit: with 5 bytes
  // free, "5.00," needs 6.
  if (n < 0 || n >= size - *len) {
    buf[*len] = '\0';
    return false;
  }
  *len += n;
  return true;
}

}  // namespace

bool SYSLOADING_ParseStat(const char* line, uint32_t* user, uint32_t* sys) {
  if (!line) return false;
  // The name in parentheses may hold spaces and parentheses: the fields
  // start after the last ')'.
  const char* p = strrchr(line, ')');
  if (!p || !strchr(line, '(')) return false;
  char state;
  int ppid, pgrp, session, tty, tpgid;
  unsigned flags, minflt, cminflt, majflt, cmajflt, utime, stime;
  if (sscanf(p + 1, " %c %d %d %d %d %d %u %u %u %u %u %u %u", &state, &ppid, &pgrp, &session, &tty,
             &tpgid, &flags, &minflt, &cminflt, &majflt, &cmajflt, &utime, &stime) != 13)
    return false;
  *user = utime;
  *sys = stime;
  return true;
}

bool SYSLOADING_ParseLoadAvg(const char* text, float avg[3]) {
  return text && sscanf(text, "%f %f %f ", &avg[0], &avg[1], &avg[2]) == 3;
}

int SYSLOADING_Create() {
  SysLoad& s = sl();
  pthread_mutex_lock(&s.wait_mu);
  const bool was = s.running;
  // Set before the thread exists, because thread_main ends at once when it finds running false.
  s.running = true;
  pthread_mutex_unlock(&s.wait_mu);
  if (was) return 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    memset(s.hist, 0, sizeof(s.hist));
    s.next = s.last = 0;
    s.have_prev = false;
  }
  s.samples = 0;
  try {
    s.thread = std::thread(thread_main);
  } catch (const std::system_error& e) {
    COM_DBG("pthread_create(SYSLOADING_Thread) error : %s\n", e.what());
    pthread_mutex_lock(&s.wait_mu);
    s.running = false;
    pthread_mutex_unlock(&s.wait_mu);
    return -1;
  }
  return 0;
}

void SYSLOADING_Destroy() {
  SysLoad& s = sl();
  pthread_mutex_lock(&s.wait_mu);
  s.running = false;
  pthread_cond_broadcast(&s.wait_cv);
  pthread_mutex_unlock(&s.wait_mu);
  // joinable is false when no thread was started or it was already joined, so a repeated call does
  // nothing more.
  if (s.thread.joinable()) s.thread.join();
}

uint32_t SYSLOADING_SampleCount() { return sl().samples; }

int SYSLOADING_GetLoadingText(int fmt, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  SysLoad& s = sl();
  std::lock_guard<std::mutex> lk(s.mu);
  // The newest usage known is the slot before the last one.
  const int newest = (s.last + kHistory - 1) % kHistory;
  // back 0 is the newest usage. With last 2, newest is slot 1 and back 3 gives (1 - 3 + 120) % 60
  // = 58.
  auto usage_at = [&](int back) { return s.hist[(newest - back + kHistory * 2) % kHistory].usage; };
  int64_t sum5 = 0, sum10 = 0, sum20 = 0;
  // The divisors stay 5, 10 and 20 however few samples exist, and empty slots count as 0: a lone
  // usage of 50000 shows as 5.00 for 10 s but 1.00 for 50 s.
  for (int i = 0; i < 20; ++i) {
    const int64_t u = usage_at(i);
    if (i < 5) sum5 += u;
    if (i < 10) sum10 += u;
    sum20 += u;
  }
  const char* sep = (fmt == 2 || fmt == 3) ? "<br>" : "\n";
  const Sample& last = s.hist[s.last];
  int len = snprintf(buf, static_cast<size_t>(size),
         "Load Avg. (1m, 5m, 10m) = (%.02f, %.02f, %.02f)%sAvg. CPU Usage (%ds, %ds, %ds, %ds) = "
         "(%.02f%%, %.02f%%, %.02f%%, %.02f%%)%s",
         last.avg[0], last.avg[1], last.avg[2], sep, kIntervalSec, kIntervalSec * 5, kIntervalSec * 10,
         kIntervalSec * 20, usage_at(0) / 10000.0, (sum5 / 5) / 10000.0, (sum10 / 10) / 10000.0,
         (sum20 / 20) / 10000.0, sep);
  if (len < 0) len = 0;
  // snprintf returns the length it wanted, not what it wrote; append needs len to stay inside the
  // buffer.
  if (len > size - 1) len = size - 1;
  if (fmt == 1 || fmt == 3) {
    for (int i = 0; i < kHistory; ++i)
      if (!append(buf, size, &len, "%.02f,", usage_at(i) / 10000.0)) break;
  }
  return len;
}
