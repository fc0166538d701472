// The decoder side of local playback, as the store's playback readers see
// it: the playback feed of the core (above the store) installs its buffer
// wait when it starts; until then the least form in playback_feed_ops.cpp
// answers. Tests put a decoder of their own in its place.
#pragma once

#include <cstdint>

struct tPlaybackFeedOps {
  // The decoder buffer region for a frame of size bytes of a channel, or
  // null when the decoder has no room now.
  uint8_t* (*playback_wait_buffer_ready)(int channel, uint32_t size);
};

tPlaybackFeedOps* STORE_PlaybackFeedOps();
void STORE_ResetPlaybackFeedOps();
