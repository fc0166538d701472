// Web playback slots: up to 16 remote playbacks at once, each reading the
// store through its own copy of the web file list (normal playback) or one
// event (event playback), independent of the local reader and of one another.
// Callers serialise the calls of one slot; taking and freeing slots is locked.
#pragma once

#include <cstdint>

#include "store/frame_desc.h"
#include "store/playback_frame.h"
#include "store/event_search.h"
#include "store/web_slots.h"

int pb_web_open(int* handle, int32_t query_time);
// 0 with *handle set; -1 no slot or no list; -2 nothing at or after the time.
int pb_web_open_file(int* handle, int32_t query_time);
// 0 video in the caller's buffer (kPbMaxVideo bytes); 255 no video; -1 the
// slot ended and is free again.
int pb_web_read_frame(int handle, sram_struct* d, uint8_t* audio, uint8_t* video, int32_t speed, uint32_t type_mask,
                      uint32_t ch_mask);
int pb_web_changefile_open_file(int handle, int direction);
int pb_web_open_adjacent_file(int handle, int direction);
int pb_web_close(int handle);
int pb_web_close_pair(int handle);
int pb_web_close_all();

int pb_web_event_open_file(int* handle, const ent_list_row* row);
int pb_web_event_read_frame(int handle, sram_struct* d, uint8_t* audio, uint8_t* video, int32_t speed,
                            uint32_t type_mask, uint32_t ch_mask);
int pb_web_event_changefile_open(int handle, int direction);
int pb_web_event_step_file(int handle, int direction);
int pb_web_event_changefile_close(int handle);
int pb_web_event_close(int handle);
int pb_web_event_alloc(int* handle);
int pb_web_event_close_all();

// A slot is freed by its own reader at an end, and its owner closes it again
// later; by then another playback may hold the handle. Owners keep the
// generation they opened and close through these, which ignore a stale one.
uint32_t pb_web_handle_generation(int handle);
int pb_web_close_if_current(int handle, uint32_t generation);
int pb_web_event_close_if_current(int handle, uint32_t generation);
