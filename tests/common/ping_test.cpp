// ctest-labels: net-common
#include "common/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Peer;
using testutil::Sh;

// Answers the echoes whose sequence numbers it is given, optionally after a
// reply that belongs to another ping (another identifier).
const char kResponder[] = R"PY(
import socket, struct, sys
seqs = set(int(x) for x in sys.argv[1].split(",") if x)
foreign = sys.argv[2] == "foreign"
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
open(sys.argv[3], "w").close()

def csum(b):
    if len(b) % 2:
        b += b"\0"
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return ~t & 0xFFFF

def echo_reply(ident, seq, payload):
    body = struct.pack("!BBHHH", 0, 0, 0, ident, seq) + payload
    return body[:2] + struct.pack("!H", csum(body)) + body[4:]

while True:
    pkt, (src, _) = s.recvfrom(4096)
    icmp = pkt[(pkt[0] & 15) * 4:]
    kind, _, _, ident, seq = struct.unpack("!BBHHH", icmp[:8])
    if kind != 8 or seq not in seqs:
        continue
    if foreign:
        s.sendto(echo_reply(ident ^ 0x4321, seq, icmp[8:]), (src, 0))
    s.sendto(echo_reply(ident, seq, icmp[8:]), (src, 0))
)PY";

bool RawSocketsAllowed() {
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(Ping, Loopback) {
  std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!RawSocketsAllowed()) GTEST_SKIP() << "raw ICMP sockets need root";
  // On loopback our own request arrives first; it must not take the echo.
  EXPECT_EQ(myping(inet_addr("127.0.0.1"), 2), 0);
}

// eth0 (10.9.0.1) in our namespace, its veth peer (10.9.0.2) in another.
class PingOverVeth : public testing::Test {
 protected:
  void SetUp() override {
    std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!RawSocketsAllowed()) GTEST_SKIP() << "raw ICMP sockets need root";
    holder_ = std::make_unique<Peer>(std::vector<std::string>{"unshare", "-n", "sleep", "600"});
    std::string ns = "/proc/" + std::to_string(holder_->pid()) + "/ns/net";
    struct stat ours;
    stat("/proc/self/ns/net", &ours);
    ASSERT_TRUE(testutil::WaitUntil([&] {
      struct stat theirs;
      return stat(ns.c_str(), &theirs) == 0 && theirs.st_ino != ours.st_ino;
    }));
    peer_ = "nsenter -t " + std::to_string(holder_->pid()) + " -n ";
    ASSERT_TRUE(Sh("ip link add eth0 type veth peer name veth1 netns " + std::to_string(holder_->pid())));
    ASSERT_TRUE(Sh("ip addr add 10.9.0.1/24 dev eth0 && ip link set eth0 up && "
                   "ip route add default via 10.9.0.2"));
    ASSERT_TRUE(Sh(peer_ + "sh -c 'ip link set lo up && ip addr add 10.9.0.2/24 dev veth1 && "
                   "ip link set veth1 up'"));
  }

  // The peer stops answering by itself; a script answers the echoes given.
  void Respond(const std::string& seqs, const std::string& mode) {
    ASSERT_TRUE(Sh(peer_ + "sysctl -q -w net.ipv4.icmp_echo_ignore_all=1"));
    testutil::WriteFile(dir_ / "responder.py", kResponder);
    std::string ready = dir_ / "ready";
    responder_ = std::make_unique<Peer>(std::vector<std::string>{
        "nsenter", "-t", std::to_string(holder_->pid()), "-n", "python3", dir_ / "responder.py",
        seqs, mode, ready});
    ASSERT_TRUE(testutil::WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }));
  }

  testutil::TempRoot root_;
  testutil::TempDir dir_;
  std::unique_ptr<Peer> holder_, responder_;
  std::string peer_;
  uint32_t gw_ = inet_addr("10.9.0.2");
};

TEST_F(PingOverVeth, LiveAndDeadGateway) {
  int loss = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(myping_test_gateway(&loss, nullptr), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(loss, 0);
  EXPECT_NE(out.find("myping.c: NETWORK SUCCESS"), std::string::npos) << out;

  ASSERT_TRUE(Sh("ip route replace default via 10.9.0.3"));
  EXPECT_EQ(myping_test_gateway(&loss, nullptr), -1);
  EXPECT_EQ(loss, 100);
}

TEST_F(PingOverVeth, TwoOfFiveRepliesSucceed) {
  Respond("0,3", "plain");
  int loss = -1;
  EXPECT_EQ(myping_test_gateway(&loss, &gw_), 0);
  EXPECT_EQ(loss, 60);
}

TEST_F(PingOverVeth, OneOfFiveRepliesFails) {
  Respond("2", "plain");
  int loss = -1;
  EXPECT_EQ(myping_test_gateway(&loss, &gw_), -1);
  EXPECT_EQ(loss, 80);
}

TEST_F(PingOverVeth, ForeignReplyFirstDoesNotHideOurs) {
  Respond("0,1,2,3,4", "foreign");
  int loss = -1;
  EXPECT_EQ(myping_test_gateway(&loss, &gw_), 0);
  EXPECT_EQ(loss, 0);
}

}  // namespace
