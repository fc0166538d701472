// ctest-labels: net-common
#include "net/dns_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/random_bytes.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Peer;

// A crafted name server: answers as its mode says, counts the queries it gets.
const char kPeerScript[] = R"PY(
import socket, struct, sys
addr, mode, log, ready = sys.argv[1:5]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((addr, 53))
other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other.bind((addr, 5353))
open(ready, "w").close()

def a_rr(ip):
    return b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(ip)

def reply(q, rcode, answers, qid=None):
    qid = struct.unpack(">H", q[:2])[0] if qid is None else qid
    return struct.pack(">HHHHHH", qid, 0x8180 | rcode, 1, len(answers), 0, 0) + q[12:] + b"".join(answers)

while True:
    q, peer = s.recvfrom(2048)
    with open(log, "a") as f:
        f.write("query\n")
    qid = struct.unpack(">H", q[:2])[0]
    if mode == "order":
        s.sendto(reply(q, 0, [a_rr("10.0.0.3"), a_rr("10.0.0.1"), a_rr("10.0.0.2")]), peer)
    elif mode == "twelve":
        s.sendto(reply(q, 0, [a_rr("10.0.1.%d" % i) for i in range(1, 13)]), peer)
    elif mode == "nxdomain":
        s.sendto(reply(q, 3, []), peer)
    elif mode == "spoof":
        s.sendto(reply(q, 0, [a_rr("6.6.6.6")], qid ^ 0x5555), peer)
        other.sendto(reply(q, 0, [a_rr("7.7.7.7")]), peer)
        s.sendto(reply(q[:12] + b"\x05other" + q[13:], 0, [a_rr("8.8.8.8")]), peer)
        s.sendto(reply(q, 0, [a_rr("10.9.9.9")]), peer)
    elif mode == "silent":
        pass
)PY";

// Fixture for tests that talk to real name servers on loopback addresses. A test starts its peers,
// names them in the resolv.conf under root_ through Servers, and then calls the resolver. The
// peers listen on port 53, so everything runs in the test's own namespace.
class Resolver : public testing::Test {
 protected:
  // GTEST_SKIP returns from here and also keeps the test body from running, so no test starts a
  // peer outside the namespace.
  void SetUp() override {
    std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    testutil::WriteFile(dir_ / "peer.py", kPeerScript);
  }

  // Replaces the whole file, so a later call drops the earlier servers. The order of addrs
  // matters, because the fallback tests rely on the first server being asked first. An empty list
  // leaves a file without any nameserver line.
  void Servers(const std::vector<std::string>& addrs) {
    std::string text = "search test\n";
    for (const std::string& a : addrs) text += "nameserver " + a + "\n";
    testutil::WriteFile(root_.path() + "/etc/resolv.conf", text);
  }

