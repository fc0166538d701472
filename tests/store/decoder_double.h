// A decoder for the playback readers: one 1 MiB region the tests read the
// delivered frame from, and a switch that makes it full.
#pragma once

#include <cstdint>
#include <vector>

#include "store/playback_feed_ops.h"

namespace testdec {

inline std::vector<uint8_t>& Region() {
  static std::vector<uint8_t> region(1 << 20);
  return region;
}
inline bool& FullFlag() {
  static bool full = false;
  return full;
}
inline uint8_t* WaitBufferReady(int, uint32_t size) {
  if (FullFlag() || size > Region().size()) return nullptr;
  return Region().data();
}
// Puts this decoder in the feed's place, with room.
inline void Install() {
  FullFlag() = false;
  STORE_PlaybackFeedOps()->playback_wait_buffer_ready = WaitBufferReady;
}
inline void SetFull(bool full) { FullFlag() = full; }

}  // namespace testdec
