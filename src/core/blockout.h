// Camera block-out detection: a channel that selects block-out detection
// and shows no motion while its detection is scheduled on is reported
// blocked out once the absence has lasted its block-out time.
#pragma once

#include <cstdint>

struct StateDesc;

constexpr int kCamBlockOutTime = 126;             // camera byte: seconds, 16 bits

// Half-seconds without motion per analog channel, and the blocked-out mask.
struct tBlockOutState {
  uint32_t count[32];  // saturates instead of wrapping
  uint32_t mask;
};

// One half-second pass over the analog channels; hands a changed mask to
// the board event state. The mask after the pass.
uint32_t BLK_Pass(StateDesc* sd, tBlockOutState* st);

void* CamBlockOutDetThread(void* sd);
// Starts and joins the thread: 0, or -1 when it did not start (logged); the
// join does nothing for a thread that is not running.
int DVR_CreateBlockOutThread(StateDesc* sd);
void DVR_JoinBlockOutThread();
