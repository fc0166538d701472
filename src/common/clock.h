// The clock seam: every wall-clock read, monotonic read, sleep and timed
// condition wait of the program goes through here.
//
// Contract:
// - CLK_Now(CLOCK_REALTIME) is the wall clock (seconds since the epoch, UTC;
//   local time comes from TZ through localtime_r); CLK_Now(CLOCK_MONOTONIC)
//   never jumps. Only these two clocks are served.
// - CLK_NanoSleep behaves as nanosleep(2): it may end early with -1/EINTR on
//   a signal and then reports the remainder when rem is given.
// - CLK_CondTimedWait/CLK_CondWaitMs behave as pthread_cond_timedwait: 0 when
//   signalled (spurious wake-ups included), ETIMEDOUT when the time is up.
//   The deadline is on the clock named, whatever clock the condition was
//   created with.
// - Tests can pin the clock (CLK_FakeEnable). While pinned, time moves only
//   by CLK_FakeAdvance, which wakes every sleeper and timed waiter whose
//   deadline has come.
// - The program's wall clock may stand apart from the host's: setting the
//   date (the hal's clock setters, through the board) moves an offset kept
//   here, never the host clock. Monotonic time is untouched; realtime
//   deadlines of timed waits are taken on the program's wall clock. While
//   the clock is pinned, setting the date moves the pinned wall time.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

struct timespec CLK_Now(clockid_t clock);
int CLK_GetTimeOfDay(struct timeval* tv);
time_t CLK_Time(time_t* out);
int64_t CLK_MonoMs();
int64_t CLK_MonoNs();
// The host's monotonic time in ms, never pinned: time-outs of talks with
// real peers, which must hold while a test pins the clock.
int64_t CLK_HostMonoMs();

int CLK_NanoSleep(const struct timespec* req, struct timespec* rem);
// Sleeps the whole time, resuming after signals.
void CLK_SleepMs(int64_t ms);

int CLK_CondTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                      const struct timespec* abstime, clockid_t clock);
int CLK_CondWaitMs(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t ms);

// Waits until fd shows events or the monotonic deadline (CLK_MonoMs) passes,
// resuming after signals: poll's result (1 ready, 0 time-out, -1 error).
int CLK_PollFd(int fd, short events, int64_t deadline_ms);
// The same over several descriptors, and on the pinned clock too: there the
// deadline is fake time (moved at once under auto-advance) and readiness is
// looked at in short real slices.
int CLK_PollFds(struct pollfd* fds, unsigned n, int64_t deadline_ms);

// Absolute deadline ms from now on the clock given.
struct timespec CLK_Deadline(clockid_t clock, int64_t ms);

// Sets the program's wall clock to ts (the offset from the host's clock).
void CLK_SetWallClock(const struct timespec& ts);
// The offset of the program's wall clock from the host's, in ns; the board
// keeps it across restarts and puts it back with CLK_SetWallOffsetNs.
int64_t CLK_WallOffsetNs();
void CLK_SetWallOffsetNs(int64_t ns);

void CLK_FakeEnable(const struct timespec& wall_start);
void CLK_FakeAdvance(int64_t ns);
void CLK_FakeDisable();
// While on, a sleep on the pinned clock moves the clock to the sleep's end
// at once instead of waiting for CLK_FakeAdvance (paced busy waits in tests).
void CLK_FakeAutoAdvance(bool on);
bool CLK_IsFake();
// Threads now in a sleep or timed wait on the fake clock (tests wait for
// their sleeper to be in place before advancing).
int CLK_FakeWaiters();
// Sleeps and timed waits begun on the fake clock so far: a test that steps
// the clock once per wait advances only after this has moved, so a slow
// sleeper is never stepped twice before it has looked at the time.
uint64_t CLK_FakeWaitsBegun();
// Threads the pinned clock owes a look at the time: in a sleep, timed wait
// or poll whose deadline has come, or let go by the clock at a deadline and
// still running or waiting to run, not yet blocked again (in a wait here or
// elsewhere) or ended. A test moves the clock again only when this is 0, so
// a thread slow to be scheduled never finds it moved twice past one of its
// deadlines.
int CLK_FakeDue();
// Whether the thread is in a sleep or a timed condition wait on the pinned
// clock whose deadline lies ahead. A poll on descriptors does not count: a
// peer is to end that, and moving the clock then would make it look late.
bool CLK_FakeAsleep(pthread_t thread);

// timespec helpers
int64_t CLK_TsToNs(const struct timespec& ts);
struct timespec CLK_NsToTs(int64_t ns);
