/*
 * Answers what arrives on serial port 1 with a MAC prefix and the same bytes, from one thread over
 * one static record. Create opens the port, builds the prefix and starts the loop; the loop polls,
 * reads and answers, and reopens the device after the far end goes away. Destroy drops the run
 * flag, wakes the wait and joins before it closes the port. Between start and join the descriptor
 * belongs to the loop, so neither side needs a lock for it.
 */
#include "menu/test_comport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/system_facts.h"
#include "hal/hal.h"

namespace {

constexpr int kSerialPort1 = 1;
constexpr int kWaitMs = 100;
constexpr int kReopenMs = 1000;

tTestComport g_com = {{}, false, -1, {0}, {}, {}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

// Waits up to ms for the destroy; true when the echo is to stop.
bool stop_within(tTestComport* c, int64_t ms) {
  // Destroy clears run and broadcasts under this mutex, so the signal cannot fall between the test
  // of run and the wait. An early wakeup waits just the rest: woken after 400 of 1000 ms, it waits
  // 600 more.
  pthread_mutex_lock(&c->mu);
  const int64_t end = CLK_MonoMs() + ms;
  for (int64_t now = CLK_MonoMs(); c->run.load() == 1 && now < end; now = CLK_MonoMs())
    CLK_CondWaitMs(&c->stop, &c->mu, end - now);
  pthread_mutex_unlock(&c->mu);
  return c->run.load() != 1;
}

void close_port(tTestComport* c) {
  // The -1 makes a second call harmless and tells the loop to reopen.
  if (c->fd >= 0) hal_close(c->fd);
  c->fd = -1;
}

}  // namespace

int TestComport_OpenDev(const char* path, int flags) {
  const int fd = hal_open(path, flags | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s, %08x) failed:[%s]\n", path, flags, strerror(errno));
    return fd;
  }
  COM_DBG("open(%s, %08x) successful\n", path, flags);
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    // CSIZE spans several bits, so it is cleared before CS8 goes in.
    t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | CS8;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcflush(fd, TCIOFLUSH);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

int TestComport_Answer(int fd, const char* prefix, const char* buf, ssize_t got) {
  if (got <= 0) return -1;
  // A block "ab", NUL, "c" is answered with "ab"; one that starts with NUL gets the prefix alone.
  const size_t n = strnlen(buf, static_cast<size_t>(got));
  if (hal_write(fd, prefix, strlen(prefix)) < 0) COM_DBG("write[%s]\n", strerror(errno));
  if (n > 0 && hal_write(fd, buf, n) < 0) COM_DBG("write[%s]\n", strerror(errno));
  return 0;
}

void* TestComport_RecvThread(void* rec) {
  auto* c = static_cast<tTestComport*>(rec);
  if (!c) {
    COM_DBG("COM_TEST=NULL\n");
    return nullptr;
  }
  bool hung_up = false;
  while (c->run.load() == 1) {
    if (c->fd < 0) {
      // The far end went away: try again each second until it is back.
      if (stop_within(c, kReopenMs)) break;
      c->fd = TestComport_OpenDev(c->path, O_RDWR | O_NONBLOCK);
      continue;
    }
    struct pollfd p = {c->fd, POLLIN, 0};
    // The broadcast does not wake a poll, so this timeout bounds how long the destroy waits in its
    // join.
    if (hal_poll(&p, 1, kWaitMs) <= 0) continue;
    char buf[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated.
    const ssize_t got = hal_read(c->fd, buf, sizeof buf - 1);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (TestComport_Answer(c->fd, c->prefix, buf, got) == 0) {
      hung_up = false;
      continue;
    }
    // A hung-up line stays readable; reading on would flood the log.
    if (!hung_up) COM_DBG("Error read[%s]\n", got == 0 ? "end of file" : strerror(errno));
    hung_up = true;
    close_port(c);
  }
  return nullptr;
}

int TestComport_Create() {
  tTestComport* c = &g_com;
  if (c->started) return 0;
  // Set before the thread exists, as the loop tests it first.
  c->run = 1;
  char path[32] = {};
  if (COM_GetSerialPort(kSerialPort1, path) != 0) path[0] = '\0';
  snprintf(c->path, sizeof c->path, "%s", path);
  c->fd = path[0] ? TestComport_OpenDev(c->path, O_RDWR | O_NONBLOCK) : -1;
  if (c->fd < 0) {
    COM_DBG("open(%s) = %d, TestComport won't be created.\n", c->path, c->fd);
    c->fd = -1;
    c->run = 0;
    return -1;
  }
  char mac[16] = {};
  COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", mac);
  snprintf(c->prefix, sizeof c->prefix, "%.12s Reply:", mac);
  const int err = pthread_create(&c->thread, nullptr, TestComport_RecvThread, c);
  if (err != 0) {
    COM_DBG("pthread_create(TestComport_RecvThread) Failed:[%s]\n", strerror(err));
    close_port(c);
    c->run = 0;
    return -1;
  }
  c->started = true;
  return 0;
}

void TestComport_Destroy() {
  tTestComport* c = &g_com;
  pthread_mutex_lock(&c->mu);
  c->run = 0;
  pthread_cond_broadcast(&c->stop);
  pthread_mutex_unlock(&c->mu);
  if (c->started) pthread_join(c->thread, nullptr);
  c->started = false;
  close_port(c);
}
