// ctest-labels: time
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/config_block.h"
#include "common/config_layout.h"

namespace {

uint32_t Rule(int month, int week, int wday, int hour, int min, int shift) {
  return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) |
         (uint32_t(hour) << 17) | (uint32_t(min) << 11) | (uint32_t(shift) << 3);
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  void TearDown() override {
    setenv("TZ", "UTC", 1);
    tzset();
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  static void Dst(bool on, uint32_t start_rule, uint32_t end_rule) {
    wr_be16(pCfg->raw, kCfgDstFlags, on ? 1 : 0);
    wr_be32(pCfg->raw, kCfgDstStartRule, start_rule);
    wr_be32(pCfg->raw, kCfgDstEndRule, end_rule);
  }
};

TEST_F(LocalTime, IndexGivesOffsetWithZeroMeaningNone) {
  struct Case {
    uint8_t index;
    int32_t offset;
  } cases[] = {
      {0, 0},           // never configured
      {25, 0},          // UTC
      {1, -43200},      // first zone
      {26, 1800},       // half-hour steps
      {49, 43200},
      {51, 46800},      // last zone
      {64, 0},          // only the low 6 bits count: index 0 again
      {64 + 25, 0},
      {64 + 27, 3600},  // 27
      {0xFF, 63 * 1800 - 45000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DVR_TimeZoneOffset(c.index), c.offset) << int{c.index};
    pCfg->raw[kCfgTimeZoneIndex] = c.index;
    EXPECT_EQ(DVR_TimeZoneOffset(), c.offset) << int{c.index};
    EXPECT_EQ(DVR_TimeZoneIndex(), c.index & 63) << int{c.index};
    time_t t = 1704888000;
    EXPECT_EQ(DVR_Apply_time_offset(&t), c.offset) << int{c.index};
    EXPECT_EQ(t, 1704888000 + c.offset) << int{c.index};
  }
  EXPECT_EQ(DVR_Apply_time_offset(nullptr), 63 * 1800 - 45000);
}

TEST_F(LocalTime, DstPeriodAndShift) {
  uint32_t s = Rule(2, 4, 0, 1, 0, 60), e = Rule(9, 4, 0, 2, 0, 60);
  time_t start = 0, end = 0;
  EXPECT_EQ(GetDstPeriod(1719792000, &s, &e, &start, &end), 0);
  EXPECT_EQ(start, 1711846800);  // last Sunday of March 2024, 01:00
  EXPECT_EQ(end, 1729990800);    // last Sunday of October, 02:00 summer time

  int outside = 7;
  EXPECT_EQ(DVR_GetDstOffset(1719792000, &outside), 0);  // daylight saving off
  EXPECT_EQ(outside, 7);
  Dst(true, s, e);
  EXPECT_EQ(DVR_DstShiftMinutes(), 60);
  EXPECT_EQ(DVR_GetDstOffset(1719792000, &outside), 3600);  // July
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(DVR_GetDstOffset(1733011200, &outside), 0);  // December
  EXPECT_EQ(outside, 1);
  time_t t = 1719792000;
  EXPECT_EQ(DVR_ToLocalTime(&t), 1);
  EXPECT_EQ(t, 1719792000 + 3600);

  // Southern period, October to March: January inside, June outside.
  Dst(true, Rule(9, 0, 0, 2, 0, 60), Rule(2, 4, 0, 3, 0, 60));
  EXPECT_EQ(DVR_GetDstOffset(1705276800, &outside), 3600);
  EXPECT_EQ(DVR_GetDstOffset(1718409600, &outside), 0);
  t = 1718409600;
  EXPECT_EQ(DVR_ApplyDstShift(&t), 2);
  EXPECT_EQ(t, 1718409600);
}

// The period's own tests: inside from its start, and the hour after its end
// that the clock shows twice; a southern period wraps over the new year.
TEST_F(LocalTime, PeriodContainsAndRepeatedHour) {
  const DstPeriod north{true, 1000, 5000, 3600}, south{true, 5000, 1000, 3600};
  struct Case {
    const DstPeriod* p;
    time_t t;
    bool in, repeated;
  } cases[] = {
      {&north, 999, false, false}, {&north, 1000, true, false},  {&north, 4999, true, false},
      {&north, 5000, false, true}, {&north, 8599, false, true},  {&north, 8600, false, false},
      {&south, 4999, false, false}, {&south, 5000, true, false}, {&south, 999, true, false},
      {&south, 1000, false, true}, {&south, 4600, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.p->contains(c.t), c.in) << c.t;
    EXPECT_EQ(c.p->repeated(c.t), c.repeated) << c.t;
  }
}

// The unit's own rules decide, whatever zone the host is set to: the same
// table holds under UTC and under hosts with daylight saving of their own.
TEST_F(LocalTime, TableIsTheSameWhateverTheHostZone) {
  const uint32_t eu_a = Rule(2, 4, 0, 2, 0, 60), eu_b = Rule(9, 4, 0, 3, 0, 60);
  const uint32_t us_a = Rule(2, 1, 0, 2, 0, 60), us_b = Rule(10, 0, 0, 2, 0, 60);
  const uint32_t south_a = Rule(8, 4, 0, 2, 0, 60), south_b = Rule(3, 0, 0, 3, 0, 60);
  struct Case {
    const char* what;
    uint8_t zone;
    bool on;
    uint32_t a, b;
    time_t utc;
    time_t shown;  // displayed time
    int state;     // 0 off, 1 summer, 2 winter
    time_t start, end;  // the period of the year on standard time
  } cases[] = {
      {"summer, spare zone bits", 64 + 27, true, eu_a, eu_b, 1719835200, 1719835200 + 7200, 1,
       1711850400, 1729994400},
      {"last second before the start", 64 + 27, true, eu_a, eu_b, 1711846799, 1711850399, 2,
       1711850400, 1729994400},
      {"the start", 64 + 27, true, eu_a, eu_b, 1711846800, 1711854000, 1, 1711850400, 1729994400},
      {"last summer second", 64 + 27, true, eu_a, eu_b, 1729990799, 1729997999, 1, 1711850400,
       1729994400},
      {"the end", 64 + 27, true, eu_a, eu_b, 1729990800, 1729994400, 2, 1711850400, 1729994400},
      {"west, before the start", 15, true, us_a, us_b, 1710053999, 1710035999, 2, 1710036000,
       1730595600},
      {"west, the start", 15, true, us_a, us_b, 1710054000, 1710039600, 1, 1710036000, 1730595600},
      {"west, before the end", 15, true, us_a, us_b, 1730613599, 1730599199, 1, 1710036000,
       1730595600},
      {"west, the end", 15, true, us_a, us_b, 1730613600, 1730595600, 2, 1710036000, 1730595600},
      {"south, new year of the unit", 0xC0 | 49, true, south_a, south_b, 1735651800, 1735698600, 1,
       1759024800, 1743904800},
      {"south, winter", 0xC0 | 49, true, south_a, south_b, 1749945600, 1749988800, 2, 1759024800,
       1743904800},
      {"south, before the start", 0xC0 | 49, true, south_a, south_b, 1758981599, 1759024799, 2,
       1759024800, 1743904800},
      {"south, the start", 0xC0 | 49, true, south_a, south_b, 1758981600, 1759028400, 1,
       1759024800, 1743904800},
      {"off, index 0 with spare bits", 0x80, false, eu_a, eu_b, 1719835200, 1719835200, 0,
       1711850400, 1729994400},
  };
  const char* const host_zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                    "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  for (const char* host : host_zones) {
    setenv("TZ", host, 1);
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << host << ": " << c.what);
      pCfg->raw[kCfgTimeZoneIndex] = c.zone;
      Dst(c.on, c.a, c.b);
      const time_t standard = c.utc + DVR_TimeZoneOffset(c.zone);
      time_t start = 0, end = 0;
      GetDstPeriod(standard, &c.a, &c.b, &start, &end);
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
      int outside = -1;
      EXPECT_EQ(DVR_GetDstOffset(standard, &outside), c.state == 1 ? 3600 : 0);
      EXPECT_EQ(outside, c.state == 0 ? -1 : c.state - 1);
      time_t t = c.utc;
      EXPECT_EQ(DVR_ToLocalTime(&t), c.state);
      EXPECT_EQ(t, c.shown);
    }
  }
}

