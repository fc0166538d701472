#include "common/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// One thread's place on the pinned clock: in a wait and until when, or let
// go by the clock at its deadline and not yet waiting again. Tests step the
// clock only once every thread the last step let go has taken it up.
struct FakeSeat {
  FakeSeat();
  ~FakeSeat();
  pthread_t self;
  pid_t tid;
  int kind = 0;  // kSeat* below
  clockid_t clock = CLOCK_MONOTONIC;
  int64_t deadline = 0;
  bool owed = false;
};
constexpr int kSeatRunning = 0;
constexpr int kSeatSleep = 1;  // a sleep or a timed wait on a condition
constexpr int kSeatPoll = 2;   // a poll on descriptors: a peer may end it

struct FakeClock {
  std::mutex mu;
  pthread_cond_t moved = PTHREAD_COND_INITIALIZER;  // sleepers wait here
  pthread_mutex_t moved_mu = PTHREAD_MUTEX_INITIALIZER;
  // Written under mu; read without it first, so the real clock's readers
  // (frame writes among them) never take the lock.
  std::atomic<bool> on{false};
  int64_t wall_base_ns = 0;
  int64_t mono_base_ns = 0;
  int64_t offset_ns = 0;
  int waiters = 0;  // threads in a fake sleep or timed wait
  uint64_t begun = 0;
  std::vector<FakeSeat*> seats;  // every thread that has waited on the fake clock
  std::atomic<bool> auto_advance{false};
};

FakeClock& fake() {
  static FakeClock f;
  return f;
}

FakeSeat::FakeSeat() : self(pthread_self()), tid(gettid()) {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  f.seats.push_back(this);
}

FakeSeat::~FakeSeat() {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  f.seats.erase(std::remove(f.seats.begin(), f.seats.end(), this), f.seats.end());
}

thread_local FakeSeat t_seat;

// Under f.mu.
int64_t fake_now_locked(const FakeClock& f, clockid_t clock) {
  return (clock == CLOCK_REALTIME ? f.wall_base_ns : f.mono_base_ns) + f.offset_ns;
}

// The program's wall clock minus the host's; read without a lock by every
// wall read.
std::atomic<int64_t> g_wall_offset_ns{0};

// Sleepers and timed waiters under the fake clock re-check the fake time at
// least this often (a wake-up lost between check and wait costs one slice).
constexpr int64_t kFakeSliceNs = 5'000'000;

int64_t real_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return CLK_TsToNs(ts);
}

bool fake_now(clockid_t clock, int64_t* ns) {
  FakeClock& f = fake();
  if (!f.on.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lk(f.mu);
  if (!f.on) return false;
  *ns = fake_now_locked(f, clock);
  return true;
}

// The wait a fake-clock timed wait handed back early, so that the caller's
// next call on the same condition continues it instead of starting anew.
thread_local const void* resume_cond = nullptr;
thread_local int64_t resume_deadline = 0;
thread_local clockid_t resume_clock = CLOCK_MONOTONIC;

// The calling thread begins (or, resumed, continues) a wait on the fake
// clock until deadline.
void seat_wait(int kind, clockid_t clock, int64_t deadline, bool resumed) {
  FakeSeat& s = t_seat;
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  f.waiters += 1;
  if (!resumed) f.begun += 1;
  s.kind = kind;
  s.clock = clock;
  s.deadline = deadline;
  s.owed = false;
}

// The calling thread leaves its wait; at_deadline when the clock ended it.
void seat_leave(bool at_deadline) {
  FakeSeat& s = t_seat;
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  f.waiters -= 1;
  s.kind = kSeatRunning;
  s.owed = at_deadline && f.on;
}

// The calling thread finds its deadline passed without waiting: as if the
// clock had ended a wait.
void seat_timed_out() {
  FakeSeat& s = t_seat;
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  s.owed = f.on;
}

// Whether the kernel has the thread running or ready to run, rather than
// blocked: a thread let go by the clock that blocks elsewhere (an untimed
// wait, a join) has taken the step up.
bool runnable(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // ended
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* end = strrchr(buf, ')');  // the name may hold spaces and brackets
  return end && end[1] == ' ' && end[2] == 'R';
}

}  // namespace

int CLK_FakeDue() {
  FakeClock& f = fake();
  int due = 0;
  std::vector<pid_t> let_go;
  {
    std::lock_guard<std::mutex> lk(f.mu);
    for (const FakeSeat* s : f.seats) {
      if (s->owed) let_go.push_back(s->tid);
      else if (s->kind != kSeatRunning && s->deadline <= fake_now_locked(f, s->clock)) ++due;
    }
  }
  for (pid_t tid : let_go)
    if (runnable(tid)) ++due;
  return due;
}

