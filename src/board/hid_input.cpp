/*
 * Turns input events into translated keys and delivers them to each record's handler. The device
 * thread scans the kernel's list, opens and closes records to match it, polls the open ones and
 * puts their keys into the ring; the queue thread takes them out and calls the handlers. A third
 * thread plays key scripts. All of them share the one HidState and loop while its running flag is
 * set. HID_Create must fill that state before starting them, and HID_Destroy stops and joins them
 * before it closes what they use.
 */
#include "board/hid_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "board/hid_internal.h"
#include "board/hid_keys.h"
#include "common/clock.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

constexpr int kEventsPerRead = 16;
// Bounds the wait between two scans, so a newly plugged device is noticed after about this long
// even when no key arrives.
constexpr int64_t kPollMs = 3000;
// Also limits the loop's rate: a pointing device left unread for the front end stays ready, so its
// poll returns at once and would otherwise spin the thread.
constexpr int64_t kPauseMs = 80;
constexpr int64_t kQueueWaitMs = 1000;
constexpr unsigned kRepeatDelayMs = 500;
constexpr unsigned kRepeatPeriodMs = 100;
constexpr int kLedNum = 0;
constexpr int kLedCaps = 1;

void set_flag(uint8_t* flags, uint8_t bit, bool on) {
  *flags = static_cast<uint8_t>(on ? (*flags | bit) : (*flags & ~bit));
}

void translate(tHidDevice* dev, int code, int value, int* last) {
  const uint8_t key = HID_TranslateKey(code, dev->flags);
  // Repeats (value 2) keep Shift set and a release clears it. The event itself was translated with
  // the flags from before this change.
  if (key == kKeyShift) set_flag(&dev->flags, kHidFlagShift, value > 0);
  if (key == 0) return;
  *last = key;
  if (!dev->handler) return;
  tHidKeyEvent e = {dev->handler, dev->arg, key, value};
  HID_AddQueue(&e);
}

// The front end reads pointing devices itself while it owns the monitor.
bool skipped_for_front_end(const tHidDevice& dev) {
  return dev.type != kHidTypeEvent && CFG_UiOps()->DVR_IsGuiMode(-1, 3);
}

// Type 0 means the record's event number is not in the list. That closes an open record, and the
// record is opened again once the number returns. Listed devices with a number beyond the last
// record are ignored.
void update_devices(HidState& s, const tHidInputList& list, int found) {
  for (int i = 0; i < s.count; ++i) {
    tHidDevice* dev = &s.devices[i];
    int type = 0;
    for (int j = 0; j < found && !type; ++j)
      if (list.entry[j].event_no == dev->event_no) type = list.entry[j].type;
    if (dev->fd >= 0 && !type) HID_CloseEventDev(dev);
    // Opened only once listed: a slot with no device would otherwise ask
    // for its node and fail every pass.
    if (dev->fd < 0 && type && HID_OpenEventDev(dev) >= 0) {
      dev->type = type;
      COM_DBG("[%d][%s] - type = %d\n", i, dev->path, type);
    }
  }
}

void poll_and_read(HidState& s) {
  std::vector<struct pollfd> fds;
  std::vector<tHidDevice*> owners;
  // The wake descriptor takes slot 0, so fds[i] belongs to owners[i - 1] from slot 1 on. Closed
  // records are left out of both lists, which keeps them in step.
  fds.push_back({s.wake_fd, POLLIN, 0});
  for (int i = 0; i < s.count; ++i) {
    if (s.devices[i].fd < 0) continue;
    fds.push_back({s.devices[i].fd, POLLIN | POLLPRI, 0});
    owners.push_back(&s.devices[i]);
  }
  // A fixed deadline makes a poll restarted after a signal wait for the rest of the time, not the
  // full period again.
  const int64_t deadline = CLK_MonoMs() + kPollMs;
  int n;
  for (;;) {
    int64_t left = deadline - CLK_MonoMs();
    n = hal_poll(fds.data(), fds.size(), static_cast<int>(left < 0 ? 0 : left > kPollMs ? kPollMs : left));
    if (n >= 0 || errno != EINTR) break;
  }
  if (n <= 0) return;
  // Reading an eventfd sets its counter back to zero, otherwise it would stay ready and end each
  // later poll at once.
  if (fds[0].revents) {
    uint64_t v;
    ssize_t r = read(s.wake_fd, &v, sizeof(v));
    (void)r;
  }
  for (size_t i = 1; i < fds.size() && s.running; ++i) {
    if (!fds[i].revents) continue;
    if (skipped_for_front_end(*owners[i - 1])) continue;
    HID_ReadEvent(owners[i - 1]);
  }
}

void device_thread() {
  HidState& s = HID_State();
  tHidInputList list{};
  while (s.running) {
    // The order matters: records are opened and closed before the poll list is built, so the poll
    // never works from descriptors this pass has closed.
    const int found = HID_ScanInputDevices(&list);
    update_devices(s, list, found);
    poll_and_read(s);
    pthread_mutex_lock(&s.pause_mu);
    if (s.running) CLK_CondWaitMs(&s.pause_cv, &s.pause_mu, kPauseMs);
    pthread_mutex_unlock(&s.pause_mu);
  }
}

