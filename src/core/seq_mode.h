// Monitor sequences: where each output's sequence settings live in the
// configuration, starting and stopping an output's sequence, and the call
// monitor's saved channel.
#pragma once

#include <cstdint>

struct StateDesc;

// An output's sequence settings, pointers into the configuration block.
struct tSeqDesc {
  int32_t output;     // 0, 1, 6, 7, 8-11
  uint8_t mon_byte2;  // the output's monitor record byte 2
  uint8_t* cur_ch;
  uint8_t* dwell;
  uint8_t* count;
  uint8_t* pos[32];
};

constexpr int kSeqMaxPositions = 32;

// Node ids 325-332 and 334-341; 0, or -1 for another id.
int DVR_GetSeqDesc(int node, tSeqDesc* d);
// An imported count is never taken past the 32 positions there are.
int SEQ_PositionCount(const tSeqDesc& d);
// Sets or clears output's run bit and waits (10 ms steps, at most 501) for
// the sequence thread to acknowledge it. 0.
int DVR_SetSeqMode(int output, StateDesc* sd, int on);
int DVR_SetCallMonCh(uint8_t ch);
int DVR_GetCallMonCh(uint8_t* out);
