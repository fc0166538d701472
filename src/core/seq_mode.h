// Monitor sequences: where each output's sequence settings live in the
// configuration, starting and stopping an output's sequence, the sequence
// thread that steps them, the call monitor's saved channel and the channel
// key LEDs.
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

// Wakes the sequence thread (a start or stop, the shutdown).
void DVR_SeqWakeUp();
// The sequence thread's wait until the monotonic deadline (ns, clock seam):
// 1 when woken first, 0 at the deadline. A wake-up lost between the
// thread's look and its wait costs at most one second.
int SEQ_WaitWake(int64_t deadline_ns);

// Thread body; its argument is the descriptor. Leaves once ProgExit is set.
void* SeqThread(void* sd);
// Starts and joins the sequence thread: 0, or -1 when it did not start
// (logged); the join does nothing for a thread that is not running.
int DVR_CreateSeqThread(StateDesc* sd);
void DVR_JoinSeqThread();

// Lights the channel-key LEDs for what the current monitor shows.
void DVR_UpdateChKeyLed(StateDesc* sd);
