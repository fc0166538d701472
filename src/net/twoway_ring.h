// The two-way audio data path without its threads: received bytes land in
// a ring of eight 4,096-byte buffers, and the write side cuts them into
// the 1,024-byte blocks the core's audio output takes. A receive only ever
// fills a free buffer, so the oldest one is never written while it waits.
#pragma once

#include <cstdint>

constexpr int kTwaRingBuffers = 8;
constexpr int kTwaBufferSize = 4096;
constexpr int kTwaBlock = 1024;

struct tTwoWayRing {
  int count;  // filled buffers, 0 to 8
  int rd;     // oldest filled buffer
  int wr;     // next buffer to fill
  int len[kTwaRingBuffers];
  uint8_t buf[kTwaRingBuffers][kTwaBufferSize];
};

void TWA_RingReset(tTwoWayRing* r);
// The buffer a receive may fill (kTwaBufferSize bytes), null while all are full.
uint8_t* TWA_RingSpace(tTwoWayRing* r);
// Counts the filled buffer in: n bytes, 1 to kTwaBufferSize.
void TWA_RingCommit(tTwoWayRing* r, int n);
// The oldest filled buffer and its byte count, null when the ring is empty.
const uint8_t* TWA_RingData(const tTwoWayRing* r, int* n);
// Frees the oldest filled buffer.
void TWA_RingRelease(tTwoWayRing* r);

// The staging block, kept across buffers: bytes short of a block wait here.
struct tTwoWayStage {
  uint8_t block[kTwaBlock];
  int fill;
};
// Adds n bytes; every block filled goes to put(block, arg). The blocks handed on.
int TWA_StageFeed(tTwoWayStage* s, const uint8_t* p, int n, void (*put)(const uint8_t* block, void* arg),
                  void* arg);
