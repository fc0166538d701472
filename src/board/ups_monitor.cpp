/*
 * Two threads share one Ups object. The search thread scans the USB list, opens the HID node when
 * a matching device shows up and asks for a close when it is gone. The receive thread polls that
 * descriptor, turns reads into a power state and times how long it stays 1. Descriptor and run
 * state are atomics; the mutex and condition variable serve the sleeps, and an eventfd breaks the
 * poll. cfg must outlive the threads, which UPS_Destroy joins.
 */
#include "board/ups_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kUsbList = "/proc/bus/usb/devices";
constexpr const char* kHidDev = "/dev/hiddev0";
constexpr int64_t kSearchMs = 2000;
constexpr int64_t kReadWaitMs = 5000;
constexpr int64_t kClosedWaitMs = 50;
constexpr int64_t kOffLineLimitMs = 90 * 1000;
constexpr uint32_t kMaxFailures = 64;
constexpr uint8_t kPowerUsage = 0x45;  // low byte of the usage whose value is the power state

// running: 1 running, 2 the device must be reopened, 0 stopping.
struct Ups {
  std::atomic<int> running{0};
  std::atomic<int> fd{-1};
  // Failed reads of the USB list since UPS_Create. They add up, as a good read does not reset
  // them, and at kMaxFailures the list is no longer opened.
  uint32_t failures = 0;
  tUpsCfg* cfg = nullptr;
  int wake_fd = -1;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  std::thread search, receive;
  // Receive thread only, but read by UPS_OffLineSeconds.
  std::atomic<bool> off_line{false};
  std::atomic<int64_t> off_since_ms{0};
  bool logged = false;  // the entry of this off-line period is written
  std::atomic<uint32_t> reports{0};
};

Ups& ups() {
  static Ups* u = new Ups;
  return *u;
}

// The eventfd keeps its count until it is read, so a wake sent before the receive thread reaches
// its poll is not lost.
void wake(Ups& u) {
  uint64_t one = 1;
  ssize_t w = write(u.wake_fd, &one, sizeof(one));
  (void)w;
}

bool search_usb_list(Ups& u) {
  if (u.failures >= kMaxFailures) return false;
  FILE* f = ROOT_Fopen(kUsbList, "r");
  if (!f) {
    ++u.failures;
    return false;
  }
  char text[4096];
  const size_t n = fread(text, 1, sizeof(text) - 1, f);
  const bool failed = ferror(f);
  fclose(f);
  if (failed) {
    ++u.failures;
    return false;
  }
  // The text has no terminator, so the length goes along; a list longer than 4095 bytes is
  // searched only up to there.
  if (!UPS_FindInUsbList(text, n)) return false;
  COM_MakeNode(kHidDev, S_IFCHR | 0664, makedev(180, 96));
  return true;
}

void search_thread() {
  Ups& u = ups();
  pthread_mutex_lock(&u.mu);
  while (u.running) {
    // The scan and the open run without the lock, so neither UPS_Destroy nor the receive thread
    // waits for file access.
    pthread_mutex_unlock(&u.mu);
    const bool found = search_usb_list(u);
    if (found && u.fd < 0) {
      int fd = hal_open(kHidDev, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        COM_DBG("[%s] => [%d]\n", kHidDev, fd);
        u.fd = fd;
      } else {
        COM_DBG("open(%s) fail : %s\n", kHidDev, strerror(errno));
      }
    } else if (u.fd >= 0 && (!found || u.running == 2)) {
      // Only 1 may become 2: a plain store could overwrite the 0 of a stop that came in meanwhile,
      // and the threads would run on.
      int one = 1;
      u.running.compare_exchange_strong(one, 2);  // the receive thread closes it
      wake(u);
    }
    pthread_mutex_lock(&u.mu);
    pthread_cond_broadcast(&u.cv);  // a device may be open now
    // Checked under the lock UPS_Destroy holds to clear running, so a stop cannot slip in between
    // this test and the sleep and cost a full 2 s.
    if (u.running) CLK_CondWaitMs(&u.cv, &u.mu, kSearchMs);
  }
  pthread_mutex_unlock(&u.mu);
}

// The exchange hands the descriptor to one closer only. A pending 2 goes back to 1, while a 0
// stays, so closing never revives a stopping monitor.
void close_device(Ups& u) {
  const int fd = u.fd.exchange(-1);
  if (fd >= 0) hal_close(fd);
  int two = 2;
  u.running.compare_exchange_strong(two, 1);
  COM_DBG("close [%s]\n", kHidDev);
}

// Runs on the receive thread, and so do both callbacks: they must not call UPS_Destroy, which
// joins this thread. The limit is tested only when a report arrives. With the first state 1 at 0
// ms, a report at 90000 ms does nothing yet and one at 90001 ms logs and calls the exit routine.
void on_report(Ups& u, int state) {
  if (state == 0) {
    u.off_line = false;
    ++u.reports;
    return;
  }
  const int64_t now = CLK_MonoMs();
  if (!u.off_line) {
    // The start time is stored before the flag, so UPS_OffLineSeconds never pairs a new period
    // with the old start.
    u.off_since_ms = now;
    u.off_line = true;
    u.logged = false;
  } else if (now - u.off_since_ms > kOffLineLimitMs) {
    const tUpsCfg* cfg = u.cfg;
    // One entry per period: repeats would push older entries out of the log.
    if (!u.logged && cfg->log_routine) cfg->log_routine(cfg->log_code, 0);
    u.logged = true;
    if (cfg->exit_routine) cfg->exit_routine(cfg->exit_type, cfg->exit_flags);
    COM_DBG("\n====================\n==UPS SHUTDOWN DVR==\n====================\n");
  }
  COM_DBG("UPS off line %d sec!!!!!!\n", static_cast<int>((now - u.off_since_ms) / 1000));
  // Counted once handled: a watcher of the count sees what the report did.
  ++u.reports;
}

