// The GPS module's life cycle, its reader thread and the sentence ring.
//
// The port belongs to the reader thread: it alone opens and closes it
// while it runs. Others (the port table moving the GPS, destroy) raise a
// request and wake the thread through a pipe, and wait for it to be served.
#include "serial/gps.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/system_facts.h"
#include "common/thread_registry.h"
#include "hal/hal.h"

namespace {

// Descriptors start at -1 because 0 is a valid one: port_open and the wake_fd tests would
// otherwise take a zeroed context for one with open files.
GpsContext g_ctx = [] {
  GpsContext c{};
  c.lock = PTHREAD_MUTEX_INITIALIZER;
  c.wake = PTHREAD_COND_INITIALIZER;
  c.port_mu = PTHREAD_MUTEX_INITIALIZER;
  c.port_cv = PTHREAD_COND_INITIALIZER;
  c.dev.fd = -1;
  c.wake_fd[0] = c.wake_fd[1] = -1;
  return c;
}();

constexpr int64_t kStepWaitMs = 1000;
// Longer than kStepWaitMs, so a reader without a wake pipe can still reach a close request within
// the time.
constexpr int64_t kCloseWaitMs = 3000;

bool port_open(const GpsContext* c) { return c->dev.fd >= 0; }
bool enabled(const GpsContext* c) { return c->cfg && c->cfg->enable && *c->cfg->enable == 1; }

// The byte's value means nothing; it only makes the pipe readable. A full pipe may refuse it,
// which does no harm because the bytes already there wake the reader.
void poke(GpsContext* c) {
  if (c->wake_fd[1] < 0) return;
  const char b = 1;
  (void)!write(c->wake_fd[1], &b, 1);
}

void drain(GpsContext* c) {
  char b[16];
  while (read(c->wake_fd[0], b, sizeof b) > 0) {
  }
}

// Closes the port for a waiting GPS_DeInit. Reader thread only.
void serve_close(GpsContext* c) {
  // port_mu is held across the close, and close_rc is set before close_req falls, so a woken
  // GPS_DeInit finds the result ready.
  pthread_mutex_lock(&c->port_mu);
  if (c->close_req) {
    c->close_rc = GPS_DeInitPort(c);
    c->close_req = false;
    pthread_cond_broadcast(&c->port_cv);
  }
  pthread_mutex_unlock(&c->port_mu);
}

// Waits ms, ended early by destroy or a close request.
void wait_ms(GpsContext* c, int64_t ms) {
  pthread_mutex_lock(&c->port_mu);
  const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (c->run && !c->close_req)
    if (CLK_CondTimedWait(&c->wake, &c->port_mu, &until, CLOCK_MONOTONIC) == ETIMEDOUT) break;
  pthread_mutex_unlock(&c->port_mu);
}

// Tested before each poll in GPS_ReadData. A pending close ends the read step, since only
// gps_thread's loop serves it; switching the GPS off ends it too.
bool step_goes_on(GpsContext* c) {
  if (!c->run || !enabled(c)) return false;
  pthread_mutex_lock(&c->port_mu);
  const bool req = c->close_req;
  pthread_mutex_unlock(&c->port_mu);
  return !req;
}

// Every whole line at the start of the buffer: a good one is parsed and
// kept, and the bytes behind it move up; anything else drops the buffer.
void take_lines(GpsContext* c, char* buf, int* fill) {
  for (;;) {
    char* lf = static_cast<char*>(memchr(buf, '\n', static_cast<size_t>(*fill)));
    if (!lf) {
      *fill = 0;
      memset(buf, 0, kGpsReadBytes);
      return;
    }
    const int len = static_cast<int>(lf - buf) + 1;
    if (len > kGpsLineMax || !GPS_VerifyChecksum(buf, len)) {
      *fill = 0;
      memset(buf, 0, kGpsReadBytes);
      return;
    }
    // The handler works on a copy: it needs the previous record for the speed watch, and its
    // update callback runs without the lock held. Reading info unlocked works here because this
    // thread is its only writer while it runs.
    tGPSInfo info = c->info;
    if (GPS_DispatchSentence(&info, c->cfg, buf, len) == 0) {
      pthread_mutex_lock(&c->lock);
      c->info = info;
      pthread_mutex_unlock(&c->lock);
    }
    GPS_StoreSentence(c, buf, len);
    // Source and target overlap, hence memmove. With two good lines of 70 and 40 bytes, fill goes
    // 110, 40, 0 and the loop ends.
    memmove(buf, buf + len, static_cast<size_t>(*fill - len));
    *fill -= len;
    memset(buf + *fill, 0, static_cast<size_t>(kGpsReadBytes - *fill));
    if (*fill == 0) return;
  }
}

void* gps_thread(void* arg) {
  GpsContext* c = static_cast<GpsContext*>(arg);
  COM_LogThread("GPS_Thread");
  while (c->run) {
    serve_close(c);
    if (!enabled(c)) {
      if (port_open(c)) GPS_DeInitPort(c);
      wait_ms(c, kGpsRetryMs);
      continue;
    }
    if (c->silent >= kGpsSilentSteps) {
      GPS_DeInitPort(c);
      c->silent = 0;
    }
    if (!port_open(c)) {
      GPS_Init(c);
      if (!port_open(c)) {
        wait_ms(c, kGpsRetryMs);
        continue;
      }
    }
    const int n = GPS_ReadData(c);
    if (n > 0) {
      c->silent = 0;
    } else {
      ++c->silent;
      // A line that hung up answers at once: keep the step's pace.
      if (n < 0) wait_ms(c, kStepWaitMs);
    }
  }
  COM_DBG("thread Exit\n");
  return nullptr;
}

}  // namespace

