// Export lists and size estimates over the recording store: which record
// files hold a span (the normal list), which events were chosen (the event
// list), how many bytes an export of them takes, and the work partition
// where an export builds its files.
//
// Contract:
// - The list files are the job's own (mkstemp names in the working folder,
//   or board paths); they never leave the unit, so the normal list is in
//   native order. The event list keeps the event's table entry as the disk
//   holds it (big-endian).
// - Record files come from disks that may be another unit's: a file that
//   cannot be opened or read is passed over and the estimates undercount;
//   no record's bytes are trusted as a size to allocate or a path.
// - No module state: the estimates keep their counters per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/event_search.h"
#include "store/store_records.h"

// One run of consecutive normal record files on one disk.
struct avi_list {
  uint64_t start_no;
  uint16_t files_amount;
  uint16_t disk;  // "/ext_%03d"
  uint32_t valid;  // 1
};
static_assert(sizeof(avi_list) == 16 && offsetof(avi_list, disk) == 10);

// One chosen event: the request's row, then its entry from the folder's
// event table as read.
struct avi_event_rec {
  ent_list_row row;
  ent_local_db_struct entry;
};
static_assert(sizeof(avi_event_rec) == 80 && offsetof(avi_event_rec, entry) == 24);

constexpr int kAviEventListMax = 1024;
// Overhead of one record in the non-AVI formats (frame header and extras).
constexpr uint64_t kAviRecordOverhead = 148;
// The work partition: partition 2 of a store disk, at least 4.5 GiB.
constexpr uint64_t kExportPartitionMin = 4831838208ULL;
constexpr const char* kExportMountPoint = "/export";

struct tAviEstimate {
  uint32_t sTime;
  int32_t eTime;
  uint32_t sRealTime;  // out, backward: where the export starts to fit
  uint32_t eRealTime;  // out, forward and event: where the limit was passed
  uint64_t* pTotalSize;
  uint32_t sChannel;  // bit n: channel n (0-based)
  uint32_t channel_count;
  uint32_t bAudio;
  uint32_t bFrame;
  uint32_t ExpFormat;
  uint32_t idx_per_second;
  uint32_t spare;
  uint64_t BufferSize;
  uint64_t bLimitSize;
  uint32_t EstExtra;
  uint32_t bReverse;
};

// Work partition: the device path ("/dev/sdb2") into dev (16 bytes at
// least). Only partition 2 of a disk whose partition 1 is in the mount table
// counts, and never a partition of the disk named by exclude (the export
// target; may be null). 0, -1, -135 none.
int avi_build_check_exp_partition(char* dev, char first_letter, const char* exclude = nullptr);
// Work folder: "/export" (formatted and mounted when found unmounted) or
// the partition's mount point, into out (256 bytes). 0; -1; -134 no disk
// mounted; -135 no partition.
int avi_build_set_tmp_dir(char* out, uint64_t est_size, char first_letter, const char* exclude = nullptr);

// The normal list of the span into path: 0, -1 when it cannot be created.
int avi_build_total_list(int32_t start, int32_t end, const char* path);
// The event list of the selected rows (at most 1024 rows read): 0 or -1.
int avi_build_event_list(const ent_list_row* rows, const uint32_t* selected, int count, const char* path);

// Forward: 1 limit passed (eRealTime set), 0 not, -1 no list.
int avi_build_estimate_size(tAviEstimate* est, const char* list_path);
// Backward from the end of the list: 0 (sRealTime set where cut), -1 no list.
int avi_build_estimate_size_reverse(tAviEstimate* est, const char* list_path);
// Events: 1 limit passed, 0 not, -1 no list. location 2 counts every
// selected channel in an event's own files.
int avi_build_event_estimate_size(tAviEstimate* est, const char* list_path, int location);

// First and last whole record's times of an index file: 0 or -1.
int avi_build_get_idx_time(const char* path, int32_t* start_time, int32_t* final_time);
// The store's video standard (1 PAL, 0 NTSC).
int avi_build_get_video_system(uint32_t* out);
// Prints each file of a normal list; the number of files.
int avi_build_print_file_list(const char* path);

// Opens a list file: board paths under the root, relative names in the
// working folder, as the callers make them.
int avi_build_open_list(const char* path, int flags, int mode = 0);
// Removes a list file named as above (nothing for an empty name).
void avi_build_remove_list(const char* path);

// Readers of the store's record-file list, kept with the export lists (no
// caller in the program): a query slot walks the list between two times and
// copies out each node's row and the head of its folder's LOCAL_DB.db.
constexpr int kAviQuerySlots = 16;
constexpr int kAviQueryRows = 64;
constexpr size_t kAviQueryBlock = 3072;
// Puts the slot's cursor on the list's first node: 0, -1 for a bad slot.
int avi_build_query_reset(int slot);
// Stops a running query of the slot: 0 or -1.
int avi_build_query_stop(int slot);
// The nodes between the two times (either order) from the cursor on: up to
// 64 rows (the node's main_db) and blocks; the count, -1 for a bad slot.
// The cursor moves past what was returned.
int avi_build_query(int slot, int32_t t1, int32_t t2, void* rows, uint8_t (*blocks)[kAviQueryBlock]);
// The index and image file names of a file number on a disk below 32: 0 or -1.
int avi_build_file_names(int disk, uint64_t file_no, char* index_name, char* image_name, size_t cap);
