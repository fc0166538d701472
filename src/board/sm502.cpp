/*
 * Sends display settings to the SM502 driver through the descriptor that DVR_OpenSm502 stores in
 * the board record. Most setters fetch it with sm_fd, wrap one big-endian word with send_word and
 * reduce the driver's answer to 0 or -1. The picture centre goes another way, writing a position
 * register with SmWrite32 and reading it back with SmRead32. The zoom at the end does not use the
 * SM502 at all but passes the monitor's main channel to the FPGA.
 */
#include "board/sm502.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "board/board_rec.h"
#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "board/fpga_display.h"
#include "board/sm502_requests.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

namespace {

// The SM502 descriptor, or -1 without the board record.
int sm_fd() {
  tBoardRec* br = DVR_GetBoardRec();
  return br ? br->sm502_fd : -1;
}

// The sbe32 copy puts the value in the byte order the driver reads; passing the native int's
// address would skip that conversion.
int send_word(int fd, uint32_t word, int32_t value) {
  sbe32 arg = value;
  return hal_ioctl(fd, word, &arg) == 0 ? 0 : -1;
}

// Base offsets of the picture by board revision and standard.
void base_offsets(int rev, int pal, int* x0, int* y0) {
  *x0 = 22;
  *y0 = 4 * pal + 43;
  // Revisions 176-180, 183 and 240-242 use (20, 20) for both standards, and 247-249 use (20, 20)
  // or, with pal set, (20, 24). Others keep the defaults above: (22, 43), or (22, 47) with pal.
  if (rev < 243) {
    if (rev >= 240 || (rev >= 176 && rev <= 180) || rev == 183) *x0 = 20, *y0 = 20;
  } else if (rev >= 247 && rev <= 249) {
    *x0 = 20;
    *y0 = pal ? 24 : 20;
  }
}

// Each y request is numbered one above its x request, hence word + 1. An axis given as 0 is not
// sent and keeps its present setting. The result is 0 whether or not the driver accepted the
// values.
int set_position(int x, int y, int mon, uint32_t word0, uint32_t word1) {
  int fd = sm_fd();
  if (fd < 0) return 0;
  uint32_t word = mon == 0 ? word0 : word1;
  if (x) send_word(fd, word, x);
  if (y) send_word(fd, word + 1, y);
  COM_DBG("sm502[%d] - (x, y) = (0x%X, 0x%X)\n", mon, x, y);
  return 0;
}

}  // namespace

int DVR_OpenSm502(tBoardRec* br) {
  if (!br) return -1;
  // An open descriptor is reused, so calling again does not leak one.
  if (br->sm502_fd >= 0) return br->sm502_fd;
  int fd = hal_open(kSm502Device, O_RDWR);
  if (fd < 0) COM_DBG("open(%s) error : %s\n", kSm502Device, strerror(errno));
  // A failed open is stored too: the field stays negative, the setters see no device, and a later
  // call tries again.
  br->sm502_fd = fd;
  return fd;
}

void DVR_CloseSm502(tBoardRec* br) {
  if (!br || br->sm502_fd < 0) return;
  hal_close(br->sm502_fd);
  br->sm502_fd = -1;
}

int SmWrite32(int fd, uint32_t reg, uint32_t value) {
  if (fd == -1) {
    COM_DBG("smfd not valid\n");
    return -1;
  }
  if (fd < 0) return 0;
  tSmReg rq{};
  rq.reg = reg;
  rq.value = value;
  if (hal_ioctl(fd, kSM_IOCTL_WRITE, &rq) != 0) {
    COM_DBG("ioctl SM501_IOCTLSMWRITE failed, address %lu.\n", static_cast<unsigned long>(reg));
    return -1;
  }
  return 0;
}

uint32_t SmRead32(int fd, uint32_t reg) {
  if (fd == -1) {
    COM_DBG("smfd not valid\n");
    // The failure value is also a possible register content, so a caller cannot tell 0xFFFFFFFF
    // read from the chip from an error.
    return static_cast<uint32_t>(-1);
  }
  if (fd < 0) return 0;
  tSmReg rq{};
  rq.reg = reg;
  if (hal_ioctl(fd, kSM_IOCTL_READ, &rq) != 0) {
    COM_DBG("ioctl SM501_IOCTL_SMREAD failed, address %lu.\n", static_cast<unsigned long>(reg));
    return static_cast<uint32_t>(-1);
  }
  return rq.value;
}

uint32_t DVR_SetMainScrCenter(int dx, int dy, int mon) {
  StateDesc* sd = DVR_GetStateDesc();
  tBoardRec* br = DVR_GetBoardRec();
  if (!sd || !br || br->sm502_fd < 0 || mon < 0 || mon >= kBoardRecMonitors) return 0;
  int x0, y0;
  base_offsets(sd->board_ident[2], sd->vstd ? 1 : 0, &x0, &y0);
  const uint32_t reg = kSmPosReg + static_cast<uint32_t>(mon) * kSmPosStride;
  // Packs x into bits 0-9 and y into bits 16-25; the masks wrap a negative difference into ten
  // bits. With base (22, 43), dx 2 and dy 3 the fields are 20 and 40, giving 0x00280014.
  const uint32_t pos = (static_cast<uint32_t>(x0 - dx) & 0x3FF) |
                       ((static_cast<uint32_t>(y0 - dy) << 16) & 0x3FF0000);
  SmWrite32(br->sm502_fd, reg, pos);
  const uint32_t v = SmRead32(br->sm502_fd, reg);
  br->centre[mon][0] = static_cast<uint8_t>((v & 0xFF) + x0);
  br->centre[mon][1] = static_cast<uint8_t>((v >> 16) + y0);
  return v;
}

