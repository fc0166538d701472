// Routines and types the playback readers use that are owned by the
// record-file list, the web file list, the event lists, the disk utilities
// and the decoder side. Until those modules land, playback_standin.cpp gives
// weak stand-ins; the owners' strong definitions replace them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "store/store_records.h"

#pragma pack(push, 1)
// What one list node describes; also the row of the web file list (host order).
struct main_db {
  uint32_t dir_no;
  int32_t start_time;
  int32_t final_time;
  uint16_t files_amount;
  uint8_t mount_no;
  uint8_t event_flag;
  uint64_t start_file_no;
};
#pragma pack(pop)
static_assert(sizeof(main_db) == 24 && offsetof(main_db, files_amount) == 12 &&
              offsetof(main_db, start_file_no) == 16);

// One node of the record-file list: a run of consecutive files in one folder.
struct file_db_node {
  struct main_db main_db;
  file_db_node* next;  // newer
  file_db_node* prev;  // older
  uint32_t flags;      // kNode*
};

constexpr uint32_t kNodeRecording = 1;
constexpr uint32_t kNodeHeld = 2;
constexpr uint32_t kNodeRemoved = 4;
constexpr uint32_t kNodeLocked = 8;

// One row of an event list.
struct ent_list_row {
  int32_t event_time;
  uint32_t event_mask;
  uint32_t channel;
  uint16_t mount_no;
  uint16_t pre_alarm_word;
  uint64_t event_no;
};

// Moves *cursor past nodes flagged removed (direction 1 towards newer) and
// flags the node it stops on held.
void playback_skip_removed_nodes(file_db_node** cursor, int direction);
// Mount number of the disk whose INDEX tree holds the file; -1 (and 65535) when none.
int find_mount_of_file_no(uint64_t file_no, uint16_t* mount_no);
int playback_get_time_range(int32_t* start_time, int32_t* final_time);

// First index in [start, final] whose time is not below query; -1 when the
// time at final is below it.
int search_time_array(int start, int final, int32_t query, const uint32_t* times);
// Copy (mode 0) or move of a file; 0 or -1.
int copy_move_file(const char* from, const char* to, int mode);

// The decoder buffer region for a frame of size bytes of a channel, or null
// when the decoder has no room now.
uint8_t* playback_wait_buffer_ready(int channel, uint32_t size);

// Web playback slots.
constexpr int kWebSlots = 16;
constexpr const char* kWebFileList = "/WEB/FILELIST";

struct pb_web_obj {
  int filelist_fd;
  int local_db_fd;
  int32_t index_pos;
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
  uint32_t in_use;
  int32_t speed;
  ent_list_row* event_row;
  uint64_t file_no;
  uint64_t normal_no;
  uint32_t frame_count[32];
};

extern pb_web_obj my_web[kWebSlots];
extern pthread_mutex_t pb_web_slot_lock;
extern pthread_mutex_t pb_web_build_lock;

int pb_web_obj_init();
// Handle of the first free record (marked in use), or -1.
int pb_web_alloc();
// Takes a slot, rescans the disks into "/WEB/FILELIST" and copies it to the
// slot's "%s_%02d" file; 0, or negative.
int pb_web_filelist_init(int* handle);
int pb_web_scan_filelist();

// Stand-in controls for tests until the decoder side lands.
uint8_t* playback_standin_decoder_region();
void playback_standin_decoder_full(bool full);
