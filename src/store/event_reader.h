// Local playback of one recorded event: its pre-alarm part, then the normal
// recording from the trigger on, up to the event's end time. The playback
// thread puts the close and read entries into playback_func_table.
#pragma once

#include <cstdint>

#include "store/playback_frame.h"
#include "store/event_search.h"
#include "store/frame_desc.h"

int playback_event_open_file(const ent_list_row* row);
// As playback_read_frame; -1 also once a frame passes the event's end time.
int playback_event_read_frame(sram_struct* d, uint8_t* audio, int direction, uint32_t type_mask, uint32_t ch_mask);
int playback_event_changefile_open_file(int direction);
// 129 a normal file is open, 128 back in the pre-alarm part, -1 no further file.
int playback_event_step_file(int direction);
int playback_event_close_normal_pair();
int playback_event_close_file();
void playback_print_event_entry();
