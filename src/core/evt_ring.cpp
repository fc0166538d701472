/*
 * Passes event states from a producer to a consumer. EVT_PutState and EVT_WaitState share g_ring
 * under StatusMutex2; a new record ends the wait, and so does the exit flag once EVT_Wake follows
 * it.
 */
#include "core/evt_ring.h"

#include <pthread.h>

#include "common/state/state_desc.h"

namespace {

tEvtRing g_ring;

// The indices are equal on an empty ring and on a full one; the valid flag tells them apart.
bool empty() { return g_ring.rd == g_ring.wr && !g_ring.valid[g_ring.rd]; }

}  // namespace

int EVT_PutState(StateDesc* sd, const tEvtState* rec) {
  int dropped = 0;
  pthread_mutex_lock(&sd->StatusMutex2);
  uint32_t w = g_ring.wr;
  // With all four slots valid and both indices at 1, slot 1 is overwritten and reading goes on at
  // 2.
  if (g_ring.valid[w]) {
    // Full: the write index has caught up with the read index.
    g_ring.rd = (g_ring.rd + 1) % kEvtRingSlots;
    dropped = 1;
  }
  g_ring.slot[w] = *rec;
  g_ring.valid[w] = 1;
  g_ring.wr = (w + 1) % kEvtRingSlots;
  pthread_cond_broadcast(&sd->StatusCond2);
  pthread_mutex_unlock(&sd->StatusMutex2);
  return dropped;
}

int EVT_WaitState(StateDesc* sd, tEvtState* out) {
  pthread_mutex_lock(&sd->StatusMutex2);
  while (empty() && !ProgExit.load()) pthread_cond_wait(&sd->StatusCond2, &sd->StatusMutex2);
  int got = 0;
  if (!ProgExit.load() && !empty()) {
    uint32_t r = g_ring.rd;
    g_ring.valid[r] = 0;
    *out = g_ring.slot[r];
    g_ring.rd = (r + 1) % kEvtRingSlots;
    got = 1;
  }
  pthread_mutex_unlock(&sd->StatusMutex2);
  return got;
}

void EVT_Wake(StateDesc* sd) {
  // ProgExit must be set before this; the mutex keeps the broadcast from falling between a
  // waiter's test and its wait.
  pthread_mutex_lock(&sd->StatusMutex2);
  pthread_cond_broadcast(&sd->StatusCond2);
  pthread_mutex_unlock(&sd->StatusMutex2);
}

int EVT_Pending(StateDesc* sd) {
  pthread_mutex_lock(&sd->StatusMutex2);
  int n = 0;
  for (uint8_t v : g_ring.valid) n += v;
  pthread_mutex_unlock(&sd->StatusMutex2);
  return n;
}

void EVT_ResetRing() {
  StateDesc* sd = DVR_GetStateDesc();
  pthread_mutex_lock(&sd->StatusMutex2);
  g_ring = tEvtRing{};
  pthread_mutex_unlock(&sd->StatusMutex2);
}
