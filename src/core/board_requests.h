// Requests the core makes of the main board device: the on-screen text and
// clock of the monitors, and a channel's schedule state.
#pragma once

#include <cstddef>
#include <cstdint>

// Board requests (main board device), as the board's driver numbers them.
constexpr unsigned long kReqOsdText = 0x4338445DUL;       // 824-byte text record
constexpr unsigned long kReqOsdClock = 0x40184407UL;      // six words
constexpr unsigned long kReqChSchedState = 0x40044454UL;  // channel << 16 | state
constexpr size_t kOsdTextRecSize = 824;

int DVR_OsdClearAll(int mon);
int DVR_SetOsdDateTime(uint32_t display_word);
int HX320_SetChSchedState(int ch, int state);
// Hands the board the four words of the clock block (big-endian on the wire).
int HX320_SetClock(const uint32_t block[4]);