GpsContext* GPS_Context() { return &g_ctx; }

int GPS_Init(GpsContext* c) {
  if (!c || !c->cfg || !c->cfg->port) return -1;
  char dev[32] = {0};
  const int idx = *c->cfg->port;
  if (COM_GetSerialPort(idx, dev) != 0) {
    COM_DBG("No valid port found [idx = %d]!!\n", idx);
    return -1;
  }
  // Call this only with the port closed: the memset would otherwise lose the open descriptor.
  memset(&c->dev, 0, sizeof c->dev);
  c->dev.fd = -1;
  c->dev.direction = 0;
  c->dev.speed = B4800;
  if (COM_OpenTermDevice(dev, &c->dev) == -2 || c->dev.fd < 0) {
    c->dev.fd = -1;
    COM_DBG("COM_OpenTermDevice(%s) failed\n", dev);
    return -1;
  }
  COM_DBG("Using [%s]\n", dev);
  return 0;
}

int GPS_DeInitPort(GpsContext* c) {
  if (!c) return -1;
  if (port_open(c) && COM_CloseTermDevice(&c->dev) != 0) COM_DBG("COM_CloseTermDevice() failed\n");
  return port_open(c) ? -1 : 0;
}

// Not for the reader thread, and so not for the update callback: it would wait for itself until
// the timeout and return -1.
int GPS_DeInit() {
  GpsContext* c = &g_ctx;
  pthread_mutex_lock(&c->port_mu);
  // With no reader running nobody would serve a request, so the caller closes the port itself.
  if (!c->run || !c->thread_started) {
    pthread_mutex_unlock(&c->port_mu);
    return GPS_DeInitPort(c);
  }
  c->close_req = true;
  // The reader may sit in either of two waits: the broadcast ends wait_ms, the byte ends the poll
  // in GPS_ReadData.
  pthread_cond_broadcast(&c->wake);
  poke(c);
  const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, kCloseWaitMs);
  while (c->close_req && c->run)
    if (CLK_CondTimedWait(&c->port_cv, &c->port_mu, &until, CLOCK_MONOTONIC) == ETIMEDOUT) break;
  // After a timeout the request stays set, so the reader still closes the port when it gets round
  // to it.
  const int rc = c->close_req ? -1 : c->close_rc;
  pthread_mutex_unlock(&c->port_mu);
  return rc;
}

