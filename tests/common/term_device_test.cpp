/*
 * Opens and closes a serial line on a real pseudo-terminal, so the settings and the line buffering
 * are the kernel's own. The fixture has socat create a device node under a temporary root and a
 * peer node joined to it. Tests open the device by its board path and then look at it from
 * outside, through stty, the peer or a second descriptor. Open fills the record that close needs
 * and later empties.
 */
#include "common/term_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

// A pseudo-terminal pair from socat: the board's "/dev/ttyS2" under the
// root, and a peer end the test writes into.
class PtyPair : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directories(root_.path() + "/dev");
    dev_ = root_.path() + "/dev/ttyS2";
    peer_ = root_.path() + "/peer";
    // Built before fork: the child of a threaded test must not allocate.
    const std::string a = "PTY,link=" + dev_ + ",raw,echo=0";
    const std::string b = "PTY,link=" + peer_ + ",raw,echo=0";
    socat_ = fork();
    if (socat_ == 0) {
      execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      // Reached only if the exec fails. The links then never appear and the wait in the parent
      // reports it.
      _exit(127);
    }
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return access(dev_.c_str(), F_OK) == 0 && access(peer_.c_str(), F_OK) == 0; }));
  }
  void TearDown() override {
    // The framework runs TearDown after a skip too, when socat_ is still -1; kill with -1 would
    // signal every process it may reach.
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
  }
  testutil::TempRoot root_;
  std::string dev_, peer_;
  pid_t socat_ = -1;
};

TermDevInfo fresh(int direction, uint32_t speed) {
  TermDevInfo t;
  memset(&t, 0, sizeof(t));
  // 0 is a valid descriptor, so a zeroed record alone would not look closed.
  t.fd = -1;
  t.direction = direction;
  t.speed = speed;
  return t;
}

TEST_F(PtyPair, OpenAppliesTheLineSettings) {
  TermDevInfo t = fresh(2, B9600);
  ASSERT_EQ(COM_OpenTermDevice("/dev/ttyS2", &t), 0);
  EXPECT_STREQ(t.name, "/dev/ttyS2");
  testutil::RunResult r = testutil::Run({"/bin/stty", "-F", dev_, "-a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const char* want[] = {"speed 9600 baud", "intr = ^C;", "quit = ^\\;", "erase = ^?;", "kill = ^U;",
                        "eof = ^D;", "eol = <undef>;", "eol2 = <undef>;", "swtch = <undef>;",
                        "start = ^Q;", "stop = ^S;", "susp = ^Z;", "rprnt = ^R;", "werase = ^W;",
                        "lnext = ^V;", "discard = ^O;", "min = 1;", "time = 0;", " cs8 ",
                        " icanon ", "-parenb ", " icrnl ", " onlcr "};
  // socat set the line to raw without echo, so icanon and the rest must come from the open call.
  for (const char* w : want) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
  EXPECT_EQ(COM_CloseTermDevice(&t), 0);
}

TEST_F(PtyPair, PeerLineIsReadWhole) {
  TermDevInfo t = fresh(2, B9600);
  ASSERT_EQ(COM_OpenTermDevice("/dev/ttyS2", &t), 0);
  int peer = open(peer_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  const char line[] = "$GPRMC,1,2,3\n";
  ASSERT_EQ(write(peer, line, 5), 5);  // in two pieces: the reader waits for the end
  ASSERT_EQ(write(peer, line + 5, sizeof(line) - 6), static_cast<ssize_t>(sizeof(line) - 6));
  struct pollfd p = {t.fd, POLLIN, 0};
  // In canonical mode the line becomes readable only once the newline is in: 5 bytes, then 8, are
  // read as one line of 13.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char buf[64] = {0};
  ASSERT_EQ(read(t.fd, buf, sizeof(buf)), static_cast<ssize_t>(sizeof(line) - 1));
  EXPECT_STREQ(buf, line);
  close(peer);
  EXPECT_EQ(COM_CloseTermDevice(&t), 0);
}

TEST_F(PtyPair, CloseRestoresTheEarlierSettings) {
  // Terminal settings belong to the device, not to a descriptor, so this one sees what open and
  // close do through another.
  int probe = open(dev_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  struct termios before, during, after;
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  TermDevInfo t = fresh(7, B19200);  // a bad direction falls back to read only
  ASSERT_EQ(COM_OpenTermDevice("/dev/ttyS2", &t), 0);
  EXPECT_EQ(t.direction, 0);
  tcgetattr(probe, &during);
  // Shows that open did change the line; without this the comparison after close could pass
  // trivially.
  EXPECT_NE(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(COM_CloseTermDevice(&t), 0);
  EXPECT_EQ(t.fd, -1);
  EXPECT_EQ(t.name[0], '\0');
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(memcmp(after.c_cc, before.c_cc, sizeof(before.c_cc)), 0);
  close(probe);
}

TEST(TermDevice, MissingDeviceThenClose) {
  testutil::TempRoot root;
  TermDevInfo t = fresh(2, B9600);
  EXPECT_EQ(COM_OpenTermDevice("/dev/ttyS9", &t), -2);
  EXPECT_EQ(t.fd, -1);
  EXPECT_EQ(COM_CloseTermDevice(&t), -1);
}

TEST(TermDevice, ShowTermFlagsPrintsSetNames) {
  const TermFlagName table[] = {{0x1, "A"}, {0x2, "B"}, {0x6, "BC"}, {0, ""}};
  testing::internal::CaptureStdout();
  // A name is printed only if all its bits are set: 0x3 & 0x6 is 0x2, so "BC" is left out. The
  // zero entry ends the table.
  COM_ShowTermFlags("word", 0x3, table);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "word = [0x3] : [A] [B]\n");
}

}  // namespace
