// The record-file list: the in-memory catalogue of the normal recordings on
// all mounted disks. One node is one run of consecutive record files inside
// one INDEX folder of one disk; nodes are ordered by folder, then first file.
//
// Locks: file_list_lock guards structural and flag changes of the store's
// list; file_list_walk_lock guards long walks against the list's release.
// Loading and merging work on private per-disk lists and take no lock.
#pragma once

#include <cstdint>

// What a node describes; also the 24-byte row of the web file list (host
// byte order: the rows never leave the unit).
struct main_db {
  uint32_t dir_no;        // INDEX folder number (file number >> 8)
  int32_t start_time;     // first frame of the node's first file
  int32_t final_time;     // last frame of the node's last file
  uint16_t files_amount;  // files start_file_no .. start_file_no + files_amount - 1
  uint8_t mount_no;       // "/ext_%03d"
  uint8_t event_flag;     // files of the folder carry event marks
  uint64_t start_file_no;
};
static_assert(sizeof(main_db) == 24);
static_assert(__builtin_offsetof(main_db, files_amount) == 12);
static_assert(__builtin_offsetof(main_db, start_file_no) == 16);

struct file_db_node {
  struct main_db main_db;
  file_db_node* next;  // newer
  file_db_node* prev;  // older
  uint32_t flags;      // kNode*
};

constexpr uint32_t kNodeRecording = 1;  // the writer appends files to it
constexpr uint32_t kNodeHeld = 2;       // a playback reader is on it
constexpr uint32_t kNodeRemoved = 4;    // overwritten while recording or held
constexpr uint32_t kNodeLocked = 8;     // protected against overwrite

// List primitives: 0, or -1 for a bad argument.
int list_new_node(file_db_node** out, const struct main_db* src, uint32_t flags);
int list_free_node(file_db_node* node);
// where 1: after the tail; else before the head.
int list_add_node(file_db_node** head, file_db_node** tail, file_db_node* node, int where);
// where 1: before *cur; else after it.
int list_insert_node(file_db_node** cur, file_db_node* node, int where);
int list_remove_node(file_db_node** head, file_db_node** tail, file_db_node* node);
// Counts the nodes from head along their next links and prints the count. 0.
int print_node_count(file_db_node* head, file_db_node* tail);

// Appends the nodes of one folder's LOCAL_DB.db. 0, -1, or -5 (device error).
int list_load_local_db(const char* path, uint16_t mount_no, int32_t dir_no, file_db_node** head,
                       file_db_node** tail);
// Loads every folder of "<mount_point>/INDEX". 0, -1, or -5.
int list_load_disk(const char* mount_point, file_db_node** head, file_db_node** tail);
// Moves the nodes of up to 32 per-disk lists into the target list in order
// and widens the store's time range. 0.
int playback_merge_list(file_db_node** head, file_db_node** tail, file_db_node* heads[32],
                        file_db_node* tails[32]);

// Start-up build: repair, check and load every disk. 0; -1 with no disk;
// -5 when a disk failed (the disks that loaded are in the list all the same).
int playback_build_list();
// Discards and rebuilds the list after disks changed. 0; -1 with no disk.
int playback_rebuild_file_list();
// 1 when the last build or rebuild loaded every mounted disk in full; the
// overwrite pass deletes orphans only after such a one.
int playback_list_complete();

// 0 when the list is empty, else 2. The last time is that of the newest
// frame on the disks, the writer's open file included.
int playback_update_time_range();
// -1 while shutting down or for a null pointer; else 0.
int playback_get_time_range(int32_t* start_time, int32_t* final_time);
// First record time of an index file. 0, or -1.
int get_index_file_timestamp(const char* path, int32_t* t);
// Time of an index file's last whole record (its first when that one has
// none). 0, or -1.
int get_index_file_final_time(const char* path, int32_t* t);
// 0 with the mount number of the disk holding the file; -1 (out 65535).
int find_mount_of_file_no(uint64_t file_no, uint16_t* mount_no);
// Moves a reader's cursor off removed nodes (direction 1: newer) and holds it.
void playback_skip_removed_nodes(file_db_node** cursor, int direction);
// Prints every node; returns the count.
int playback_print_file_list();
