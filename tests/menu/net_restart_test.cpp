// The network restart: the interfaces file as ifquery reads it, hostile
// host and interface names, and the outcome box of each connection type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "common/clock.h"
#include "net_page_fixture.h"

namespace {

using nettest::S;

// The auto interfaces ifquery lists for a file; empty when it refused it.
std::set<std::string> AutoIfaces(const std::string& file, bool* ok) {
  // The -i option makes ifquery read this file instead of the system's own, and --list prints the
  // interfaces named on its auto lines. Error text is dropped, so a refusal shows only in the exit
  // status.
  const std::string cmd = "ifquery -i '" + file + "' --list 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::set<std::string> out;
  char line[64];
  // A failed popen leaves p null; the loop is then skipped and the set stays empty.
  while (p && fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    out.insert(s);
  }
  *ok = p && pclose(p) == 0;
  // An empty set alone does not tell a refused file from one without auto interfaces, so callers
  // check ok as well.
  return out;
}

class net_restart : public nettest::NetPage {
 protected:
  // The base fixture is set up before the check, so its teardown has something to undo when a test
  // is skipped. A skip here applies to the whole fixture, including the tests that never call
  // ifquery.
  void SetUp() override {
    NetPage::SetUp();
    if (system("command -v ifquery >/dev/null 2>&1") != 0) GTEST_SKIP() << "ifquery (Debian ifupdown) missing";
  }
};

// Each case runs the restart and compares the written file byte for byte, then lets ifquery parse
// the same file. The second check catches an expected text that matches but that ifupdown would
// not accept.
TEST_F(net_restart, InterfacesFilesAreGoldenAndReadByIfquery) {
  struct Case {
    const char* name;
    uint32_t net1, net2;
    std::vector<std::string> wlans;
    const char* text;
    std::set<std::string> autos;
  };
  // The DHCP bit in net1 governs eth0 alone: in "wlan static" eth0 keeps its dhcp stanza while
  // rausb0, with net2 at 0, becomes static. That case also leaves eth0 off the auto line, and
  // "none" leaves only lo on it.
  const Case cases[] = {
      {"lan dhcp", kNetTypeLan | kNet1Dhcp, 0, {},
       "iface lo inet loopback\n\niface eth0 inet dhcp\n  hostname \"unit-7\"\n\nauto eth0 lo \n\n"
       "## LAN Type <== DONT MODIFY THIS LINE\n",
       {"eth0", "lo"}},
      {"static without gateway", kNetTypeLan, 0, {},
       "iface lo inet loopback\n\niface eth0 inet static\n  address 192.168.7.20\n  netmask 255.255.255.0\n"
       "  dns-nameservers 8.8.4.4\n\nauto eth0 lo \n\n## LAN Type <== DONT MODIFY THIS LINE\n",
       {"eth0", "lo"}},
      {"wlan static", kNetTypeWlan | kNet1Dhcp, 0, {"rausb0"},
       "iface lo inet loopback\n\niface eth0 inet dhcp\n  hostname \"unit-7\"\n\n"
       "iface rausb0 inet static\n  address 10.1.2.3\n  netmask 255.0.0.0\n  gateway 10.0.0.1\n\n"
       "auto lo rausb0 \n\n## WLAN Type <== DONT MODIFY THIS LINE\n",
       {"lo", "rausb0"}},
      {"none", kNet1Dhcp, 0, {},
       "iface lo inet loopback\n\niface eth0 inet dhcp\n  hostname \"unit-7\"\n\nauto lo \n\n"
       "## NONE Type <== DONT MODIFY THIS LINE\n",
       {"lo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr_be32(pCfg->raw, kCfgNet1, c.net1);
    wr_be32(pCfg->raw, kCfgNet2, c.net2);
    S().wlans = c.wlans;
    S().links["WLAN"] = {{{10, 1, 2, 3}, {255, 0, 0, 0}, {10, 0, 0, 1}, {0, 0, 0, 0}}};
    PutAddr(kOptLanIp, {192, 168, 7, 20});
    PutAddr(kOptLanNetmask, {255, 255, 255, 0});
    PutAddr(kOptLanGateway, {0, 0, 0, 0});
    PutAddr(kOptLanDns, {8, 8, 4, 4});
    PutAddr(kOptWlanIp, {10, 1, 2, 3});
    // The ids after kOptWlanIp run on in order as netmask, gateway and name server.
    PutAddr(kOptWlanIp + 1, {255, 0, 0, 0});
    PutAddr(kOptWlanIp + 2, {10, 0, 0, 1});
    PutAddr(kOptWlanIp + 3, {0, 0, 0, 0});
    Network_Restart(0, sd_, 0);
    EXPECT_EQ(File("/mtd1/interfaces"), c.text);
    bool ok = false;
    EXPECT_EQ(AutoIfaces(root_ / "mtd1/interfaces", &ok), c.autos);
    EXPECT_TRUE(ok);
  }
  // Both paths must resolve to one file, so that what ifupdown reads under etc is what was written
  // to mtd1.
  EXPECT_EQ(std::filesystem::canonical(root_ / "etc/network/interfaces"),
            std::filesystem::canonical(root_ / "mtd1/interfaces"));
}

// A newline in the host name would start a line of its own, and ifupdown runs what follows "up" as
// a command. The name must be replaced as a whole, here by "dhcpcd".
TEST_F(net_restart, HostileNamesNeverReachTheFileOrIfdown) {
  wr_be32(pCfg->raw, kCfgNet1, kNetTypeLan | kNet1Dhcp);
  wr_be32(pCfg->raw, kCfgNet2, kWlanDhcp);
  COM_SetHostName("a\nup reboot");
  // The valid ra0 next to the bad name shows that one bad entry does not make the restart drop the
  // whole list.
  S().wlans = {"wl an", "ra0"};
  Network_Restart(0, sd_, 0);
  const std::string text = File("/mtd1/interfaces");
  EXPECT_NE(text.find("hostname \"dhcpcd\""), std::string::npos) << text;
  EXPECT_EQ(text.find("reboot"), std::string::npos) << text;
  EXPECT_EQ(text.find("wl an"), std::string::npos) << text;
  EXPECT_FALSE(Journal("ifdown wl")) << "a name with a blank is not handed to ifdown";
  EXPECT_TRUE(Journal("run /sbin/ifdown ra0"));
  bool ok = false;
  // The type is LAN, so ra0 is taken down but not brought up automatically. That ifquery accepts
  // the file shows its syntax survived the bad names.
  EXPECT_EQ(AutoIfaces(root_ / "mtd1/interfaces", &ok), (std::set<std::string>{"eth0", "lo"}));
}

// A result of 99 goes with a box on screen and a monitor waiting for any key; a plain LAN start
// returns 1 and is not checked for a box.
TEST_F(net_restart, OutcomeOfEachConnection) {
  struct Case {
    const char* name;
    uint32_t type, wlan;
    std::vector<std::string> wlans;
    const char* key;
    int pppoe, ppp_info;
    int32_t result;
    const char* shown;
  };
  // The WEP keys fail for different reasons: ten digits are too few for 128 bits, which takes 26,
  // while "012345678g" has the ten characters of the shorter key but ends in a letter that is not
  // hex.
  const Case cases[] = {
      {"pppoe fails", kNetTypePppoe, 0, {}, "", -1, -1, 99, "Fail to start PPPoE!"},
      {"mobile absent 45 s", kNetTypeMobile, 0, {}, "", 0, -1, 99, "Fail to start mobile internet!"},
      {"no wireless device", kNetTypeWlan, 0, {}, "", 0, -1, 99, "No Device Detected"},
      {"key length", kNetTypeWlan, kWlanWep | kWlan128, {"ra0"}, "0123456789", 0, -1, 99,
       "128 Bits Data Encryption"},
      {"key not hex", kNetTypeWlan, kWlanWep, {"ra0"}, "012345678g", 0, -1, 99, "Key Is Not In Hexidecimal"},
      {"lan up", kNetTypeLan, 0, {}, "", 0, -1, 1, ""},
  };
  // On a fake clock that moves by itself, the mobile case can wait out its 45 seconds without the
  // test taking that long.
  CLK_FakeEnable({1893456000, 0});
  CLK_FakeAutoAdvance(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Screen and state are reset for each case, or the box left by the one before could satisfy
    // the checks.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    sd_->mon[0].cur_state = &StateFunc_Menu;
    wr_be32(pCfg->raw, kCfgNet1, c.type);
    wr_be32(pCfg->raw, kCfgNet2, c.wlan);
    // Clearing all 64 bytes removes the previous key and supplies the terminator, which the copy
    // below leaves out.
    memset(pCfg->raw + kCfgWlanKey, 0, 64);
    memcpy(pCfg->raw + kCfgWlanKey, c.key, strlen(c.key));
    S().wlans = c.wlans;
    S().pppoe_start = c.pppoe;
    S().ppp_info = c.ppp_info;
    S().ppp_polls = 0;
    S().links["LAN"] = {{{192, 168, 1, 9}, {255, 255, 255, 0}, {192, 168, 1, 1}, {0, 0, 0, 0}}};
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(Network_Restart(0, sd_, 0), c.result);
    if (c.result == 99) {
      EXPECT_TRUE(OnScreen(c.shown)) << Screen();
      EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
    }
    if (c.type == kNetTypeMobile) {
      EXPECT_EQ(S().ppp_polls, 45);
      // 45 polls have 44 gaps of one second between them, hence at least 44000 ms.
      EXPECT_GE(CLK_MonoMs() - t0, 44000);
    }
  }
  // The checks above are EXPECTs, which do not leave the test early, so a failed one still lets
  // the real clock come back for later tests.
  CLK_FakeDisable();
}

// Here 99 does not mean the restart failed: with UPnP on, the box lists each step, with v for done
// and X for failed. A nat_rc of 0 counts as a failed mapping, yet DDNS is still submitted.
TEST_F(net_restart, UpnpMarksTheResubmission) {
  pCfg->raw[kCfgUpnp] = 1;
  S().links["LAN"] = {{{192, 168, 1, 9}, {255, 255, 255, 0}, {192, 168, 1, 1}, {0, 0, 0, 0}}};
  S().nat_rc = 0;
  EXPECT_EQ(Network_Restart(0, sd_, 0), 99);
  EXPECT_TRUE(OnScreen("Network restart..........v")) << Screen();
  EXPECT_TRUE(OnScreen("UPnP NAT setting.........X")) << Screen();
  EXPECT_TRUE(OnScreen("DDNS submitted...........v")) << Screen();
  EXPECT_EQ(Value(kOptDdnsPort), 80);
  EXPECT_TRUE(Journal("run /usr/sbin/upnpd -f /upnpd.conf"));
}

}  // namespace