  // A crafted peer on addr:53; returns its query log path.
  std::string StartPeer(const std::string& addr, const std::string& mode) {
    // Both names are built from the address, so two peers in one test keep separate query logs.
    // Use an address once per test: a ready file left by an earlier peer would end the wait below
    // too soon.
    std::string log = dir_ / (addr + ".log"), ready = dir_ / (addr + ".ready");
    peers_.push_back(std::make_unique<Peer>(
        std::vector<std::string>{"python3", dir_ / "peer.py", addr, mode, log, ready}));
    // The script creates the ready file only after both its sockets are bound, so a query sent
    // after this wait finds a listener. ASSERT cannot be used here because the function returns a
    // value.
    EXPECT_TRUE(testutil::WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }));
    return log;
  }

  // dnsmasq writes no ready file, so readiness is found by asking for ready.test until it
  // resolves. The MX hosts are given as 20, 10, 30 so that a sorted result cannot come from the
  // option order, and the exchanger of bare.test has no address, which forces the fallback to its
  // own A record.
  void StartDnsmasq(const std::string& addr) {
    peers_.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
        "--listen-address=" + addr, "--bind-interfaces", "--port=53", "--user=root",
        "--group=root", "--local=/test/", "--address=/ready.test/127.0.0.1",
        "--address=/a.test/10.0.0.1", "--host-record=real.test,10.0.0.11",
        "--cname=alias.test,mid.test", "--cname=mid.test,real.test",
        "--mx-host=mail.test,mx2.test,20", "--mx-host=mail.test,mx1.test,10",
        "--mx-host=mail.test,mx3.test,30", "--host-record=mx1.test,10.0.0.21,fd00::21",
        "--host-record=mx2.test,10.0.0.22", "--host-record=mx3.test,10.0.0.23",
        "--mx-host=bare.test,nowhere.test,5", "--host-record=bare.test,10.0.0.30"}));
    Servers({addr});
    // A local array takes the polling answers, so e_ is still all zero when the test body uses it.
    DNS_Entry e[DNS_MAX_ENTRIES];
    EXPECT_TRUE(testutil::WaitUntil([&] { return DNS_GetA("ready.test", e) == 0; }));
  }

  // The address is already in network order, as inet_ntoa expects. Returning a string copies the
  // text out of inet_ntoa's static buffer, which the next call overwrites.
  static std::string Addr(const DNS_Entry& e) {
    struct in_addr a;
    a.s_addr = e.addr;
    return inet_ntoa(a);
  }

  // The peer script appends one line per datagram it receives, so the newline count is the number
  // of queries sent to that server.
  static int Lines(const std::string& path) {
    std::string t = testutil::ReadFile(path);
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  }

  testutil::TempRoot root_;
  testutil::TempDir dir_;
  // Declared after the directories and so destroyed before them: the peers go while the folder
  // with their script and logs still exists.
  std::vector<std::unique_ptr<Peer>> peers_;
  DNS_Entry e_[DNS_MAX_ENTRIES] = {};
};

TEST(DnsQuery, BuildsLabels) {
  uint8_t pkt[DNS_QUERY_MAX];
  int n = DNS_BuildQuery("cam.example.com", pkt, sizeof pkt, DNS_TYPE_MX);
  // The name takes 17 bytes on the wire, its 15 characters plus a leading length byte and the
  // closing zero, since each dot becomes a length byte. With the 12-byte header and 4 bytes of
  // type and class that is 33.
  ASSERT_EQ(n, 15 + 18);
  const uint8_t want[] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'c', 'a', 'm', 7, 'e', 'x', 'a',
                          'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 15, 0, 1};
  EXPECT_EQ(memcmp(pkt, want, sizeof want), 0);

  // A label may hold at most 63 bytes, so 64 is the first length that must be refused.
  std::string long_label(64, 'x');
  std::string long_name;
  // Ten labels of 60 characters are each legal, but the name comes to 611 characters, so only the
  // limit on the whole name can refuse it.
  for (int i = 0; i < 10; ++i) long_name += std::string(60, 'y') + ".";
  long_name += "z";
  for (const std::string& bad : {std::string("a..b"), std::string(".a"), std::string("a."),
                                 long_label + ".com", long_name})
    EXPECT_EQ(DNS_BuildQuery(bad.c_str(), pkt, sizeof pkt, DNS_TYPE_A), -1) << bad;
}

TEST(DnsParse, RecordsAreWalkedWithinTheReply) {
  // Question www.t, then a CNAME whose target holds the bytes 00 04, then the A record.
  std::vector<uint8_t> r = {0, 1, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0, 3, 'w', 'w', 'w', 1, 't', 0,
                            0, 1, 0, 1,
                            0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 6, 2, 0, 4, 0xC0, 16, 0,
                            0xC0, 35, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 7};
  DNS_Entry e[DNS_MAX_ENTRIES] = {};
  // The CNAME data is 6 bytes long while its name ends after 5, at the pointer, so the walk must
  // step by the data length to reach the next record at offset 41. A search for the length bytes
  // 00 04 would stop inside the CNAME target instead.
  ASSERT_EQ(DNS_ParserA(r.data(), r.size(), e), 0);
  EXPECT_EQ(e[0].addr, inet_addr("192.0.2.7"));
  EXPECT_EQ(e[0].type, DNS_TYPE_A);
  EXPECT_EQ(e[1].valid, 0);
  // Cut anywhere inside the records, nothing is read past the end.
  for (size_t len = 23; len < r.size(); ++len) {
    // Length 23 keeps just the header and the question, and the longest cut lacks only the last
    // address byte. From 41 on the CNAME is whole, yet the result stays -1 because no complete
    // address was read.
    DNS_Entry cut[DNS_MAX_ENTRIES] = {};
    EXPECT_EQ(DNS_ParserA(r.data(), len, cut), -1) << len;
  }
  // A compression pointer that loops is refused.
  r[41] = 0xC0, r[42] = 41;
  // Offset 41 is where the second record's name begins, so its pointer now leads to itself and
  // following it would never end.
  EXPECT_EQ(DNS_ParserA(r.data(), r.size(), e + 5), -1);
}

