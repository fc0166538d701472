/*
 * Drives the mouse through one descriptor, g_fd, which doubles as the open flag. Opening sends the
 * set-up bytes one at a time, drains the answers after each, and stores the descriptor only at the
 * end. Waiting then polls for one packet and packs it into a word, and closing sends the disable
 * byte before dropping the descriptor. The mutex is held through the waits, so a close can be held
 * up by a running wait of up to 300 ms.
 */
#include "board/ps2_mouse.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/hal.h"

namespace {

constexpr const char* kMice = "/dev/input/mice";
constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kDisable = 0xF5;
constexpr uint8_t kReadId = 0xF2;
constexpr int64_t kAnswerQuietMs = 100;
constexpr int64_t kSettleMs = 30;
constexpr int64_t kPacketWaitMs = 300;
constexpr size_t kCloseBlock = 28;
// Enable, rate 100, read id; then rates 200, 100, 80, which turn on the wheel.
constexpr uint8_t kInitBytes[] = {0xF4, 0xF3, 0x64, 0xF2, 0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50};

std::mutex g_mu;
int g_fd = -1;

// Reads the answers until the mouse is quiet for ms; counts those that are
// no acknowledgement.
int take_answers(int fd, int64_t ms) {
  int others = 0;
  // The deadline is renewed for each byte, so ms is the length of the silence that ends the loop,
  // not a limit on the whole.
  while (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + ms) > 0) {
    uint8_t b;
    if (hal_read(fd, &b, 1) != 1) break;
    if (b != kAck) ++others;
  }
  return others;
}

}  // namespace

int open_mouse() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_fd >= 0) return 0;
  COM_MakeNode(kMice, S_IFCHR | 0664, makedev(13, 63));
  int fd = hal_open(kMice, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", kMice, strerror(errno));
    return -1;
  }
  int others = 0;
  for (uint8_t b : kInitBytes) {
    // A failed write is only logged; the remaining bytes are still sent and the open succeeds.
    if (hal_write(fd, &b, 1) != 1) COM_DBG("write(%s, 0x%02X) error : %s\n", kMice, b, strerror(errno));
    // For read id, one extra byte is expected: answers 0xFA and an id give n = 1, which adds 0 to
    // others.
    const int n = take_answers(fd, kAnswerQuietMs);
    // Read id answers with the mouse's id besides its acknowledgement.
    others += b == kReadId && n > 0 ? n - 1 : n;
  }
  take_answers(fd, kSettleMs);  // what came late is discarded
  if (others) COM_DBG("%d answers other than 0x%02X\n", others, kAck);
  g_fd = fd;
  return 0;
}

int wait_mouse_event(uint32_t* word) {
  if (word) *word = 0;
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_fd < 0) return -1;
  const int rc = CLK_PollFd(g_fd, POLLIN | POLLPRI, CLK_MonoMs() + kPacketWaitMs);
  if (rc < 0) {
    COM_DBG("poll(%s) error : %s\n", kMice, strerror(errno));
    return -1;
  }
  if (rc == 0) return -1;
  uint8_t p[4] = {};
  const ssize_t n = hal_read(g_fd, p, sizeof(p));
  // Only a full four-byte packet sets the word; a shorter read, even an empty one, returns 0 with
  // the word left at 0.
  if (n == static_cast<ssize_t>(sizeof(p))) {
    if (word) *word = MouseEventWord(p);
    return 0;
  }
  COM_DBG("read() error : %d/%d : %s\n", static_cast<int>(n), 4, n < 0 ? strerror(errno) : "short");
  return n < 0 ? -1 : 0;
}

int close_mouse() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_fd < 0) return 0;
  // The first byte is the disable command and the other 27 are zero.
  uint8_t block[kCloseBlock] = {kDisable};
  if (hal_write(g_fd, block, sizeof(block)) != static_cast<ssize_t>(sizeof(block)))
    COM_DBG("write(%s) error : %s\n", kMice, strerror(errno));
  hal_close(g_fd);
  g_fd = -1;
  COM_DBG("Mouse close\n");
  return 0;
}
