/*
 * Tests the scheduler that shares a chip's 120 recording slots, two halves of 60, among its
 * channels according to their frame rates. Most tests go through Init, which sets the chip rate F
 * and the channel codes; then they either call the slot allocator directly or apply a schedule
 * window and build the whole table. They check which slots carry a channel's code, the rate it was
 * granted and the bit mask of channels left unplaced. The scheduler keeps its geometry between
 * calls and reads the global config block, so setup has to come before allocation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "store/rec_sched.h"

namespace {

// Free mask of one half with all positions free. The top bit stands for position 0, and the 32
// positions repeat along the 60 slots, so bit 31 covers slots 0 and 32. Taking every second slot
// from 0 leaves 0x55555555.
constexpr uint32_t kFree = 0xFFFFFFFFu;
uint8_t Code(int ch) { return static_cast<uint8_t>(0x20 + ch); }

// Record-mode bits and video standard that give a chip rate F.
void SetRate(StateDesc& sd, int F) {
  // F has to be 25, 50, 100, 30, 60 or 120. For 100 the base is 25 and the bits are 0x200; a rate
  // of twice the base, such as 60, needs no bits at all.
  const bool pal = F % 25 == 0;
  sd.vstd = pal;
  const int base = pal ? 25 : 30;
  const uint32_t bits = F == base ? 0x100 : F == 4 * base ? 0x200 : 0;
  wr_be32(pCfg->raw, kCfgRecMode, bits);
}

// Slots p, p + stride, ... of half h, plus every extra-th from p + off
// (off 60 reaches into the second half: the whole table).
std::vector<int> Pattern(int h, int p, int stride, int extra = 0, int off = 0) {
  // The set sorts the slots and merges doubles, so the result compares directly with SlotsOf.
  // Pattern(0, 0, 4, 8, 2) starts 0, 2, 4, 8, 10, 12, 16, 18.
  std::set<int> s;
  for (int x = p; x < 60; x += stride) s.insert(h * 60 + x);
  if (extra)
    for (int x = p + off; x < 60 + (off >= 60 ? 60 : 0); x += extra) s.insert(h * 60 + x);
  return {s.begin(), s.end()};
}

int CountOf(const uint8_t* table, int ch) {
  int n = 0;
  for (int s = 0; s < kSchedSlots; ++s) n += table[s] == Code(ch);
  return n;
}

class rec_sched_slots : public ::testing::Test {
 protected:
  // The config block is global, so it is zeroed on both sides of a test; otherwise a record mode
  // or slot mode would carry over into the next one.
  void SetUp() override { memset(pCfg->raw, 0, kDVRConfigSize); }
  void TearDown() override { memset(pCfg->raw, 0, kDVRConfigSize); }

  void Init(int F, int N, uint32_t fill_word = 0x7F7F7F7F) {
    sd_->TotalChips = 1;
    sd_->Chipsets = 1;
    sd_->TotalChNum = N;
    // Shifting a 32-bit value by 32 is undefined, so 32 channels get the full mask directly.
    sd_->analog_mask = (N >= 32) ? ~0u : (1u << N) - 1;
    // The scheduler writes the window in force through this pointer, which lets tests read it back
    // from current_.
    sd_->curr_sched = &current_;
    for (int c = 0; c < 32; ++c) sd_->rec_chcode[c] = Code(c);
    // Must come before rec_sched_init, which derives F from the record-mode bits and the video
    // standard.
    SetRate(*sd_, F);
    rec_sched_init(sd_.get(), fill_word, 0);
    memset(table_, kSlotEmpty, sizeof(table_));
  }
  // The window only takes effect once rec_sched_check_window has accepted it, shown by the result
  // 1. Always() gives a window that is accepted even at the zeroed time used here.
  void Apply(const rec_sched_entry& w) {
    rec_sched_set_window(&w);
    struct tm t{};
    ASSERT_EQ(rec_sched_check_window(sd_.get(), &t), 1);
  }
  static rec_sched_entry Always() {
    rec_sched_entry w{};
    w.type = 3;
    return w;
  }
  std::vector<int> SlotsOf(int ch) const {
    std::vector<int> v;
    for (int s = 0; s < kSchedSlots; ++s)
      if (table_[s] == Code(ch)) v.push_back(s);
    return v;
  }

  std::unique_ptr<StateDesc> sd_ = std::make_unique<StateDesc>();
  rec_sched_entry current_{};
  uint8_t table_[kSchedSlots];
  // Receives the granted rates when a test calls the allocator itself; a full table build reports
  // them in sd_->rec_fps.
  uint8_t rates_[32] = {};
};

// n counts slots, which is the rate times 120 / F: 30 fps at F = 60 asks for 60 slots, a whole
// half. One taken position is enough to push such a request into the second half, while an eighth
// stays in the first half and moves to phase 2. A request that can't be placed leaves both masks
// alone and reports rate 1.
TEST_F(rec_sched_slots, EachClassTakesItsPattern) {
  struct Case {
    const char* what;
    int F, n;
    uint32_t m1, m2;
    std::vector<int> slots;
    int rate;
    uint32_t m1_after, m2_after;
  } cases[] = {
      {"whole table", 60, 120, kFree, kFree, Pattern(0, 0, 1, 1, 60), 60, 0, 0},
      {"half", 60, 60, kFree, kFree, Pattern(0, 0, 1), 30, 0, kFree},
      {"half, first taken", 60, 60, 0x7FFFFFFF, kFree, Pattern(1, 0, 1), 30, 0x7FFFFFFF, 0},
      {"three eighths at 30", 30, 44, kFree, kFree, Pattern(0, 0, 2, 4, 1), 11, 0x11111111, kFree},
      {"three sixteenths at 60", 60, 22, kFree, kFree, Pattern(0, 0, 4, 8, 2), 11, 0x57575757, kFree},
      {"three sixteenths at 50", 50, 22, kFree, kFree, Pattern(0, 0, 4, 8, 2), 9, 0x57575757, kFree},
      {"three eighths at 25", 25, 44, kFree, kFree, Pattern(0, 0, 2, 4, 1), 9, 0x11111111, kFree},
      {"three thirty-seconds at 120", 120, 11, kFree, kFree, Pattern(0, 0, 8, 16, 4), 11, 0x777F777F, kFree},
      {"quarter", 60, 30, kFree, kFree, Pattern(0, 0, 2), 15, 0x55555555, kFree},
      {"eighth, phase 0 taken", 60, 15, 0x7FFFFFFF, kFree, Pattern(0, 2, 4), 8, 0x5DDDDDDD, kFree},
      {"eighth, first half full", 60, 15, 0, kFree, Pattern(1, 0, 4), 8, 0, 0x77777777},
      {"sixteenth", 60, 8, kFree, kFree, Pattern(0, 0, 8), 4, 0x7F7F7F7F, kFree},
      {"thirty-second at 120", 120, 3, kFree, kFree, Pattern(0, 0, 16), 4, 0x7FFF7FFF, kFree},
      {"too few slots", 60, 2, kFree, kFree, {}, 1, kFree, kFree},
      {"nothing free", 60, 60, 0, 0, {}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Init(c.F, 4);
    uint32_t unplaced = 0;
    // The updated masks come back in one value, the first half's in the upper 32 bits and the
    // second half's in the lower.
    const uint64_t m = rec_sched_alloc_slots(1, c.n, c.m1, c.m2, &unplaced, table_, rates_);
    const std::vector<int>& want = c.slots;
    EXPECT_EQ(SlotsOf(1), want) << c.what;
    EXPECT_EQ(rates_[1], c.rate) << c.what;
    EXPECT_EQ(m >> 32, c.m1_after) << c.what;
    EXPECT_EQ(m & kFree, c.m2_after) << c.what;
    EXPECT_EQ(unplaced, want.empty() ? 2u : 0u) << c.what;
  }
}

// The slots are written out here instead of built by Pattern, so a mistake in that helper can't
// make both sides agree.
TEST_F(rec_sched_slots, SixtyAtSixtyLiterally) {
  // Rate 11 at F = 60: slots 0, 4, 8, ... and 2, 10, 18, ...
  Init(60, 1);
  uint32_t unplaced = 0;
  rec_sched_alloc_slots(0, 22, kFree, kFree, &unplaced, table_, rates_);
  for (int s : {0, 2, 4, 8, 10, 12, 16, 18, 56, 58}) EXPECT_EQ(table_[s], Code(0)) << s;
  for (int s : {1, 3, 5, 6, 7, 14, 59, 60, 62}) EXPECT_EQ(table_[s], kSlotEmpty) << s;
}

// At F = 60 a 30 fps channel needs 60 slots, so two of them use up the table. The third is
// reported by its bit, 1 << 2, and its rate drops to 1.
TEST_F(rec_sched_slots, ThirdThirtyFpsChannelIsUnplaced) {
  Init(60, 3);
  rec_sched_entry w = Always();
  w.normal_rate[0] = w.normal_rate[1] = w.normal_rate[2] = 30;
  Apply(w);
  EXPECT_EQ(rec_sched_build_slot_table(0, sd_.get(), table_), 1u << 2);
  EXPECT_EQ(SlotsOf(0), Pattern(0, 0, 1));
  EXPECT_EQ(SlotsOf(1), Pattern(1, 0, 1));
  EXPECT_TRUE(SlotsOf(2).empty());
  EXPECT_EQ(sd_->rec_fps[0], 30);
  EXPECT_EQ(sd_->rec_fps[1], 30);
  EXPECT_EQ(sd_->rec_fps[2], 1);
  EXPECT_EQ(current_.applied, 1);  // the rebuild marks the window applied
}

TEST_F(rec_sched_slots, LeftoverGetsEveryStepSlot) {
  Init(60, 2);
  uint32_t unplaced = 0;
  uint64_t m = rec_sched_alloc_slots(0, 15, kFree, kFree, &unplaced, table_, rates_);
  // Passing on the masks from the first call keeps channel 1 off the slots channel 0 has just
  // taken.
  m = rec_sched_alloc_slots(1, 2, m >> 32, m & kFree, &unplaced, table_, rates_);
  ASSERT_EQ(unplaced, 2u);
  EXPECT_EQ(rec_sched_place_leftovers(0, &unplaced, table_, rates_), 0);
  EXPECT_EQ(unplaced, 0u);
  EXPECT_EQ(SlotsOf(1), (std::vector<int>{60, 92}));  // 64 / u = 32 slots apart
  EXPECT_EQ(rates_[1], 1);
  EXPECT_EQ(SlotsOf(0), Pattern(0, 0, 4));
}

// A channel without video gets rate 0 whatever its window asks for, and isn't reported as
// unplaced.
TEST_F(rec_sched_slots, ChannelWithoutVideoOnlyFills) {
  Init(60, 2);
  sd_->evt_state.vloss = 1u << 1;
  rec_sched_entry w = Always();
  w.normal_rate[0] = 30;
  w.normal_rate[1] = 30;
  Apply(w);
  EXPECT_EQ(rec_sched_build_slot_table(0, sd_.get(), table_), 0u);
  EXPECT_EQ(sd_->rec_fps[0], 30);
  EXPECT_EQ(sd_->rec_fps[1], 0);
  EXPECT_EQ(SlotsOf(0), Pattern(0, 0, 1));
  EXPECT_EQ(SlotsOf(1), Pattern(1, 0, 1));  // its code is the fill
}

// Bit 0 of the trigger lets an alarm raise the rate and bit 1 lets motion do so; without the
// matching bit the normal rate stays. At 60 fps channel 0 takes all 120 slots, leaving channels 1
// and 2 unplaced, mask 6. At 30 it takes one half, and the others fit a quarter each into the
// second.
TEST_F(rec_sched_slots, EventsRaiseRates) {
  struct Case {
    const char* what;
    int event_rate;
    uint32_t alarm, motion;
    uint8_t trigger;
    uint8_t fps[3];
    uint32_t unplaced;
  } cases[] = {
      {"alarm takes the whole table", 60, 1, 0, 1, {60, 1, 1}, 6},
      {"others share what is left", 30, 1, 0, 1, {30, 15, 15}, 0},
      {"motion without its trigger bit", 60, 0, 1, 1, {8, 8, 8}, 0},
      {"motion with its trigger bit", 60, 0, 1, 2, {60, 1, 1}, 6},
  };
  for (const Case& c : cases) {
    Init(60, 3);
    sd_->evt_state.alarm = c.alarm;
    sd_->evt_state.motion = c.motion;
    rec_sched_entry w = Always();
    for (int ch = 0; ch < 3; ++ch) w.normal_rate[ch] = c.event_rate == 60 ? 8 : 15;
    w.event_rate[0] = static_cast<uint8_t>(c.event_rate);
    w.event_trigger[0] = c.trigger;
    Apply(w);
    EXPECT_EQ(rec_sched_build_slot_table(0, sd_.get(), table_), c.unplaced) << c.what;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(sd_->rec_fps[ch], c.fps[ch]) << c.what << " " << ch;
    if (c.fps[0] == 60) {
      EXPECT_EQ(SlotsOf(0).size(), 120u) << c.what;
    }
  }
}

// The invariants every table keeps, over many mixed requests.
void CheckTable(const uint8_t* table, const StateDesc& sd, int N, int F) {
  // Reads the scheduler's current rate table, so the last Init must have used the same F.
  const RecSchedRateTable rt = rec_sched_get_rate_table();
  // Distance between the slots of a leftover channel: 32 at F = 60, and 13 at F = 25, where 13.33
  // is cut down.
  const int step = static_cast<int>(64 / (120.0f / F));
  int first_lost = -1;
  for (int ch = 0; ch < N && first_lost < 0; ++ch)
    if (sd.evt_state.vloss & (1u << ch)) first_lost = ch;
  // Spare slots take the code of the lowest channel without video, or stay empty if every channel
  // has video.
  const uint8_t fill = first_lost >= 0 ? Code(first_lost) : kSlotEmpty;
  auto holds = [&](int s, int ch) { return table[s] == Code(ch); };
  // Accepts the pattern in either half and at any phase, and lets the channel hold more slots than
  // that, since spare ones may be handed out as well.
  auto pattern_held = [&](int ch, int stride, int extra, int off) {
    for (int h = 0; h < 2; ++h)
      for (int p = 0; p < stride; ++p) {
        bool all = true;
        for (int s : Pattern(h, p, stride, extra, off)) all = all && holds(s, ch);
        if (all) return true;
      }
    return false;
  };
  bool half_used[2] = {};
  for (int s = 0; s < 120; ++s) {
    ASSERT_TRUE(table[s] == kSlotEmpty || (table[s] >= Code(0) && table[s] < Code(N))) << s;
    if (table[s] != fill && table[s] != kSlotEmpty) half_used[s / 60] = true;
  }
  for (int ch = 0; ch < N; ++ch) {
    const int r = sd.rec_fps[ch];
    SCOPED_TRACE("F " + std::to_string(F) + " channel " + std::to_string(ch) + " rate " + std::to_string(r));
    if (sd.evt_state.vloss & (1u << ch)) {
      EXPECT_EQ(r, 0);
      // Only the first channel without video serves as fill; the code of a further one must not
      // appear at all.
      if (ch != first_lost) {
        for (int s = 0; s < 120; ++s) EXPECT_FALSE(holds(s, ch)) << s;
      }
      continue;
    }
    // A channel with video is granted at least 1, even when its window asks for 0.
    ASSERT_GE(r, 1);
    if (r == 1) {  // a leftover: spread step slots apart, or nothing was left
      int x = -1;
      for (int s = 0; s < 120 && x < 0; ++s)
        if (holds(s, ch)) x = s;
      if (x < 0) {
        for (int s = 0; s < 120; ++s) EXPECT_TRUE(table[s] != fill && table[s] != kSlotEmpty) << s;
        continue;
      }
      // Checks only that these slots aren't spare, since another channel may already hold one of
      // them. With x = 60 and step 32 it looks at 60 and 92, then stops at the end of the half.
      for (int s = x; s < (x / 60 + 1) * 60; s += step) EXPECT_NE(table[s], fill) << s;
      continue;
    }
    bool ok;
    if (r == rt.R[5]) ok = CountOf(table, ch) == 120;
    else if (r == rt.R[4]) ok = pattern_held(ch, 1, 0, 0);
    else if (r == rt.R[3]) ok = pattern_held(ch, 2, 0, 0);
    else if (r == rt.R[2]) ok = pattern_held(ch, 4, 0, 0);
    else if (r == rt.R[1]) ok = pattern_held(ch, 8, 0, 0);
    else if (r == rt.R[0]) ok = pattern_held(ch, 16, 0, 0);
    else if (r == rt.R3) ok = F <= 30 ? pattern_held(ch, 2, 4, 1) : F < 100 ? pattern_held(ch, 4, 8, 2) : pattern_held(ch, 8, 16, 4);
    else ok = false;
    EXPECT_TRUE(ok);
  }
  // A half that any placed channel uses must have no empty slot left; a half nobody uses may stay
  // empty.
  for (int h = 0; h < 2; ++h) {
    if (!half_used[h]) continue;
    for (int s = h * 60; s < h * 60 + 60; ++s) EXPECT_NE(table[s], kSlotEmpty) << s;
  }
}

TEST_F(rec_sched_slots, MixedRequestsKeepTheInvariants) {
  // Mixes 0, values between the classes such as 13, and rates above the chip's own, such as 120 at
  // F = 25.
  const uint8_t kRates[] = {0, 1, 2, 3, 4, 6, 8, 9, 11, 13, 15, 25, 30, 50, 60, 100, 120};
  for (int F : {25, 30, 50, 60, 100, 120}) {
    // Seeding with F makes each run repeat the same trials. Adding or moving a pick call changes
    // all the draws after it.
    std::mt19937 rng(static_cast<unsigned>(F));
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int trial = 0; trial < 200; ++trial) {
      const int N = 1 + pick(16);
      // A fresh state drops the video-loss, alarm and motion bits of the previous trial, which
      // Init doesn't clear.
      sd_ = std::make_unique<StateDesc>();
      Init(F, N);
      rec_sched_entry w = Always();
      for (int ch = 0; ch < N; ++ch) {
        w.normal_rate[ch] = kRates[pick(sizeof(kRates))];
        w.event_rate[ch] = kRates[pick(sizeof(kRates))];
        w.event_trigger[ch] = static_cast<uint8_t>(pick(4));
        if (pick(7) == 0) sd_->evt_state.vloss |= 1u << ch;
      }
      if (pick(4) == 0) {
        sd_->evt_state.alarm = static_cast<uint32_t>(rng()) & ((1u << N) - 1);
        sd_->evt_state.motion = static_cast<uint32_t>(rng()) & ((1u << N) - 1);
      }
      Apply(w);
      rec_sched_build_slot_table(0, sd_.get(), table_);
      SCOPED_TRACE("trial " + std::to_string(trial));
      CheckTable(table_, *sd_, N, F);
      // Stops at the first bad table, so one fault doesn't fill the log with up to 1200 reports.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
}

TEST_F(rec_sched_slots, SecondStreamLayout) {
  struct Case {
    int vstd, d, e;
  } cases[] = {{0, 14, 6}, {1, 12, 5}};
  for (const Case& c : cases) {
    // Slots without a channel are expected to hold 0x55, the top byte of the fill word, which
    // differs from every channel code.
    Init(60, 16, 0x55000000);
    uint8_t a[kSchedSlots], b[kSchedSlots];
    rec_sched_default_slot_layout(c.vstd, a, b);
    std::vector<uint8_t> want_a(kSchedSlots, 0x55), want_b(kSchedSlots, 0x55);
    // The first table holds channels in pairs d slots apart: with d = 14 channels 2 and 3 sit at
    // 14 and 15, and the last pair ends at 99.
    for (int i = 0; i < 8; ++i) {
      want_a[i * c.d] = Code(2 * i);
      want_a[i * c.d + 1] = Code(2 * i + 1);
    }
    for (int ch = 0; ch < 16; ++ch) want_b[ch * c.e] = Code(ch);
    EXPECT_EQ(std::vector<uint8_t>(a, a + kSchedSlots), want_a) << c.vstd;
    EXPECT_EQ(std::vector<uint8_t>(b, b + kSchedSlots), want_b) << c.vstd;
  }
  Init(60, 32, 0x55000000);  // more channels than the tables hold: no overrun
  uint8_t a[kSchedSlots + 1], b[kSchedSlots + 1];
  // Guard bytes just past each table. At 6 slots apart, channel 31 would land on slot 186, well
  // beyond the 120.
  a[kSchedSlots] = b[kSchedSlots] = 0xA5;
  rec_sched_default_slot_layout(0, a, b);
  EXPECT_EQ(a[kSchedSlots], 0xA5);
  EXPECT_EQ(b[kSchedSlots], 0xA5);
}

TEST_F(rec_sched_slots, ConfiguredRatesPlaceWithoutEvents) {
  struct Case {
    const char* what;
    uint16_t mode;
    uint8_t rate0, rate1;
    std::vector<int> slots0, slots1;
  } cases[] = {
      // 0: F 30, 4 slots per frame; entry 5 is 15 fps = a half each
      {"mode 0", 0, 5, 5, Pattern(0, 0, 1), Pattern(1, 0, 1)},
      // 1: F 60, 2 slots per frame; 30 fps each, 200 clamped to entry 6
      {"mode 1", 1, 6, 200, Pattern(0, 0, 1), Pattern(1, 0, 1)},
      // 2: F 120, 1 slot per frame; 30 fps a quarter each, the empty half
      //    goes to the last channel placed
      {"mode 2", 2, 6, 7, Pattern(0, 0, 2), [] {
         // Channel 1 has the odd slots of the first half plus all of the second, listed in rising
         // order to match SlotsOf.
         auto v = Pattern(0, 1, 2);
         for (int s = 60; s < 120; ++s) v.push_back(s);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    Init(60, 2);
    wr_be16(pCfg->raw, kCfgChipSlotMode, c.mode);
    pCfg->raw[kCfgChipSlotRate + 0] = c.rate0;
    pCfg->raw[kCfgChipSlotRate + 1] = c.rate1;
    // 77 is a marker that shows whether the call wrote to the caller's rates.
    sd_->rec_fps[0] = sd_->rec_fps[1] = 77;
    EXPECT_EQ(rec_sched_update_chip_slots(0, sd_.get(), table_), 0u) << c.what;
    EXPECT_EQ(SlotsOf(0), c.slots0) << c.what;
    EXPECT_EQ(SlotsOf(1), c.slots1) << c.what;
    EXPECT_EQ(sd_->rec_fps[0], 77) << c.what;  // works on a copy
    // The modes place slots for chip rates of 30, 60 and 120, yet the geometry from Init has to be
    // back in force afterwards.
    EXPECT_EQ(rec_sched_get_geometry().F, 60) << c.what;
  }
}

// Blocks give each chip a run of neighbouring channels, while interleaving deals them out in turn,
// so channel 5 of 8 on four chips goes to chip 1. With two chipsets the dealing stays within each
// group of 8, and the mirrored mode repeats the first chipset's lists on the second.
TEST_F(rec_sched_slots, InitMapsChannelsToChips) {
  struct Case {
    const char* what;
    int model, a, b, N;
    uint32_t mode;
    std::vector<std::vector<int>> lists;
  } cases[] = {
      {"blocks", 6, 2, 2, 16, 0, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}},
      {"one chip", 96, 4, 1, 8, 0, {{0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, {}}},
      {"interleaved", 0x20, 4, 1, 8, 0, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
      {"groups", 0x20, 2, 2, 16, 0, {{0, 2, 4, 6}, {1, 3, 5, 7}, {8, 10, 12, 14}, {9, 11, 13, 15}}},
      {"mirrored", 0x20, 2, 2, 8, 1u << 17, {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}}},
      {"seventeenth channel stays out", 104, 1, 1, 20, 0,
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    sd_ = std::make_unique<StateDesc>();
    sd_->model_id = c.model;
    sd_->TotalChips = static_cast<uint8_t>(c.a);
    sd_->Chipsets = static_cast<uint8_t>(c.b);
    sd_->TotalChNum = c.N;
    wr_be32(pCfg->raw, kCfgRecMode, c.mode);
    rec_sched_init(sd_.get(), 0x7F7F7F7F, 0);
    for (int chip = 0; chip < 4; ++chip) {
      uint8_t list[kSchedListMax];
      const int n = rec_sched_chip_list(chip, list);
      // Only the first n entries are filled in, so the comparison stops there; an unused chip
      // yields an empty list.
      EXPECT_EQ(std::vector<int>(list, list + n), c.lists[chip]) << c.what << " chip " << chip;
    }
  }
}

// u is the number of slots per frame, 120 / F, and needn't be whole: 50 gives 2.4. Setting both
// mode bits acts like setting neither.
TEST_F(rec_sched_slots, GeometryFollowsRecordModeAndStandard) {
  struct Case {
    uint32_t bits;
    int pal, F;
    float u;
  } cases[] = {{0, 0, 60, 2}, {0x100, 0, 30, 4}, {0x200, 0, 120, 1}, {0x300, 0, 60, 2},
               {0, 1, 50, 2.4f}, {0x100, 1, 25, 4.8f}, {0x200, 1, 100, 1.2f}};
  for (const Case& c : cases) {
    sd_ = std::make_unique<StateDesc>();
    sd_->vstd = static_cast<uint8_t>(c.pal);
    sd_->TotalChNum = 8;
    wr_be32(pCfg->raw, kCfgRecMode, c.bits);
    rec_sched_init(sd_.get(), 0, 0);
    const RecSchedGeometry g = rec_sched_get_geometry();
    EXPECT_EQ(g.F, c.F) << c.bits << " " << c.pal;
    EXPECT_FLOAT_EQ(g.u, c.u) << c.bits << " " << c.pal;
  }
  // 45 is no chip rate, so the call is refused and the old table stays. The 100 expected next
  // comes from the last case above, so reordering the cases changes it.
  EXPECT_EQ(rec_sched_set_rate_table(45), -1);
  EXPECT_EQ(rec_sched_get_rate_table().R[5], 100);  // unchanged
}

// For this encoder kind the window's rates are used as they are, without rounding to a slot class:
// 7 stays 7, the channel in alarm gets its event rate of 25, and the one without video gets 0.
TEST_F(rec_sched_slots, EncoderBoardsTakeWindowRatesDirectly) {
  Init(60, 3);
  sd_->enc_kind = 3;
  sd_->evt_state.alarm = 1u << 1;
  sd_->evt_state.vloss = 1u << 2;
  rec_sched_entry w = Always();
  for (int ch = 0; ch < 3; ++ch) {
    w.normal_rate[ch] = 7;
    w.event_rate[ch] = 25;
    w.event_trigger[ch] = 1;
  }
  Apply(w);
  // Cleared after Apply so that the type and the applied mark found below can only come from the
  // table build.
  memset(&current_, 0, sizeof(current_));
  EXPECT_EQ(rec_sched_build_slot_table(0, sd_.get(), table_), 0u);
  EXPECT_EQ(sd_->rec_fps[0], 7);
  EXPECT_EQ(sd_->rec_fps[1], 25);
  EXPECT_EQ(sd_->rec_fps[2], 0);
  EXPECT_EQ(current_.type, 3);
  EXPECT_EQ(current_.applied, 1);
}

}  // namespace