void read_device(Ups& u, int fd) {
  struct pollfd p[2] = {{fd, POLLIN | POLLPRI, 0}, {u.wake_fd, POLLIN, 0}};
  int rc = hal_poll(p, 2, static_cast<int>(kReadWaitMs));
  if (rc < 0 && errno != EINTR) COM_DBG("poll(%s) error : %s\n", kHidDev, strerror(errno));
  if (p[1].revents) {
    uint64_t v;
    // Drains the counter; left unread, it would make every later poll return at once.
    ssize_t r = read(u.wake_fd, &v, sizeof(v));
    (void)r;
  }
  // Tested before the read, so a device marked for reopening is closed and not read again.
  if (u.running == 2) {
    close_device(u);
    return;
  }
  if (rc <= 0 || !p[0].revents) return;
  uint8_t buf[2048];
  const ssize_t n = hal_read(fd, buf, sizeof(buf));
  if (n <= 0) {
    close_device(u);  // unplugged: reopened once the UPS is back
    return;
  }
  const int state = UPS_ParseReport(buf, static_cast<size_t>(n));
  if (state >= 0) on_report(u, state);
}

void receive_thread() {
  Ups& u = ups();
  while (u.running) {
    const int fd = u.fd;
    if (fd >= 0) {
      read_device(u, fd);
      continue;
    }
    pthread_mutex_lock(&u.mu);
    // The search thread stores fd before it broadcasts under this lock, so a new device is either
    // seen by the test or ends the wait.
    if (u.running && u.fd < 0) CLK_CondWaitMs(&u.cv, &u.mu, kClosedWaitMs);
    pthread_mutex_unlock(&u.mu);
  }
  COM_DBG("%s==ups_info_receive Thread exit! ==\n", "");
}

}  // namespace

bool UPS_FindInUsbList(const char* text, size_t len) {
  if (!text) return false;
  std::string_view all(text, len);
  size_t at = 0;
  while ((at = all.find("S:  Manufacturer=", at)) != std::string_view::npos) {
    // 17 is the length of "S:  Manufacturer=", as 12 below is that of "S:  Product=".
    at += 17;
    // The product of the same device: before the next device's "T:" line.
    const size_t next_dev = all.find("\nT:", at);
    const size_t prod = all.find("S:  Product=", at);
    // A product found behind the next "T:" line belongs to another device; this one has none, and
    // the search goes on with the next manufacturer.
    if (prod == std::string_view::npos || (next_dev != std::string_view::npos && prod > next_dev)) continue;
    const size_t eol = all.find('\n', prod);
    std::string_view name = all.substr(prod + 12, eol == std::string_view::npos ? std::string_view::npos : eol - prod - 12);
    if (name.find("Back-UPS") != std::string_view::npos) return true;
  }
  return false;
}

// The first match wins: a read of 16 bytes starting 45 00 00 00 01 matches at i = 0 and gives
// buf[4] = 1. A 0x45 whose value byte is above 1 is passed over as a chance match. Reads under 9
// bytes give -1.
int UPS_ParseReport(const uint8_t* buf, size_t len) {
  if (!buf || len < 9) return -1;
  // The value byte lies four places after the usage's low byte; it must
  // lie inside this read.
  for (size_t i = 0; i + 4 < len; ++i)
    if (buf[i] == kPowerUsage && buf[i + 4] <= 1) return buf[i + 4];
  return -1;
}

int UPS_Create(tUpsCfg* cfg) {
  Ups& u = ups();
  if (!cfg || u.running) return -1;
  u.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (u.wake_fd < 0) return -1;
  u.fd = -1;
  u.failures = 0;
  u.cfg = cfg;
  u.off_line = false;
  u.logged = false;
  u.reports = 0;
  // Set after the other fields and before the threads start, since both loops end as soon as they
  // see 0.
  u.running = 1;
  try {
    u.search = std::thread(search_thread);
  } catch (const std::system_error& e) {
    COM_DBG("pthread_create() error : %s\n", e.what());
  }
  try {
    u.receive = std::thread(receive_thread);
  } catch (const std::system_error&) {
    COM_DBG("%s, %d: Error Create Thread for rsups_info_receive\n", __FILE__, __LINE__);
    // Stops and joins the search thread if it started, and releases the eventfd.
    UPS_Destroy();
    return -1;
  }
  return 0;
}

int UPS_Destroy() {
  Ups& u = ups();
  if (u.wake_fd < 0) return 0;
  pthread_mutex_lock(&u.mu);
  u.running = 0;
  pthread_cond_broadcast(&u.cv);
  pthread_mutex_unlock(&u.mu);
  // The broadcast ends the condition waits only; a receive thread inside poll needs this wake or
  // it could sleep up to 5 s more.
  wake(u);
  if (u.search.joinable()) u.search.join();
  if (u.receive.joinable()) u.receive.join();
  COM_DBG("UPS_Thread() join success!\n");
  // The receive loop may end with the device still open. Closing it and the eventfd waits for the
  // joins, because the threads use both.
  const int fd = u.fd.exchange(-1);
  if (fd >= 0) hal_close(fd);
  close(u.wake_fd);
  u.wake_fd = -1;
  u.cfg = nullptr;
  return 0;
}

uint32_t UPS_Reports() { return ups().reports; }

int UPS_OffLineSeconds() {
  Ups& u = ups();
  return u.off_line ? static_cast<int>((CLK_MonoMs() - u.off_since_ms) / 1000) : -1;
}