void queue_thread() {
  HidState& s = HID_State();
  while (s.running) {
    pthread_mutex_lock(&s.ring_mu);
    if (s.head == s.tail && s.running) CLK_CondWaitMs(&s.ring_cv, &s.ring_mu, kQueueWaitMs);
    // Tested again because the wait also ends on a timeout, a stop or a spurious wake-up, with no
    // key to take.
    if (s.head == s.tail) {
      pthread_mutex_unlock(&s.ring_mu);
      continue;
    }
    // Copied out so the handler runs without the mutex. It may then call HID_AddQueue, and a slow
    // handler does not block the device thread.
    const tHidKeyEvent e = s.ring[s.tail];
    s.tail = static_cast<uint16_t>((s.tail + 1) % kHidRingSize);
    pthread_mutex_unlock(&s.ring_mu);
    if (e.key && e.handler) e.handler(e.arg, e.key, e.value);
  }
}

// Clears running under each mutex its waiters check it under, so none
// misses the wake-up.
void stop_all(HidState& s) {
  pthread_mutex_t* mus[] = {&s.ring_mu, &s.pause_mu, &s.script_mu};
  pthread_cond_t* cvs[] = {&s.ring_cv, &s.pause_cv, &s.script_cv};
  for (int i = 0; i < 3; ++i) {
    pthread_mutex_lock(mus[i]);
    s.running = false;
    pthread_cond_broadcast(cvs[i]);
    pthread_mutex_unlock(mus[i]);
  }
  // The device thread may be in poll, which no condition variable can end. The write makes wake_fd
  // readable and the poll returns.
  uint64_t one = 1;
  ssize_t w = write(s.wake_fd, &one, sizeof(one));
  (void)w;
}

void join_all(HidState& s) {
  // The joinable tests let this also serve a failed HID_Create, where some threads were never
  // started. Call stop_all first, or the joins wait on loops that do not end.
  if (s.device_thread.joinable()) {
    s.device_thread.join();
    COM_DBG("HID_Thread() join success!\n");
  }
  if (s.queue_thread.joinable()) {
    s.queue_thread.join();
    COM_DBG("HID_KeyQueueThread() join success!\n");
  }
  if (s.script_thread.joinable()) {
    s.script_thread.join();
    COM_DBG("HID_SimKeyThread() join success!\n");
  }
}

bool start(std::thread* t, void (*fn)()) {
  try {
    *t = std::thread(fn);
    return true;
  } catch (const std::system_error& e) {
    COM_DBG("pthread_create() error : %s\n", e.what());
    return false;
  }
}

}  // namespace

HidState& HID_State() {
  static HidState* s = new HidState;  // threads may outlive static destruction
  return *s;
}

int HID_Create(int count, tHidDevice* devices) {
  HidState& s = HID_State();
  if (s.running || count < 0 || (count > 0 && !devices)) return -1;
  // Made before the threads, since the device thread polls it from its first pass. Non-blocking,
  // so reading it with nothing pending cannot hang.
  s.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake_fd < 0) {
    COM_DBG("eventfd() error : %s\n", strerror(errno));
    return -1;
  }
  s.count = count;
  s.devices = devices;
  // The records are set up while no thread runs, as the threads use them without a lock. Any
  // descriptor already in fd is overwritten, not closed.
  for (int i = 0; i < count; ++i) {
    devices[i].event_no = static_cast<int8_t>(i);
    devices[i].fd = -1;
    snprintf(devices[i].path, sizeof(devices[i].path), "/dev/input/event%d", i);
  }
  // Drops keys left from an earlier run, whose handlers and arguments may no longer exist.
  s.head = s.tail = 0;
  s.script_path[0] = '\0';
  // Set before the starts: a thread that found it false would leave its loop at once.
  s.running = true;
  // The first failed start skips the rest, and the branch then stops and joins those that did
  // start.
  if (!start(&s.device_thread, device_thread) || !start(&s.queue_thread, queue_thread) ||
      !start(&s.script_thread, HID_SimKeyThread)) {
    stop_all(s);
    join_all(s);
    close(s.wake_fd);
    s.wake_fd = -1;
    return -1;
  }
  return 0;
}

// Must not be called from a handler, because it joins the threads that run handlers. wake_fd tells
// whether there is anything to stop, so a second call returns 0.
int HID_Destroy() {
  HidState& s = HID_State();
  if (s.wake_fd < 0) return 0;
  stop_all(s);
  join_all(s);
  close(s.wake_fd);
  s.wake_fd = -1;
  for (int i = 0; i < s.count; ++i) HID_CloseEventDev(&s.devices[i]);
  const int count = s.count;
  s.count = 0;
  s.devices = nullptr;
  return count;
}