int GPS_ReadData(GpsContext* c) {
  char buf[kGpsReadBytes] = {0};
  int fill = 0, total = 0;
  while (step_goes_on(c)) {
    struct pollfd p[2] = {{c->dev.fd, POLLIN, 0}, {c->wake_fd[0], POLLIN, 0}};
    const int r = CLK_PollFds(p, c->wake_fd[0] >= 0 ? 2 : 1, CLK_MonoMs() + kStepWaitMs);
    if (r <= 0) break;
    // The pipe is emptied first, or the next poll would return at once; the loop condition then
    // decides whether to stop.
    if (c->wake_fd[0] >= 0 && (p[1].revents & POLLIN)) {
      drain(c);
      continue;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    // One byte stays free, so the buffer always reads as text.
    const ssize_t n = hal_read(c->dev.fd, buf + fill, static_cast<size_t>(kGpsReadBytes - 1 - fill));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      if (n < 0) COM_DBG("read(%s) failed : %s\n", c->dev.name, strerror(errno));
      // Bytes taken before the failure still count, so the caller resets its silent count; if the
      // fault lasts, the next step returns -1.
      return total > 0 ? total : -1;
    }
    total += static_cast<int>(n);
    fill += static_cast<int>(n);
    take_lines(c, buf, &fill);
  }
  return total;
}

int GPS_Create(tGPSConfig* cfg) {
  GpsContext* c = &g_ctx;
  if (c->thread_started) GPS_Destroy();
  GPS_FreeWayPoints(c);
  pthread_mutex_lock(&c->lock);
  memset(c->ring, 0, sizeof c->ring);
  c->rd = c->wr = 0;
  memset(c->last_rmc, 0, sizeof c->last_rmc);
  c->info = tGPSInfo{};
  pthread_mutex_unlock(&c->lock);
  c->silent = 0;
  c->close_req = false;
  memset(&c->dev, 0, sizeof c->dev);
  c->dev.fd = -1;
  c->cfg = cfg;
  if (pipe2(c->wake_fd, O_CLOEXEC | O_NONBLOCK) != 0) {
    COM_DBG("pipe2() error : %s\n", strerror(errno));
    c->wake_fd[0] = c->wake_fd[1] = -1;
  }
  // Set before the thread starts, which would otherwise find 0 and leave at once.
  c->run = 1;
  const int rc = pthread_create(&c->thread, nullptr, gps_thread, c);
  if (rc != 0) {
    COM_DBG("pthread_create() error : %s\n", strerror(rc));
    c->run = 0;
    return -1;
  }
  c->thread_started = true;
  GPS_LoadWayPointFile(kGpsWayPointPath);
  return 0;
}

