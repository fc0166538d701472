// The unit's interfaces: the interfaces file written stanza by stanza and
// read back, the DHCP lease, and the kernel's answers for a veth named eth0
// in network namespaces of the test's own.
#include "net/ip_query.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <string>

#include "common/net_if_record.h"
#include "common/net_info.h"
#include "net/interfaces_file.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Sh;
using Quad = std::array<uint8_t, 4>;

// A veth named eth0 (peer eth0p) with a known address, in namespaces of our own.
#define ENTER_NETNS_WITH_ETH0()                                                                         \
  do {                                                                                                  \
    const std::string why = testutil::EnterTestNetns(true);                                             \
    if (!why.empty()) GTEST_SKIP() << why;                                                              \
    ASSERT_TRUE(Sh("ip link add eth0 type veth peer name eth0p && "                                     \
                   "ip link set eth0 address 02:11:22:aa:bb:cc && "                                     \
                   "ip addr add 192.0.2.10/24 brd + dev eth0 && ip link set eth0 up && "                \
                   "ip link set eth0p up && ip route add default via 192.0.2.1"));                      \
  } while (0)

std::string Dot(const uint8_t* p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

// Fields not passed stay zero, and so does fd. set_interface refuses fd 0, so the caller must set
// a real descriptor before using the record.
tNetIfRecord Rec(uint8_t kind, uint8_t method, Quad addr = {}, Quad mask = {}, Quad gw = {}, Quad dns = {}) {
  tNetIfRecord r{};
  r.kind = kind;
  r.method = method;
  memcpy(r.address, addr.data(), 4);
  memcpy(r.netmask, mask.data(), 4);
  memcpy(r.gateway, gw.data(), 4);
  memcpy(r.nameserver, dns.data(), 4);
  return r;
}

class ip_query : public ::testing::Test {
 protected:
  // The ops table outlives a test, so a replaced socket call would leak into the next one.
  // TearDown also runs when an ASSERT ends the body early.
  void TearDown() override { NET_ResetIpQueryOps(); }
  // A failed ASSERT in here returns from Put only; the test is marked failed but its body goes on.
  void Put(const std::string& board_path, const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + board_path, text));
  }
  testutil::TempRoot root_;
};

TEST_F(ip_query, InterfacesFileWrittenStanzaByStanzaAndReadBack) {
  const std::string why = testutil::EnterTestNetns(true);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(COM_SetHostName(""), 0);  // no host name: the DHCP stanza names dhcpcd
  const int fd = open((root_.path() + "/mtd1/interfaces").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 0 would not do, because set_interface treats it as an error, as the zero record
  // below shows.
  ASSERT_GE(fd, 1);
  // The kind picks the stanza: 2 gives lo, 0 eth0, 1 eth1, 3 rausb0, and 4 the closing auto line.
  // For the interfaces with addresses, method 0 writes static; for rausb0, method 1 writes dhcp.
  tNetIfRecord recs[] = {
      Rec(2, 0),
      Rec(0, 0, {192, 168, 7, 20}, {255, 255, 255, 0}, {192, 168, 7, 1}, {0, 0, 0, 1}),
      Rec(1, 0, {10, 0, 0, 5}, {255, 0, 0, 0}),
      Rec(3, 1),
      Rec(4, 5),
  };
  for (tNetIfRecord& r : recs) {
    // All records share one descriptor and its file offset, so the stanzas land in the file in the
    // order of the array.
    r.fd = fd;
    EXPECT_EQ(set_interface(&r), 1);
  }
  close(fd);
  EXPECT_EQ(testutil::ReadFile(root_.path() + "/mtd1/interfaces"),
            "iface lo inet loopback\n\n"
            "iface eth0 inet static\n  address 192.168.7.20\n  netmask 255.255.255.0\n"
            "  gateway 192.168.7.1\n  dns-nameservers 0.0.0.1\n\n"
            "iface eth1 inet static\n  address 10.0.0.5\n  netmask 255.0.0.0\n\n"
            "iface rausb0 inet dhcp\n  hostname \"dhcpcd\"\n\n"
            "auto eth0 lo \n\n");
  tNetIfRecord zero = Rec(2, 0);
  zero.fd = 0;
  EXPECT_EQ(set_interface(&zero), -1);

  uint8_t ip[4], mask[4], gw[4], dns[8];
  // The fill value makes untouched bytes visible: two servers are asked for, and the second slot
  // must still hold 0xEE afterwards.
  memset(dns, 0xEE, sizeof dns);
  ASSERT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, 2), 0);
  EXPECT_EQ(Dot(ip), "192.168.7.20");
  EXPECT_EQ(Dot(mask), "255.255.255.0");
  EXPECT_EQ(Dot(gw), "192.168.7.1");
  EXPECT_EQ(Dot(dns), "0.0.0.1");
  EXPECT_EQ(dns[4], 0xEE) << "a static stanza names one server";
}

