// The event-state ring between the board event thread (producer) and event
// detection (consumer): four records under the descriptor's event mutex
// (StatusMutex2), signalled on its event condition (StatusCond2). A slot's
// valid flag says it holds a record not yet taken; a write onto a valid
// slot means the ring is full, and the oldest record gives way so that a
// burst keeps the newest states.
#pragma once

#include <cstdint>

#include "common/state/unit_records.h"

struct StateDesc;

constexpr int kEvtRingSlots = 4;

struct tEvtRing {
  uint32_t rd, wr;
  uint8_t valid[kEvtRingSlots];
  tEvtState slot[kEvtRingSlots];
};

// Producer call of the board event thread: queues rec, dropping the oldest
// record when the ring is full, and signals the event condition. 1 when a
// record was dropped, else 0.
int EVT_PutState(StateDesc* sd, const tEvtState* rec);
// Consumer: waits while the ring is empty and the exit flag is clear; 1
// with the oldest record in out, 0 when the exit flag is set.
int EVT_WaitState(StateDesc* sd, tEvtState* out);
// Wakes every waiter on the event condition (the shutdown's signal).
void EVT_Wake(StateDesc* sd);
// Records waiting (tests and diagnostics).
int EVT_Pending(StateDesc* sd);
// Empties the ring (tests).
void EVT_ResetRing();
