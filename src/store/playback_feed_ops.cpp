#include "store/playback_feed_ops.h"

#include <vector>

namespace {

// Without a decoder every frame up to 1 MiB lands in one region of our own.
uint8_t* wait_buffer_absent(int, uint32_t size) {
  static std::vector<uint8_t> region(1 << 20);
  return size > region.size() ? nullptr : region.data();
}

constexpr tPlaybackFeedOps kFeedOps = {wait_buffer_absent};
tPlaybackFeedOps g_ops = kFeedOps;

}  // namespace

tPlaybackFeedOps* STORE_PlaybackFeedOps() { return &g_ops; }
void STORE_ResetPlaybackFeedOps() { g_ops = kFeedOps; }
