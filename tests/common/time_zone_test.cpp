#include "common/time_zone.h"

#include <gtest/gtest.h>

#include "common/config_block.h"

namespace {

TEST(TimeZone, IndexGivesOffsetWithZeroMeaningNone) {
  struct Case {
    uint8_t index;
    int32_t offset;
  } cases[] = {
      {0, 0},           // never configured
      {25, 0},          // UTC
      {1, -43200},      // first zone
      {26, 1800},       // half-hour steps
      {51, 46800},      // last zone
      {64, 0},          // only the low 6 bits count: index 0 again
      {64 + 27, 3600},  // 27
      {0xFF, 63 * 1800 - 45000},
  };
  for (const Case& c : cases) EXPECT_EQ(DVR_TimeZoneOffset(c.index), c.offset) << int{c.index};
}

TEST(TimeZone, ReadsTheConfiguredByte) {
  pCfg->raw[kCfgTimeZoneIndex] = 27;
  EXPECT_EQ(DVR_CfgTimeZoneOffset(), 3600);
  pCfg->raw[kCfgTimeZoneIndex] = 0;
  EXPECT_EQ(DVR_CfgTimeZoneOffset(), 0);
}

}  // namespace
