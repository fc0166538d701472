// The test-mode serial echo through a socat pseudo-terminal linked at serial
// port 1 under the root: the reply's two writes, the cut at a NUL, a far end
// that hangs up and comes back, and a unit without the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/net_info.h"
#include "menu/test_comport.h"
#include "test_util.h"

namespace {

class comport_echo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directories(root_ / "dev");
    char mac[16] = {};
    COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", mac);
    prefix_ = std::string(mac, strnlen(mac, 12)) + " Reply:";
  }
  void TearDown() override {
    TestComport_Destroy();
    StopLine();
  }
  // The line: serial port 1 is one end, the test holds the other.
  void StartLine() {
    const std::string dev = root_ / "dev/ttyS2", peer = root_ / "peer";
    // Built before fork: the child of a threaded test must not allocate.
    const std::string a = "PTY,link=" + dev + ",raw,echo=0", b = "PTY,link=" + peer + ",raw,echo=0";
    socat_ = fork();
    if (socat_ == 0) {
      execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return access(dev.c_str(), F_OK) == 0 && access(peer.c_str(), F_OK) == 0; }));
    peer_ = open(peer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer_, 0);
  }
  void StopLine() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
    socat_ = -1;
  }
  void Send(const std::string& s) { ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Exactly n bytes from the far end, or what came within the bound.
  std::string Read(size_t n, int bound_ms = 30000) {
    std::string out;
    testutil::WaitUntil([&] {
      struct pollfd p = {peer_, POLLIN, 0};
      char buf[256];
      if (poll(&p, 1, 20) > 0)
        if (const ssize_t r = read(peer_, buf, std::min(sizeof buf, n - out.size())); r > 0) out.append(buf, r);
      return out.size() >= n;
    }, bound_ms);
    return out;
  }

  testutil::TempRoot root_;
  std::string prefix_;
  pid_t socat_ = -1;
  int peer_ = -1;
};

TEST_F(comport_echo, RepliesWithTheMacDigitsThenTheBlockUpToItsFirstNul) {
  StartLine();
  ASSERT_EQ(TestComport_Create(), 0);
  struct Case {
    std::string sent, back;
  } cases[] = {
      {"abc", "abc"},
      {std::string("a\0b", 3), "a"},
      {std::string(255, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    Send(c.sent);
    EXPECT_EQ(Read(prefix_.size() + c.back.size()), prefix_ + c.back) << c.back.size();
  }
  struct pollfd p = {peer_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "nothing more";
}

TEST_F(comport_echo, FarEndThatHangsUpIsLoggedOnceAndAnsweredAgainWhenBack) {
  StartLine();
  ASSERT_EQ(TestComport_Create(), 0);
  testing::internal::CaptureStdout();
  StopLine();
  StartLine();
  // Until the port is open again a block may go unanswered.
  std::string got;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    Send("ping");
    got = Read(prefix_.size() + 4, 300);
    return got == prefix_ + "ping";
  }));
  TestComport_Destroy();
  const std::string log = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t at = log.find("Error read["); at != std::string::npos; at = log.find("Error read[", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(comport_echo, WithoutThePortOnlyTheLogLineTellsAndDestroyReturnsAtOnce) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(TestComport_Create(), -1);
  testutil::MustReturn([] { TestComport_Destroy(); }, "the destroy");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("open(/dev/ttyS2) = -1, TestComport won't be created."), std::string::npos) << log;
}

}  // namespace
