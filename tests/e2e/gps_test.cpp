// The whole program with a GPS receiver on the serial port: NMEA sentences
// written into the pseudo-terminal behind "/dev/ttyS2" show as position
// and speed in live view, and driving above the limit for the set time
// raises the speed alarm on camera 1, which closes its relay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRelayA = 0x4000;
pid_t g_gps_socat = -1;

// GPS on the serial port in km/h, shown, with an alarm on camera 1 after
// three seconds above 100 km/h; camera 1's events close relay A.
void GpsConfigAndLine(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[kCfgGpsEnable] = 1;
  b[kCfgGpsPort] = 1;
  b[kCfgSpeedUnit] = 1;
  b[kCfgSpeedAlarm] = 1;
  b[kCfgSpeedLimit] = 100;
  wr_be16(b, kCfgSpeedAlarmValue, 0x0001);
  wr_be16(b, kCfgSpeedDuration, 3);
  b[kCfgGpsDisplay] = 1;
  wr_be32(b, CFG_CamRecOff(0) + kCamEvtWord, rd_be32(b, CFG_CamRecOff(0) + kCamEvtWord) | kRelayA);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  g_gps_socat = e2e::PtyLine(root, "ttyS2", "gps");
}

// A receiver sending one fix a second of its own time, paced for the test.
class Receiver {
 public:
  explicit Receiver(int fd) : fd_(fd) {}
  void Knots(const char* k) { knots_ = k; }
  // Sends the next fix when the last one is 200 ms old.
  void Tick() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (ms - last_ms_ < 200) return;
    last_ms_ = ms;
    char body[128];
    snprintf(body, sizeof body, "GPRMC,%02d%02d%02d,A,4807.5000,N,01130.0000,E,%s,84.4,230310,,", 10 + sec_ / 3600,
             sec_ / 60 % 60, sec_ % 60, knots_.c_str());
    ++sec_;
    unsigned sum = 0;
    for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
    char line[160];
    const int n = snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
    (void)!write(fd_, line, static_cast<size_t>(n));
  }

 private:
  int fd_;
  std::string knots_ = "22.4";
  int sec_ = 0;
  int64_t last_ms_ = 0;
};

TEST(gps, SentencesShowInLiveViewAndOverSpeedRaisesTheAlarm) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  e2e::Recorder rec("", {}, GpsConfigAndLine);
  ASSERT_GT(g_gps_socat, 0);
  const int gps = open((rec.root() + "/gps").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(gps, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("Using [/dev/ttyS2]")) << rec.Log();
  const testutil::RunResult stty = testutil::Run({"/bin/stty", "-F", rec.root() + "/dev/ttyS2"});
  EXPECT_NE(stty.out.find("speed 4800 baud"), std::string::npos) << stty.out;

  Receiver rx(gps);
  auto screen_has = [&](const std::vector<std::string>& texts) {
    rx.Tick();
    const std::string s = rec.Console({"screen", "0"}).out;
    for (const std::string& t : texts)
      if (s.find(t) == std::string::npos) return false;
    return true;
  };
  // 22.4 knots is 41.5 km/h: latitude, longitude and course with speed.
  EXPECT_TRUE(testutil::WaitUntil([&] { return screen_has({"N048", "E011", "084", "041.4 KPH"}); }, 60000))
      << rec.Console({"screen", "0"}).out;
  EXPECT_NE(rec.Console({"relay"}).out.find("relays 0"), std::string::npos);

  // 120 km/h: after three seconds of its own time the alarm closes relay A.
  rx.Knots("64.8");
  EXPECT_TRUE(testutil::WaitUntil([&] { return screen_has({"120.0 KPH"}); }, 60000))
      << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        rx.Tick();
        return rec.Console({"relay"}).out.find("relays 1") != std::string::npos;
      },
      60000))
      << rec.Console({"relay"}).out;

  // Back below the limit: the alarm clears.
  rx.Knots("10.0");
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        rx.Tick();
        return rec.Log().find("speed [0x1] => [0x0]") != std::string::npos;
      },
      60000));
  close(gps);
  e2e::EndPtyLine(g_gps_socat);
}

}  // namespace
