#include "board/hx320_wrap.h"

#include <cerrno>
#include <cstring>

#include "board/fpga.h"
#include "board/main_board_requests.h"
#include "common/byte_order.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

int HX320_Request(unsigned long req, void* arg) {
  const int fd = MainBoardFd.load();
  const int rc = hal_ioctl(fd, req, arg);
  if (rc < 0) COM_DBG("ioctl(%d, 0x%08lX) failed: %s\n", fd, req, strerror(errno));
  return rc;
}

int DVR_OsdClearAll(int mon) {
  tOsdTextRec rec{};
  rec.mon = static_cast<uint16_t>(mon);
  return HX320_Request(kReqOsdText, &rec);
}

int HX320_SetChSchedState(int ch, int state) {
  uint8_t arg[4];
  wr_be32(arg, 0, (static_cast<uint32_t>(ch) << 16) | static_cast<uint32_t>(state));
  HX320_Request(kReqChSchedState, arg);
  return 0;
}

int HX320_SetClock(const uint32_t block[4]) {
  uint8_t b[16];
  for (int i = 0; i < 4; ++i) wr_be32(b, 4 * i, block[i]);
  return HX320_Request(kHX320_SET_CLOCK, b);
}

int DVR_KickWatchdog() { return fpga_kick_watchdog(); }
