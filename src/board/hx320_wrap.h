// Wrappers of the main board device's requests: one function a request,
// each argument in the board's byte order.
#pragma once

#include <cstdint>

#include "board/osd_text_rec.h"

constexpr unsigned long kReqChSchedState = 0x40044454UL;  // channel << 16 | state
static_assert(((kReqChSchedState >> 16) & 0x1FFF) == 4);

// Issues one request on the main board descriptor; the ioctl's result.
int HX320_Request(unsigned long req, void* arg);

int HX320_SetChSchedState(int ch, int state);
// Opens or updates the motion-level bar of a channel (mode -10: the
// remote set-up's row).
int HX320_SetMotionBar(int ch, int level, int threshold, int mode, int flag);
// Hands the board the four words of the clock block (big-endian on the wire).
int HX320_SetClock(const uint32_t block[4]);
// Re-arms the board watchdog (the FPGA's).
int DVR_KickWatchdog();

// Builds the monitors' layout tables; mode 1 also logs monitors 0 and 1.
int DVR_InitMonLayout(int mode);
