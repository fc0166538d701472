/*
 * Sends single-register reads and writes to the main board driver and counts failed transfers per
 * address, so that later calls can skip a device that keeps failing. Both transfers check the
 * counter first, then the descriptor, build a request and pass it to the ioctl. Only a failed
 * ioctl adds to the counter. The descriptor comes from main_board.cpp, so the device must be
 * opened before any transfer can work.
 */
#include "board/i2c_dev.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/i2c_access.h"
#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

// Menus, the board event thread, the output watch thread and the decoder
// set-up share these; a lost update only delays a switch-off, so relaxed
// order is enough.
std::atomic<int> g_fail[256];

// The mask keeps the index inside the 256 entries; 0x1EC and 0xEC share one counter.
std::atomic<int>& counter(int addr) { return g_fail[addr & 0xFF]; }

bool switched_off(int addr) {
  return counter(addr).load(std::memory_order_relaxed) >= kI2CFailLimit;
}

void count_failure(int addr) {
  // fetch_add gives the old count, so the message appears on the step from 255 to 256 and not on
  // later failures.
  if (counter(addr).fetch_add(1, std::memory_order_relaxed) + 1 == kI2CFailLimit)
    COM_DBG("Warning : I2C[0x%02X] is turnned off\n", addr & 0xFF);
}


}  // namespace

int DVR_ReadI2CData(int addr, uint32_t reg, uint8_t* val) {
  if (switched_off(addr)) return -1;
  int fd = DVR_GetMainBoardFd();
  if (fd < 0 || !val) return -1;
  tI2CRequest rq = I2C_MakeRequest(addr, reg);
  if (hal_ioctl(fd, kHX320_I2C_READ, &rq) != 0) {
    count_failure(addr);
    return -1;
  }
  *val = rq.data;
  return 0;
}

int DVR_SendI2CData(int addr, uint32_t reg, uint8_t val) {
  if (switched_off(addr)) return -1;
  int fd = DVR_GetMainBoardFd();
  if (fd < 0) return -1;
  tI2CRequest rq = I2C_MakeRequest(addr, reg);
  rq.data = val;
  if (hal_ioctl(fd, kHX320_I2C_WRITE, &rq) != 0) {
    count_failure(addr);
    return -1;
  }
  // A good write clears the count; a good read leaves it as it is.
  counter(addr).store(0, std::memory_order_relaxed);
  return 0;
}

int DVR_IsI2CDevOn(int addr) { return switched_off(addr) ? 0 : 1; }

int DVR_GetI2CFailCount(int addr) { return counter(addr).load(std::memory_order_relaxed); }

void DVR_SetI2CDevState(int addr, int count) {
  counter(addr).store(count, std::memory_order_relaxed);
}

int DVR_DumpEeprom(int offset, int size) {
  // Checked before the cast to size_t, which would turn a negative size into a huge one.
  if (size <= 0) return -1;
  auto* buf = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
  if (!buf) {
    COM_DBG("CALLOC(1, %d) fail : %s\n", size, strerror(errno));
    return -1;
  }
  int rc = DVR_ReadI2CMultiData(kI2CEepromAddr, static_cast<uint32_t>(offset), size, buf);
  if (rc != 0) {
    COM_DBG("DVR_ReadI2CMultiData(0x%X, %d, %d)) error\n", kI2CEepromAddr, offset, size);
  } else {
    char title[64];
    snprintf(title, sizeof(title), "Dump EEPROM (off_t, size) = (%d, %d)", offset, size);
    COM_HexDump(title, buf, size);
  }
  free(buf);
  return rc;
}