TEST_F(LocalTime, RuleWeeksAndMonths) {
  struct Case {
    uint32_t rule;
    time_t at;  // in 2024
  } cases[] = {
      {Rule(0, 0, 1, 0, 0, 0), 1704067200},    // first Monday of January: the 1st
      {Rule(0, 3, 1, 0, 0, 0), 1705881600},    // fourth Monday: the 22nd
      {Rule(0, 4, 1, 0, 0, 0), 1706486400},    // last Monday: the 29th
      {Rule(0, 7, 1, 0, 0, 0), 1706486400},    // any week from 4 is the last
      {Rule(1, 4, 4, 0, 0, 0), 1709164800},    // last Thursday of a leap February: the 29th
      {Rule(11, 4, 2, 23, 59, 0), 1735689540}, // last Tuesday of December, 23:59: the 31st
      {Rule(0, 0, 7, 0, 0, 0), 1704585600},    // weekday 7 is Sunday again: the 7th
      {Rule(5, 2, 6, 31, 63, 0), 1718409600 + 31 * 3600 + 63 * 60},  // hour and minute add on
  };
  for (const Case& c : cases) {
    const uint32_t none = 0;
    time_t start = 0, end = 0;
    GetDstPeriod(1719835200, &c.rule, &none, &start, &end);
    EXPECT_EQ(start, c.at) << std::hex << c.rule;
  }
}

