// Circular overwrite: keeps free space on the recording disks by deleting
// the oldest normal files and the events of their time span; also the
// single-event and delete-all operations and "/etc/circular".
//
// Contract:
// - purge_routine runs with the record threads' record-file mutex held; it
//   never deletes the current normal file or a newer one, nor files of a
//   locked node.
// - Removal never follows links and stays on the storage's device.
// - Orphan removal runs only after a list build that loaded every disk.
#pragma once

#include <cstdint>

struct ent_list_row;

// The overwrite stop mark (bookmark): the file number overwriting must not
// reach, upper half first; 0 none. Kept in the configuration block too.
int set_purge_stop_file_no(uint32_t hi, uint32_t lo);
uint64_t get_purge_stop_file_no();

#define PURGE_CIRCULAR_PATH "/etc/circular"
constexpr int CIRCULAR_UNSET = 0;
constexpr int CIRCULAR_SET = 1;

int purge_routine(uint64_t* total, uint64_t* free_bytes);
uint64_t get_purge_reserve_size();
// Logs once per disk (at mount) that it is smaller than the overwrite
// reserve, so that with overwrite on it keeps only the file being recorded.
void PURGE_NoteSmallDisk(const char* mount_point);
int purge_set_export_threshold();
int purge_set_normal_threshold();
int purge_suspend();
int purge_resume();
int purge_set_circular_flag(int v);
int purge_delete_files(int count, uint32_t* start, uint32_t* final_time);
int purge_old_events(uint32_t start, uint32_t final_time);
int delete_event(const ent_list_row* row);
int purge_all_event();
int purge_all_record();
int purge_dir(const char* path, void* unused);
// Not called by the system. With a span (s or f not 0): deletes its events
// as purge_old_events does and removes old event folders left empty; with
// none: deletes the 16 oldest events of the forward search. The number of
// events deleted, or -1 when the search fails.
int purge_old_events_by_list(uint32_t s, uint32_t f);
// Not called by the system. For each event folder older than the current
// event's: removes the pair when its table is missing, frees every entry
// whose index or image file is missing. 0.
int purge_check_event_dirs();
// Tests: the pass counter and orphan boundary of the last housekeeping.
void PURGE_ResetCounters();
uint64_t PURGE_OrphanBoundary();
