#include "ui/search_calendar.h"

#include <gtest/gtest.h>

#include <vector>

#include "time_fixture.h"

namespace {

using namespace uitime;

struct StoreCall {
  int32_t from, to, zone, floor, dst_start, dst_end, shift;
};
std::vector<StoreCall> g_day_calls, g_time_calls;

// The store: recordings on the 3rd and the 10th, and at 05:00 on any day asked.
int mark_days(int32_t from, int32_t to, int32_t zone, int32_t floor, int32_t s, int32_t e, int32_t shift,
              uint8_t* days) {
  g_day_calls.push_back({from, to, zone, floor, s, e, shift});
  days[2] = days[9] = kSlotPlain;
  return 0;
}

int mark_times(int32_t from, int32_t to, int32_t zone, int32_t floor, int32_t s, int32_t e, int32_t shift,
               uint8_t* slots) {
  g_time_calls.push_back({from, to, zone, floor, s, e, shift});
  time_t shown = to + zone;  // the day's last standard second falls on that day
  struct tm tm {};
  gmtime_r(&shown, &tm);
  slots[(tm.tm_mday - 1) * kCalendarSlotsPerDay + 30] |= kSlotPlain;
  return 0;
}

class SearchCalendar : public HostZone {
 protected:
  void SetUp() override {
    HostZone::SetUp();
    UI_SearchStoreOps()->playback_mark_record_days = mark_days;
    UI_SearchStoreOps()->playback_mark_record_times = mark_times;
    g_day_calls.clear();
    g_time_calls.clear();
    // Summer time from the first Sunday of March 2024 (the 3rd, 02:00) to the
    // last (the 31st, 03:00 summer time), in a zone an hour east.
    Dst(true, Rule(2, 0, 0, 2, 0, 60), Rule(2, 4, 0, 3, 0, 60));
    Zone(27);
  }
  void TearDown() override {
    UI_ResetSearchStoreOps();
    HostZone::TearDown();
  }
  static DstTime Day(int d) {
    DstTime t{};
    CheckDstTime(&t, At(2024, 3, d, 12));
    return t;
  }
};

TEST_F(SearchCalendar, MonthAsksTheStoreWithItsRangeAndPeriod) {
  const DstTime mid = Day(15);
  EXPECT_EQ(GetSearchCalendar(&mid), 0);
  ASSERT_EQ(g_day_calls.size(), 1u);
  const StoreCall& c = g_day_calls[0];
  EXPECT_EQ(c.from, At(2024, 3, 1) - 3600);
  EXPECT_EQ(c.to, At(2024, 3, 31, 23, 59, 59) - 3600);
  EXPECT_EQ(c.zone, 3600);
  EXPECT_EQ(c.floor, c.from);  // no lifetime limit: the month's start
  EXPECT_EQ(c.dst_start, At(2024, 3, 3, 2));
  EXPECT_EQ(c.dst_end, At(2024, 3, 31, 2));
  EXPECT_EQ(c.shift, 3600);
}

TEST_F(SearchCalendar, RecordedDayIsAskedOnce) {
  const DstTime mid = Day(15), third = Day(3), tenth = Day(10), empty = Day(20);
  GetSearchCalendar(&mid);
  EXPECT_EQ(MarkSearchTimeRange(&empty), 0);
  EXPECT_TRUE(g_time_calls.empty());  // no recordings that day
  MarkSearchTimeRange(&tenth);
  MarkSearchTimeRange(&tenth);
  MarkSearchTimeRange(&third);
  ASSERT_EQ(g_time_calls.size(), 2u);
  EXPECT_EQ(g_time_calls[0].from, At(2024, 3, 10) - 3600 - 3600);  // summer midnight, then the zone
  EXPECT_EQ(g_time_calls[0].to, At(2024, 3, 10, 23, 59, 59) - 3600 - 3600);
  uint8_t days[kCalendarDays];
  uint8_t slots[kCalendarDays][kCalendarSlotsPerDay];
  UI_SearchCalendarMarks(days, slots);
  EXPECT_EQ(days[9], kDaySlotsMarked);
  EXPECT_EQ(days[2], kDaySlotsMarked);
  EXPECT_EQ(days[19], kDayNoRecord);

  // A new month clears the marks: the day is asked again.
  GetSearchCalendar(&mid);
  MarkSearchTimeRange(&tenth);
  EXPECT_EQ(g_time_calls.size(), 3u);
}

TEST_F(SearchCalendar, PackedBytesOfAMonthWithBothChanges) {
  const DstTime mid = Day(15), spring = Day(3), autumn = Day(31);
  GetSearchCalendar(&mid);
  MarkSearchTimeRange(&spring);
  MarkSearchTimeRange(&autumn);

  std::vector<uint8_t> want(4508, 0);
  const uint32_t selected = autumn.time;
  memcpy(&want[0], &selected, 4);  // host order; " From:" and " End:" are 0 until the menu holds them
  want[12 + 2] = kDaySlotsMarked;  // the 3rd, its slots asked for
  want[12 + 9] = kDayRecorded;
  auto slot = [&](int day, int s) -> uint8_t& { return want[44 + 144 * (day - 1) + s]; };
  for (int s = 12; s <= 17; ++s) slot(3, s) |= kSlotSkippedHour;   // 02:00-02:59 never shown
  for (int s = 12; s <= 17; ++s) slot(31, s) |= kSlotRepeatedHour;  // 02:00-02:59 shown twice
  slot(3, 30) |= kSlotPlain;

  std::vector<uint8_t> got(4508 + 8, 0xEE);
  EXPECT_EQ(PackSearchCalendar(got.data()), 4508);
  EXPECT_EQ(got[4508], 0xEE);
  got.resize(4508);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
}

}  // namespace
