// The whole program's stop with every serial module open: the RS-485 line
// (dome, keyboard, alarm hub) and the GPS receiver each run on a socat
// pseudo-terminal. SIGTERM stops every module and thread the start-up
// started, and each line keeps the settings it had before the recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The line's settings as a program opening it finds them.
std::string LineSettings(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + strerror(errno);
  struct termios t{};
  const int rc = tcgetattr(fd, &t);
  close(fd);
  if (rc != 0) return "tcgetattr failed";
  char text[96];
  snprintf(text, sizeof text, "i%x o%x c%x l%x speed %u/%u", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag,
           static_cast<unsigned>(cfgetispeed(&t)), static_cast<unsigned>(cfgetospeed(&t)));
  return text;
}

pid_t g_rs485 = -1, g_gps = -1;

// GPS on serial port 1 ("/dev/ttyS2"); the RS-485 line is always opened.
void SerialLines(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  cfg.raw[kCfgGpsEnable] = 1;
  cfg.raw[kCfgGpsPort] = 1;
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
  g_rs485 = e2e::PtyLine(root, "ttyS1", "rs485");
  g_gps = e2e::PtyLine(root, "ttyS2", "gps");
}

TEST(Shutdown, TermSignalStopsEveryModuleAndRestoresTheSerialLines) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  e2e::Recorder rec("", {}, SerialLines);
  const std::string lines[] = {rec.root() + "/dev/ttyS1", rec.root() + "/dev/ttyS2"};
  std::string before[2];
  for (int i = 0; i < 2; ++i) before[i] = LineSettings(lines[i]);
  ASSERT_TRUE(rec.WaitReady()) << rec.Log();
  // Both lines are in use once the recorder has set them up its way.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(testutil::WaitUntil([&] { return LineSettings(lines[i]) != before[i]; }, 60000))
        << lines[i] << " " << before[i];
  ASSERT_TRUE(rec.LogHas("Start module [CreateTwoWayThread]")) << rec.Log();

  kill(rec.pid(), SIGTERM);
  // A sanitizer's report would end the process with its own code.
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(LineSettings(lines[i]), before[i]) << lines[i];
  e2e::EndPtyLine(g_rs485);
  e2e::EndPtyLine(g_gps);
  const std::string log = rec.Log();
  size_t at = 0;
  for (const char* step : {"Close database and umount disks", "Closing PbThread OK!", "COM2_Destroy()",
                           "Dome_CMD_Repeat_Destroy()", "Mobile_Destroy()", "GPS_Destroy()",
                           "Closing AudioPbThread OK!", "Terminate hx930 Main Program ["}) {
    const size_t next = log.find(step, at);
    EXPECT_NE(next, std::string::npos) << step << " after offset " << at << "\n" << log;
    if (next != std::string::npos) at = next;
  }
  EXPECT_EQ(log.find("Destory TwoWayThread failed."), std::string::npos);
  EXPECT_EQ(log.find("Force to stop program"), std::string::npos) << log;
}

}  // namespace
