// The traffic statistics of a stream: six one-second slots, the slot of
// second t being t mod 6, from which the frame, byte, packet and loss rates
// of the last five whole seconds are averaged.
//
// Written by the receive thread, read by the command thread and the web
// without a lock: a torn read gives at most one wrong rate.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int kRtspStatSlots = 6;
constexpr int kRtspStatWindow = 5;  // seconds averaged, the current one left out

struct tRtspStatSlot {
  uint32_t sec;
  uint32_t key;
  uint32_t other;
  uint32_t bytes;
  uint32_t expected;  // packets expected: received plus lost
  uint32_t lost;
};
struct tRtspStatRing {
  tRtspStatSlot slot[kRtspStatSlots];
};

// Count one frame of bytes in the current second; the current time.
time_t RTSP_StatAddFrame(tRtspStatRing* ring, uint32_t bytes, int key);
// Count packets received and lost in the current second; the current time.
time_t RTSP_StatAddPacket(tRtspStatRing* ring, uint32_t received, uint32_t lost);
// Per-second averages over the five seconds before the current one; loss
// in percent, 0 when nothing was expected or everything was lost. Any out
// may be null.
void RTSP_StatGetAverage(const tRtspStatRing* ring, float* frame_rate, float* byte_rate, float* loss_pct,
                         float* packet_rate);
