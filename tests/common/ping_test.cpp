// ctest-labels: net-common
#include "common/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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
    // An echo sent before the queues are up is lost, and the counts below are exact.
    ASSERT_TRUE(testutil::WaitLinkCarries("", "eth0"));
    ASSERT_TRUE(testutil::WaitLinkCarries(peer_, "veth1"));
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

// Datagrams as the raw socket may hand them over; the header length is the
// datagram's own word, so it never leads a read past what came.
TEST(PingReply, ParsesOnlyWhatArrived) {
  auto dgram = [](int ihl, size_t len, uint16_t id, uint16_t seq) {
    std::vector<uint8_t> d(len, 0);
    const size_t at = static_cast<size_t>(ihl) * 4;
    d[0] = static_cast<uint8_t>(0x40 | ihl);
    if (len > 8) d[8] = 64;
    if (at + 8 <= len) {
      d[at + 4] = static_cast<uint8_t>(id >> 8), d[at + 5] = static_cast<uint8_t>(id);
      d[at + 6] = static_cast<uint8_t>(seq >> 8), d[at + 7] = static_cast<uint8_t>(seq);
    }
    if (at + 16 <= len) d[at + 14] = 0x03, d[at + 15] = 0xE8;  // stamp: 0 s 1000 us
    return d;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> d;
    int rc, icmp_len;
  } cases[] = {
      {"ours, no stamp", dgram(5, 28, 0x4242, 7), 1, 8},
      {"ours, options and stamp", dgram(6, 88, 0x4242, 7), 1, 64},
      {"another ping", dgram(5, 28, 0x1111, 7), 0, 0},
      {"another sequence", dgram(5, 28, 0x4242, 8), 0, 0},
      {"seven bytes of ICMP", dgram(5, 27, 0x4242, 7), -1, 0},
      {"header longer than the datagram", dgram(15, 40, 0x4242, 7), -1, 0},
      // Header length 0: the ICMP message would start at byte 0, and the
      // TTL lie past the 8 bytes that came.
      {"no IP header", std::vector<uint8_t>{0, 0, 0, 0, 0x42, 0x42, 0, 7}, -1, 0},
      {"empty", {}, -1, 0},
  };
  const struct timeval now = {0, 3000};
  for (const Case& c : cases) {
    // Exactly as long as the datagram, so a read past it is caught.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.d.size() + !c.d.size()]);
    std::copy(c.d.begin(), c.d.end(), buf.get());
    PingReply r{};
    EXPECT_EQ(PING_ParseReply(buf.get(), c.d.size(), 0x4242, 7, now, &r), c.rc) << c.name;
    if (c.rc != 1) continue;
    EXPECT_EQ(r.icmp_len, c.icmp_len) << c.name;
    EXPECT_EQ(r.ttl, 64) << c.name;
    EXPECT_DOUBLE_EQ(r.rtt_ms, c.icmp_len >= 16 ? 2.0 : 0.0) << c.name;
  }
}

}  // namespace
