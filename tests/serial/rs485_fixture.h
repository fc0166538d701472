// A root whose "/dev/ttyS1" is one end of a socat pseudo-terminal pair (the
// test holds the other end), with the stand-in board's FPGA window open so
// the line direction and the PTZ transmitter are logged.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "common/clock.h"
#include "hal/hal_board.h"
#include "serial/dome_repeat.h"
#include "serial/rs485.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "test_util.h"

namespace rs485test {

using Bytes = std::vector<uint8_t>;

class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    testutil::WriteFile(root_ / "board/settings", "fpga.wd_bite = journal\n");
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaReset();
    std::filesystem::create_directories(root_.path() + "/dev");
    dev_ = root_.path() + "/dev/ttyS1";
    const std::string peer = root_.path() + "/peer";
    // Built before fork: the child of a threaded test must not allocate.
    const std::string a = "PTY,link=" + dev_ + ",raw,echo=0";
    const std::string b = "PTY,link=" + peer + ",raw,echo=0";
    socat_ = fork();
    if (socat_ == 0) {
      execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return access(dev_.c_str(), F_OK) == 0 && access(peer.c_str(), F_OK) == 0; }));
    peer_ = open(peer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer_, 0);
    // Held open, never read: socat ends when the last opener of its line
    // closes, and the port closes and reopens the line.
    hold_ = open(dev_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(hold_, 0);
  }
  void TearDown() override {
    COM2_Destroy();
    Dome_CMD_Repeat_Destroy();
    COM2_ResetKeyboardOps();
    if (CLK_IsFake()) CLK_FakeDisable();
    if (peer_ >= 0) close(peer_);
    if (hold_ >= 0) close(hold_);
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
  }
  // Reads exactly n bytes from the peer end, or what came within the time.
  Bytes ReadPeer(size_t n, int timeout_ms = 10000) {
    Bytes out;
    const int64_t end = testutil_now_ms() + timeout_ms;
    while (out.size() < n && testutil_now_ms() < end) {
      struct pollfd p = {peer_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[256];
      const ssize_t r = read(peer_, buf, n - out.size() < sizeof buf ? n - out.size() : sizeof buf);
      if (r > 0) out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // Nothing more arrives within ms.
  bool PeerQuiet(int ms) {
    struct pollfd p = {peer_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  void WritePeer(const Bytes& b) { ASSERT_EQ(write(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  std::string Stty() {
    testutil::RunResult r = testutil::Run({"/bin/stty", "-F", dev_, "-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  static int64_t testutil_now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  }

  testutil::TempRoot root_;
  std::string dev_;
  int peer_ = -1;
  int hold_ = -1;
  pid_t socat_ = -1;
};

inline std::string Hex(const Bytes& b) { return testutil::Hex(b.data(), b.size()); }

}  // namespace rs485test
