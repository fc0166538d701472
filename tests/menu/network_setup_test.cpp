// "Network Setup": name servers rewritten at once, the web port with its
// rollback, the bandwidth shaper, the connection type, the dial-up words
// and the secrets that show masked.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config_default.h"
#include "ui/menu_draw.h"
#include "net_page_fixture.h"

namespace {

using nettest::S;

class network_setup : public nettest::NetPage {};

// Both addresses are set first because one Apply rewrites the whole file from the two of them, in
// this order.
TEST_F(network_setup, DnsRewritesTheNameServersAndKeepsTheLink) {
  PutAddr(kOptLanDns, {8, 8, 8, 8});
  PutAddr(kOptLanDns2, {1, 0, 0, 1});
  Apply(kOptLanDns, 8);
  EXPECT_EQ(File("/mtd1/resolv.conf"), "nameserver 8.8.8.8\nnameserver 1.0.0.1\n");
  namespace fs = std::filesystem;
  // The rewrite has to go through the link to the file in mtd1. Replacing the link with a plain
  // file would leave two copies that can drift apart.
  EXPECT_TRUE(fs::is_symlink(root_ / "etc/resolv.conf"));
  EXPECT_EQ(fs::canonical(root_ / "etc/resolv.conf"), fs::canonical(root_ / "mtd1/resolv.conf"));
  EXPECT_TRUE(netpage::network_changed());
}

// Loading the item is not read-only here: a stored 0 becomes 80 in the item, in the configuration
// and in the listen port handed on.
TEST_F(network_setup, StoredPortZeroLoadsAs80AndIsWrittenBack) {
  wr_be16(pCfg->raw, kCfgWord2188, 0);
  Load(kOptTriggerPort);
  EXPECT_EQ(Value(kOptTriggerPort), 80);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 80);
  // Calling back() on an empty vector is undefined, so the test stops here if no port was handed
  // on.
  ASSERT_FALSE(S().listen.empty());
  EXPECT_EQ(S().listen.back(), 80);
}

// The new port fails to load and so does the next reload, yet the configuration, the item and the
// last listen port must all be 80 again. Both rounds start from 80, the second because the first
// restored it.
TEST_F(network_setup, PortReloadFailingTwiceRestoresTheOldPort) {
  for (bool upnp : {false, true}) {
    SCOPED_TRACE(upnp);
    // Without the clear, the 80 left by the first round could pass for the rollback of the second.
    S().listen.clear();
    S().reload_failures = 2;
    pCfg->raw[kCfgUpnp] = upnp;
    sd_->mon[0].cur_state = &StateFunc_Menu;
    EXPECT_EQ(Apply(kOptTriggerPort, 8080), 99);
    EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 80);
    EXPECT_EQ(Value(kOptTriggerPort), 80);
    ASSERT_FALSE(S().listen.empty());
    EXPECT_EQ(S().listen.back(), 80);
    EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
    // UPnP decides the wording of the failure: with it on, the port is one line in a list of
    // steps; otherwise a single message is shown.
    if (upnp) EXPECT_TRUE(OnScreen("Port allocated...........X")) << Screen();
    else EXPECT_TRUE(OnScreen("Unable to allocate the port")) << Screen();
  }
}

TEST_F(network_setup, PortChangeThatLoadsIsKept) {
  EXPECT_EQ(Apply(kOptTriggerPort, 8080), 1);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 8080);
  EXPECT_EQ(S().listen.back(), 8080);
  // One reload shows that a port which loads at once is not tried again.
  EXPECT_EQ(S().reloads, 1);
}

TEST_F(network_setup, BrandTwoDefaultsWriteBothPortsAsShortWords) {
  // The copy gets the plain network reset and serves as the reference for the fields that the
  // brand defaults must leave alone.
  tDVRConfig reset = *pCfg;
  CFG_NetworkReset(&reset, 1);
  sd_->brand_id = 2;
  ASSERT_EQ(CFG_BrandSpecificDefaultConfig(pCfg, 1), 0);
  // The ports are two-byte big-endian words. Stored as four bytes, 100 would be 00 00 00 64, which
  // reads back as 0 here and overruns the two bytes that follow.
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 100);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDdnsPort), 100);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgPppoeIdle), rd_be16(reset.raw, kCfgPppoeIdle));
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgSmtpPort), rd_be16(reset.raw, kCfgSmtpPort));
}

// The configuration holds thousands while the shaper gets the full figure: option 2 stores 384 and
// passes 384000. Once the shaper runs, another option changes its speed through a separate call,
// and option 0 stops it.
TEST_F(network_setup, BandwidthStartsChangesAndStopsTheShaper) {
  EXPECT_EQ(Apply(kOptBandwidth, 2), 2);
  EXPECT_EQ(S().shaper_on, std::vector<int>{384000});
  EXPECT_EQ(S().throttle, std::vector<int>{384000});
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgBandwidth), 384);
  Apply(kOptBandwidth, 2);
  EXPECT_EQ(S().shaper_on.size(), 1u);
  EXPECT_EQ(S().throttle.size(), 1u) << "the same option changes nothing";
  Apply(kOptBandwidth, 5);
  EXPECT_EQ(S().shaper_speed, std::vector<int>{960000});
  Apply(kOptBandwidth, 0);
  EXPECT_EQ(S().shaper_off, 1);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgBandwidth), 0);
}