// Each reply sits in a block of exactly its size: a read past it is caught.
TEST(DnsParse, RecordDataLengthsBoundEveryRead) {
  // The MX data length is 3: two bytes of preference (10) and the first byte of a two-byte
  // pointer. The header also announces an additional record that never comes.
  const std::vector<uint8_t> short_mx = {0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                         0x01, 0x61, 0x01, 0x62, 0x00, 0x00, 0x0f, 0x00, 0x01, 0xc0, 0x0c, 0x00,
                                         0x0f, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x03, 0x00, 0x0a, 0xc0};
  {
    // The exchanger's pointer is cut after its first byte, the reply's last.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[short_mx.size()]);
    std::copy(short_mx.begin(), short_mx.end(), exact.get());
    DNS_Entry e[DNS_MAX_ENTRIES] = {};
    EXPECT_EQ(DNS_ParserMX(exact.get(), static_cast<int>(short_mx.size()), e), -1);
    // The preference was readable before the exchanger failed, so this checks that no half-filled
    // entry is marked valid.
    EXPECT_EQ(e[0].valid, 0);
  }
  // A DNS header is 12 bytes, so each of these lengths must be refused before the record counts
  // are used.
  for (int len = 0; len < 12; ++len) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[len ? len : 1]);
    std::copy(short_mx.begin(), short_mx.begin() + len, exact.get());
    DNS_Entry e[DNS_MAX_ENTRIES] = {};
    EXPECT_EQ(DNS_ParserA(exact.get(), len, e), -1) << len;
    EXPECT_EQ(DNS_ParserMX(exact.get(), len, e), -1) << len;
  }
}

// Without random bytes there is no query id: nothing is sent rather than an
// id a blind sender could guess.
TEST(DnsQuery, NoRandomIdNoQuery) {
  int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The bind left the port at 0 and the kernel picked one; it has to be read back before the
  // client socket can connect to it.
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The replacement stays in force for the process until COM_ResetRandomOps, so it is undone right
  // after the one call that needs it.
  COM_RandomOps()->getrandom = [](void*, size_t, unsigned) -> ssize_t {
    errno = ENOSYS;
    return -1;
  };
  DNS_Entry e[DNS_MAX_ENTRIES] = {};
  EXPECT_EQ(DNS_SendAQuery(fd, &sa, "cam.example.com", e), -2);
  COM_ResetRandomOps();
  char b;
  // MSG_DONTWAIT makes recv return at once; a blocking call would hang here in the good case, when
  // nothing was sent.
  EXPECT_EQ(recv(server, &b, 1, MSG_DONTWAIT), -1) << "a query went out";
  close(fd);
  close(server);
}

TEST_F(Resolver, AddressesNeedNoQuery) {
  // With no server configured, the successes below can only come from reading the address out of
  // the text itself. For a mail address that is the part after the @.
  Servers({});
  ASSERT_EQ(DNS_GetA("192.0.2.9", e_), 0);
  EXPECT_EQ(Addr(e_[0]), "192.0.2.9");
  DNS_Entry m[DNS_MAX_ENTRIES] = {};
  ASSERT_EQ(DNS_GetMX("alarm@192.0.2.8", m), 0);
  EXPECT_EQ(Addr(m[0]), "192.0.2.8");
  EXPECT_EQ(m[0].type, DNS_TYPE_A);
  EXPECT_EQ(DNS_GetA("localhost", e_), -1);
  EXPECT_EQ(DNS_GetA("cam.test", e_), -1) << "no name server";
}

