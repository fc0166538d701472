// The walk through one event shared by the local event reader and the web
// event slots: its pre-alarm files, then the normal files from the trigger
// on. Each user keeps the fields where it likes (module state, a slot record)
// and hands this view of them to the routines.
#pragma once

#include <cstdint>

#include "store/event_search.h"
#include "store/store_records.h"

struct event_cursor {
  int* pre_idx;
  int* pre_img;
  int* nor_idx;
  int* nor_img;
  int* cur_idx;
  int* cur_img;
  int32_t* cur_pos;
  int32_t* pos_pos;  // start of the post-alarm part in file start_normal_no
  int32_t* pre_pos;
  uint64_t* normal_no;
  uint32_t* in_pre;
  uint32_t* normal_part;
  const ent_list_row* row;
  ent_local_db_struct* entry;
  bool web;  // normal files only from the row's own disk
};

// Reads the entry and opens the parts; 0, or -1 (files closed).
int EV_Open(const event_cursor& c);
// 129 a normal file is open, 128 back in the pre-alarm part, -1 no further file.
int EV_Step(const event_cursor& c, int direction);
// Makes the next pair current and places the position; 0, or -1 at an end.
int EV_Change(const event_cursor& c, int direction);
// Closes the normal pair when it is the current pair.
void EV_CloseNormalPair(const event_cursor& c);
void EV_CloseAll(const event_cursor& c);
uint64_t EV_FirstNormal(const event_cursor& c);
void EV_PrintEntry(const ent_local_db_struct& e);
