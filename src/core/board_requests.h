// The on-screen clock request the core makes of the main board device.
#pragma once

#include <cstdint>

#include "board/hx320_wrap.h"

constexpr unsigned long kReqOsdClock = 0x40184407UL;  // six words

int DVR_SetOsdDateTime(uint32_t display_word);
// Hands the board the zone and this year's daylight-saving period as the
// configuration holds them now.
int DVR_PushClockBlock();
