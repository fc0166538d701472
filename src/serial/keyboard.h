// The serial keyboards as the RS-485 port sees them: the frame check of the
// active keyboard protocol and its command handler.
#pragma once

#include <cstdint>

constexpr int kKeyboardFrameMax = 33;  // the longest frame a keyboard protocol accepts

// -1: the bytes cannot start a frame; 0: a frame has begun; n > 0: a whole
// frame of n bytes, recognised by protocol slot *slot (0 RQSL, 1 Morvane).
int Keyboard_CheckFrame(const uint8_t* buf, int count, int* slot);
// Handles one frame (a zeroed 33-byte buffer) of protocol slot `slot`.
int Keyboard_HandleCmd(int slot, uint8_t* frame);
