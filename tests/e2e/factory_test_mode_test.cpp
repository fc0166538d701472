// The whole program started with the test-mode marker: monitor 0 walks the
// "Factory Test Program", ESC cannot leave it, the clock calibration reads
// and writes the stand-in clock, and serial port 1 echoes with the MAC.
// ctest-labels: menu
// ctest-timeout: 300
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

void TestModeMarker(const std::string& root) {
  std::filesystem::create_directories(root + "/mtd1");
  testutil::WriteFile(root + "/mtd1/run_test.chk", "1234");
}

TEST(factory_test_mode, TestProgramOnMonitorZeroCalibratesTheClockAndEchoesTheSerialPort) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  pid_t line = -1;
  e2e::Recorder rec("", {"--guioff"}, [&](const std::string& root) {
    TestModeMarker(root);
    line = e2e::PtyLine(root, "ttyS2", "peer");
  });
  ASSERT_GT(line, 0);
  ASSERT_TRUE(rec.WaitReady()) << rec.Log();
  ASSERT_TRUE(rec.ScreenShows("Factory Test Program")) << rec.Console({"screen", "0"}).out;

  // ESC is refused: the cursor still walks the test program.
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Front Panel Test")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "RTC Calibration")) << rec.Console({"screen", "0"}).out;

  // Entering shows the stored step as a frequency and the unit's facts.
  ASSERT_EQ(rec.Console({"i2c", "reg", "0xD0", "8", "0x2C"}).exit_code, 0);
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("System Video Type")) << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(rec.Console({"i2c", "reg", "0xD0", "8"}).out, "0xEC\n");

  // Serial port 1 answers with the MAC digits and " Reply:".
  const int peer = open((rec.root() + "/peer").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  std::string got;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    if (got.empty()) {
      EXPECT_EQ(write(peer, "abc", 3), 3);
    }
    struct pollfd p = {peer, POLLIN, 0};
    char buf[256];
    if (poll(&p, 1, 200) > 0)
      if (const ssize_t r = read(peer, buf, sizeof buf); r > 0) got.append(buf, r);
    return got.size() >= 22;
  })) << got << rec.Log();
  EXPECT_EQ(got.substr(12), " Reply:abc");
  close(peer);
  e2e::EndPtyLine(line);
}

}  // namespace