int DVR_SetMainPosition(int x, int y, int mon) {
  return set_position(x, y, mon, kSM_IOCTL_POS0_X, kSM_IOCTL_POS1_X);
}

int DVR_SetMainPosition2(int x, int y, int mon) {
  return set_position(x, y, mon, kSM_IOCTL_POS0_X2, kSM_IOCTL_POS1_X2);
}

int DVR_SetColorBar(int mon, int on) {
  if (int gui = CFG_UiOps()->DVR_IsGuiMode(mon, 3)) return gui;
  int fd = sm_fd();
  if (fd < 0) return -1;
  return send_word(fd, on ? kSM_IOCTL_BAR_ON : kSM_IOCTL_BAR_OFF, mon);
}

// The argument is four single bytes with the monitor last, so no byte-order conversion applies;
// each int is cut to its low 8 bits.
int DVR_SmIoctl21(int mon, int a, int b, int c) {
  int fd = sm_fd();
  if (fd < 0) return -1;
  uint8_t arg[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                    static_cast<uint8_t>(mon)};
  return hal_ioctl(fd, kSM_IOCTL_21, arg) == 0 ? 0 : -1;
}

int DVR_SetMainResolution(int mon, int, int width, int height) {
  if (!DVR_GetStateDesc()) {
    COM_DBG("gStatePtr == NULL\n");
    return -1;
  }
  int fd = sm_fd();
  if (fd < 0) return -1;
  tSmRes rq{};
  rq.mon = static_cast<uint32_t>(mon);
  rq.width = static_cast<uint32_t>(width);
  rq.height = static_cast<uint32_t>(height);
  int rc = hal_ioctl(fd, kSM_IOCTL_RES, &rq) == 0 ? 0 : -1;
  COM_DBG("Mon%02d : Switch to %dx%d [result = %d]\n", mon, width, height, rc);
  // The front end is told to update only after the driver has accepted the new size.
  if (rc == 0 && CFG_UiOps()->DVR_IsGuiMode(0, 1)) BOARD_UpOps()->DVR_SendGuiDisplayUpdate(0, 0);
  return rc;
}

int DVR_SetMainFreq(int mon, long hertz) {
  tBoardRec* br = DVR_GetBoardRec();
  if (!br) return -1;
  // Stays -1 when the descriptor is missing, so that case still reaches the result line below,
  // while a monitor other than 0 or 1 returns early.
  int rc = -1;
  if (br->sm502_fd < 0) {
    COM_DBG("Invalid sm502 fd(%d)\n", br->sm502_fd);
  } else if (mon == 0 || mon == 1) {
    rc = send_word(br->sm502_fd, mon == 0 ? kSM_IOCTL_FREQ0 : kSM_IOCTL_FREQ1,
                   static_cast<int32_t>(hertz));
  } else {
    COM_DBG("Invlaid mon_id = %d\n", mon);
    return -1;
  }
  COM_DBG("Mon%02d : (result, freq) = (%d, %ld Hz)\n", mon, rc, hertz);
  return rc;
}

int DVR_SetMainHighResMode(int on) {
  if (!DVR_GetStateDesc()) return -1;
  COM_DBG("on = %d\n", on);
  int fd = sm_fd();
  if (fd < 0) return -1;
  return send_word(fd, kSM_IOCTL_HIRES, on);
}

int DVR_SetMainGuiMode(int mode) {
  int fd = sm_fd();
  if (!DVR_GetStateDesc() || fd < 0) return -1;
  return send_word(fd, kSM_IOCTL_GUI, mode);
}

int DVR_ZoomDispCentre(StateDesc* sd, MonDesc* mon) {
  // The pointer must lie inside sd->mon, because the monitor number is worked out from its
  // distance to the array's start: &sd->mon[2] gives 2.
  if (!sd || !mon || mon < sd->mon || mon >= sd->mon + kMaxMonitors) return -1;
  const int m = static_cast<int>(mon - sd->mon);
  // An index out of range falls back to layout 0, and a layout without a list falls back to
  // channel 0.
  const int idx = mon->sp_mode_idx >= 0 && mon->sp_mode_idx < kMaxLayouts ? mon->sp_mode_idx : 0;
  const int ch = mon->ch_list[idx] ? *mon->ch_list[idx] : 0;
  // Viewers cleared for covert channels see past the covert mask; IP
  // channels never zoom on the FPGA.
  const uint32_t absent =
      BOARD_UpOps()->DVR_CovertAuthorized(m) ? sd->absent_mask[0] : sd->absent_mask[1];
  return fpga_x2zoom_disp(m, ch, 0, 0, absent | sd->ipcam_mask);
}