int HID_AddQueue(const tHidKeyEvent* event) {
  HidState& s = HID_State();
  if (!event) return -1;
  int rc = 0;
  pthread_mutex_lock(&s.ring_mu);
  if (!s.running) {
    rc = -1;
  } else if ((s.head + 1) % kHidRingSize == s.tail) {
    COM_DBG("ring buffer full\n");
    rc = -1;
  } else {
    s.ring[s.head] = *event;
    s.head = static_cast<uint16_t>((s.head + 1) % kHidRingSize);
  }
  pthread_cond_signal(&s.ring_cv);
  pthread_mutex_unlock(&s.ring_mu);
  return rc;
}

int HID_OpenEventDev(tHidDevice* dev) {
  if (!dev) return -1;
  const int n = dev->event_no;
  snprintf(dev->path, sizeof(dev->path), "/dev/input/event%d", n);
  // Linux numbers event nodes from minor 64, so event3 gets minor 67.
  HID_MakeInputNode(dev->path, 64 + n);
  int fd = hal_open(dev->path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENODEV)
      COM_DBG("open(%s) error (uid/euid = %d/%d): %s\n", dev->path, static_cast<int>(getuid()),
              static_cast<int>(geteuid()), strerror(errno));
    return -1;
  }
  COM_DBG("open(%s) success\n", dev->path);

  char phys[256] = {};
  if (hal_ioctl(fd, EVIOCGPHYS(sizeof(phys) - 1), phys) >= 0) {
    const size_t len = strlen(phys);
    // Keeps what fits the 4-byte field: a path ending in "input0" is stored as "ut0". The zeroed
    // buffer, one byte longer than the size asked for, keeps phys terminated.
    snprintf(dev->location, sizeof(dev->location), "%s", phys + (len > 3 ? len - 3 : 0));
    COM_DBG("[event%d] connects at [%s]\n", n, dev->location);
  } else {
    COM_DBG("[event%d] ioctl(EVIOCGPHYS) failed : %s\n", n, strerror(errno));
  }

  uint8_t leds[8] = {};
  // Starts from the keyboard's own lights, so Num and Caps match what the user sees. A Shift held
  // when the device went away is forgotten.
  dev->flags = 0;
  if (hal_ioctl(fd, EVIOCGLED(sizeof(leds)), leds) >= 0) {
    COM_DBG("[event%d] led = 0x%02X\n", n, leds[0]);
    if (leds[0] & (1u << kLedNum)) {
      dev->flags |= kHidFlagNum;
      COM_DBG("[event%d] NUMLOCK\n", n);
    }
    if (leds[0] & (1u << kLedCaps)) {
      dev->flags |= kHidFlagCaps;
      COM_DBG("[event%d] CAPSLOCK\n", n);
    }
  } else {
    COM_DBG("[event%d] ioctl(EVIOCGLED) failed : %s\n", n, strerror(errno));
  }

  unsigned int rep[2] = {};
  // Optional: a device without repeat settings still opens with its own behaviour.
  if (hal_ioctl(fd, EVIOCGREP, rep) >= 0) {
    COM_DBG("[event%d] Orig (init, repeat) = (%d, %d)\n", n, rep[0], rep[1]);
    rep[0] = kRepeatDelayMs;
    rep[1] = kRepeatPeriodMs;
    if (hal_ioctl(fd, EVIOCSREP, rep) >= 0) COM_DBG("[event%d] New (init, repeat) = (%d, %d)\n", n, rep[0], rep[1]);
  }
  // Stored last, so the record counts as open only once its flags and location are filled in.
  dev->fd = fd;
  return fd;
}

int HID_CloseEventDev(tHidDevice* dev) {
  if (!dev || dev->fd < 0) return -1;
  const int fd = dev->fd.exchange(-1);
  COM_DBG("close(%s[%d])\n", dev->path, fd);
  return hal_close(fd);
}

int HID_ReadEvent(tHidDevice* dev) {
  if (!dev || dev->fd < 0) return -1;
  struct input_event ev[kEventsPerRead];
  const ssize_t n = hal_read(dev->fd, ev, sizeof(ev));
  // The descriptor stays open after a failed read. For an unplugged device, update_devices closes
  // it when the list no longer shows it.
  if (n <= 0) return -1;
  const uint32_t cnt = dev->read_count++;
  if (n % static_cast<ssize_t>(sizeof(struct input_event)) != 0) {
    char title[64];
    snprintf(title, sizeof(title), "[cnt=%03u] %d bytes (%d expected)", cnt, static_cast<int>(n),
             static_cast<int>(sizeof(struct input_event)));
    COM_HexDump(title, ev, static_cast<int>(n));
    return 0;
  }
  // Keeps the last key that translated to a code; later events without one do not reset it to 0.
  int last = 0;
  for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(struct input_event)); ++i) {
    const struct input_event& e = ev[i];
    if (e.type == EV_KEY) {
      translate(dev, e.code, e.value, &last);
    } else if (e.type == EV_LED) {
      if (e.code == kLedNum)
        set_flag(&dev->flags, kHidFlagNum, e.value != 0);
      else if (e.code == kLedCaps)
        set_flag(&dev->flags, kHidFlagCaps, e.value != 0);
      else
        COM_DBG("LED status not implement yet.\n");
    }
  }
  return last;
}
