// Stand-ins for what the playback readers need from modules not in the tree
// yet: the event list row (event search) and the decoder's buffer wait.
// playback_standin.cpp gives weak definitions; the owners' replace them.
#pragma once

#include "store/event_search.h"

#include <cstddef>
#include <cstdint>

// The decoder buffer region for a frame of size bytes of a channel, or null
// when the decoder has no room now.
uint8_t* playback_wait_buffer_ready(int channel, uint32_t size);

// Stand-in controls for tests until the decoder side lands.
uint8_t* playback_standin_decoder_region();
void playback_standin_decoder_full(bool full);
