// Read-only queries over the record-file list for the search menus, the
// data-protection page, event playback and export. Times are UTC seconds; the
// calendar queries turn them into display time with the zone offset and the
// daylight-saving window they are given.
#pragma once

#include <cstdint>

struct file_db_node;

constexpr int kCalendarDays = 31;
constexpr int kCalendarSlotsPerDay = 144;  // 10-minute slots
// Slot-table values.
constexpr uint8_t kSlotPlain = 1;
constexpr uint8_t kSlotMarked = 2;  // event marks or lock
constexpr uint8_t kSlotPlainRepeated = 0x50;
constexpr uint8_t kSlotMarkedRepeated = 0x60;
constexpr uint64_t kNoFileNo = ~0ull;

// The window and zone of a calendar query: [start, end) are UTC instants of
// local midnights; floor is the earliest time still shown.
struct calendar_window {
  int32_t start;
  int32_t end;
  int32_t tz_offset;
  int32_t floor;
  int32_t dst_start;
  int32_t dst_end;
  int32_t dst_shift;
};

// days[31]; 1 when the list is empty, else 0.
int playback_mark_record_days(int32_t month_start, int32_t month_end, int32_t tz_offset, int32_t floor,
                              int32_t dst_start, int32_t dst_end, int32_t dst_shift, uint8_t* days);
// slots[31 * 144]; 1 when the list is empty, else 0.
int playback_mark_record_times(int32_t start, int32_t end, int32_t tz_offset, int32_t floor, int32_t dst_start,
                               int32_t dst_end, int32_t dst_shift, uint8_t* slots);
// Copies of the closed nodes with files; kind 8 keeps locked ones only. The
// caller frees *nodes. Result: the number of copies.
int playback_get_file_nodes(int32_t from, int32_t to, int kind, file_db_node** nodes);
// Number of the record file that holds the time, or kNoFileNo.
uint64_t playback_find_file_no(int32_t query_time);
