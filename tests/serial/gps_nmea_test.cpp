// NMEA check sums, the "$GPRMC" fix and the speed watch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gps_fixture.h"
#include "serial/gps.h"

namespace {

using gpstest::Nmea;

TEST(gps_nmea, ChecksumsVerify) {
  struct Case {
    std::string line;
    int ok;
  } cases[] = {
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n", 1},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a\n", 1},  // either case
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B\r\n", 0},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n", 0},  // no '*'
      {"GPRMC,123519*6A\n", 0},                                                         // no '$'
      {"$*00\n", 1},
      {"$*0", 0},  // a digit short within the length
      {"$", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GPS_VerifyChecksum(c.line.c_str(), static_cast<int>(c.line.size())), c.ok) << c.line;
  EXPECT_EQ(GPS_VerifyChecksum(nullptr, 10), 0);
  // The '*' must lie within the length given.
  const std::string good = cases[0].line;
  EXPECT_EQ(GPS_VerifyChecksum(good.c_str(), static_cast<int>(good.find('*'))), 0);

  char s[kGpsSentenceBytes] = "$GPAAM,A,A,0.10,N,Gate";
  ASSERT_EQ(GPS_AppendChecksum(s, sizeof s), 0);
  EXPECT_EQ(std::string(s), Nmea("GPAAM,A,A,0.10,N,Gate"));
  char no_dollar[16] = "GPAAM";
  EXPECT_EQ(GPS_AppendChecksum(no_dollar, sizeof no_dollar), -1);
  char tight[8] = "$GPAAM";  // no room for "*hh\r\n"
  EXPECT_EQ(GPS_AppendChecksum(tight, sizeof tight), -1);
}

TEST(gps_nmea, RmcParsesTimePositionCourseAndSpeed) {
  gpstest::Settings set;
  set.unit = 1;
  const std::string rmc = Nmea("GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,");
  tGPSInfo g{};
  ASSERT_EQ(GPS_DispatchSentence(&g, &set.cfg, rmc.c_str(), static_cast<int>(rmc.size())), 0);
  EXPECT_EQ(g.fix_tm.hour, 10);
  EXPECT_EQ(g.fix_tm.min, 3);
  EXPECT_EQ(g.fix_tm.sec, 4);
  EXPECT_EQ(g.fix_tm.mday, 23);
  EXPECT_EQ(g.fix_tm.mon, 2);
  EXPECT_EQ(g.fix_tm.year, 110);
  struct tm t {};
  t.tm_hour = 10, t.tm_min = 3, t.tm_sec = 4, t.tm_mday = 23, t.tm_mon = 2, t.tm_year = 110;
  EXPECT_EQ(g.fix_time, static_cast<int32_t>(mktime(&t)));
  EXPECT_EQ(g.lat_deg, 48);
  EXPECT_EQ(g.lat_min, 7);
  EXPECT_FLOAT_EQ(g.lat_sec, 30.0f);
  EXPECT_FLOAT_EQ(g.lat_deg_dec, 48.125f);
  EXPECT_EQ(g.lon_deg, 11);
  EXPECT_EQ(g.lon_min, 30);
  EXPECT_FLOAT_EQ(g.lon_sec, 0.0f);
  EXPECT_FLOAT_EQ(g.lon_deg_dec, 11.5f);
  EXPECT_FLOAT_EQ(g.course, 84.4f);
  EXPECT_NEAR(g.speed, 41.48f, 0.01f);
  EXPECT_EQ(g.status, 'A');
  EXPECT_EQ(g.ns, 'N');
  EXPECT_EQ(g.ew, 'E');
  EXPECT_EQ(set.updates, 1);  // the update setting is on

  // Speed units: miles, kilometres, anything else stays in knots; no
  // config (the export path) keeps knots too.
  const struct {
    uint8_t unit;
    float speed;
  } units[] = {{0, 22.4f * 1.1507794f}, {1, 22.4f * 1.852f}, {2, 22.4f}, {7, 22.4f}};
  for (const auto& u : units) {
    set.unit = u.unit;
    ASSERT_EQ(GPS_ProcessRMC(&g, &set.cfg, rmc.c_str(), static_cast<int>(rmc.size())), 0);
    EXPECT_FLOAT_EQ(g.speed, u.speed) << int{u.unit};
  }
  ASSERT_EQ(GPS_ProcessRMC(&g, nullptr, rmc.c_str(), static_cast<int>(rmc.size())), 0);
  EXPECT_FLOAT_EQ(g.speed, 22.4f);
  set.update_on = 0;
  const int before = set.updates;
  GPS_ProcessRMC(&g, &set.cfg, rmc.c_str(), static_cast<int>(rmc.size()));
  EXPECT_EQ(set.updates, before);
}

