// The whole program through the board console: with channel 1's camera a
// Pelco D dome at address 5, the panel's DOME key and an arrow put the
// dome's move and stop frames on the RS-485 line, which is a pseudo-terminal
// whose other end the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

pid_t g_socat = -1;

void PelcoConfigAndLine(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[CFG_CamRecOff(0) + kCamDomeProtocol] = 3;  // Pelco D
  b[CFG_CamRecOff(0) + kCamDomeAddress] = 5;
  b[CFG_CamRecOff(0) + kCamPtzSpeed] = 100;
  wr_be32(b, kCfgRs485Set, 0x33);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  g_socat = e2e::PtyLine(root, "ttyS1", "peer");
}

// The next n bytes of dome frames. The alarm hub's 6-byte packets (0xFD
// first) share the line: the start-up asks the hub for its inputs and the
// event detection sets its outputs; they are passed over.
std::string ReadHex(int fd, size_t n) {
  std::string out;
  int hub_left = 0;  // bytes of a hub packet still to pass over
  bool frame_start = true;
  for (int waited = 0; out.size() < 2 * n && waited < 300; ++waited) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t b;
    while (out.size() < 2 * n && read(fd, &b, 1) == 1) {
      if (hub_left > 0) {
        --hub_left;
        continue;
      }
      if (frame_start && b == 0xFD) {
        hub_left = 5;
        continue;
      }
      // Pelco D frames are 7 bytes, each starting with 0xFF.
      out += testutil::Hex(&b, 1);
      frame_start = (out.size() / 2) % 7 == 0;
    }
  }
  return out;
}

TEST(dome_rs485, PanelKeysMoveThePelcoDome) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  e2e::Recorder rec("", {}, PelcoConfigAndLine);
  ASSERT_GT(g_socat, 0);
  const int peer = open((rec.root() + "/peer").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("wrhandler"));
  const testutil::RunResult stty = testutil::Run({"/bin/stty", "-F", rec.root() + "/dev/ttyS1"});
  EXPECT_NE(stty.out.find("speed 9600 baud"), std::string::npos) << stty.out;
  rec.Console({"key", "DOME"});
  rec.Console({"key", "RIGHT"});
  // Pan right at the keyboard's top speed, then the stop of the release.
  EXPECT_EQ(ReadHex(peer, 14), "ff0500023f0046ff050000000005") << rec.Log();
  EXPECT_NE(rec.Console({"ptz"}).out.find("target 0 4 0x00 0x02 0x3F 0x00"), std::string::npos);
  close(peer);
  e2e::EndPtyLine(g_socat);
}

}  // namespace
