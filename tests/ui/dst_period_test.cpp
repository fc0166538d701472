#include <gtest/gtest.h>

#include <string>

#include "common/local_time.h"
#include "common/syslog_text.h"
#include "time_fixture.h"

namespace {

using namespace uitime;

using DstPeriod = HostZone;

TEST_F(DstPeriod, CheckDstTimeInsideOutsideAndOff) {
  Dst(true, kEuStart, kEuEnd);
  const struct {
    time_t std;
    uint32_t time;
    uint8_t state;
  } cases[] = {
      {At(2024, 7, 1, 12), uint32_t(At(2024, 7, 1, 13)), kDstInside},  // an hour later
      {At(2024, 12, 2, 12), uint32_t(At(2024, 12, 2, 12)), kDstOutside},
      {At(2024, 3, 31, 0, 59, 59), uint32_t(At(2024, 3, 31, 0, 59, 59)), kDstOutside},
      {At(2024, 3, 31, 1), uint32_t(At(2024, 3, 31, 2)), kDstInside},
      {At(2024, 10, 27, 0, 59, 59), uint32_t(At(2024, 10, 27, 1, 59, 59)), kDstInside},
      {At(2024, 10, 27, 1), uint32_t(At(2024, 10, 27, 1)), kDstOutside},  // the hour again
  };
  for (const auto& c : cases) {
    DstTime d{};
    EXPECT_EQ(CheckDstTime(&d, c.std), &d);
    EXPECT_EQ(d.time, c.time) << c.std;
    EXPECT_EQ(d.state, c.state) << c.std;
    EXPECT_EQ(d.shift, 60u);
    EXPECT_EQ(DstToStdTime(&d), c.std);
  }
  Dst(false, kEuStart, kEuEnd);
  DstTime d{};
  CheckDstTime(&d, At(2024, 7, 1, 12));
  EXPECT_EQ(d.state, kDstOff);
  EXPECT_EQ(d.time, uint32_t(At(2024, 7, 1, 12)));
  EXPECT_EQ(d.shift, 0u);
}

TEST_F(DstPeriod, PeriodsThatWrapTheNewYear) {
  // 1 October (first Tuesday of 2024) to 1 April (first Monday).
  const uint32_t oct1 = Rule(9, 0, 2, 0, 0, 60), apr1 = Rule(3, 0, 1, 0, 0, 60);
  time_t s = 0, e = 0;
  GetDstPeriod(At(2024, 1, 15), &oct1, &apr1, &s, &e);
  EXPECT_EQ(s, At(2024, 10, 1));
  EXPECT_EQ(e, At(2024, 4, 1) - 3600);  // the end rule is in summer time
  Dst(true, oct1, apr1);
  time_t jan = At(2024, 1, 15), jun = At(2024, 6, 15);
  EXPECT_EQ(DVR_ApplyDstShift(&jan), 1);
  EXPECT_EQ(jan, At(2024, 1, 15) + 3600);
  EXPECT_EQ(DVR_ApplyDstShift(&jun), 2);
  EXPECT_EQ(jun, At(2024, 6, 15));

  // Southern: first Sunday of October to first Sunday of April.
  Dst(true, Rule(9, 0, 0, 2, 0, 60), Rule(3, 0, 0, 3, 0, 60));
  for (time_t t : {At(2024, 1, 15), At(2024, 12, 15)}) {
    DstTime d{};
    EXPECT_EQ(CheckDstTime(&d, t)->state, kDstInside) << t;
  }
  DstTime d{};
  EXPECT_EQ(CheckDstTime(&d, At(2024, 6, 15))->state, kDstOutside);
}

TEST_F(DstPeriod, MonthEndsFollowTheGregorianRule) {
  const struct {
    int year, last;
  } cases[] = {{2000, 29}, {2100, 28}, {2024, 29}, {2023, 28}};
  for (const auto& c : cases) {
    DstTime d{};
    CheckDstTime(&d, At(c.year, 2, 10, 12));
    EXPECT_EQ(GetMonthEndTime(&d), At(c.year, 2, c.last, 23, 59, 59)) << c.year;
    EXPECT_EQ(GetMonthStartTime(&d), At(c.year, 2, 1)) << c.year;
  }
}

TEST_F(DstPeriod, LimitsWithoutDaylightSavingAreThePlainFields) {
  Zone(49);  // the zone plays no part: the fields are of the time given
  for (time_t t : {At(2024, 7, 1, 13, 5, 6), At(2024, 1, 31, 0, 0, 0), At(2024, 12, 31, 23, 59, 59)}) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    DstTime d{};
    CheckDstTime(&d, t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    EXPECT_EQ(GetDayStartTime(&d), timegm(&tm));
    tm.tm_mday = 1;
    EXPECT_EQ(GetMonthStartTime(&d), timegm(&tm));
    tm = {};
    gmtime_r(&t, &tm);
    tm.tm_hour = 23;
    tm.tm_min = tm.tm_sec = 59;
    EXPECT_EQ(GetDayEndTime(&d), timegm(&tm));
  }
}

TEST_F(DstPeriod, LimitsAreMovedOffTheShiftedHours) {
  const uint32_t late_start = Rule(2, 4, 0, 23, 30, 60);  // 23:30 on the last Sunday of March
  const uint32_t south_a = Rule(9, 0, 0, 2, 0, 60), south_b = Rule(3, 0, 0, 3, 0, 60);
  struct Case {
    uint32_t a, b;
    time_t std;  // the time the limits are asked around
    time_t day_start, day_end, month_start, month_end;
  };
  const time_t h = 3600;
  const Case cases[] = {
      // Summer: every displayed limit loses the hour.
      {kEuStart, kEuEnd, At(2024, 7, 1, 12), At(2024, 7, 1) - h, At(2024, 7, 1, 23, 59, 59) - h,
       At(2024, 7, 1) - h, At(2024, 7, 31, 23, 59, 59) - h},
      // The spring day: midnight is before the change, the day's end after it.
      {kEuStart, kEuEnd, At(2024, 3, 31, 12), At(2024, 3, 31), At(2024, 3, 31, 23, 59, 59) - h,
       At(2024, 3, 1), At(2024, 3, 31, 23, 59, 59) - h},
      // The autumn day: midnight still in summer time, the day's end after it.
      {kEuStart, kEuEnd, At(2024, 10, 27, 12), At(2024, 10, 27) - h, At(2024, 10, 27, 23, 59, 59),
       At(2024, 10, 1) - h, At(2024, 10, 31, 23, 59, 59)},
      // Winter: untouched.
      {kEuStart, kEuEnd, At(2024, 12, 2, 12), At(2024, 12, 2), At(2024, 12, 2, 23, 59, 59), At(2024, 12, 1),
       At(2024, 12, 31, 23, 59, 59)},
      // A limit inside the skipped hour snaps to its edge.
      {late_start, kEuEnd, At(2024, 4, 1, 10), At(2024, 3, 31, 23, 30), At(2024, 4, 1, 23, 59, 59) - h,
       At(2024, 3, 31, 23, 30), At(2024, 4, 30, 23, 59, 59) - h},
      {late_start, kEuEnd, At(2024, 3, 31, 10), At(2024, 3, 31), At(2024, 3, 31, 23, 29, 59), At(2024, 3, 1),
       At(2024, 3, 31, 23, 29, 59)},
      // Southern summer on both sides of the new year.
      {south_a, south_b, At(2024, 1, 15, 12), At(2024, 1, 15) - h, At(2024, 1, 15, 23, 59, 59) - h,
       At(2024, 1, 1) - h, At(2024, 1, 31, 23, 59, 59) - h},
      {south_a, south_b, At(2024, 12, 15, 12), At(2024, 12, 15) - h, At(2024, 12, 15, 23, 59, 59) - h,
       At(2024, 12, 1) - h, At(2024, 12, 31, 23, 59, 59) - h},
      {south_a, south_b, At(2024, 6, 15, 12), At(2024, 6, 15), At(2024, 6, 15, 23, 59, 59), At(2024, 6, 1),
       At(2024, 6, 30, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    Dst(true, c.a, c.b);
    DstTime d{};
    CheckDstTime(&d, c.std);
    EXPECT_EQ(GetDayStartTime(&d), c.day_start) << c.std;
    EXPECT_EQ(GetDayEndTime(&d), c.day_end) << c.std;
    EXPECT_EQ(GetMonthStartTime(&d), c.month_start) << c.std;
    EXPECT_EQ(GetMonthEndTime(&d), c.month_end) << c.std;
  }
}

TEST_F(DstPeriod, EventLogShowsSummerTime) {
  Dst(true, kEuStart, kEuEnd);
  tSysLogEntry e{};
  e.time = static_cast<uint32_t>(At(2024, 7, 1, 12, 34, 56));
  e.code = 0x00000001;
  tSysLogListItem item;
  ASSERT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &item), 0);
  EXPECT_STREQ(item.time, "133456");
}

}  // namespace
