#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "core/multicast.h"
#include "hal/hal_board.h"
#include "sim/board.h"
#include "../test_util.h"

namespace {

// A real receiver: a python3 socket joined to the group on 127.0.0.1. It
// prints its port, then one line per datagram (hex), until `count` arrived
// or 20 s passed.
constexpr char kReceiver[] = R"(
import socket, sys, binascii
g, count = sys.argv[1], int(sys.argv[2])
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
r.bind((g, 0))
r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(g) + socket.inet_aton('127.0.0.1'))
r.settimeout(20)
print(r.getsockname()[1], flush=True)
sys.stdin.readline()
for _ in range(count):
    try:
        d = r.recv(70000)
    except socket.timeout:
        break
    print(binascii.hexlify(d).decode(), flush=True)
)";

class Receiver {
 public:
  Receiver(const std::string& group, int count) {
    script_ = dir_ / "rx.py";
    testutil::WriteFile(script_, kReceiver);
    std::string cmd = "python3 " + script_ + " " + group + " " + std::to_string(count) + " < " +
                      fifo();
    p_ = popen(cmd.c_str(), "r");
    go_ = fopen(fifo_.c_str(), "w");
    char line[64] = {};
    if (p_ && fgets(line, sizeof line, p_)) port = atoi(line);
  }
  ~Receiver() {
    if (go_) fclose(go_);
    if (p_) pclose(p_);
  }
  // Lets the receiver read once the sender is done, so the test reads in order.
  std::vector<std::string> Collect() {
    fputs("go\n", go_);
    fflush(go_);
    fclose(go_);
    go_ = nullptr;
    std::vector<std::string> out;
    std::string cur;
    char buf[65536];
    while (fgets(buf, sizeof buf, p_)) {
      cur += buf;
      if (!cur.empty() && cur.back() == '\n') {
        cur.pop_back();
        out.push_back(Unhex(cur));
        cur.clear();
      }
    }
    pclose(p_);
    p_ = nullptr;
    return out;
  }
  int port = 0;

 private:
  std::string fifo() {
    fifo_ = dir_ / "go";
    mkfifo(fifo_.c_str(), 0600);
    return fifo_;
  }
  static std::string Unhex(const std::string& h) {
    std::string o;
    for (size_t i = 0; i + 1 < h.size(); i += 2) o.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return o;
  }
  testutil::TempDir dir_;
  std::string script_, fifo_;
  FILE* p_ = nullptr;
  FILE* go_ = nullptr;
};

uint32_t Be32(const std::string& d, size_t at) { return rd_be32(reinterpret_cast<const uint8_t*>(d.data()), at); }

// The stand-in board keeps the stream on loopback.
class multicast : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM_InstallBoard();
    ASSERT_EQ(HAL_BoardSetting("net.multicast_if"), "127.0.0.1");
    DVR_GetStateDesc()->model_id = 0x20;
  }
  void TearDown() override {
    MULTICAST_CloseAll();
    DVR_GetStateDesc()->model_id = 0;
    HAL_ResetBoard();
  }
  testutil::TempRoot root_;
};

TEST_F(multicast, LargeFrameGoesAsTwoFragmentsThatReassemble) {
  Receiver rx("224.192.168.10", 3);
  ASSERT_GT(rx.port, 0);
  ASSERT_EQ(MULTICAST_SetupSocket(0, 0, "224.192.168.10", rx.port, 0), 0);
  std::string big(57345, '\0'), exact(57344, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = char(i * 3);
  MULTICAST_SendData(0, 0, 2, 0x01020304, uint32_t(big.size()), reinterpret_cast<const uint8_t*>(big.data()));
  MULTICAST_SendData(0, 0, 1, 9, uint32_t(exact.size()), reinterpret_cast<const uint8_t*>(exact.data()));
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d[i].substr(0, 4), "HX94");
    EXPECT_EQ(d[i][4], 0);
    EXPECT_EQ(d[i][5], 0);
    EXPECT_EQ(uint8_t(d[i][6]), i);
    EXPECT_EQ(uint8_t(d[i][7]), 2);
    EXPECT_EQ(Be32(d[i], 8), 0x01020304u);
    EXPECT_EQ(Be32(d[i], 12), 57345u);
  }
  EXPECT_EQ(d[0].size(), 16u + 57344);
  EXPECT_EQ(d[1].size(), 16u + 1);
  EXPECT_EQ(d[0].substr(16) + d[1].substr(16), big);
  EXPECT_EQ(d[2].size(), 16u + 57344);  // exactly one chunk: one datagram
  EXPECT_EQ(Be32(d[2], 12), 57344u);
  EXPECT_EQ(d[2].substr(16), exact);
}

TEST_F(multicast, AudioModelsUseHX84AndEmptyFrameIsHeaderOnly) {
  DVR_GetStateDesc()->model_id = 0x80;
  Receiver rx("224.192.168.11", 1);
  ASSERT_EQ(MULTICAST_SetupSocket(0, 1, "224.192.168.11", rx.port, 0), 0);
  MULTICAST_SendData(0, 1, 1, 5, 0, nullptr);
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), 16u);
  EXPECT_EQ(d[0].substr(0, 4), "HX84");
}

TEST_F(multicast, ClosedPairAndRefusedGroupsSendNothing) {
  Receiver rx("224.192.168.20", 1);
  ASSERT_EQ(MULTICAST_SetupSocket(1, 0, "224.192.168.20", rx.port, 0), 0);
  ASSERT_EQ(MULTICAST_SetupSocket(1, 0, nullptr, 0, 1), 0);  // close only
  const uint8_t one = 1;
  MULTICAST_SendData(1, 0, 1, 1, 1, &one);
  // Refused groups leave the pair closed.
  char g[20];
  MULTICAST_GroupOf(25, 0, g);
  EXPECT_STREQ(g, "224.192.168.260");
  EXPECT_EQ(MULTICAST_SetupSocket(25, 0, g, rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(1, 0, "255.255.255.255", rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(1, 0, "10.0.0.1", rx.port, 0), -1);
  EXPECT_EQ(MULTICAST_SetupSocket(40, 0, "224.192.168.20", rx.port, 0), -1);
  MULTICAST_SendData(1, 0, 1, 2, 1, &one);
  // A marker on an open pair shows the receiver was listening.
  ASSERT_EQ(MULTICAST_SetupSocket(2, 0, "224.192.168.20", rx.port, 0), 0);
  MULTICAST_SendData(2, 0, 3, 77, 1, &one);
  auto d = rx.Collect();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(Be32(d[0], 8), 77u);
}

TEST_F(multicast, GroupsOfChannels) {
  struct Case {
    int ch, stream;
    const char* group;
  } cases[] = {{0, 0, "224.192.168.10"}, {0, 1, "224.192.168.11"}, {3, 0, "224.192.168.40"},
               {24, 1, "224.192.168.251"}};
  for (const auto& c : cases) {
    char g[20];
    MULTICAST_GroupOf(c.ch, c.stream, g);
    EXPECT_STREQ(g, c.group);
  }
}

}  // namespace
