// The whole program through the board console: with channel 1's camera a
// dome at address 5 (Pelco D, or Panasonic's command lines), the panel's
// DOME key and an arrow put the dome's move and stop frames on the RS-485
// line, which is a pseudo-terminal whose other end the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

pid_t g_socat = -1;

void DomeConfigAndLine(const std::string& root, uint8_t protocol) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[CFG_CamRecOff(0) + kCamDomeProtocol] = protocol;
  b[CFG_CamRecOff(0) + kCamDomeAddress] = 5;
  b[CFG_CamRecOff(0) + kCamPtzSpeed] = 100;
  wr_be32(b, kCfgRs485Set, 0x33);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  g_socat = e2e::PtyLine(root, "ttyS1", "peer");
}
void PelcoConfigAndLine(const std::string& root) { DomeConfigAndLine(root, 3); }
void PanasonicConfigAndLine(const std::string& root) { DomeConfigAndLine(root, 8); }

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

// Panasonic command lines (STX ... ETX) read until `last` arrives; the alarm
// hub's packets between lines are passed over.
std::vector<std::string> ReadLines(int fd, const std::string& last) {
  std::vector<std::string> lines;
  std::string cur;
  bool in_line = false;
  for (int waited = 0; waited < 300 && (lines.empty() || lines.back() != last); ++waited) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t b;
    while (read(fd, &b, 1) == 1) {
      if (b == 0x02) {
        in_line = true;
        cur.clear();
      } else if (b == 0x03 && in_line) {
        in_line = false;
        lines.push_back(cur);
        if (cur == last) break;
      } else if (in_line) {
        cur += static_cast<char>(b);
      }
    }
  }
  return lines;
}

TEST(dome_rs485, PanelKeysMoveThePanasonicDome) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  e2e::Recorder rec("", {}, PanasonicConfigAndLine);
  ASSERT_GT(g_socat, 0);
  const int peer = open((rec.root() + "/peer").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // The line ends with the test, also when a check stops it early.
  struct LineEnd {
    int fd;
    ~LineEnd() {
      if (fd >= 0) close(fd);
      e2e::EndPtyLine(g_socat);
    }
  } line_end{peer};
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("wrhandler"));
  const testutil::RunResult stty = testutil::Run({"/bin/stty", "-F", rec.root() + "/dev/ttyS1"});
  EXPECT_NE(stty.out.find("speed 9600 baud"), std::string::npos) << stty.out;
  rec.Console({"key", "DOME"});
  rec.Console({"key", "RIGHT"});
  // The dome is switched to remote, told to pan right, then to stop.
  const std::vector<std::string> lines = ReadLines(peer, "AD05;GCF:2021364:2022770");
  std::string seen;
  for (const std::string& l : lines) seen += l + "\n";
  ASSERT_GE(lines.size(), 3u) << seen;
  EXPECT_EQ(lines[0], "AD05;RON:7");
  EXPECT_EQ(lines[1].rfind("AD05;GCF:202136C:2022", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back(), "AD05;GCF:2021364:2022770");
}

}  // namespace