TEST_F(ip_query, LeaseFilledBackwardsByCount) {
  // The dhcp method in this stanza is what sends the query to the lease file instead of to
  // addresses in the stanza.
  Put("/mtd1/interfaces", "iface lo inet loopback\n\niface eth0 inet dhcp\n  hostname \"unit\"\n\n");
  Put("/etc/dhcpc/dhcpcd-eth0.info",
      "IPADDR=192.168.1.77\nNETMASK=255.255.255.0\nBROADCAST=192.168.1.255\nGATEWAY=192.168.1.1\n"
      "DNS=10.0.0.1,10.0.0.2\nDHCPSID=192.168.1.1\n");
  struct Case {
    int count;
    const char* entry0;
    const char* entry1;  // "" when not written
  } cases[] = {{2, "10.0.0.2", "10.0.0.1"}, {1, "10.0.0.2", ""}};
  for (const Case& c : cases) {
    uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {}, dns[8];
    memset(dns, 0xEE, sizeof dns);
    ASSERT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, c.count), 0);
    EXPECT_EQ(Dot(ip), "192.168.1.77");
    EXPECT_EQ(Dot(mask), "255.255.255.0");
    EXPECT_EQ(Dot(gw), "192.168.1.1");
    EXPECT_EQ(Dot(dns), c.entry0) << c.count;
    // 238 is 0xEE in decimal, so this text means that the second entry was never written.
    EXPECT_EQ(Dot(dns + 4), c.entry1[0] ? c.entry1 : "238.238.238.238") << c.count;
  }
  // Values out of range keep their low eight bits; a missing group is 0.
  Put("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=10.300.1\nDNS=\n");
  uint8_t ip[4], mask[4] = {9, 9, 9, 9}, gw[4] = {}, dns[4] = {7, 7, 7, 7};
  ASSERT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, 1), 0);
  // Groups are placed from the right, so the three in 10.300.1 fill the last three bytes and the
  // first becomes 0. 300 is 256 + 44, which leaves 44.
  EXPECT_EQ(Dot(ip), "0.10.44.1");
  EXPECT_EQ(Dot(mask), "9.9.9.9") << "no NETMASK word";
  // A word that is present but empty clears its output, while a word that is absent, like NETMASK
  // here, leaves it alone.
  EXPECT_EQ(Dot(dns), "0.0.0.0") << "the list is cleared";
}

TEST_F(ip_query, OtherMethodsAndMissingFiles) {
  uint8_t ip[4] = {1, 2, 3, 4}, mask[4] = {1, 2, 3, 4}, gw[4] = {1, 2, 3, 4}, dns[4] = {1, 2, 3, 4};
  EXPECT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, 1), -1) << "no interfaces file";
  Put("/mtd1/interfaces", "iface eth0 inet qonet\n  address 10.9.9.9\n  netmask 255.0.0.0\n\n");
  // A method that is neither static nor dhcp counts as success but fills nothing, even though the
  // stanza carries an address and a mask. The caller's values remain.
  EXPECT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, 1), 0);
  for (const uint8_t* p : {ip, mask, gw, dns}) EXPECT_EQ(Dot(p), "1.2.3.4");
  Put("/mtd1/interfaces", "iface eth0 inet dhcp\n");
  EXPECT_EQ(query_ip_get_eth0_setting(ip, mask, gw, dns, 1), -1) << "no lease";
}

TEST_F(ip_query, KernelAnswersForEth0) {
  // This is a macro because its skip and its ASSERT have to return from the test body itself; from
  // a helper function they would leave only the helper.
  ENTER_NETNS_WITH_ETH0();
  uint8_t a[4] = {}, mac[6] = {};
  ASSERT_EQ(query_ip_get_ip("eth0", a), 0);
  EXPECT_EQ(Dot(a), "192.0.2.10");
  ASSERT_EQ(query_ip_get_mask("eth0", a), 0);
  EXPECT_EQ(Dot(a), "255.255.255.0");
  ASSERT_EQ(query_ip_get_broadcast("eth0", a), 0);
  EXPECT_EQ(Dot(a), "192.0.2.255");
  ASSERT_EQ(query_ip_get_gateway("eth0", a), 0);
  EXPECT_EQ(Dot(a), "192.0.2.1");
  ASSERT_EQ(query_ip_get_mac("eth0", mac), 0);
  EXPECT_EQ(testutil::Hex(mac, 6), "021122aabbcc");
  // get_mac stores one address byte in each 32-bit word, so six words are needed for the six
  // bytes.
  uint32_t words[6] = {};
  ASSERT_EQ(get_mac(words), 0);
  EXPECT_EQ(words[0], 0x02u);
  EXPECT_EQ(words[5], 0xCCu);
  uint32_t word = 0, gw_word = 0;
  // show_ip prints as well as storing its results, so the output is captured and compared whole,
  // with each octet padded to three digits.
  testing::internal::CaptureStdout();
  EXPECT_EQ(show_ip(0, &word, &gw_word), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "show_ip.c: eth0 IP    = 192.000.002.010\nshow_ip.c: Gateway    = 192.000.002.001\n");
  EXPECT_EQ(word, 0x0A0200C0u) << "the first octet in the lowest byte";
  uint8_t keep[4] = {5, 5, 5, 5};
  EXPECT_EQ(query_ip_get_ip("nosuch0", keep), -1);
  EXPECT_EQ(Dot(keep), "5.5.5.5") << "a failed query leaves its output";
}

