/*
 * Moves runs of bytes to and from I2C chips by ioctl on the main board device, retrying each
 * request. Reads go register by register. Writes split by address: the EEPROM goes through
 * whole-page requests, which call the read function to fill in what the caller did not supply, and
 * other chips get single bytes. A failure ends the transfer where it stands, so pages or bytes
 * already written stay written.
 */
#include "board/i2c_access.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

constexpr int kAttempts = 257;

// Issues one request until it succeeds; false after the last failed attempt
// (errno from it).
bool issue(int fd, uint32_t word, void* arg) {
  for (int i = 0; i < kAttempts; ++i)
    if (hal_ioctl(fd, word, arg) == 0) return true;
  return false;
}

void log_write_error(int index, int addr, uint32_t reg, uint8_t byte) {
  // errno is copied before anything else can change it; callers must log straight after the failed
  // request.
  int err = errno;
  // EFAULT is the caller's bad buffer, reported by the driver itself.
  if (err != EFAULT)
    COM_DBG("[%d] HX930_IOCTL_I2C_WRITE(0x%X, 0x%X, 0x%X) error : %s\n", index, addr, reg, byte,
            strerror(err));
}

int send_bytes(int fd, int addr, uint32_t reg, int count, const uint8_t* buf) {
  for (int i = 0; i < count; ++i) {
    tI2CRequest rq = I2C_MakeRequest(addr, reg + i);
    rq.data = buf[i];
    if (!issue(fd, kHX320_I2C_WRITE, &rq)) {
      log_write_error(i, addr, reg + i, buf[i]);
      return -1;
    }
  }
  return 0;
}

int send_eeprom_pages(int fd, uint32_t reg, int count, const uint8_t* buf) {
  const uint32_t end = reg + static_cast<uint32_t>(count);
  // Starts at the page holding reg. With 32-byte pages, reg 30 and count 40 (end 70) touch pages
  // 0, 32 and 64: page 0 reads back 0-29 and takes 2 bytes, page 32 is all new, page 64 takes 6
  // bytes and reads back 70-95.
  for (uint32_t page = reg - reg % kEepromPageSize; page < end; page += kEepromPageSize) {
    tI2CPageRequest rq{};
    rq.hdr = I2C_MakeRequest(kI2CEepromAddr, page);
    const uint32_t from = std::max(page, reg), to = std::min(page + kEepromPageSize, end);
    // A partial page keeps the bytes around the data: read them first.
    if (from > page && DVR_ReadI2CMultiData(kI2CEepromAddr, page, from - page, rq.data) != 0)
      return -1;
    if (to < page + kEepromPageSize &&
        DVR_ReadI2CMultiData(kI2CEepromAddr, to, page + kEepromPageSize - to,
                             rq.data + (to - page)) != 0)
      return -1;
    // Offsets differ on the two sides: in page 64 of that example, buf + 34 goes to rq.data + 0.
    memcpy(rq.data + (from - page), buf + (from - reg), to - from);
    if (!issue(fd, kHX320_I2C_PAGE_WRITE, &rq)) {
      log_write_error(0, kI2CEepromAddr, page, rq.data[0]);
      return -1;
    }
  }
  return 0;
}

}  // namespace

int DVR_ReadI2CMultiData(int addr, uint32_t reg, int count, uint8_t* buf) {
  int fd = DVR_GetMainBoardFd();
  if (fd < 0 || !buf || count < 0) return -1;
  for (int i = 0; i < count; ++i) {
    tI2CRequest rq = I2C_MakeRequest(addr, reg + i);
    if (!issue(fd, kHX320_I2C_READ, &rq)) {
      // The rest is unknown too: never hand back stale bytes.
      memset(buf + i, 0xFF, count - i);
      return -1;
    }
    buf[i] = rq.data;
  }
  return 0;
}

int DVR_SendI2CMultiData(int addr, uint32_t reg, int count, const uint8_t* buf) {
  int fd = DVR_GetMainBoardFd();
  if (fd < 0 || !buf || count < 0) return -1;
  // Comes after the device check, so an empty write still gives -1 while the device is closed.
  if (count == 0) return 0;
  if (addr == kI2CEepromAddr) return send_eeprom_pages(fd, reg, count, buf);
  return send_bytes(fd, addr, reg, count, buf);
}

tI2CRequest I2C_MakeRequest(int addr, uint32_t reg) {
  tI2CRequest rq{};
  rq.addr = static_cast<uint8_t>(addr);
  rq.reg = reg;
  rq.width = addr == kI2CEepromAddr ? 2 : 1;
  rq.flag = (addr == kI2CEepromAddr || addr == kI2CRtcAddr) ? 1 : 0;
  return rq;
}
