// The record schedule: the record settings turned into the seven windows the
// recorder core applies (instant, weekend, all day, day, night and the two
// gaps between day and night), the record-rate presets they are filled
// from, the "Schedule Setup" page and the weekly minute count of the windows.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/menu_options.h"
#include "store/rec_sched.h"

struct StateDesc;

// A rate block: the layout of a camera's day, night and weekend blocks.
#pragma pack(push, 1)
struct tRecRate {
  be32 flags;         // bits 0-1 event action, bits 28-31 = 7: the 7-option PPS scale
  uint8_t normal_pps;  // PPS index 0-6
  uint8_t event_pps;
  uint8_t normal_quality;
  uint8_t event_quality;
};
#pragma pack(pop)
static_assert(sizeof(tRecRate) == 8);

// Presets by their place in RecRatePreset.
enum RecPresetSlot { kRateQo, kRate128K, kRate256K, kRate512K, kRateExtended, kRateBest, kRateStandard, kRateQuick,
                     kRatePresets };
extern tRecRate RecRatePreset[kRatePresets];
// Held while the schedule is built from the presets, and while the
// qoRecord preset is written.
std::mutex& MENU_RecScheduleMutex();

// Entries by their id.
enum RecSchedEntry { kSchedInstant, kSchedWeekend, kSchedAllDay, kSchedDay, kSchedNight, kSchedGapDay, kSchedGapNight,
                     kSchedEntries };

// Builds the seven entries and registers or clears each. Always 0.
int Update_RecSchedule(StateDesc* sd);
// The same on the unit's descriptor (the rows of the lower layers).
int MENU_UpdateRecSchedule();

// The PPS value of an index 0-6 on the unit's video standard.
float MENU_PpsValue(const StateDesc* sd, int index);
// Best, Standard and Extended Record from the stored record mode: the
// quality limits of its format and resolution, and the rate level the
// budget allows each channel.
void MENU_SetRatePresets(StateDesc* sd);
// The normal PPS index the budget allows each record channel.
int MENU_RateLevel(const StateDesc* sd);

// Minutes a week the day, night and weekend windows record; their sum.
int64_t calculate_rec_minutes(StateDesc* sd, int64_t minutes[3]);

int32_t Callback_RecSchedule(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
