/*
 * Counts frames and packets into a ring of one-second slots and averages them on request. Both add
 * functions reach their slot through current(), which resets one left from an older second, so no
 * timer has to clear the ring. The reader changes nothing and leaves out old slots by their age.
 */
#include "ipcam/rtsp_stats.h"

#include "common/clock.h"

namespace {

// The current second's slot, cleared when it still holds an older second.
tRtspStatSlot* current(tRtspStatRing* ring, time_t* now) {
  *now = CLK_Time(nullptr);
  const uint32_t sec = static_cast<uint32_t>(*now);
  tRtspStatSlot* s = &ring->slot[sec % kRtspStatSlots];
  // Seconds 100 and 106 share slot 4, so the first count in second 106 wipes what second 100 left.
  if (s->sec != sec) *s = tRtspStatSlot{sec, 0, 0, 0, 0, 0};
  return s;
}

}  // namespace

time_t RTSP_StatAddFrame(tRtspStatRing* ring, uint32_t bytes, int key) {
  time_t now;
  tRtspStatSlot* s = current(ring, &now);
  if (key)
    ++s->key;
  else
    ++s->other;
  s->bytes += bytes;
  return now;
}

time_t RTSP_StatAddPacket(tRtspStatRing* ring, uint32_t received, uint32_t lost) {
  time_t now;
  tRtspStatSlot* s = current(ring, &now);
  s->expected += received + lost;
  s->lost += lost;
  return now;
}

void RTSP_StatGetAverage(const tRtspStatRing* ring, float* frame_rate, float* byte_rate, float* loss_pct,
                         float* packet_rate) {
  const uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  uint64_t frames = 0, bytes = 0, expected = 0, lost = 0;
  for (const tRtspStatSlot& s : ring->slot) {
    // At second 100 the slots of 95 to 99 count. A slot stamped later than now wraps to a huge age
    // and is skipped.
    const uint32_t age = now - s.sec;
    if (age < 1 || age > kRtspStatWindow) continue;
    frames += uint64_t{s.key} + s.other;
    bytes += s.bytes;
    expected += s.expected;
    lost += s.lost;
  }
  if (frame_rate) *frame_rate = static_cast<float>(frames) / kRtspStatWindow;
  if (byte_rate) *byte_rate = static_cast<float>(bytes) / kRtspStatWindow;
  if (packet_rate) *packet_rate = static_cast<float>(expected) / kRtspStatWindow;
  if (loss_pct)
    *loss_pct = (expected < 1 || expected <= lost) ? 0.0f
                                                   : static_cast<float>(lost) * 100.0f / static_cast<float>(expected);
}
