#include "core/board_requests.h"

#include <cerrno>
#include <cstring>

#include "board/main_board_requests.h"
#include "common/byte_order.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/ui_ops.h"
#include "hal/hal.h"

namespace {

int board_request(unsigned long req, void* arg) {
  int fd = MainBoardFd.load();
  int rc = hal_ioctl(fd, req, arg);
  if (rc < 0) COM_DBG("ioctl(%d, 0x%08lX) failed: %s\n", fd, req, strerror(errno));
  return rc;
}

}  // namespace

int HX320_SetClock(const uint32_t block[4]) {
  uint8_t b[16];
  for (int i = 0; i < 4; ++i) wr_be32(b, 4 * i, block[i]);
  return board_request(kHX320_SET_CLOCK, b);
}

int DVR_OsdClearAll(int mon) {
  uint8_t rec[kOsdTextRecSize] = {};
  wr_be32(rec, kOsdTextRecSize - 4, static_cast<uint32_t>(mon));
  return board_request(kReqOsdText, rec);
}

int DVR_SetOsdDateTime(uint32_t display_word) {
  int row = CORE_UiOps()->osd_clock_row();
  uint8_t req[24];
  const uint32_t words[6] = {display_word, 3, static_cast<uint32_t>(CORE_UiOps()->osd_attr()), 41,
                             static_cast<uint32_t>(row + 1), 0x20080900};
  for (int i = 0; i < 6; ++i) wr_be32(req, 4 * i, words[i]);
  board_request(kReqOsdClock, req);
  uint32_t on = DVR_GetStateDesc()->monbits_on;
  for (int m = 0; m < 6; ++m)
    if (on & (1u << m)) CORE_UiOps()->OsdClearScreen(m, 18, row + 1, 24, 2, 1);
  return 0;
}

int HX320_SetChSchedState(int ch, int state) {
  uint8_t arg[4];
  wr_be32(arg, 0, (static_cast<uint32_t>(ch) << 16) | static_cast<uint32_t>(state));
  board_request(kReqChSchedState, arg);
  return 0;
}
