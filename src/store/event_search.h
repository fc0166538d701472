// Event lists: pages of events read from every disk's PRE_INDEX tables, in
// folder order, filtered by channel and by a time floor.
//
// Contract: no lock; each search makes, uses and removes its own temporary
// folder list, so searches may run in several threads at once. Pages hold at
// most max rows (callers pass 120).
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>

#include "store/store_records.h"

struct ent_list_row {
  int32_t event_time;
  uint32_t event_mask;
  uint32_t channel;
  uint16_t mount_no;
  uint16_t pre_alarm_word;
  uint64_t event_no;
};
static_assert(sizeof(ent_list_row) == 24 && offsetof(ent_list_row, mount_no) == 12 &&
              offsetof(ent_list_row, event_no) == 16);
constexpr int kEventPageRows = 120;

// One folder's working copy: slot i holds entry i, host order, event_no filled.
struct ent_slot {
  int32_t event_time;
  uint32_t event_mask;
  uint32_t channel;
  uint16_t mount_no;
  uint16_t pre_alarm_word;
  uint64_t event_no;
};
using ent_buffer = ent_slot[256];

int search_event_forward(ent_list_row* rows, int max, int bReverse, int start_event_list_no, uint32_t ch_filter,
                         int bCopy, int* pbLastEvent, int32_t time_floor);
int search_event_backward(ent_list_row* rows, int max, int bReverse, int ignored, uint64_t last_event_file_no,
                          uint32_t ch_filter, int bCopy, int* pbLastEvent, int32_t time_floor);
int sort_all_event_dir(int fd, int bReverse);
int playback_read_event_list(const char* path, ent_slot* buffer, uint16_t mount_no, int32_t time_floor);
int fill_ent_list(const ent_slot* buffer, ent_list_row* rows, int max, int* count, int bReverse, int first_call,
                  int bCopy);
int fill_events_forward(int fd, ent_list_row* rows, int max, int* count, int bReverse, int start_event_list_no,
                        uint32_t ch_filter, int bCopy, int32_t time_floor);
int fill_events_backward(int fd, ent_list_row* rows, int max, int* count, int bReverse,
                         uint64_t last_event_file_no, uint32_t ch_filter, int bCopy, int32_t time_floor);
int check_last_event(int fd, uint64_t last_no, int bReverse, uint32_t ch_filter, int* pbLastEvent,
                     int32_t time_floor);
int find_mount_of_event_no(uint64_t event_no, uint16_t* mount_no);
int dir_name_filter(const struct dirent* e);
int compare_dir_no(const void* a, const void* b);
int compare_dir_no_reverse(const void* a, const void* b);
