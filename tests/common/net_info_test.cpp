// ctest-labels: net-common
#include "common/net_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hal/hal_iface.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Sh;

// An interface named eth0 with the board's MAC, in namespaces of our own.
#define ENTER_NETNS_WITH_ETH0()                                                   \
  do {                                                                            \
    std::string why = testutil::EnterTestNetns(true);                             \
    if (!why.empty()) GTEST_SKIP() << why;                                        \
    ASSERT_TRUE(Sh("ip link add eth0 type veth peer name eth0p && "                              \
                   "ip link set eth0 address 00:11:22:aa:bb:cc && ip link set eth0 up")); \
  } while (0)

TEST(NetInfo, MacForms) {
  testutil::TempRoot root;
  ENTER_NETNS_WITH_ETH0();
  struct { int flag; const char* want; } cases[] = {
      {0, "001122AABBCC"}, {1, "001122aabbcc"}, {2, "22AABBCC"}, {3, "AABBCC"},
      {4, "00:11:22:AA:BB:CC"}, {5, "22:AA:BB:CC"}, {6, "AA:BB:CC"},
  };
  for (const auto& c : cases) {
    char out[32];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(COM_GetNetInfo(c.flag, nullptr, out), 0) << c.flag;
    EXPECT_STREQ(out, c.want) << c.flag;
  }
  uint8_t raw[4] = {0, 0, 0, 0x55};
  EXPECT_EQ(COM_GetNetInfo(7, "eth0", raw), 0);
  EXPECT_EQ(memcmp(raw, "\xAA\xBB\xCC\x55", 4), 0) << "three bytes, nothing more";

  char out[32];
  EXPECT_EQ(COM_GetNetInfo(4, "nosuch0", out), -1);
  EXPECT_STREQ(out, "00:00:00:00:00:00");
}

TEST(NetInfo, AddressesOfAnInterface) {
  testutil::TempRoot root;
  ENTER_NETNS_WITH_ETH0();

  char text[32];
  uint32_t word = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM_GetNetInfo(8, "eth0", text), -1);
  EXPECT_EQ(COM_GetNetInfo(10, "eth0", &word), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no address is not an error to log";
  EXPECT_STREQ(text, "000.000.000.000");
  EXPECT_EQ(word, 0u);

  ASSERT_TRUE(Sh("ip addr add 192.0.2.10/24 brd + dev eth0 && ip link set eth0 mtu 1400"));
  struct { int flag; const char* want; } cases[] = {
      {8, "192.0.2.10"}, {9, "192.000.002.010"}, {11, "192.0.2.255"},
      {12, "192.000.002.255"}, {14, "255.255.255.0"}, {15, "255.255.255.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(COM_GetNetInfo(c.flag, "eth0", text), 0) << c.flag;
    EXPECT_STREQ(text, c.want) << c.flag;
  }
  EXPECT_EQ(COM_GetNetInfo(10, "eth0", &word), 0);
  EXPECT_EQ(word, inet_addr("192.0.2.10"));
  int32_t mtu = 0;
  EXPECT_EQ(COM_GetNetInfo(26, "eth0", &mtu), 0);
  EXPECT_EQ(mtu, 1400);
}

TEST(NetInfo, GatewayIsTheDefaultRouteOfAnyInterface) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/proc/net/route",
                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                      "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      "ppp0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  char text[32];
  uint32_t word = 0;
  EXPECT_EQ(COM_GetNetInfo(17, "eth0", text), 0);
  EXPECT_STREQ(text, "192.0.2.1");
  EXPECT_EQ(COM_GetNetInfo(18, "eth0", text), 0);
  EXPECT_STREQ(text, "192.000.002.001");
  EXPECT_EQ(COM_GetNetInfo(19, "eth0", &word), 0);
  EXPECT_EQ(word, inet_addr("192.0.2.1"));

  testutil::WriteFile(root.path() + "/proc/net/route",
                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
  EXPECT_EQ(COM_GetNetInfo(18, "eth0", text), -1);
  EXPECT_STREQ(text, "000.000.000.000");
}

TEST(NetInfo, NameServers) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/etc/resolv.conf",
                      "search example\nnameserver 192.0.2.53\nnameserver\t10.1.2.3 # second\n");
  struct { int flag; const char* want; } cases[] = {
      {20, "192.0.2.53"}, {21, "192.000.002.053"}, {22, "10.1.2.3"}, {23, "010.001.002.003"},
  };
  char text[32];
  for (const auto& c : cases) {
    EXPECT_EQ(COM_GetNetInfo(c.flag, nullptr, text), 0) << c.flag;
    EXPECT_STREQ(text, c.want) << c.flag;
  }
  uint32_t word = 0;
  EXPECT_EQ(COM_GetNetInfo(25, nullptr, &word), 0);
  EXPECT_EQ(word, inet_addr("10.1.2.3"));

  testutil::WriteFile(root.path() + "/etc/resolv.conf", "nameserver 192.0.2.53\n");
  EXPECT_EQ(COM_GetNetInfo(22, nullptr, text), -1);
  EXPECT_STREQ(text, "000.000.000.000");
  EXPECT_EQ(COM_GetNetInfo(27, nullptr, text), -1);
  EXPECT_STREQ(text, "unknown");
}

