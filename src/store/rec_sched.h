// Record schedule windows and the frame-slot scheduler.
//
// Windows: up to eight schedule windows, each a 92-byte record that the main
// board device takes byte for byte. A check finds the window holding a local
// time (daylight saving included) and applies it once; storing a window again
// makes the next check apply it again.
//
// Slots: each video chip captures from a table of 120 slots, one channel code
// per slot. A channel's recorded frame rate is its share of the slots. The
// scheduler maps channels to chips, turns per-channel rate requests into slot
// patterns over fixed phases, spreads the channels it cannot fit thinly over
// what is left, and reports the rate each channel really got.
//
// Locks: the window mutex guards the eight windows, the applied mutex guards
// the applied copy and every slot computation; the window mutex is always
// taken first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/byte_order.h"
#include "common/config_layout.h"

struct StateDesc;

#pragma pack(push, 1)
struct rec_sched_entry {
  u8 index;       // window number 0-7; 255 = free slot
  u8 type;        // 1 weekly, 2 daily, 3 and 4 always
  u8 event_only;  // non-zero: record on events only
  u8 applied;     // set once applied; cleared when stored again
  sbe32 start;    // seconds: weekly from Thursday 00:00, daily from 00:00
  sbe32 end;      // same base; end below start wraps
  u8 normal_quality[16];
  u8 event_quality[16];
  u8 normal_rate[16];
  u8 event_rate[16];
  u8 event_trigger[16];  // bit 0 alarm input, bit 1 motion
};
#pragma pack(pop)
static_assert(sizeof(rec_sched_entry) == 92);
static_assert(offsetof(rec_sched_entry, start) == 4);
static_assert(offsetof(rec_sched_entry, end) == 8);
static_assert(offsetof(rec_sched_entry, normal_quality) == 12);
static_assert(offsetof(rec_sched_entry, event_quality) == 28);
static_assert(offsetof(rec_sched_entry, normal_rate) == 44);
static_assert(offsetof(rec_sched_entry, event_rate) == 60);
static_assert(offsetof(rec_sched_entry, event_trigger) == 76);

constexpr int kRecSchedWindows = 8;
constexpr uint8_t kRecSchedFree = 0xFF;
constexpr int kRecSchedWindowChannels = 16;


// ---- windows ----
int rec_sched_set_window(const rec_sched_entry* w);
int rec_sched_clear_window(int index);
// 1 a window was applied into sd->curr_sched, 0 the holding window is the one
// already applied, -1 no window holds.
int rec_sched_check_window(StateDesc* sd, const struct tm* local);
// 1 applied (window copied into the applied copy and dest), 0 already applied.
int rec_sched_apply_window(rec_sched_entry* w, rec_sched_entry* dest);

// Weekly time (from Thursday 00:00) and daily time of a broken-down local
// time plus a shift, each wrapped into its week or day.
int32_t rec_sched_week_time(const struct tm* t, int32_t shift);
int32_t rec_sched_day_time(const struct tm* t, int32_t shift);

// The daylight-saving shift in seconds that applies now (0 when off or
// outside the period), on the unit's local time.
int32_t rec_sched_dst_shift();

// ---- slots ----
constexpr int kSchedSlots = 120;      // S
constexpr int kSchedHalfSlots = 60;   // H
constexpr int kSchedChips = 4;
constexpr int kSchedListMax = 16;     // channels per chip list and half list
constexpr uint8_t kSlotEmpty = 0x7F;

struct RecSchedGeometry {
  int S, H, F;
  float u;  // slots per frame per second
  int a, b, N;
  int ch_per_chip;
};

struct RecSchedRateTable {
  int R[6];
  float Rf[6];
  int R3;
  float R3f;
  float base_step;
  int mult;
};

// fill_word: the fill byte of chip k in byte k, most significant first.
void rec_sched_init(StateDesc* sd, uint32_t fill_word, int fixed_fill);
// Builds the rate table for F; 0, or -1 for an F it has no table for.
int rec_sched_set_rate_table(int F);
// Places one channel wanting n slots; returns the updated masks, the first
// half's in the high word.
uint64_t rec_sched_alloc_slots(int ch, int n, uint32_t m1, uint32_t m2, uint32_t* unplaced,
                               uint8_t* table, uint8_t* rates);
// Gives the unplaced channels of a chip thin slots; returns how many are left.
int rec_sched_place_leftovers(int chip, uint32_t* unplaced, uint8_t* table, uint8_t* rates);
// Rebuilds one chip's table from the applied window and the current events;
// returns the mask of channels that got no slot pattern.
uint32_t rec_sched_build_slot_table(int chip, StateDesc* sd, uint8_t* table);
// The same placement from the configured per-channel rates, without events
// and on a copy of the achieved rates.
uint32_t rec_sched_update_chip_slots(int chip, StateDesc* sd, uint8_t* table);
// The fixed layouts of the second stream.
void rec_sched_default_slot_layout(int vstd, uint8_t* table_a, uint8_t* table_b);

// The number of video chips that take slot tables (the board's count; the
// chip count times the group count until the board sets it).
void rec_sched_set_video_chips(int n);
int rec_sched_video_chips();

RecSchedGeometry rec_sched_get_geometry();
RecSchedRateTable rec_sched_get_rate_table();
// Copies chip's channel list into out (kSchedListMax bytes); returns its length.
int rec_sched_chip_list(int chip, uint8_t* out);
