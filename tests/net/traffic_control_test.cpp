// Traffic shaping: the routing table's directly connected LAN networks go
// behind the board's shaper devices; the journal shows every request. The
// route program is the board's, so each test puts the table it would print.
#include "net/ip_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "netns_util.h"
#include "sim/board.h"
#include "test_util.h"
#include "ui/cmd_thread.h"

namespace {

// The two heading lines that route prints before its rows; Table() puts them in front so the
// parser meets them as on the board.
constexpr const char* kHead =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";

// Every test gets a real eth0 with an address, since shaper0 must take over that address and the
// code has to find it on the interface.
class traffic_control : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip addr add 192.168.1.20/24 dev eth0"));
    // Remembers the journal's length so that Requests() leaves out lines written before the test.
    seen_ = SIM_JournalLines().size();
  }
  // The bandwidth limit lives in the shared configuration; left set, it could make a later test
  // shape traffic.
  void TearDown() override { wr_be16(pCfg->raw, kCfgBandwidth, 0); }
  void Table(const std::string& rows) { ASSERT_TRUE(testutil::WriteFile(root_.path() + "/routing_table", kHead + rows)); }
  // The shaper requests and programs the journal took since the test began.
  std::vector<std::string> Requests() {
    // Other journal lines are dropped so that a test can compare the complete list in order.
    std::vector<std::string> out;
    const std::vector<std::string> all = SIM_JournalLines();
    for (size_t i = seen_; i < all.size(); ++i)
      if (all[i].rfind("shaper ", 0) == 0 || all[i].rfind("run ", 0) == 0) out.push_back(all[i]);
    return out;
  }
  testutil::TempRoot root_;
  size_t seen_ = 0;
};

// Of the three rows one qualifies: the default route has a gateway and the last row is on eth1.
TEST_F(traffic_control, ConnectedEth0NetworkGoesBehindShaper0) {
  Table("default         192.168.1.1     0.0.0.0         UG    0      0        0 eth0\n"
        "192.168.1.0     *               255.255.255.0   U     0      0        0 eth0\n"
        "192.168.50.0    *               255.255.255.0   U     0      0        0 eth1\n");
  EXPECT_EQ(network_traffic_control_on(192000), 0);
  EXPECT_EQ(NET_ShaperCount(), 1);
  // The order matters as well as the content: all five shapers go down before the table is read,
  // and shaper0 is attached and given its speed before it gets eth0's address and the network's
  // route.
  const std::vector<std::string> want = {
      "run ifconfig shaper0 down", "run ifconfig shaper1 down", "run ifconfig shaper2 down",
      "run ifconfig shaper3 down", "run ifconfig shaper4 down", "run route > /routing_table",
      "shaper attach shaper0 eth0", "shaper speed shaper0 192000",
      "run ifconfig shaper0 192.168.1.20 netmask 255.255.255.0",
      "run route del -net 192.168.1.0 netmask 255.255.255.0 dev shaper0",
      "run route add -net 192.168.1.0 netmask 255.255.255.0 dev shaper0",
      "run route > /routing_table",
  };
  EXPECT_EQ(Requests(), want);
  // A new speed goes to the attached shaper as the last request, with no second attach.
  network_traffic_control_speed(64000);
  EXPECT_EQ(Requests().back(), "shaper speed shaper0 64000");
  network_traffic_control_off();
  EXPECT_EQ(NET_ShaperCount(), 0);
}

// Finding nothing to shape is a success with a count of 0, not an error.
TEST_F(traffic_control, OnlyEth1OrGatewayRoutesAttachNothing) {
  Table("default         192.168.50.254  0.0.0.0         UG    0      0        0 eth1\n"
        "192.168.50.0    *               255.255.255.0   U     0      0        0 eth1\n"
        "10.0.0.0        192.168.50.9    255.0.0.0       UG    0      0        0 eth1\n");
  EXPECT_EQ(network_traffic_control_on(192000), 0);
  EXPECT_EQ(NET_ShaperCount(), 0);
  for (const std::string& l : Requests()) EXPECT_EQ(l.rfind("shaper ", 0), std::string::npos) << l;
  // The table was written once, and the first call leaves none behind, so the second call has
  // nothing to parse and fails.
  EXPECT_EQ(network_traffic_control_on(192000), -1) << "no table to read";
}

TEST_F(traffic_control, CommandThreadStartShapesAtTheConfiguredLimit) {
  Table("192.168.1.0     *               255.255.255.0   U     0      0        0 eth0\n");
  StateDesc* sd = DVR_GetStateDesc();
  // CMD_StartShaping gets the state and not the configuration, so the state must point at the
  // block whose limit is changed below.
  sd->pCfg = pCfg;
  wr_be16(pCfg->raw, kCfgBandwidth, 0);
  EXPECT_EQ(CMD_StartShaping(sd), 0);
  EXPECT_TRUE(Requests().empty()) << "no limit, no shaping";
  // The stored limit is multiplied by 1000 for the shaper: 384 becomes 384000.
  wr_be16(pCfg->raw, kCfgBandwidth, 384);
  EXPECT_EQ(CMD_StartShaping(sd), 0);
  const std::vector<std::string> r = Requests();
  EXPECT_NE(std::find(r.begin(), r.end(), "shaper speed shaper0 384000"), r.end());
}

}  // namespace