TEST_F(Resolver, DnsmasqAnswers) {
  StartDnsmasq("127.0.0.53");
  DNS_Entry a[DNS_MAX_ENTRIES] = {};
  ASSERT_EQ(DNS_GetA("alias.test", a), 0);
  // alias.test leads to mid.test and that to real.test; only the last has an address, so the chain
  // fills a single entry.
  EXPECT_EQ(Addr(a[0]), "10.0.0.11") << "the end of the CNAME chain";
  EXPECT_EQ(a[1].valid, 0);

  DNS_Entry mx[DNS_MAX_ENTRIES] = {};
  ASSERT_EQ(DNS_GetMX("ops@mail.test", mx), 0);
  const char* want[] = {"10.0.0.21", "10.0.0.22", "10.0.0.23"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mx[i].valid, 1);
    EXPECT_EQ(mx[i].type, DNS_TYPE_MX);
    // Entries come out by rising preference, 10, 20, 30, although the server was given them in
    // another order.
    EXPECT_EQ(mx[i].preference, (i + 1) * 10);
    EXPECT_EQ(Addr(mx[i]), want[i]);
  }
  EXPECT_EQ(mx[3].valid, 0) << "the AAAA glue is no address of ours";

  DNS_Entry bare[DNS_MAX_ENTRIES] = {};
  ASSERT_EQ(DNS_GetMX("bare.test", bare), 0);
  EXPECT_EQ(bare[0].type, DNS_TYPE_A);
  EXPECT_EQ(Addr(bare[0]), "10.0.0.30");
}

TEST_F(Resolver, CraftedReplies) {
  // A peer keeps port 53 of its address until the test ends, so each one started here needs a
  // 127.0.0.x of its own.
  StartPeer("127.0.0.61", "order");
  Servers({"127.0.0.61"});
  ASSERT_EQ(DNS_GetA("three.test", e_), 0);
  // Addresses keep the order of the reply; they are not sorted.
  EXPECT_EQ(Addr(e_[0]), "10.0.0.3");
  EXPECT_EQ(Addr(e_[1]), "10.0.0.1");
  EXPECT_EQ(Addr(e_[2]), "10.0.0.2");
  EXPECT_EQ(e_[3].valid, 0);

  StartPeer("127.0.0.62", "twelve");
  Servers({"127.0.0.62"});
  // One slot more than the resolver may fill, so that a write past the limit would show up in
  // many[10]. The peer sends twelve addresses and the first ten are kept.
  DNS_Entry many[DNS_MAX_ENTRIES + 1] = {};
  ASSERT_EQ(DNS_GetA("twelve.test", many), 0);
  EXPECT_EQ(Addr(many[9]), "10.0.1.10");
  EXPECT_EQ(many[10].valid, 0) << "never more than ten entries";

  // Wrong ID, wrong sender port, wrong question: all dropped.
  StartPeer("127.0.0.63", "spoof");
  Servers({"127.0.0.63"});
  DNS_Entry s[DNS_MAX_ENTRIES] = {};
  ASSERT_EQ(DNS_GetA("spoof.test", s), 0);
  // The peer sends the genuine answer last, so getting it also proves that a dropped reply does
  // not end the wait.
  EXPECT_EQ(Addr(s[0]), "10.9.9.9");
  EXPECT_EQ(s[1].valid, 0);
}

TEST_F(Resolver, NameErrorEndsTheServerAtOnce) {
  std::string log = StartPeer("127.0.0.64", "nxdomain");
  StartPeer("127.0.0.65", "order");
  Servers({"127.0.0.64", "127.0.0.65"});
  // The call still succeeds: a name error finishes only the server that sent it, and the next one
  // in the list is asked.
  ASSERT_EQ(DNS_GetA("gone.test", e_), 0);
  EXPECT_EQ(Lines(log), 1) << "no second attempt after a name error";
  EXPECT_EQ(Addr(e_[0]), "10.0.0.3");
}

TEST_F(Resolver, SilentServerEndsAfterItsBudget) {
  std::string log = StartPeer("127.0.0.66", "silent");
  StartPeer("127.0.0.67", "order");
  Servers({"127.0.0.66", "127.0.0.67"});
  // This case takes real time, since the first server's wait has to run out before the second is
  // asked.
  ASSERT_EQ(DNS_GetA("slow.test", e_), 0);
  EXPECT_EQ(Lines(log), 1) << "one send, then the wait used the whole budget";
  EXPECT_EQ(Addr(e_[0]), "10.0.0.3");
}

}  // namespace
