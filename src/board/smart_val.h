// The board's Smart.Val blocks: per channel, a user-data block of motion
// figures that the recorder splices into the next video frame of its kind.
#pragma once

#include <cstdint>

// The channel's pending block of the given stream kind (0xD0 JPEG, 0xE0
// MPEG-4, 0xF0 H.264), handed out once; null when none is pending. *len is
// its size.
uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len);
