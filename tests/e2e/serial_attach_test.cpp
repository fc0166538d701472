// The whole program with nothing linked to its serial lines before the
// start, as a user of run.sh gets it: a peer that attaches to the board's
// ends under board/serial afterwards sees the dome frames of a PTZ move on
// the RS-485 line, and a GPS fix it sends shows as speed in live view.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// Another configuration than a first start's: camera 1 a Pelco D dome at
// address 5, and a GPS on serial port 1 shown in km/h.
void DomeAndGpsConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[CFG_CamRecOff(0) + kCamDomeProtocol] = 3;
  b[CFG_CamRecOff(0) + kCamDomeAddress] = 5;
  b[CFG_CamRecOff(0) + kCamPtzSpeed] = 100;
  wr_be32(b, kCfgRs485Set, 0x33);
  b[kCfgGpsEnable] = 1;
  b[kCfgGpsPort] = 1;
  b[kCfgSpeedUnit] = 1;
  b[kCfgGpsDisplay] = 1;
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

// The next n bytes of Pelco D frames (7 bytes from 0xFF) as hex; the alarm
// hub's 6-byte packets (0xFD first) share the line and are passed over.
std::string DomeHex(int fd, size_t n) {
  std::string out;
  int hub_left = 0;
  bool frame_start = true;
  testutil::WaitUntil(
      [&] {
        struct pollfd p = {fd, POLLIN, 0};
        uint8_t c;
        while (out.size() < 2 * n && poll(&p, 1, 100) > 0 && read(fd, &c, 1) == 1) {
          if (hub_left > 0) {
            --hub_left;
          } else if (frame_start && c == 0xFD) {
            hub_left = 5;
          } else {
            out += testutil::Hex(&c, 1);
            frame_start = (out.size() / 2) % 7 == 0;
          }
        }
        return out.size() >= 2 * n;
      },
      30000);
  return out;
}

// One RMC fix at 22.4 knots, its time one second on from the last.
std::string Fix(int sec) {
  char body[128];
  snprintf(body, sizeof body, "GPRMC,10%02d%02d,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,", sec / 60 % 60,
           sec % 60);
  unsigned sum = 0;
  for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
  char line[160];
  snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
  return line;
}

TEST(serial_attach, APeerAttachedAfterTheStartSeesTheDomeAndFeedsTheGps) {
  e2e::Recorder rec("", {}, DomeAndGpsConfig);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("wrhandler")) << rec.Log();
  ASSERT_TRUE(rec.LogHas("Using [/dev/ttyS2]")) << rec.Log();
  const int dome = open((rec.root() + "/board/serial/ttyS1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int gps = open((rec.root() + "/board/serial/ttyS2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(dome, 0);
  ASSERT_GE(gps, 0);
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const std::string lines = rec.Console({"serial"}).out;
    return lines.find("ttyS1 attached") != std::string::npos && lines.find("ttyS2 attached") != std::string::npos;
  })) << rec.Console({"serial"}).out;

  rec.Console({"key", "DOME"});
  rec.Console({"key", "RIGHT"});
  // Pan right at the keyboard's top speed, then the stop of the release.
  EXPECT_EQ(DomeHex(dome, 14), "ff0500023f0046ff050000000005") << rec.Console({"serial"}).out;

  rec.Console({"key", "ESC"});  // back to live view
  ASSERT_TRUE(rec.ScreenShows("Hint Screen", false)) << rec.Console({"screen", "0"}).out;
  // 22.4 knots is 41.5 km/h; a fix a little more often than once a second.
  int sec = 0;
  int64_t last = -1000;
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const int64_t now = ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        if (now - last >= 300) {
          last = now;
          const std::string fix = Fix(sec++);
          (void)!write(gps, fix.data(), fix.size());
        }
        return rec.Console({"screen", "0"}).out.find("041.4 KPH") != std::string::npos;
      },
      60000))
      << rec.Console({"screen", "0"}).out << rec.Console({"serial"}).out;
  close(dome);
  close(gps);
}

}  // namespace
