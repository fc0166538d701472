/*
 * Queues received bytes in a ring of fixed buffers and regroups them into equal blocks. It takes
 * no lock, so callers must serialise ring access; filling goes Space then Commit, draining Data
 * then Release.
 */
#include "net/twoway_ring.h"

#include <cassert>
#include <cstring>

void TWA_RingReset(tTwoWayRing* r) {
  r->count = r->rd = r->wr = 0;
  memset(r->len, 0, sizeof r->len);
}

// rd and wr are equal both when empty and when full, so count decides.
uint8_t* TWA_RingSpace(tTwoWayRing* r) { return r->count < kTwaRingBuffers ? r->buf[r->wr] : nullptr; }

void TWA_RingCommit(tTwoWayRing* r, int n) {
  assert(r->count < kTwaRingBuffers && n > 0 && n <= kTwaBufferSize);
  r->len[r->wr] = n;
  r->wr = (r->wr + 1) % kTwaRingBuffers;
  ++r->count;
}

const uint8_t* TWA_RingData(const tTwoWayRing* r, int* n) {
  if (r->count == 0) return nullptr;
  *n = r->len[r->rd];
  return r->buf[r->rd];
}

void TWA_RingRelease(tTwoWayRing* r) {
  if (r->count == 0) return;
  r->len[r->rd] = 0;
  r->rd = (r->rd + 1) % kTwaRingBuffers;
  --r->count;
}

int TWA_StageFeed(tTwoWayStage* s, const uint8_t* p, int n, void (*put)(const uint8_t* block, void* arg),
                  void* arg) {
  int blocks = 0;
  while (n > 0) {
    // With 1,000 bytes waiting and 4,096 arriving, 24 complete the first block, three more follow
    // and 1,000 stay.
    const int take = n < kTwaBlock - s->fill ? n : kTwaBlock - s->fill;
    memcpy(s->block + s->fill, p, static_cast<size_t>(take));
    s->fill += take;
    p += take;
    n -= take;
    if (s->fill == kTwaBlock) {
      put(s->block, arg);
      s->fill = 0;
      ++blocks;
    }
  }
  return blocks;
}
