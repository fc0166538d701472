// The web playback slot table: 16 records, handle h is record h. The readers
// that use the records live with the web playback reader.
#pragma once

#include <cstdint>

#include "store/store_records.h"

constexpr int kWebSlots = 16;
constexpr uint64_t kWebNoFile = ~uint64_t{0};

struct ent_list_row;

struct web_pb_slot {
  int list_fd;        // the slot's copy of the web file list
  int local_db_fd;    // a LOCAL_DB.db open during a search
  int32_t index_pos;  // next record in the normal index file
  int index_fd;
  int image_fd;
  int ent_local_db_fd;
  int32_t pre_index_pos;
  int pre_index_fd;
  int pre_image_fd;
  int cur_index_fd;
  int cur_image_fd;
  int32_t cur_index_pos;
  uint32_t normal_part;  // event playback: the post-alarm part was found
  uint32_t in_pre_alarm;
  uint32_t handle;
  uint32_t in_use;  // taken and freed with atomic operations
  int32_t speed;
  const ent_list_row* event_row;
  uint64_t file_no;    // open normal file; kWebNoFile when none
  uint64_t normal_no;  // event playback: the normal file being read
  uint32_t frame_count[32];
  // Counts the takes of the record, so an owner's late close of a handle
  // that another playback holds by now can be told apart and ignored.
  uint32_t generation;
};

extern web_pb_slot my_web[kWebSlots];
// Per handle: the event entry a slot in event playback was opened with.
extern ent_local_db_struct my_web_event[kWebSlots];
extern int32_t my_web_pos_index_pos[kWebSlots];

// Resets all 16 records. 0.
int pb_web_obj_init();
// Takes the first free record and counts its generation up: its handle, or -1.
int pb_web_alloc();
// Frees a record (no files are closed here). 0, or -1 for a bad handle.
int pb_web_free(int handle);

int pb_web_slot_lock();
int pb_web_slot_unlock();
int pb_web_build_lock();
int pb_web_build_trylock();  // 0 taken, EBUSY when held
int pb_web_build_unlock();
