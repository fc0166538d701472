// The numbering repair run over a disk before its list is built: record
// files whose numbers do not fit their folder tables are moved back into the
// numbering with their table slots, empty record folders are removed, torn
// tails left by a stop in the middle of a frame are cut, and the event
// tables' references to normal files are recomputed after renumbering.
// Also the readers and writers of the two table files.
//
// Results: 0; -1 an ordinary failure; -5 an I/O error that marked the disk as
// possibly damaged (the caller stops working on that disk).
#pragma once

#include <cstdint>

#include "store/store_records.h"

int fix_order_check_disk(const char* mount_point);

// table: 256 slots (3,072 bytes); the file must hold at least that many.
int read_local_db(const char* path, local_db_struct* table);
// table: room for 256 slots; *len = 56 x the whole entries read.
int read_ent_local_db(const char* path, ent_local_db_struct* table, int* len);
// Write into the existing file from its start; a short write fails.
int update_local_db(const char* path, const local_db_struct* table);
int update_ent_local_db(const char* path, const ent_local_db_struct* table, int len);
// Sets slot file_no & 255 of table to start at the file's first record time
// when the number is above that time: 0; else -1 (or -5).
int check_time_by_idx_file(uint64_t file_no, const char* mount_point, const char* dir_name,
                           local_db_struct* table);

// Largest table or record file the repair accepts.
constexpr int64_t kStoreFileMaxBytes = 41943040;

namespace fix_order {
// Removes a folder and everything beneath it on its own device, never
// following a link. 0, -1, or -5.
int purge_dir(const char* dir);
}  // namespace fix_order