bool CLK_FakeAsleep(pthread_t thread) {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  for (const FakeSeat* s : f.seats)
    if (pthread_equal(s->self, thread))
      return s->kind == kSeatSleep && s->deadline > fake_now_locked(f, s->clock);
  return false;
}

int CLK_FakeWaiters() {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.waiters;
}

uint64_t CLK_FakeWaitsBegun() {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.begun;
}

int64_t CLK_TsToNs(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct timespec CLK_NsToTs(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

struct timespec CLK_Now(clockid_t clock) {
  if (clock != CLOCK_REALTIME) clock = CLOCK_MONOTONIC;
  int64_t ns;
  if (fake_now(clock, &ns)) return CLK_NsToTs(ns);
  struct timespec ts;
  clock_gettime(clock, &ts);
  if (clock == CLOCK_REALTIME) {
    const int64_t off = g_wall_offset_ns.load(std::memory_order_relaxed);
    if (off != 0) return CLK_NsToTs(CLK_TsToNs(ts) + off);
  }
  return ts;
}

void CLK_SetWallClock(const struct timespec& ts) {
  FakeClock& f = fake();
  {
    std::lock_guard<std::mutex> lk(f.mu);
    if (f.on) {
      f.wall_base_ns = CLK_TsToNs(ts) - f.offset_ns;  // pinned: the wall reads ts now
      return;
    }
  }
  g_wall_offset_ns.store(CLK_TsToNs(ts) - real_ns(CLOCK_REALTIME), std::memory_order_relaxed);
}

int64_t CLK_WallOffsetNs() { return g_wall_offset_ns.load(std::memory_order_relaxed); }

void CLK_SetWallOffsetNs(int64_t ns) { g_wall_offset_ns.store(ns, std::memory_order_relaxed); }

int CLK_GetTimeOfDay(struct timeval* tv) {
  if (!tv) return -1;
  struct timespec ts = CLK_Now(CLOCK_REALTIME);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t CLK_Time(time_t* out) {
  time_t t = CLK_Now(CLOCK_REALTIME).tv_sec;
  if (out) *out = t;
  return t;
}

int64_t CLK_MonoNs() { return CLK_TsToNs(CLK_Now(CLOCK_MONOTONIC)); }
int64_t CLK_MonoMs() { return CLK_MonoNs() / 1'000'000; }

struct timespec CLK_Deadline(clockid_t clock, int64_t ms) {
  return CLK_NsToTs(CLK_TsToNs(CLK_Now(clock)) + ms * 1'000'000);
}

int CLK_NanoSleep(const struct timespec* req, struct timespec* rem) {
  if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1'000'000'000 || req->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  FakeClock& f = fake();
  int64_t now;
  if (!fake_now(CLOCK_MONOTONIC, &now)) return nanosleep(req, rem);
  if (f.auto_advance.load(std::memory_order_relaxed)) {
    CLK_FakeAdvance(CLK_TsToNs(*req));
    if (rem) *rem = timespec{0, 0};
    return 0;
  }
  const int64_t deadline = now + CLK_TsToNs(*req);
  seat_wait(kSeatSleep, CLOCK_MONOTONIC, deadline, false);
  pthread_mutex_lock(&f.moved_mu);
  bool pinned;
  while ((pinned = fake_now(CLOCK_MONOTONIC, &now)) && now < deadline) {
    struct timespec slice = CLK_NsToTs(real_ns(CLOCK_MONOTONIC) + kFakeSliceNs);
    pthread_cond_clockwait(&f.moved, &f.moved_mu, CLOCK_MONOTONIC, &slice);
  }
  pthread_mutex_unlock(&f.moved_mu);
  seat_leave(pinned);
  if (rem) *rem = timespec{0, 0};
  return 0;
}

void CLK_SleepMs(int64_t ms) {
  if (ms <= 0) return;
  if (CLK_IsFake()) {
    struct timespec req = CLK_NsToTs(ms * 1'000'000);
    CLK_NanoSleep(&req, nullptr);
    return;
  }
  struct timespec req = CLK_NsToTs(ms * 1'000'000), rem;
  while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

int CLK_CondTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                      const struct timespec* abstime, clockid_t clock) {
  if (clock != CLOCK_REALTIME) clock = CLOCK_MONOTONIC;
  int64_t now;
  if (!fake_now(clock, &now)) {
    const int64_t off = clock == CLOCK_REALTIME ? CLK_WallOffsetNs() : 0;
    if (off == 0) return pthread_cond_clockwait(cond, mutex, clock, abstime);
    // The deadline is on the program's wall clock; the kernel waits on the host's.
    struct timespec host = CLK_NsToTs(CLK_TsToNs(*abstime) - off);
    return pthread_cond_clockwait(cond, mutex, clock, &host);
  }

  // Under the fake clock the wait runs in one short real slice per call. A
  // slice that times out returns 0 while the fake deadline lies ahead: a
  // signal that raced with the slice's time-out may have been consumed, and
  // only the caller's own re-check can see what it announced. A caller that
  // comes straight back for the same deadline continues the same wait.
  const int64_t deadline = CLK_TsToNs(*abstime);
  const bool resumed = resume_cond == cond && resume_deadline == deadline && resume_clock == clock;
  resume_cond = nullptr;
  if (now >= deadline) {
    seat_timed_out();
    return ETIMEDOUT;
  }
  seat_wait(kSeatSleep, clock, deadline, resumed);
  struct timespec slice = CLK_NsToTs(real_ns(CLOCK_MONOTONIC) + kFakeSliceNs);
  int rc = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &slice);
  if (rc == ETIMEDOUT) {
    if (!fake_now(clock, &now)) {
      rc = 0;  // clock unpinned: let the caller re-check
    } else if (now < deadline) {
      resume_cond = cond;
      resume_deadline = deadline;
      resume_clock = clock;
      rc = 0;
    }
  }
  seat_leave(rc == ETIMEDOUT);
  return rc;
}

int CLK_CondWaitMs(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t ms) {
  struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
  // A wait the fake clock handed back early keeps its deadline.
  if (resume_cond == cond && resume_clock == CLOCK_MONOTONIC && CLK_IsFake()) deadline = CLK_NsToTs(resume_deadline);
  return CLK_CondTimedWait(cond, mutex, &deadline, CLOCK_MONOTONIC);
}

void CLK_FakeEnable(const struct timespec& wall_start) {
  FakeClock& f = fake();
  std::lock_guard<std::mutex> lk(f.mu);
  f.wall_base_ns = CLK_TsToNs(wall_start);
  f.mono_base_ns = real_ns(CLOCK_MONOTONIC);
  f.offset_ns = 0;
  for (FakeSeat* s : f.seats) s->owed = false;
  f.on = true;
}

void CLK_FakeAdvance(int64_t ns) {
  FakeClock& f = fake();
  {
    std::lock_guard<std::mutex> lk(f.mu);
    if (!f.on) return;
    f.offset_ns += ns;
  }
  pthread_mutex_lock(&f.moved_mu);
  pthread_cond_broadcast(&f.moved);
  pthread_mutex_unlock(&f.moved_mu);
}

void CLK_FakeDisable() {
  FakeClock& f = fake();
  {
    std::lock_guard<std::mutex> lk(f.mu);
    f.on = false;
    f.auto_advance = false;
    for (FakeSeat* s : f.seats) s->owed = false;
  }
  pthread_mutex_lock(&f.moved_mu);
  pthread_cond_broadcast(&f.moved);
  pthread_mutex_unlock(&f.moved_mu);
}

void CLK_FakeAutoAdvance(bool on) { fake().auto_advance.store(on, std::memory_order_relaxed); }

bool CLK_IsFake() { return fake().on.load(std::memory_order_acquire); }

int CLK_PollFd(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    int64_t left = deadline_ms - CLK_MonoMs();
    if (left < 0) left = 0;
    struct pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

int CLK_PollFds(struct pollfd* fds, unsigned n, int64_t deadline_ms) {
  FakeClock& f = fake();
  int64_t now;
  if (!fake_now(CLOCK_MONOTONIC, &now)) {
    for (;;) {
      int64_t left = deadline_ms - CLK_MonoMs();
      if (left < 0) left = 0;
      int rc = poll(fds, n, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
      if (rc < 0 && errno == EINTR) continue;
      return rc;
    }
  }
  int rc = poll(fds, n, 0);
  if (rc != 0) return rc;
  if (f.auto_advance.load(std::memory_order_relaxed)) {
    if (deadline_ms * 1'000'000 > now) CLK_FakeAdvance(deadline_ms * 1'000'000 - now);
    return 0;
  }
  seat_wait(kSeatPoll, CLOCK_MONOTONIC, deadline_ms * 1'000'000, false);
  while (rc == 0 && fake_now(CLOCK_MONOTONIC, &now) && now < deadline_ms * 1'000'000) {
    rc = poll(fds, n, static_cast<int>(kFakeSliceNs / 1'000'000));
    if (rc < 0 && errno == EINTR) rc = 0;
  }
  seat_leave(rc == 0);
  return rc;
}

int64_t CLK_HostMonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return CLK_TsToNs(ts) / 1'000'000;
}
