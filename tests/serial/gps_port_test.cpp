// The GPS module on a pseudo-terminal: sentences written by the receiver
// end are parsed, kept for the recordings and handed to the recorder's rows;
// the port closes on request and opens again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/serial_ops.h"
#include "gps_fixture.h"
#include "serial/gps.h"
#include "serial/serial_install.h"
#include "ui/gps_text.h"

namespace {

using gpstest::Nmea;

std::string Rmc(int sec, const std::string& tail = "") {
  char body[128];
  snprintf(body, sizeof body, "GPRMC,1003%02d,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,", sec);
  return body + tail;
}

// What the line delivers of a sentence: its CR ends the line.
std::string AsRead(const std::string& body) {
  std::string s = Nmea(body);
  return s.substr(0, s.size() - 2) + "\n";
}

std::string Take() {
  char out[kGpsSentenceBytes];
  if (GPS_GetRecSentence(out) != 0) return "none";
  return out;
}

class gps_port : public gpstest::GpsPty {
 protected:
  void SetUp() override {
    GpsPty::SetUp();
    if (IsSkipped()) return;
    SERIAL_InstallOps();
  }
  void TearDown() override {
    GpsPty::TearDown();
    CORE_ResetSerialOps();
    UI_ResetSerialOps();
  }
  // Started and listening on the line.
  void Start() {
    ASSERT_EQ(GPS_Create(&set_.cfg), 0);
    ASSERT_TRUE(LineReady());
  }
  gpstest::Settings set_;
};

TEST_F(gps_port, SentencesAreParsedKeptAndHandedToTheRecorder) {
  Start();  // 4800 baud, one line per read
  EXPECT_NE(testutil::Run({"/bin/stty", "-a", "-F", dev_}).out.find(" icanon"), std::string::npos);

  char row[93];
  EXPECT_EQ(CORE_SerialOps()->GPS_GetRecSentence(row, sizeof row), 0);  // nothing yet
  char last[kGpsSentenceBytes];
  EXPECT_EQ(GPS_GetLastSentence(last), -1);

  Send(Nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  Send(Nmea(Rmc(4)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 1; }));
  EXPECT_FLOAT_EQ(set_.last.lat_deg_dec, 48.125f);
  EXPECT_NEAR(set_.last.speed, 41.48f, 0.01f);
  ASSERT_EQ(GPS_GetLastSentence(last), 0);
  EXPECT_EQ(std::string(last), AsRead(Rmc(4)));

  // The record thread's row: the sentence and its length, oldest first.
  const std::string gsa = AsRead("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  ASSERT_EQ(CORE_SerialOps()->GPS_GetRecSentence(row, sizeof row), static_cast<int>(gsa.size()));
  EXPECT_EQ(std::string(row, gsa.size()), gsa);
  ASSERT_EQ(CORE_SerialOps()->GPS_GetRecSentence(row, sizeof row), static_cast<int>(AsRead(Rmc(4)).size()));
  EXPECT_EQ(CORE_SerialOps()->GPS_GetRecSentence(row, sizeof row), 0);

  // With the update setting off the fix is still parsed and kept.
  set_.update_on = 0;
  Send(Nmea(Rmc(5)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return GPS_GetLastSentence(last) == 0 && std::string(last) == AsRead(Rmc(5)); }));
  EXPECT_EQ(set_.updates, 1);
}

TEST_F(gps_port, TheRingKeepsSevenAndDropsTheOldest) {
  Start();
  for (int i = 0; i < 8; ++i) Send(Nmea(Rmc(i)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 8; }));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(Take(), AsRead(Rmc(i))) << i;
  EXPECT_EQ(Take(), "none");
  Send(Nmea(Rmc(9)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 9; }));
  EXPECT_EQ(Take(), AsRead(Rmc(9)));
  EXPECT_EQ(GPS_GetRecSentence(nullptr), -1);
}

TEST_F(gps_port, BadCheckSumsAndOverlongLinesAreDropped) {
  Start();
  std::string bad = Nmea(Rmc(1));
  bad[bad.size() - 3] ^= 1;  // one check digit off
  // 87 characters between '$' and '*' make a line of 92 with "*hh" and its
  // line feed: the longest taken.
  const std::string longest = Rmc(3, std::string(87 - Rmc(3).size(), 'X'));
  const std::string too_long = Rmc(2, std::string(88 - Rmc(2).size(), 'X'));
  ASSERT_EQ(AsRead(longest).size(), 92u);
  Send(bad);
  Send(Nmea(too_long));
  Send(Nmea("GPRMC,garbage"));  // checks out, does not parse: kept, no fix
  Send(Nmea(longest));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 1; }));
  EXPECT_EQ(set_.last.fix_tm.sec, 3);
  EXPECT_EQ(Take(), AsRead("GPRMC,garbage"));
  EXPECT_EQ(Take(), AsRead(longest));
  EXPECT_EQ(Take(), "none");
}

TEST_F(gps_port, ThePortTableClosesThePortAndTheReaderOpensItAgain) {
  Start();
  ASSERT_EQ(CORE_SerialOps()->GPS_DeInit(), 0);
  ASSERT_TRUE(LineReady());
  Send(Nmea(Rmc(1)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 1; }));

  // Moved to no port: closed, and it stays closed.
  set_.port = 0;
  ASSERT_EQ(GPS_DeInit(), 0);
  EXPECT_FALSE(PortOpen());
  GPS_Destroy();
  EXPECT_EQ(GPS_DeInit(), 0);

  // A later start opens it again.
  set_.port = 1;
  Start();
  Send(Nmea(Rmc(2)));
  ASSERT_TRUE(testutil::WaitUntil([&] { return set_.updates == 2; }));

  // Switched off: the reader lets go of the line.
  set_.enable = 0;
  EXPECT_TRUE(testutil::WaitUntil([&] { return !PortOpen(); }));
}

// A receiver that stays silent for three read steps is opened again: the
// line shows its own settings again while the module reopens it.
TEST_F(gps_port, ASilentReceiverIsReopened) {
  Start();
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return testutil::Run({"/bin/stty", "-F", dev_}).out.find("speed 38400 baud") != std::string::npos; },
      15000));
  ASSERT_TRUE(LineReady());
  Send(Nmea(Rmc(1)));
  EXPECT_TRUE(testutil::WaitUntil([&] { return set_.updates == 1; }));
}

// A played GPS text record goes through the interface's row to the parser.
TEST_F(gps_port, PlayedTextRecordsReachTheParser) {
  StateDesc* sd = DVR_GetStateDesc();
  tDVRConfig* saved = sd->pCfg;
  tDVRConfig cfg{};
  cfg.raw[kCfgGpsEnable] = 1;
  sd->pCfg = &cfg;
  const uint32_t bits = sd->monbits_on;
  sd->monbits_on = 0;
  auto record = [](const std::string& text) {
    uint8_t rec[kTextRecSize] = {};
    memcpy(rec, text.data(), text.size());
    rec[kTextRecKind] = 0;
    rec[kTextRecLen] = static_cast<uint8_t>(text.size());
    return DVR_PbTextRecordCallback(rec);
  };
  EXPECT_EQ(record(AsRead(Rmc(4))), 0);
  EXPECT_EQ(record(AsRead("GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,,230310,,")), -1);
  EXPECT_EQ(record(AsRead("GPGSA,A,3")), 1);
  sd->monbits_on = bits;
  sd->pCfg = saved;
}

}  // namespace