TEST_F(ip_query, LinkStateOfEth0) {
  ENTER_NETNS_WITH_ETH0();
  EXPECT_EQ(check_eth0_link(), 0) << "peer up";
  // Taking down the other end of a veth pair removes the carrier from eth0, while eth0 itself
  // stays configured up. It acts like a pulled cable.
  ASSERT_TRUE(Sh("ip link set eth0p down"));
  EXPECT_EQ(check_eth0_link(), 1) << "peer down";
  // The comma expression sets errno before yielding -1, as a failing socket call would. It stays
  // in place for get_mac below, which must then fail without touching its words.
  NET_IpQueryOps()->socket = [](int, int, int) { return errno = EMFILE, -1; };
  EXPECT_EQ(check_eth0_link(), 2) << "no socket: undetermined, and the process goes on";
  uint32_t words[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(get_mac(words), -1);
  EXPECT_EQ(words[0], 7u);
}

TEST_F(ip_query, ActiveLinkByConnectionType) {
  ENTER_NETNS_WITH_ETH0();
  // The PPPoE link: pppd's pid file names the ppp unit whose pid matches.
  ASSERT_TRUE(Sh("ip link add ppp1 type veth peer name ppp1p && ip addr add 198.51.100.7/32 dev ppp1 && "
                 "ip link set ppp1 up"));
  Put("/etc/resolv.conf", "search lan\nnameserver 192.0.2.53\n");
  // The blanks around this line are deliberate: the server must still be found with spaces before
  // and after it.
  Put("/etc/ppp/resolv.conf", "  nameserver 203.0.113.53 \n");
  Put("/var/run/pppoe.conf-adsl.pid.pppd", "4321\n");
  Put("/var/run/ppp0.pid", "1234\n");
  // Only the first line is the pid. It equals the 4321 in pppd's file while ppp0 holds 1234, so
  // the unit must be found by comparing pids and not by taking the first ppp file.
  Put("/var/run/ppp1.pid", "4321\nppp1\n");
  struct Case {
    const char* type;
    const char* ip;
    const char* mask;
    const char* dns;
  } cases[] = {
      {"LANx", "192.0.2.10", "255.255.255.0", "192.0.2.53"},
      {"pppoe", "198.51.100.7", "255.255.255.255", "203.0.113.53"},
      {"DIAL_TYPE", "0.0.0.0", "0.0.0.0", "0.0.0.0"},  // no dial-out unit
      {"bogus", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    uint8_t ip[4], mask[4], gw[4], dns[4];
    for (uint8_t* p : {ip, mask, gw, dns}) memset(p, 0xFF, 4);
    // The result is -1 for each type here, also for those whose addresses are found, so only the
    // outputs tell the cases apart. LANx and lower-case pppoe show that neither a trailing
    // character nor the letter case stops a match.
    EXPECT_EQ(query_ip_get_lan_setting(ip, mask, gw, dns, c.type), -1);
    EXPECT_EQ(Dot(ip), c.ip) << c.type;
    EXPECT_EQ(Dot(mask), c.mask) << c.type;
    EXPECT_EQ(Dot(dns), c.dns) << c.type;
  }
  char name[8] = "x";
  EXPECT_EQ(DIAL_GetPppInterface("PPPoE", name), 0);
  EXPECT_STREQ(name, "ppp1");
  // Without pppd's pid file every output is zero.
  ASSERT_EQ(unlink((root_.path() + "/var/run/pppoe.conf-adsl.pid.pppd").c_str()), 0);
  // The ppp1 interface and its own pid file are still there; with pppd's file gone there is no pid
  // left to match them against.
  uint8_t ip[4], mask[4], gw[4], dns[4];
  for (uint8_t* p : {ip, mask, gw, dns}) memset(p, 0xFF, 4);
  query_ip_get_lan_setting(ip, mask, gw, dns, "PPPOE");
  for (const uint8_t* p : {ip, mask, gw, dns}) EXPECT_EQ(Dot(p), "0.0.0.0");
  EXPECT_EQ(DIAL_GetPppInterface("PPPoE", name), -1);
  // The name still held ppp1 from the earlier call, so a failed lookup empties the buffer instead
  // of leaving a stale name.
  EXPECT_STREQ(name, "");
}

}  // namespace