TEST_F(LocalTime, RuleWordFieldsStandApart) {
  // Every field at its widest, one at a time: read back alone, neighbours clear.
  const unsigned widest[kDstFieldCount] = {15, 7, 7, 31, 63, 255};
  for (int i = 0; i < kDstFieldCount; ++i) {
    const DstRuleField f = static_cast<DstRuleField>(i);
    const uint32_t w = DST_WithRuleField(0, f, widest[i]);
    for (int j = 0; j < kDstFieldCount; ++j)
      EXPECT_EQ(DST_RuleField(w, static_cast<DstRuleField>(j)), i == j ? widest[i] : 0u) << i << " " << j;
    EXPECT_EQ(DST_WithRuleField(w, f, widest[i] + 1), 0u) << i;  // a value too wide is cut, not spilled
    EXPECT_EQ(DST_WithRuleField(0xFFFFFFFFu, f, 0), ~DST_RuleFieldMask(f)) << i;
  }
  EXPECT_EQ(DST_Rule(2, 4, 0, 1, 0, 60), Rule(2, 4, 0, 1, 0, 60));
  EXPECT_EQ(DST_Rule(11, 3, 6, 23, 59, 120), Rule(11, 3, 6, 23, 59, 120));
  EXPECT_EQ(DST_Rule(2, 1, 0, 2, 0, 60), 0x220401E0u);
  EXPECT_EQ(DST_Rule(10, 0, 0, 2, 0, 60), 0xA00401E0u);
  EXPECT_EQ(DST_ShiftMinutes(DST_Rule(0, 0, 0, 0, 0, 255)), 255);
}

// A change of zone or saving asks for a disk format; the start rule's shift
// and the low bits of both words do not.
TEST_F(LocalTime, RulesDifferOnlyWhereRecordingsMove) {
  const uint32_t a = Rule(2, 4, 0, 2, 0, 60), b = Rule(9, 4, 0, 3, 0, 60);
  struct Case {
    const char* what;
    uint8_t zone;
    uint16_t flags;
    uint32_t start, end;
    bool differ;
  } cases[] = {
      {"same", 27, 1, a, b, false},
      {"zone", 28, 1, a, b, true},
      {"saving off", 27, 0, a, b, true},
      {"key beeps off", 27, 1 | 2, a, b, false},
      {"start shift", 27, 1, Rule(2, 4, 0, 2, 0, 120), b, false},
      {"start low bits", 27, 1, a | 7, b, false},
      {"start minute", 27, 1, Rule(2, 4, 0, 2, 30, 60), b, true},
      {"start month", 27, 1, Rule(3, 4, 0, 2, 0, 60), b, true},
      {"end shift", 27, 1, a, Rule(9, 4, 0, 3, 0, 120), true},
      {"end low bits", 27, 1, a, b | 7, false},
      {"end weekday", 27, 1, a, Rule(9, 4, 1, 3, 0, 60), true},
  };
  static uint8_t before[kDVRConfigSize], after[kDVRConfigSize];
  for (const Case& c : cases) {
    memset(before, 0, sizeof before);
    before[kCfgTimeZoneIndex] = 27;
    wr_be16(before, kCfgDstFlags, 1);
    wr_be32(before, kCfgDstStartRule, a);
    wr_be32(before, kCfgDstEndRule, b);
    memcpy(after, before, sizeof after);
    after[kCfgTimeZoneIndex] = c.zone;
    wr_be16(after, kCfgDstFlags, c.flags);
    wr_be32(after, kCfgDstStartRule, c.start);
    wr_be32(after, kCfgDstEndRule, c.end);
    EXPECT_EQ(DVR_LocalTimeRulesDiffer(before, after), c.differ) << c.what;
    EXPECT_EQ(DVR_LocalTimeRulesDiffer(after, before), c.differ) << c.what;
  }
}

}  // namespace
