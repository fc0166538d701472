/*
 * Prints diagnostics to standard output and provides time texts, hex dumps, sleeps and descriptor
 * closing. COM_DebugPrint formats into a heap buffer that grows until the message fits, then
 * prints it behind the caller's position. COM_Sleep measures the time that really passed with
 * COM_TimevalSubtract, which modifies its third argument and is therefore given copies.
 */
#include "common/debug_print.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "hal/hal.h"

int COM_DebugPrint(const char* file, int line, const char* func, const char* fmt, ...) {
  size_t size = 256;
  char* buf = static_cast<char*>(malloc(size));
  if (!buf) return -1;
  for (;;) {
    va_list ap;
    // Restarted on each pass, because vsnprintf uses up the argument list.
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < size) break;
    // A 300-character message returns 300, so the buffer becomes 301 with the terminator and the
    // second pass fits. A negative result gives no length, hence the doubling.
    size = n >= 0 ? static_cast<size_t>(n) + 1 : size * 2;
    char* bigger = static_cast<char*>(realloc(buf, size));
    if (!bigger) {
      // A failed realloc leaves the old buffer allocated, so it is freed here.
      free(buf);
      return printf("%s,%d:%s(): Failed to print", file, line, func ? func : "");
    }
    buf = bigger;
  }
  int rc = func ? printf("%s,%d:%s(): %s", file, line, func, buf)
                : printf("%s,%d: %s", file, line, buf);
  free(buf);
  return rc;
}

struct tm* COM_GmTime(struct tm* out, time_t t) {
  if (!out) return nullptr;
  return gmtime_r(&t, out);
}

// Writes UTC, and returns -1 without touching out when the time cannot be converted.
int COM_FormatTime(char* out, time_t t) {
  struct tm tm;
  if (!out || !gmtime_r(&t, &tm)) return -1;
  strftime(out, 32, "%Y/%m/%d %H:%M:%S", &tm);
  return 0;
}

int COM_PrintTime(const char* file, int line, time_t t) {
  char text[32] = {0};
  if (COM_FormatTime(text, t) != 0) return -1;
  if (file) printf("%s,%d: ", file, line);
  printf("[%ld] -> [%s]\n", static_cast<long>(t), text);
  return 0;
}

int COM_PrintTimestamp(const char* file, int line) {
  struct timeval tv;
  if (CLK_GetTimeOfDay(&tv) != 0) {
    printf("%s,%d: gettimeofday() fail : %s\n", file ? file : "", line, strerror(errno));
    return -1;
  }
  struct tm tm;
  time_t sec = tv.tv_sec;
  if (!gmtime_r(&sec, &tm)) {
    printf("%s,%d: gmtime_r() fail : %s\n", file ? file : "", line, strerror(errno));
    return -1;
  }
  char text[32];
  strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &tm);
  if (file) printf("%s,%d: ", file, line);
  printf("[%s.%06ld] ", text, static_cast<long>(tv.tv_usec));
  return 0;
}

int COM_HexDump(const char* title, const void* buf, int len) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  int rc = printf("[ %s ][%p]\n====\n", title ? title : "", buf);
  int i = 0;
  for (; i < len; ++i) {
    rc = printf("%02X ", p[i]);
    if ((i + 1) % 16 == 0) rc = printf("\n");
  }
  // A full last row has already ended its line: 32 bytes need just the rule, while 20 bytes need a
  // line break first.
  if (len > 0 && len % 16 != 0) rc = printf("\n====\n");
  else rc = printf("====\n");
  return rc;
}

// Borrows by changing y. For 5 s 200000 us minus 3 s 700000 us, k is 1 and y becomes 4 s -300000
// us, which gives 1 s 500000 us. Returns 1 when the difference is negative.
int COM_TimevalSubtract(struct timeval* result, const struct timeval* x, struct timeval* y) {
  if (x->tv_usec < y->tv_usec) {
    long k = (y->tv_usec - x->tv_usec) / 1000000 + 1;
    y->tv_usec -= 1000000 * k;
    y->tv_sec += k;
  }
  if (x->tv_usec - y->tv_usec > 1000000) {
    long k = (x->tv_usec - y->tv_usec) / 1000000;
    y->tv_usec += 1000000 * k;
    y->tv_sec -= k;
  }
  result->tv_sec = x->tv_sec - y->tv_sec;
  result->tv_usec = x->tv_usec - y->tv_usec;
  return x->tv_sec < y->tv_sec ? 1 : 0;
}

// Sleeps, then adds 0.1 ms naps until the requested time has passed, compared in whole
// microseconds. Returns the number of checks that found it too short; with a limit of 3 at most
// two naps are added.
int COM_Sleep(struct timespec req, int retry_limit) {
  struct timeval start, now, elapsed;
  CLK_GetTimeOfDay(&start);
  CLK_NanoSleep(&req, nullptr);
  const struct timeval want = {req.tv_sec, static_cast<suseconds_t>(req.tv_nsec / 1000)};
  int retry = 0;
  for (;;) {
    CLK_GetTimeOfDay(&now);
    struct timeval s = start;
    COM_TimevalSubtract(&elapsed, &now, &s);
    struct timeval w = want, diff;
    if (COM_TimevalSubtract(&diff, &elapsed, &w) == 0) break;  // elapsed >= wanted
    ++retry;
    if (retry >= retry_limit) break;
    const struct timespec topup = {0, 100000};
    CLK_NanoSleep(&topup, nullptr);
  }
  if (retry != 0) COM_DebugPrint(COM_FILE_TAG, __LINE__, nullptr, "Woops! retry = %d\n", retry);
  return retry;
}

void COM_LogSleep(long sec, long nsec, const char* file, int line) {
  if (file) printf("[%s, %d] : B4 %ld. %ld sec Sleep\n", file, line, sec, nsec);
  const struct timespec req = {static_cast<time_t>(sec), nsec};
  CLK_NanoSleep(&req, nullptr);
  if (file) printf("[%s, %d] : After Sleep\n", file, line);
}

int64_t COM_GetTimeMs() {
  // 64-bit on the monotonic clock: callers only take differences, and a
  // 32-bit wall-clock reading would wrap and jump with clock changes.
  return CLK_MonoMs();
}

// Storing -1 makes a second call return -1 instead of closing a number that may have been reused.
int COM_CloseFd(int* fd) {
  if (!fd || *fd < 0) return -1;
  // A stand-in device's descriptor must leave the hal's table too, or a
  // later descriptor of the same number would reach the device.
  int rc = hal_close(*fd);
  *fd = -1;
  return rc;
}