TEST(gps_nmea, RejectedSentencesLeaveTheRecord) {
  const char* bad[] = {
      "GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,,230310,,",       // empty course
      "GPRMC,100304,,4807.5000,N,01130.0000,E,22.4,84.4,230310,,",    // no fix: empty status
      "GPRMC,100304,X,4807.5000,N,01130.0000,E,22.4,84.4,230310,,",   // status neither A nor V
      "GPRMC,100304,A,nan,N,01130.0000,E,22.4,84.4,230310,,",         // not a number
      "GPRMC,100304,A,4807.5000,N,1e30,E,22.4,84.4,230310,,",         // beyond any longitude
      "GPRMC,100304,A,-4807.5,N,01130.0000,E,22.4,84.4,230310,,",     // hemisphere is a letter
      "GPRMC,100304,A,4807.5000,N,01130.0000,E,inf,84.4,230310,,",    // speed
      "GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,nan,230310,,",    // course
      "GPRMC,256104,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,",   // hour 25
      "GPRMC,1003999999,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,",  // seconds
      "GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,84.4,231310,,",   // month 13
      "GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,84.4,2303",       // no year
  };
  for (const char* body : bad) {
    tGPSInfo g{};
    g.speed = 7.0f;
    const std::string s = Nmea(body);
    EXPECT_EQ(GPS_ProcessRMC(&g, nullptr, s.c_str(), static_cast<int>(s.size())), -1) << body;
    EXPECT_FLOAT_EQ(g.speed, 7.0f) << body;
  }
  // A status V fix parses; unknown sentences answer 1.
  tGPSInfo g{};
  const std::string v = Nmea("GPRMC,100304,V,4807.5000,N,01130.0000,E,0.0,0.0,230310,,");
  EXPECT_EQ(GPS_DispatchSentence(&g, nullptr, v.c_str(), static_cast<int>(v.size())), 0);
  EXPECT_EQ(g.status, 'V');
  const std::string gga = Nmea("GPGGA,100304,4807.5000,N,01130.0000,E,1,08,0.9,545.4,M,46.9,M,,");
  EXPECT_EQ(GPS_DispatchSentence(&g, nullptr, gga.c_str(), static_cast<int>(gga.size())), 1);
  EXPECT_EQ(GPS_DispatchSentence(&g, nullptr, nullptr, 0), 1);
}

TEST(gps_nmea, SpeedAlarmRaisesAfterTheDurationAndClearsBelowTheLimit) {
  gpstest::Settings set;
  set.unit = 1;
  set.alarm_on = 1;
  set.limit = 100;
  set.duration = 10;
  set.alarm_value = 0x0005;
  tGPSInfo g{};
  auto fix = [&](int sec, const char* knots) {
    char body[128];
    snprintf(body, sizeof body, "GPRMC,1000%02d,A,4807.5000,N,01130.0000,E,%s,84.4,230310,,", sec, knots);
    const std::string s = Nmea(body);
    return GPS_ProcessRMC(&g, &set.cfg, s.c_str(), static_cast<int>(s.size()));
  };
  // 64.8 knots is 120 km/h; the first fix counts one second.
  for (int sec = 0; sec < 9; ++sec) {
    ASSERT_EQ(fix(sec, "64.8"), 0);
    EXPECT_EQ(g.over_secs, static_cast<uint32_t>(sec + 1));
  }
  EXPECT_TRUE(set.alarms.empty());
  ASSERT_EQ(fix(9, "64.8"), 0);
  EXPECT_EQ(g.over_secs, 10u);
  EXPECT_EQ(g.speed_alarm, 1u);
  EXPECT_EQ(set.alarms, std::vector<uint32_t>{5});
  ASSERT_EQ(fix(15, "64.8"), 0);  // a gap of six seconds counts six, no second call
  EXPECT_EQ(g.over_secs, 16u);
  EXPECT_EQ(set.alarms.size(), 1u);
  ASSERT_EQ(fix(16, "50.0"), 0);  // 92.6 km/h
  EXPECT_EQ(g.over_secs, 0u);
  EXPECT_EQ(g.speed_alarm, 0u);
  EXPECT_EQ(set.alarms, (std::vector<uint32_t>{5, 0}));

  // Seconds count from the last fix, below the limit or not; a time going
  // back counts one second, never a wrap.
  ASSERT_EQ(fix(30, "64.8"), 0);
  EXPECT_EQ(g.over_secs, 14u);
  ASSERT_EQ(fix(20, "64.8"), 0);
  EXPECT_EQ(g.over_secs, 15u);
  EXPECT_EQ(set.alarms, (std::vector<uint32_t>{5, 0, 5}));
  // Switched off: the alarm clears and stays off however long.
  set.alarm_on = 0;
  for (int sec = 21; sec < 40; ++sec) fix(sec, "64.8");
  EXPECT_EQ(set.alarms, (std::vector<uint32_t>{5, 0, 5, 0}));
}

}  // namespace
