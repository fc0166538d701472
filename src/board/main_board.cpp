#include "board/main_board.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "board/i2c_access.h"
#include "board/main_board_requests.h"
#include "common/debug_print.h"
#include "common/state/core_words.h"
#include "common/syslog_board.h"
#include "hal/hal.h"

namespace {
std::mutex g_open_mu;
// The one word for the device: the core's requests (the record schedule,
// the clock's sync, the exit) read it too.
std::atomic<int>& g_fd = MainBoardFd;
}  // namespace

int DVR_OpenMainBoardDevice() {
  std::lock_guard<std::mutex> lk(g_open_mu);
  if (g_fd >= 0) return g_fd;
  int fd = hal_open(kMainBoardDevice, O_RDWR);
  if (fd < 0) {
    COM_DBG("open(%s) failed: %s\n", kMainBoardDevice, strerror(errno));
    return -1;
  }
  g_fd = fd;
  // The event log's EEPROM answers from now on.
  SYSLOG_BoardOps()->DVR_ReadI2CMultiData = DVR_ReadI2CMultiData;
  SYSLOG_BoardOps()->DVR_SendI2CMultiData = DVR_SendI2CMultiData;
  return fd;
}

int DVR_GetMainBoardFd() { return g_fd; }

const std::atomic<int>* DVR_MainBoardFdWord() { return &g_fd; }

void DVR_CloseMainBoardDevice() {
  std::lock_guard<std::mutex> lk(g_open_mu);
  int fd = g_fd.exchange(-1);
  if (fd >= 0) hal_close(fd);
}
