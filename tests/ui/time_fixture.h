// A configuration of zone and daylight-saving rules, on a host whose own zone
// has summer time of its own, so a leak of the host's zone shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/config_block.h"
#include "common/config_layout.h"

namespace uitime {

inline uint32_t Rule(int month, int week, int wday, int hour, int min, int shift) {
  return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) |
         (uint32_t(hour) << 17) | (uint32_t(min) << 11) | (uint32_t(shift) << 3);
}

// Seconds of a UTC calendar instant.
inline time_t At(int y, int mon, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// Last Sunday of March 01:00 to last Sunday of October 02:00 (summer time), 60 minutes.
inline const uint32_t kEuStart = Rule(2, 4, 0, 1, 0, 60), kEuEnd = Rule(9, 4, 0, 2, 0, 60);

class HostZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3", 1);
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
  static void Zone(uint8_t index) { pCfg->raw[kCfgTimeZoneIndex] = index; }
  static void Display(uint32_t word) { wr_be32(pCfg->raw, kCfgDateTime, word); }
};

}  // namespace uitime
