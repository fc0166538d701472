// The board's serial lines: every line the recorder opens is a terminal
// from the board's start, and a peer attaches at "board/serial/<line>"
// whenever it likes, getting only what is sent from then on, while the
// recorder's writes never wait for it.
#include "sim/serial_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "common/system_facts.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

std::string Console() {
  std::vector<std::string> reply;
  SIM_Execute("serial", &reply);
  std::string out;
  for (const std::string& l : reply) out += l + "\n";
  return out;
}

bool ConsoleSays(const std::string& text) {
  return testutil::WaitUntil([&] { return Console().find(text) != std::string::npos; }, 10000);
}

// What arrives on fd until it holds n bytes (or nothing more comes).
std::string ReadN(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

bool Send(int fd, const std::string& s) { return write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

int OpenLine(const std::string& path, int flags = O_NONBLOCK) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | flags);
}

TEST(SerialLines, EveryLineTheRecorderOpensIsATerminal) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_SerialStart(), 0);
  std::vector<std::string> paths = {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyACM0"};
  for (int kind = 1; kind <= 4; ++kind) {  // the GPS, POS and modem ports
    char dev[32] = "";
    ASSERT_EQ(COM_GetSerialPort(kind, dev), 0) << kind;
    paths.push_back(dev);
  }
  EXPECT_EQ(paths[4], "/dev/ttyUSB0");
  EXPECT_EQ(paths[6], "/dev/ttyUSB2");
  for (const std::string& p : paths) {
    const int fd = ROOT_Open(p.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_TRUE(fd >= 0 && isatty(fd)) << p;
    if (fd >= 0) close(fd);
    const std::string name = p.substr(5);
    EXPECT_NE(Console().find(name + " waiting " + root.path() + "/board/serial/" + name), std::string::npos)
        << Console();
  }
  SIM_SerialStop();
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/board/serial/ttyS1")) << "no peer attaches to a stopped board";
}

TEST(SerialLines, APeerAttachesAnyTimeAndGetsOnlyWhatFollows) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_SerialStart(), 0);
  const int unit = OpenLine(root.path() + "/dev/ttyS1");
  ASSERT_GE(unit, 0);
  const std::string peer_path = root.path() + "/board/serial/ttyS1";

  ASSERT_TRUE(Send(unit, "unheard"));  // nobody attached: dropped, not kept for later
  ASSERT_TRUE(ConsoleSays("dropped 7"));
  int peer = OpenLine(peer_path);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(ConsoleSays("ttyS1 attached"));
  ASSERT_TRUE(Send(unit, std::string("\xff\x05\x00\x02", 4)));  // a dome frame, NUL and all
  EXPECT_EQ(ReadN(peer, 4), std::string("\xff\x05\x00\x02", 4));
  ASSERT_TRUE(Send(peer, "$GPRMC\r\n"));
  EXPECT_EQ(ReadN(unit, 8), "$GPRMC\r\n");

  close(peer);
  ASSERT_TRUE(ConsoleSays("ttyS1 waiting"));
  ASSERT_TRUE(Send(unit, "gone"));
  ASSERT_TRUE(ConsoleSays("dropped 11"));
  // A shell's "printf ... > line": open, write, close at once.
  peer = OpenLine(peer_path);
  ASSERT_TRUE(Send(peer, "TOTAL 12.50\r\n"));
  close(peer);
  EXPECT_EQ(ReadN(unit, 13), "TOTAL 12.50\r\n");
  ASSERT_TRUE(ConsoleSays("ttyS1 waiting"));

  peer = OpenLine(peer_path);
  ASSERT_TRUE(ConsoleSays("ttyS1 attached"));
  ASSERT_TRUE(Send(unit, "new"));
  EXPECT_EQ(ReadN(peer, 3), "new");
  close(peer);
  close(unit);
}

// A megabyte written with blocking writes ends whether the peer is absent
// or attached and never reads: the line drops what nobody takes.
TEST(SerialLines, TheRecordersWritesNeverWaitForThePeer) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_SerialStart(), 0);
  const int unit = OpenLine(root.path() + "/dev/ttyS2", 0);
  ASSERT_GE(unit, 0);
  for (bool attached : {false, true}) {
    const int peer = attached ? OpenLine(root.path() + "/board/serial/ttyS2") : -1;
    if (attached) {
      ASSERT_TRUE(ConsoleSays("ttyS2 attached"));
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 16; ++i)
        if (!Send(unit, block)) break;
      done = true;
    });
    const bool ended = testutil::WaitUntil([&] { return done.load(); }, 30000);
    EXPECT_TRUE(ended) << "attached " << attached << "\n" << Console();
    if (!ended) {
      writer.detach();  // blocked in write: the test process ends with it
      return;
    }
    writer.join();
    if (peer >= 0) close(peer);
  }
  close(unit);
}

TEST(SerialLines, ALinkTheRootHoldsIsKeptAndTheBoardsOwnRenewed) {
  testutil::TempRoot root;
  namespace fs = std::filesystem;
  fs::create_directories(root.path() + "/dev");
  // A test's own line, and the board's link left by a run that was killed.
  fs::create_symlink("/dev/pts/999999", root.path() + "/dev/ttyS2");
  fs::create_symlink("../board/serial/dvr/ttyS1", root.path() + "/dev/ttyS1");
  ASSERT_EQ(SIM_SerialStart(), 0);
  EXPECT_EQ(fs::read_symlink(root.path() + "/dev/ttyS2"), "/dev/pts/999999");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() + "/board/serial/ttyS2")));
  EXPECT_NE(Console().find("ttyS2 linked " + root.path() + "/dev/ttyS2"), std::string::npos) << Console();
  const int fd = OpenLine(root.path() + "/dev/ttyS1");
  EXPECT_TRUE(fd >= 0 && isatty(fd));
  if (fd >= 0) close(fd);
  EXPECT_TRUE(fs::exists(root.path() + "/board/serial/ttyS1"));
}

}  // namespace
