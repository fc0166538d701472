// The program's overlay word: which monitor holds a menu, a box, a dome or
// a call, so the other main monitor can refuse the same function.
#pragma once

#include <cstdint>

// Bits: 0 menu or box on monitor 0, 2 on another monitor, 3 dome, 4 a
// refusal notice, 5 monitor 1, 6 and 7 the call on monitor 0 or another.
int DVR_SetOsdBusyBit(int bit);
int DVR_ClrOsdBusyBit(int bit);
uint32_t DVR_GetOsdBusyBits();