TEST(NetInfo, ConvertNetworkAddr) {
  struct { const char* text; int rc; const char* addr; const char* mask; } cases[] = {
      {"192.168.1.5/24", 0, "192.168.1.5", "255.255.255.0"},
      {"192.168.1.5 255.255.0.0", 0, "192.168.1.5", "255.255.0.0"},
      {"192.168.1.5/40", 0, "192.168.1.5", "255.255.255.255"},
      {"192.168.1.5/0", 0, "192.168.1.5", "0.0.0.0"},
      {"10.0.0.1/255.0.0.x", 0, "10.0.0.1", "255.255.255.255"},
      {"10.0.0.1", 0, "10.0.0.1", "255.255.255.255"},
      {"300.1.1.1", -1, "0.0.0.0", "255.255.255.255"},
  };
  for (const auto& c : cases) {
    uint32_t addr = 7, mask = 7;
    EXPECT_EQ(COM_ConvertNetworkAddr(c.text, &addr, &mask), c.rc) << c.text;
    EXPECT_EQ(addr, inet_addr(c.addr)) << c.text;
    EXPECT_EQ(mask, inet_addr(c.mask)) << c.text;
  }
}

TEST(NetInfo, InterfaceNames) {
  testutil::TempRoot root;
  struct { const char* file; const char* ask; const char* want; } cases[] = {
      {"auto lo\n", nullptr, "eth0"},
      {"auto eth0\niface eth0 inet dhcp\n", "auto", "eth0"},
      {"auto eth0\nauto ppp0\n", "auto", "ppp0"},
      {"auto eth0\n", "wlan0", "wlan0"},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(root.path() + "/etc/network/interfaces", c.file);
    EXPECT_STREQ(COM_GetIfaceName(c.ask), c.want) << c.file;
  }

  testutil::WriteFile(root.path() + "/proc/net/dev",
                      "Inter-|   Receive\n face |bytes\n"
                      "    lo: 1 2 3\n  eth0.1: 4 5 6\n");
  char (*list)[16] = nullptr;
  ASSERT_EQ(COM_GetNetDevices(&list), 3);
  EXPECT_STREQ(list[0], "lo");
  EXPECT_STREQ(list[1], "eth01");
  EXPECT_STREQ(list[2], "wlan0");  // the board's stand-in stick
  EXPECT_EQ(COM_GetNetDevices(&list), -1) << "the array must come in empty";
  free(list);
}

int StandInRequest(void*, unsigned long, struct ifreq*) { return 0; }

// The board's stand-in Wi-Fi stick joins the kernel's list once, whether
// the root lists the board's interfaces or the kernel's list shows through;
// a stand-in for a name pattern is no interface.
TEST(NetInfo, StandInInterfacesJoinTheKernelsList) {
  testutil::TempRoot root;
  std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  HAL_RegisterIface("wlan0", StandInRequest, nullptr);
  HAL_RegisterIface("shaper[0-4]", StandInRequest, nullptr);
  struct {
    const char* dev;  // the root's /proc/net/dev, or none
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, {"lo", "wlan0"}},
      {"Inter-|\n face |\n    lo: 0\n  eth0: 0\n wlan0: 0\n", {"lo", "eth0", "wlan0"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(root.path() + "/proc/net/dev");
    if (c.dev) testutil::WriteFile(root.path() + "/proc/net/dev", c.dev);
    char(*list)[16] = nullptr;
    const int n = COM_GetNetDevices(&list);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) got.push_back(list[i]);
    free(list);
    EXPECT_EQ(got, c.want) << (c.dev ? c.dev : "the kernel's list");
  }
  HAL_UnregisterIface("wlan0");
  HAL_UnregisterIface("shaper[0-4]");
}

TEST(NetInfo, SetHostNameStaysInItsNamespace) {
  testutil::TempRoot root;
  std::string why = testutil::EnterTestNetns(true);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(COM_SetHostName("cam-box"), 0);
  char name[64];
  gethostname(name, sizeof name);
  EXPECT_STREQ(name, "cam-box");
  EXPECT_EQ(testutil::ReadFile(root.path() + "/etc/hostname"), "cam-box");
}

TEST(NetInfo, HostNameOutsideATestNamespaceIsKeptByTheProgram) {
  testutil::TempRoot root;
  unsetenv("DVR_TEST_UTSNS");
  char before[64], after[64], ours[32];
  gethostname(before, sizeof before);
  EXPECT_EQ(COM_SetHostName("kept-name"), 0);
  gethostname(after, sizeof after);
  EXPECT_STREQ(after, before);
  EXPECT_EQ(COM_GetHostName(ours, sizeof ours), 0);
  EXPECT_STREQ(ours, "kept-name");
}

TEST(NetInfo, UnitInfoWithoutPortFile) {
  testutil::TempRoot root;
  ENTER_NETNS_WITH_ETH0();
  unlink((root.path() + "/etc/Port").c_str());
  testutil::WriteFile(root.path() + "/etc/Model", "HDR-16");
  UnitInfo u;
  memset(&u, 0, sizeof u);
  COM_GetUnitInfo(&u, nullptr);
  EXPECT_STREQ(u.trigger_port, "80");
  EXPECT_STREQ(u.model, "HDR-16");
  EXPECT_STREQ(u.dev, "eth0");
  EXPECT_STREQ(u.mac, "00:11:22:AA:BB:CC");
  EXPECT_STREQ(u.ip, "000.000.000.000");

  EXPECT_EQ(COM_SetPort(8080), 0);
  EXPECT_EQ(testutil::ReadFile(root.path() + "/etc/Port"), "8080");
}

TEST(NetInfo, CompareUnitByIP) {
  UnitInfo a{}, b{};
  strcpy(a.ip, "10.0.0.2");
  strcpy(b.ip, "10.0.0.10");
  EXPECT_LT(COM_CompareUnitByIP(&a, &b), 0);
  EXPECT_GT(COM_CompareUnitByIP(&b, &a), 0);
  EXPECT_EQ(COM_CompareUnitByIP(&a, &a), 0);
}

}  // namespace