// The result tells the two paths apart: 2 when the chosen type is already stored, 1 when it
// changed and the interface was restarted.
TEST_F(network_setup, SameConnectionTypeRestartsNothing) {
  S().links["LAN"] = {{{192, 168, 1, 5}, {255, 255, 255, 0}, {192, 168, 1, 1}, {192, 168, 1, 1}}};
  EXPECT_EQ(Apply(kOptLanSelect, 1), 2);
  EXPECT_FALSE(Journal("/etc/init.d/networking"));
  // Only the DHCP bit is left, so the type bits are 0 and choosing LAN again is now a real change.
  wr_be32(pCfg->raw, kCfgNet1, kNet1Dhcp);  // none
  EXPECT_EQ(Apply(kOptLanSelect, 1), 1);
  EXPECT_TRUE(Journal("run /etc/init.d/networking restart eth0"));
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNet1) & kNet1ConnType, kNetTypeLan);
  // After the restart the item shows the address of the live link.
  EXPECT_EQ(Addr(kOptLanIp), (nettest::Quad{192, 168, 1, 5}));
}

// PPPoE runs over the LAN page and adds its own items. When the LAN and WLAN bits are both set,
// LAN wins and the wireless page stays disabled.
TEST_F(network_setup, TypeShowsItsPagesAndThePppoeItems) {
  struct Case {
    uint32_t type;
    bool lan, wlan, mobile, pppoe;
  };
  const Case cases[] = {{0, false, false, false, false},
                        {kNetTypeLan, true, false, false, false},
                        {kNetTypePppoe, true, false, false, true},
                        {kNetTypeWlan, false, true, false, false},
                        {kNetTypeMobile, false, false, true, false},
                        {kNetTypeLan | kNetTypeWlan, true, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    wr_be32(pCfg->raw, kCfgNet1, c.type);
    Load(kOptLanSelect);
    EXPECT_EQ(GetOptPtr(kOptLanSetup)->disabled, !c.lan);
    EXPECT_EQ(GetOptPtr(kOptWlanSetup)->disabled, !c.wlan);
    EXPECT_EQ(GetOptPtr(kOptMobileSetup)->disabled, !c.mobile);
    // Pages that do not apply are disabled, whereas the PPPoE items are hidden.
    EXPECT_EQ(GetOptPtr(kOptPppoeAccount)->vis_hidden, !c.pppoe);
  }
}

TEST_F(network_setup, DialAddressOctetsAreLowByteFirst) {
  OptDesc* o = GetOptPtr(kOptDialServerIp);
  const int octets[4] = {10, 1, 2, 3};
  // The octets are applied one at a time, with arg_idx telling the callback which of the four
  // slots changed.
  for (int i = 0; i < 4; ++i) {
    o->v.arg_idx = i;
    o->v.arg_vec[i] = octets[i];
    OptCall(o, 0, kOptEvApply, sd_, 0);
  }
  // The first octet, 10, lands in the lowest byte as 0A and the last, 3, in the highest, giving
  // 0x0302010A.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDialServerIp), 0x0302010Au);
  // The slots are emptied so that the values compared below can only come from the load.
  for (int i = 0; i < 4; ++i) o->v.arg_vec[i] = 0;
  Load(kOptDialServerIp);
  EXPECT_EQ(Addr(kOptDialServerIp), (nettest::Quad{10, 1, 2, 3}));
}

TEST_F(network_setup, SecretItemsShowMasked) {
  for (int id : {kOptWlanKey, kOptPppoePassword, kOptDialInPassword, kOptDialOutPassword, kOptMobilePassword,
                 kOptSmtpPassword, kOptMobilePin, 72 /* router password */}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(GetOptPtr(static_cast<uint32_t>(id))->password);
  }
  pCfg->raw[kCfgSmtpAuth] = 0;  // SMTP on
  // The counts include the terminator: eight characters and one, then six and one below.
  memcpy(pCfg->raw + kCfgSmtpPassword, "hunter22", 9);
  memcpy(pCfg->raw + kCfgSmtpAccount, "mailer", 7);
  InitMenu(tree_, sd_, 0);
  Load(kOptSmtpAccount);
  Load(kOptSmtpPassword);
  sd_->mon[0].cur_node = GetOptPtr(kOptSmtpSetup);
  OsdRedrawMenu(0, sd_);
  const std::string screen = Screen();
  // Seeing the account name proves that the page was drawn with its values; without that, a blank
  // screen would also pass the password check.
  EXPECT_NE(screen.find("mailer"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hunter22"), std::string::npos) << screen;
}

}  // namespace
