/*
 * Checks how the recording scheduler picks the window for a given moment: weekly and daily times,
 * the daylight saving shift, slot priority and applying a window once. The fixture gives a zeroed
 * configuration block, a pinned clock and a fresh scheduler. Windows go in through
 * rec_sched_set_window, the check takes a weekday and time of day, and the chosen entry comes back
 * in current_, which the state descriptor points to. The daylight saving state comes from the
 * configuration and the pinned clock, not from the time passed in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "store/rec_sched.h"

namespace {

constexpr int32_t kH = 3600;
constexpr int32_t kWeek = 604800;
// Tuesday 14 November 2023, 22:13:20; the daylight saving rules in the tests are built around this
// date.
constexpr time_t kNow = 1700000000;  // the pinned clock (UTC)

// The configuration fields of the unit's zone and daylight saving.
constexpr size_t kDstFlags = 6, kDstStartRule = 2584, kDstEndRule = 2588, kZoneIndex = 2933;

// Packs a change rule into one word: month (from 0) at bit 28, week (from 0, with 4 for the last)
// at 25, weekday (Sunday 0) at 22, hour at 17, minute at 11 and the shift in minutes at 3.
// Rule(10, 1, 2, 22, 30, 60) gives 0xA2ACF1E0. The casts come before the shifts because 10 << 28
// overflows a signed int.
uint32_t Rule(int month, int week, int wday, int hour, int min, int shift) {
  return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) |
         (uint32_t(hour) << 17) | (uint32_t(min) << 11) | (uint32_t(shift) << 3);
}

struct tm At(int wday, int hour, int min, int sec) {
  struct tm t{};
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// Type 1 counts start and end in seconds from Thursday 00:00, type 2 from midnight; types 3 and 4
// hold at any time, so their tests pass zeros.
rec_sched_entry Window(int index, int type, int32_t start, int32_t end) {
  rec_sched_entry w{};
  w.index = static_cast<uint8_t>(index);
  w.type = static_cast<uint8_t>(type);
  w.start = start;
  w.end = end;
  return w;
}

class rec_sched_window : public ::testing::Test {
 protected:
  // HoldingWindowIsFound calls this again for each case: the init drops the windows of the case
  // before, and the zeroed block turns daylight saving off.
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    sd_.TotalChips = 1;
    sd_.TotalChNum = 4;
    sd_.curr_sched = &current_;
    rec_sched_init(&sd_, 0x7F7F7F7F, 0);
    CLK_FakeEnable({kNow, 0});
  }
  void TearDown() override {
    CLK_FakeDisable();
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  // Daylight saving on with a one-hour shift, now inside the period.
  void SummerHour() {
    // First Sunday of November 00:00 to the last Sunday 01:00 summer time.
    wr_be16(pCfg->raw, kDstFlags, 1);
    wr_be32(pCfg->raw, kDstStartRule, Rule(10, 0, 0, 0, 0, 60));
    wr_be32(pCfg->raw, kDstEndRule, Rule(10, 4, 0, 1, 0, 60));
  }
  // The window now applied, or -1 when the check applied none.
  int Check(const struct tm& t) {
    // The fill exposes an entry that was not written: a check that returned 1 without filling
    // current_ would give index 238.
    memset(&current_, 0xEE, sizeof(current_));
    int r = rec_sched_check_window(&sd_, &t);
    return r == 1 ? current_.index : r;
  }

  StateDesc sd_{};
  rec_sched_entry current_{};
};

TEST_F(rec_sched_window, EntryBytesMatchTheBoardLayout) {
  rec_sched_entry w = Window(5, 2, 22 * kH, 6 * kH);
  w.event_only = 1;
  for (int i = 0; i < 16; ++i) {
    w.normal_quality[i] = static_cast<uint8_t>(0x10 + i);
    w.event_quality[i] = static_cast<uint8_t>(0x20 + i);
    w.normal_rate[i] = static_cast<uint8_t>(0x30 + i);
    w.event_rate[i] = static_cast<uint8_t>(0x40 + i);
    w.event_trigger[i] = static_cast<uint8_t>(0x50 + i);
  }
  // A 12-byte head and five arrays of 16 make 92 bytes. The times are big-endian: 22 * 3600 =
  // 79200 = 0x00013560.
  const char* hex =
      "05020100" "00013560" "00005460"
      "101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f"
      "303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f"
      "505152535455565758595a5b5c5d5e5f";
  std::vector<uint8_t> want;
  for (const char* p = hex; *p; p += 2) want.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  ASSERT_EQ(want.size(), sizeof(w));
  EXPECT_EQ(memcmp(&w, want.data(), sizeof(w)), 0);
}

TEST_F(rec_sched_window, WeeklyAndDailyTimes) {
  struct Case {
    struct tm t;
    int32_t shift, week, day;
  } cases[] = {
      {At(4, 0, 0, 0), 0, 0, 0},                          // Thursday starts the week
      {At(3, 23, 59, 59), 0, kWeek - 1, 86399},           // Wednesday's last second
      {At(0, 0, 0, 0), 0, 3 * 86400, 0},                  // Sunday
      {At(6, 12, 0, 0), 0, 2 * 86400 + 12 * kH, 12 * kH},  // Saturday noon
      {At(3, 23, 30, 0), kH, 1800, 1800},                 // a shift past midnight wraps both
      {At(3, 23, 0, 0), kH, 0, 0},
      {At(1, 10, 0, 0), kH, 4 * 86400 + 11 * kH, 11 * kH},
  };
  // Wednesday 23:30 with an hour's shift is 6 * 86400 + 84600 + 3600 = 606600, which less one week
  // is 1800.
  for (const Case& c : cases) {
    EXPECT_EQ(rec_sched_week_time(&c.t, c.shift), c.week) << c.t.tm_wday << " " << c.t.tm_hour;
    EXPECT_EQ(rec_sched_day_time(&c.t, c.shift), c.day) << c.t.tm_wday << " " << c.t.tm_hour;
  }
}

TEST_F(rec_sched_window, HoldingWindowIsFound) {
  struct Case {
    const char* what;
    std::vector<rec_sched_entry> windows;
    bool summer;
    struct tm t;
    int applied;  // window index, or -1
  } cases[] = {
      {"lower slot wins", {Window(5, 2, 0, 86400), Window(2, 2, 20 * kH, 23 * kH)}, false, At(1, 21, 0, 0), 2},
      {"always types", {Window(6, 4, 0, 0), Window(3, 3, 0, 0)}, false, At(2, 3, 0, 0), 3},
      {"unknown type never holds", {Window(1, 7, 0, 86400)}, false, At(2, 3, 0, 0), -1},
      {"night at 23:30", {Window(0, 2, 22 * kH, 6 * kH)}, false, At(2, 23, 30, 0), 0},
      {"night at 05:59:59", {Window(0, 2, 22 * kH, 6 * kH)}, false, At(2, 5, 59, 59), 0},
      {"night ends at 06:00", {Window(0, 2, 22 * kH, 6 * kH)}, false, At(2, 6, 0, 0), -1},
      {"daily 23:30 in summer is 00:30", {Window(1, 2, 0, kH)}, true, At(2, 23, 30, 0), 1},
      {"daily 23:00 in summer is 00:00", {Window(1, 2, 0, 1)}, true, At(2, 23, 0, 0), 1},
      {"late Wednesday in summer is Thursday", {Window(4, 1, 0, 6 * kH)}, true, At(3, 23, 30, 0), 4},
      {"Wednesday 22:00 to Thursday 02:00", {Window(4, 1, kWeek - 2 * kH, 2 * kH)}, true, At(3, 23, 30, 0), 4},
      {"the same window in winter", {Window(4, 1, 0, 6 * kH)}, false, At(3, 23, 30, 0), -1},
      {"no window", {}, false, At(3, 23, 30, 0), -1},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.summer) SummerHour();
    for (const auto& w : c.windows) rec_sched_set_window(&w);
    // The night window starts at 79200 and ends at 21600, so it holds from the start on or before
    // the end: 05:59:59 (21599) is inside, 06:00 (21600) is not.
    EXPECT_EQ(Check(c.t), c.applied) << c.what;
  }
}

TEST_F(rec_sched_window, DaylightSavingFollowsZoneAndPeriod) {
  // Second Tuesday of November 2023 from 22:30 (S, now + 1000 s) to 23:50 summer
  // time, which is 22:50 standard time (E); or, wrapping over the new year,
  // from S to the first Sunday of February.
  constexpr time_t S = kNow + 1000, E = kNow + 2200;
  const uint32_t start = Rule(10, 1, 2, 22, 30, 60) | 7u;  // the shift bits only count
  const uint32_t end = Rule(10, 1, 2, 23, 50, 60);
  // February comes before the start rule's November, so this period runs over the new year and is
  // off only between the two dates.
  const uint32_t wrap_end = Rule(1, 0, 0, 3, 0, 60);
  struct Case {
    uint8_t zone;
    uint32_t end_rule;
    time_t now;  // UTC
    int32_t shift;
  } cases[] = {
      {0, end, S - 1, 0},                  // no zone: now is before the period
      {25, end, S - 1, 0},                 // UTC: the same
      {27, end, S - 3600, 3600},           // one hour east: inside
      {64 + 27, end, S - 3600, 3600},
      {0, end, S, 3600},                   // start included
      {0, end, E - 1, 3600},
      {0, end, E, 0},                      // end excluded
      {0, wrap_end, S - 1000, 0},          // wrapping period, now between end and start
      {0, wrap_end, S + 10, 3600},         // wrapping period, now after start
  };
  wr_be32(pCfg->raw, kDstStartRule, start);
  for (const Case& c : cases) {
    // Zone 27 puts local time an hour ahead, so S - 3600 already reads 22:30 there and the period
    // has begun; adding 64 leaves that offset as it is.
    pCfg->raw[kZoneIndex] = c.zone;
    wr_be32(pCfg->raw, kDstEndRule, c.end_rule);
    CLK_FakeDisable();
    CLK_FakeEnable({c.now, 0});
    wr_be16(pCfg->raw, kDstFlags, 0);
    EXPECT_EQ(rec_sched_dst_shift(), 0) << "daylight saving off";
    wr_be16(pCfg->raw, kDstFlags, 1);
    EXPECT_EQ(rec_sched_dst_shift(), c.shift) << int{c.zone} << " " << c.now - S;
  }
}

TEST_F(rec_sched_window, IndexesAboveSevenChangeNothing) {
  // Type 3 holds at any time, so if either store landed in a slot, the check would find it instead
  // of returning -1.
  rec_sched_entry far = Window(8, 3, 0, 0);
  rec_sched_set_window(&far);
  far.index = 255;
  rec_sched_set_window(&far);
  EXPECT_EQ(Check(At(1, 1, 0, 0)), -1);

  rec_sched_entry w = Window(7, 3, 0, 0);
  rec_sched_set_window(&w);
  EXPECT_EQ(rec_sched_clear_window(8), 0);
  EXPECT_EQ(rec_sched_clear_window(-1), 0);
  EXPECT_EQ(Check(At(1, 1, 0, 0)), 7);
  rec_sched_clear_window(7);
  EXPECT_EQ(Check(At(1, 1, 0, 0)), -1);
}

// The check returns 1 when it applies a window, 0 while the applied one still holds and -1 when
// none does. It is called directly because Check() turns the 1 into an index.
TEST_F(rec_sched_window, AppliedOnceUntilStoredAgain) {
  rec_sched_entry w = Window(3, 2, 0, 86400);
  w.normal_rate[0] = 30;
  rec_sched_set_window(&w);
  const struct tm t = At(2, 12, 0, 0);

  EXPECT_EQ(rec_sched_check_window(&sd_, &t), 1);
  EXPECT_EQ(current_.index, 3);
  EXPECT_EQ(current_.normal_rate[0], 30);
  EXPECT_EQ(current_.applied, 0);
  EXPECT_EQ(rec_sched_check_window(&sd_, &t), 0);

  rec_sched_set_window(&w);  // stored again: applied again
  EXPECT_EQ(rec_sched_check_window(&sd_, &t), 1);
  EXPECT_EQ(rec_sched_check_window(&sd_, &t), 0);

  rec_sched_entry other = Window(1, 3, 0, 0);  // a lower slot takes over
  rec_sched_set_window(&other);
  EXPECT_EQ(rec_sched_check_window(&sd_, &t), 1);
  EXPECT_EQ(current_.index, 1);

  rec_sched_clear_window(1);
  rec_sched_clear_window(3);
  EXPECT_EQ(rec_sched_check_window(&sd_, &t), -1);
}

}  // namespace
