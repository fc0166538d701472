// The local playback reader: one playback of the normal recordings at a time,
// driven by the playback thread through playback_func_table. It walks the
// list nodes, holding the node it stands on, and moves across files, folders
// and disks by itself.
#pragma once

#include <cstdint>

#include "store/frame_desc.h"
#include "store/playback_frame.h"

struct playback_func_table_t {
  int (*open)(int32_t query_time);
  int (*time_range)(int32_t* start_time, int32_t* final_time);
  int (*close)();
  int (*read)(sram_struct* d, uint8_t* audio, int direction, uint32_t type_mask, uint32_t ch_mask);
};
extern playback_func_table_t playback_func_table;

int playback_set_func_table();

int playback_open_file(int32_t query_time);
// 0 positioned; -1 init failed; -2 nothing recorded at or after the query.
int playback_open_at_time(int32_t query_time);
int playback_close_file();
// PB_FRAME_DELIVERED, PB_FRAME_NONE, or -1 at the end of the recordings.
int playback_read_frame(sram_struct* d, uint8_t* audio, int direction, uint32_t type_mask, uint32_t ch_mask);
int playback_changefile_open_file(int direction);
int playback_open_adjacent_file(int direction);
int playback_close_pair();
int playback_init();
// Rewrites the LOCAL_DB.db entry of an index file from its first and last
// whole records; 0, or -1 when the file has fewer than two whole records.
int playback_refresh_local_db_entry(int index_fd, const char* mount_path, int32_t dir_no, uint64_t file_no);

// For tests and the playback commands: where the reader stands.
struct pb_reader_position {
  int index_fd;
  int image_fd;
  int32_t index_pos;
  uint64_t file_no;
  const void* node;
};
pb_reader_position playback_reader_position();