int GPS_Destroy() {
  GpsContext* c = &g_ctx;
  pthread_mutex_lock(&c->port_mu);
  // Cleared under port_mu: wait_ms tests it under the same lock, so the broadcast cannot fall
  // between its test and its wait.
  c->run = 0;
  pthread_cond_broadcast(&c->wake);
  pthread_cond_broadcast(&c->port_cv);
  pthread_mutex_unlock(&c->port_mu);
  poke(c);
  if (c->thread_started) {
    // The port and the pipe are closed only after the join, since the reader uses both to its end.
    pthread_join(c->thread, nullptr);
    c->thread_started = false;
  }
  GPS_DeInitPort(c);
  for (int& fd : c->wake_fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  return -1;
}

int GPS_StoreSentence(GpsContext* c, const char* sentence, int len) {
  if (!c || !sentence || len <= 0) return -1;
  // At most 95 bytes, so the zeroed slot always keeps a terminator.
  const size_t n = static_cast<size_t>(len) < kGpsSentenceBytes - 1 ? static_cast<size_t>(len) : kGpsSentenceBytes - 1;
  int rc = 0;
  pthread_mutex_lock(&c->lock);
  // Full when wr stands one slot behind rd. With rd 3 and wr 2, (2 - 3 + 8) % 8 is 7, so rd moves
  // to 4 and the oldest sentence is lost; equal indices thereby stay reserved for the empty ring.
  if ((c->wr - c->rd + kGpsSlots) % kGpsSlots == kGpsSlots - 1) {
    c->rd = static_cast<int16_t>((c->rd + 1) % kGpsSlots);
    rc = -1;
  }
  memset(c->ring[c->wr], 0, kGpsSentenceBytes);
  memcpy(c->ring[c->wr], sentence, n);
  c->wr = static_cast<int16_t>((c->wr + 1) % kGpsSlots);
  if (n >= 6 && strncmp(sentence, "$GPRMC", 6) == 0) {
    memset(c->last_rmc, 0, sizeof c->last_rmc);
    memcpy(c->last_rmc, sentence, n);
  }
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int GPS_GetRecSentence(char* out) {
  if (!out) return -1;
  GpsContext* c = &g_ctx;
  pthread_mutex_lock(&c->lock);
  const bool none = c->rd == c->wr;
  if (!none) {
    memcpy(out, c->ring[c->rd], kGpsSentenceBytes);
    c->rd = static_cast<int16_t>((c->rd + 1) % kGpsSlots);
  }
  pthread_mutex_unlock(&c->lock);
  return none ? -1 : 0;
}

// The tests of out and cap come before the fetch, so a bad call uses up no sentence. A row that is
// cut is still taken from the ring, and one filling cap exactly has no terminator.
int GPS_RecSentenceRow(char* out, int cap) {
  char s[kGpsSentenceBytes];
  if (!out || cap <= 0 || GPS_GetRecSentence(s) != 0) return 0;
  int n = static_cast<int>(strnlen(s, sizeof s));
  if (n > cap) n = cap;
  memcpy(out, s, static_cast<size_t>(n));
  if (n < cap) out[n] = 0;
  return n;
}

int GPS_GetLastSentence(char* out) {
  if (!out) return -1;
  GpsContext* c = &g_ctx;
  pthread_mutex_lock(&c->lock);
  const bool none = c->last_rmc[0] == 0;
  if (!none) memcpy(out, c->last_rmc, kGpsSentenceBytes);
  pthread_mutex_unlock(&c->lock);
  return none ? -1 : 0;
}

void GPS_ShowGPSPos() {
  GpsContext* c = &g_ctx;
  pthread_mutex_lock(&c->lock);
  // A snapshot, so the slow printing does not hold up the reader.
  const tGPSInfo g = c->info;
  pthread_mutex_unlock(&c->lock);
  const tGPSConfig* cfg = c->cfg;
  const int unit = cfg && cfg->speed_unit ? *cfg->speed_unit : 0;
  printf("UTC Time : %02d/%02d/%04d %02d:%02d:%02d\n", g.fix_tm.mon + 1, g.fix_tm.mday, g.fix_tm.year + 1900,
         g.fix_tm.hour, g.fix_tm.min, g.fix_tm.sec);
  printf("%c - %02d Degree %02d Min %02.2f Sec (%.06f)\n", g.ns, g.lat_deg, g.lat_min, static_cast<double>(g.lat_sec),
         static_cast<double>(g.lat_deg_dec));
  printf("%c - %02d Degree %02d Min %02.2f Sec (%.06f)\n", g.ew, g.lon_deg, g.lon_min, static_cast<double>(g.lon_sec),
         static_cast<double>(g.lon_deg_dec));
  printf("(Speed, SpeedLimit)  = (%03.1f, %d) - %s\n", static_cast<double>(g.speed),
         cfg && cfg->speed_limit ? *cfg->speed_limit : 0, unit == 0 ? "MPH" : unit == 1 ? "KPH" : "Knots");
  printf("(AlarmThreshold, Alarm) = (%d, %d)\n", cfg && cfg->duration ? int16_t(*cfg->duration) : 0,
         static_cast<int>(g.speed_alarm));
  printf("Course = %03.01f degree\n", static_cast<double>(g.course));
}
