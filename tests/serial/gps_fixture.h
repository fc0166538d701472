// GPS settings as the start-up hands them over, NMEA lines with their check
// sums, and a root whose "/dev/ttyS2" is one end of a socat pseudo-terminal
// pair: the test is the receiver on the other end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "serial/gps.h"
#include "test_util.h"

namespace gpstest {

// "$body*hh\r\n", the check sum worked out here rather than by the module.
inline std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// The settings bytes and the two callbacks, recorded.
struct Settings {
  uint8_t enable = 1;
  int8_t port = 1;  // "/dev/ttyS2"
  uint8_t unit = 1;
  uint8_t alarm_on = 0;
  sbe16 alarm_value = 0;
  int8_t limit = 100;
  sbe16 duration = 10;
  uint8_t update_on = 1;
  int updates = 0;
  tGPSInfo last{};
  std::vector<uint32_t> alarms;
  tGPSConfig cfg{};

  Settings() {
    current() = this;
    cfg = {&enable, &port, &unit, &alarm_on, &alarm_value, &limit, &duration, &update_on, Update, Alarm};
  }
  ~Settings() { current() = nullptr; }
  Settings(const Settings&) = delete;
  static Settings*& current() {
    static Settings* s = nullptr;
    return s;
  }
  static int Update(const tGPSInfo* info, void*) {
    if (Settings* s = current()) s->updates++, s->last = *info;
    return 0;
  }
  static int Alarm(uint32_t v) {
    if (Settings* s = current()) s->alarms.push_back(v);
    return 0;
  }
};

class GpsPty : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directories(root_.path() + "/dev");
    dev_ = root_.path() + "/dev/ttyS2";
    peer_path_ = root_.path() + "/peer";
    socat_ = fork();
    if (socat_ == 0) {
      const std::string a = "PTY,link=" + dev_ + ",raw,echo=0";
      const std::string b = "PTY,link=" + peer_path_ + ",raw,echo=0";
      execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return access(dev_.c_str(), F_OK) == 0 && access(peer_path_.c_str(), F_OK) == 0; }));
    peer_ = open(peer_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer_, 0);
    // Held open, never read: socat ends when the last opener of its line
    // closes, and the module closes and reopens the line.
    hold_ = open(dev_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(hold_, 0);
  }
  void TearDown() override {
    GPS_Destroy();
    GPS_FreeWayPoints(GPS_Context());
    if (peer_ >= 0) close(peer_);
    if (hold_ >= 0) close(hold_);
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(peer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool PortOpen() { return GPS_Context()->dev.fd >= 0; }
  // The module has the line open with its settings: what the receiver
  // sends from now on is read.
  bool LineReady() {
    return testutil::WaitUntil([&] {
      return testutil::Run({"/bin/stty", "-F", dev_}).out.find("speed 4800 baud") != std::string::npos;
    });
  }

  testutil::TempRoot root_;
  std::string dev_, peer_path_;
  int peer_ = -1, hold_ = -1;
  pid_t socat_ = -1;
};

}  // namespace gpstest
