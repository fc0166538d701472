// ctest-labels: core
// "/mtd1/interfaces" as the start-up, the network pages and the network
// resets write it: one stanza per interface, golden texts, the wireless
// interfaces taken down by name only when the name is one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "net/interfaces_file.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Names handed to the ifdown hook, in call order. It is global because the hooks are lambdas
// without captures and can reach nothing in the fixture.
std::vector<std::string> g_downs;

class ifaces_file : public ::testing::Test {
 protected:
  // Starts each test with no second port, both network words zero and the recording hooks in
  // place. The reset of the operations has to come before the hooks are set, or it would drop them
  // again.
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->eth1_present = 0;
    wr_be32(pCfg->raw, kCfgNet1, 0);
    wr_be32(pCfg->raw, kCfgNet2, 0);
    COM_SetHostName("unit-7");
    NET_ResetIfaceFileOps();
    g_downs.clear();
    NET_IfaceFileOps()->ifdown = [](const char* n) { return g_downs.push_back(n), 0; };
    // Page 0 answers with the wired address, any other page with the wireless one. The wireless
    // gateway and name server are all zero, which is why the golden wireless stanzas end at the
    // netmask line.
    NET_IfaceFileOps()->address_options = [](int page, tIfaceAddrs* a) {
      const tIfaceAddrs lan = {{192, 168, 7, 20}, {255, 255, 255, 0}, {192, 168, 7, 1}, {8, 8, 4, 4}};
      const tIfaceAddrs wifi = {{10, 1, 2, 3}, {255, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
      *a = page == 0 ? lan : wifi;
      return 0;
    };
  }
  // The state description and the configuration block outlive the fixture, so bits left set here
  // would change the files of later tests.
  void TearDown() override {
    NET_ResetIfaceFileOps();
    sd->eth1_present = 0;
    wr_be32(pCfg->raw, kCfgNet1, 0);
    wr_be32(pCfg->raw, kCfgNet2, 0);
  }
  std::string Written() { return testutil::ReadFile(root_.path() + "/mtd1/interfaces"); }
  testutil::TempRoot root_;
  StateDesc* sd = nullptr;
};

// One stanza through a memory file.
std::string Stanza(tNetIfRecord r) {
  const int fd = memfd_create("stanza", 0);
  r.fd = fd;
  // Success is 1 here, not 0, and it is 1 even for a method that has no stanza, as the "unknown
  // method" case shows.
  EXPECT_EQ(set_interface(&r), 1);
  std::string out(4096, '\0');
  // The write has moved the descriptor's offset to the end of the text, so a plain read would find
  // nothing; pread starts at 0 regardless.
  const ssize_t n = pread(fd, out.data(), out.size(), 0);
  close(fd);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TEST_F(ifaces_file, StanzasByKindAndMethod) {
  struct Case {
    const char* name;
    tNetIfRecord rec;
    const char* text;
  };
  auto rec = [](uint8_t kind, uint8_t method, const char* name = "") {
    tNetIfRecord r{};
    r.kind = kind;
    r.method = method;
    snprintf(r.name, sizeof r.name, "%s", name);
    return r;
  };
  // The record starts zeroed and no gateway is copied in, so its text has no gateway line. The
  // qonet record is a copy with one added.
  tNetIfRecord stat = rec(1, 0);
  const uint8_t a[4] = {192, 168, 50, 1}, m[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 50, 254};
  memcpy(stat.address, a, 4);
  memcpy(stat.netmask, m, 4);
  tNetIfRecord qonet = stat;
  qonet.kind = 0;
  qonet.method = 2;
  memcpy(qonet.gateway, gw, 4);
  // For kind 4 the method is a bit mask of the interfaces to list: 5 gives eth0 and lo, and 15
  // adds eth1 and rausb0. The order in the text is fixed. Kind 2 ignores its method (9 here), and
  // kind 5 takes its name from the record and adds a timeout line that kind 3 lacks.
  const Case cases[] = {
      {"loopback", rec(2, 9), "iface lo inet loopback\n\n"},
      {"auto 5", rec(4, 5), "auto eth0 lo \n\n"},
      {"auto all", rec(4, 15), "auto eth0 eth1 lo rausb0 \n\n"},
      {"rausb0 dhcp", rec(3, 1), "iface rausb0 inet dhcp\n  hostname \"unit-7\"\n\n"},
      {"named dhcp", rec(5, 1, "wlan0"), "iface wlan0 inet dhcp\n  timeout 60\n  hostname \"unit-7\"\n\n"},
      {"static without gateway", stat,
       "iface eth1 inet static\n  address 192.168.50.1\n  netmask 255.255.255.0\n\n"},
      {"qonet with gateway", qonet,
       "iface eth0 inet qonet\n  address 192.168.50.1\n  netmask 255.255.255.0\n  gateway 192.168.50.254\n\n"},
      {"unknown method", rec(0, 7), "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Stanza(c.rec), c.text) << c.name;
  // Checks only that the former name is gone once the host name is empty, not what the stanza
  // holds in its place.
  COM_SetHostName("");
  EXPECT_EQ(Stanza(rec(0, 1)).find("hostname \"unit-7\""), std::string::npos);
}

TEST_F(ifaces_file, RefusedRequests) {
  EXPECT_EQ(set_interface(nullptr), -1);
  tNetIfRecord r{};
  r.kind = 2;
  r.fd = 0;
  EXPECT_EQ(set_interface(&r), -1) << "a descriptor below 1";
  // A closed descriptor still passes the range check, so the -1 has to come from the write itself,
  // which fails with EBADF.
  const int fd = memfd_create("closed", 0);
  close(fd);
  r.fd = fd;
  EXPECT_EQ(set_interface(&r), -1) << "a failed write is reported";
}

TEST_F(ifaces_file, GoldenFiles) {
  struct Case {
    const char* name;
    uint32_t net1, net2;
    bool eth1;
    std::vector<std::string> wlans;
    const char* text;
    std::vector<std::string> downs;
  };
  // Bit 0x4 of the first word turns eth0 from static to DHCP, and 0x80 of the second does so for
  // the wireless interfaces. With 32 in the first word eth0 keeps its stanza, but the auto line
  // names rausb0 in its place. A name that is refused gets neither a stanza nor an ifdown.
  const Case cases[] = {
      {"dhcp eth0 carries no address", 0x4 | 1, 0, false, {},
       "iface lo inet loopback\n\n"
       "iface eth0 inet dhcp\n  hostname \"unit-7\"\n\n"
       "auto eth0 lo \n\n",
       {}},
      {"static eth0 and a second port", 1, 0, true, {},
       "iface lo inet loopback\n\n"
       "iface eth0 inet static\n  address 192.168.7.20\n  netmask 255.255.255.0\n  gateway 192.168.7.1\n"
       "  dns-nameservers 8.8.4.4\n\n"
       "iface eth1 inet static\n  address 192.168.50.1\n  netmask 255.255.255.0\n\n"
       "auto eth0 eth1 lo \n\n",
       {}},
      {"wireless active", 32, 0, false, {"ra0", "wlan1"},
       "iface lo inet loopback\n\n"
       "iface eth0 inet static\n  address 192.168.7.20\n  netmask 255.255.255.0\n  gateway 192.168.7.1\n"
       "  dns-nameservers 8.8.4.4\n\n"
       "iface ra0 inet static\n  address 10.1.2.3\n  netmask 255.0.0.0\n\n"
       "iface wlan1 inet static\n  address 10.1.2.3\n  netmask 255.0.0.0\n\n"
       "auto lo rausb0 \n\n",
       {"ra0", "wlan1"}},
      {"wireless dhcp, a name that is no name", 0x4 | 1, 0x80, false, {"ra0", "x;reboot"},
       "iface lo inet loopback\n\n"
       "iface eth0 inet dhcp\n  hostname \"unit-7\"\n\n"
       "iface ra0 inet dhcp\n  timeout 60\n  hostname \"unit-7\"\n\n"
       "auto eth0 lo \n\n",
       {"ra0"}},
  };
  // Static, so that the lambda below can read it without a capture; each case puts its own names
  // in.
  static std::vector<std::string> wlans;
  // Answers the count and a heap block of 16-byte names, or null and 0 when there are none. The
  // test does not free the block.
  NET_IfaceFileOps()->WLAN_Init = [](char (**names)[16]) {
    if (wlans.empty()) return *names = nullptr, 0;
    *names = static_cast<char(*)[16]>(calloc(wlans.size(), 16));
    for (size_t i = 0; i < wlans.size(); ++i) snprintf((*names)[i], 16, "%s", wlans[i].c_str());
    return static_cast<int>(wlans.size());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr_be32(pCfg->raw, kCfgNet1, c.net1);
    wr_be32(pCfg->raw, kCfgNet2, c.net2);
    sd->eth1_present = c.eth1;
    wlans = c.wlans;
    g_downs.clear();
    ASSERT_EQ(DVR_WriteInterfacesFile(), 0);
    EXPECT_EQ(Written(), c.text);
    EXPECT_EQ(g_downs, c.downs);
    struct stat st {};
    ASSERT_EQ(stat((root_.path() + "/mtd1/interfaces").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(ifaces_file, IfdownRunsAsAnArgumentVectorAndIsJournaled) {
  // Drops the recording hook of SetUp, so that the default ifdown runs and leaves its line in the
  // board's journal. WLAN_Init must be set after this.
  NET_ResetIfaceFileOps();
  NET_IfaceFileOps()->WLAN_Init = [](char (**names)[16]) {
    *names = static_cast<char(*)[16]>(calloc(1, 16));
    snprintf((*names)[0], 16, "ra0");
    return 1;
  };
  wr_be32(pCfg->raw, kCfgNet1, 0x4 | 1);
  ASSERT_EQ(DVR_WriteInterfacesFile(), 0);
  bool seen = false;
  // The whole line has to match, so a command with anything before or after the name would not
  // count.
  for (const std::string& l : SIM_JournalLines()) seen |= l == "run /sbin/ifdown ra0";
  EXPECT_TRUE(seen);
}

TEST(ifaces_names, OnlyPlainInterfaceNames) {
  // The longest name here has 15 characters, which with its terminator fills the 16 bytes of a
  // name; 16 characters are refused.
  for (const char* ok : {"ra0", "eth0", "wlan0.1", "a-b_c", "123456789012345"}) EXPECT_TRUE(NET_IfaceNameOk(ok)) << ok;
  for (const char* bad : {"", "1234567890123456", "ra0;reboot", "a b", "../x", "x\n"})
    EXPECT_FALSE(NET_IfaceNameOk(bad)) << bad;
}

}  // namespace
