// The whole program with a control keyboard and an alarm hub on the RS-485
// line, a pseudo-terminal whose other end the test writes and reads: a
// keyboard's channel key switches live view to that channel, and the hub's
// input answer raises camera 1's alarm, which drives its relay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kUnit = 0x01;
constexpr uint32_t kRelayA = 0x4000;

pid_t g_socat = -1;

void KeyboardConfigAndLine(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[kCfgRemoteId] = kUnit;
  wr_be32(b, kCfgRs485Set, 0x33);
  const size_t rec = CFG_CamRecOff(0) + kCamEvtWord;
  wr_be32(b, rec, rd_be32(b, rec) | kCamFlagAlarmNO | kRelayA);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  g_socat = e2e::PtyLine(root, "ttyS1", "peer");
}

std::string Frame(uint8_t src, uint8_t cmd, uint8_t a, uint8_t b) {
  const uint8_t f[6] = {kUnit, src, cmd, a, b, static_cast<uint8_t>(kUnit ^ src ^ cmd ^ a ^ b)};
  return std::string(reinterpret_cast<const char*>(f), 6);
}

// Whatever the recorder has put on the line so far, as hex.
std::string Drain(int fd, std::string* seen) {
  uint8_t buf[256];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) *seen += testutil::Hex(buf, static_cast<size_t>(r));
  return *seen;
}

// Only the first window is on (bit 7) and it shows channel ch live.
bool FullScreen(const std::vector<int>& s, int ch) {
  if (s.empty() || (s[0] & 0x10) || (s[0] & 0x0F) != ch || !(s[0] & 0x80)) return false;
  for (size_t w = 1; w < s.size(); ++w)
    if (s[w] & 0x80) return false;
  return true;
}

TEST(serial_keyboard, AKeyboardSwitchesTheChannelAndTheHubRaisesAnAlarm) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  e2e::Recorder rec("", {}, KeyboardConfigAndLine);
  ASSERT_GT(g_socat, 0);
  const int peer = open((rec.root() + "/peer").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::Sources(rec).size() == 16 && !FullScreen(e2e::Sources(rec), 2); }, 60000))
      << rec.Console({"screen", "0", "layout"}).out;
  // The start-up asks the hub for both input groups.
  std::string line;
  EXPECT_TRUE(testutil::WaitUntil([&] {
    const std::string s = Drain(peer, &line);
    return s.find("fd01a100005d") != std::string::npos && s.find("fd01a18000dd") != std::string::npos;
  })) << line;

  const std::string key = Frame(0x05, 0xA0, '0', '3');
  ASSERT_EQ(write(peer, key.data(), key.size()), static_cast<ssize_t>(key.size()));
  EXPECT_TRUE(testutil::WaitUntil([&] {
    const std::vector<int> s = e2e::Sources(rec);
    return FullScreen(s, 2);
  }, 20000)) << rec.Console({"screen", "0", "layout"}).out << rec.Log();

  EXPECT_NE(rec.Console({"relay"}).out.find("relays 0"), std::string::npos);
  const std::string hub = Frame(0x10, 0xA1, 0x00, 0x01);
  ASSERT_EQ(write(peer, hub.data(), hub.size()), static_cast<ssize_t>(hub.size()));
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"relay"}).out.find("relays 1") != std::string::npos; }))
      << rec.Console({"relay"}).out;
  close(peer);
  e2e::EndPtyLine(g_socat);
}

}  // namespace
