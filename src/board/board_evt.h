// The board event state that the board event thread folds into the
// event-state records: the inputs the core reports into it.
#pragma once

#include <cstdint>

// External alarm-input word (bits 0-7 group 1, 8-15 group 2).
int DVR_SetExtAlarmInBits(uint32_t bits);
// Channels in camera block-out, bit n for channel n.
int DVR_SetCamBlockOut(uint32_t mask);
// Switches video-loss detection of a channel on or off.
int HX320_SetVlossDetect(int ch, int on);
