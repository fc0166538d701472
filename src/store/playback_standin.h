// Stand-ins for what the playback readers need from modules not in the tree
// yet: the event list row (event search) and the decoder's buffer wait.
// playback_standin.cpp gives weak definitions; the owners' replace them.
#pragma once

#include <cstddef>
#include <cstdint>

// TODO: remove once store/event_search.h lands; include that instead.
struct ent_list_row {
  int32_t event_time;
  uint32_t event_mask;
  uint32_t channel;
  uint16_t mount_no;
  uint16_t pre_alarm_word;
  uint64_t event_no;
};
static_assert(sizeof(ent_list_row) == 24 && offsetof(ent_list_row, mount_no) == 12 &&
              offsetof(ent_list_row, event_no) == 16);

// The decoder buffer region for a frame of size bytes of a channel, or null
// when the decoder has no room now.
uint8_t* playback_wait_buffer_ready(int channel, uint32_t size);

// Stand-in controls for tests until the decoder side lands.
uint8_t* playback_standin_decoder_region();
void playback_standin_decoder_full(bool full);
