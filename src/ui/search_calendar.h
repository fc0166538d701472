// The Search page's calendar: which days of the shown month hold recordings,
// which 10-minute slots of the selected day do, the hours daylight saving
// skips or repeats, and the packed form the front end is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/local_time.h"
#include "store/calendar.h"
#include "ui/opt_index.h"

// Day marks.
constexpr uint8_t kDayNoRecord = 0, kDayRecorded = 1, kDaySlotsMarked = 2;
// Slot bits of the daylight-saving changes; the store sets the low bits.
constexpr uint8_t kSlotSkippedHour = 0x80, kSlotRepeatedHour = 0x40;

// The calendar as the front end gets it, in this processor's byte order.
#pragma pack(push, 1)
struct tSearchCalendarPack {
  uint32_t selected;  // the selected date
  uint32_t from;      // the page's " From:" time, as CheckDstTime gives it
  uint32_t end;       // the page's " End:" time, likewise
  uint8_t days[kCalendarDays];
  uint8_t pad;
  uint8_t slots[kCalendarDays][kCalendarSlotsPerDay];
};
#pragma pack(pop)
static_assert(sizeof(tSearchCalendarPack) == 4508);
static_assert(offsetof(tSearchCalendarPack, from) == 4 && offsetof(tSearchCalendarPack, end) == 8);
static_assert(offsetof(tSearchCalendarPack, days) == 12 && offsetof(tSearchCalendarPack, pad) == 43);
static_assert(offsetof(tSearchCalendarPack, slots) == 44);

// The store's marking calls, one row each; tests replace them.
struct tSearchStoreOps {
  int (*playback_mark_record_days)(int32_t month_start, int32_t month_end, int32_t tz_offset, int32_t floor,
                                   int32_t dst_start, int32_t dst_end, int32_t dst_shift, uint8_t* days);
  int (*playback_mark_record_times)(int32_t start, int32_t end, int32_t tz_offset, int32_t floor,
                                    int32_t dst_start, int32_t dst_end, int32_t dst_shift, uint8_t* slots);
};
tSearchStoreOps* UI_SearchStoreOps();
void UI_ResetSearchStoreOps();

// The first value of a page option; 0 until the menu records are built.
uint32_t UI_SearchOptValue(int opt);

// Clears the marks and marks the days with recordings in the month of d.
// Returns what the store's day marking answers.
int GetSearchCalendar(const DstTime* d);
// Marks the daylight-saving hours of the day of d and, the first time a
// recorded day is selected, its recorded slots. Returns 0.
int MarkSearchTimeRange(const DstTime* d);
// Fills the packed calendar; returns its size.
int PackSearchCalendar(void* buf);

// The page's own view of the marks (copies, taken under the calendar's lock).
void UI_SearchCalendarMarks(uint8_t days[kCalendarDays], uint8_t slots[kCalendarDays][kCalendarSlotsPerDay]);
