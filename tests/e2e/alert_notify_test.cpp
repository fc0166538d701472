// The whole program through the board console: with the first alert
// destination set to a python receiver on loopback for event notices, an
// alarm input on camera 1 reaches it as one notification.
// ctest-labels: net
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kReceiver = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/alert_peer.py";
int g_alert_port = 0;

// The factory configuration with camera 1's alarm input on and the first
// destination taking event notices at the receiver.
void StoreAlertConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  const size_t rec = CFG_CamRecOff(0);
  wr_be32(b, rec + kCamEvtWord, rd_be32(b, rec + kCamEvtWord) | kCamFlagAlarmNO);
  tCustomConfig* custom = reinterpret_cast<tCustomConfig*>(b + kCfgCustom);
  for (tCustomDest& d : custom->Destination) d.opt[0] = 0;
  tCustomDest& d = custom->Destination[0];
  const uint8_t lo[4] = {127, 0, 0, 1};
  memcpy(d.addr, lo, 4);
  d.port = static_cast<uint16_t>(g_alert_port);
  d.opt[0] = 0x01;
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  testutil::WriteFile(root + "/mtd0/custom_config_data", std::string(reinterpret_cast<char*>(custom), sizeof *custom));
}

TEST(AlertNotify, AnAlarmInputReachesTheAlertReceiver) {
  testutil::TempDir inbox;
  testutil::Peer receiver({"/usr/bin/python3", kReceiver, inbox.path(), "0"}, true);
  g_alert_port = atoi(receiver.line().c_str());
  ASSERT_GT(g_alert_port, 0) << receiver.line();
  e2e::Recorder rec("", {}, StoreAlertConfig);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("Start module [Alert_Create]")) << rec.Log();
  rec.Console({"alarm", "0", "on"});
  const bool sent = testutil::WaitUntil([&] { return access((inbox / "0-0").c_str(), F_OK) == 0; }, 120000);
  rec.Console({"alarm", "0", "off"});
  ASSERT_TRUE(sent) << rec.Log();
  const std::string msg = testutil::ReadFile(inbox / "0-0");
  ASSERT_EQ(msg.size(), 172u);
  EXPECT_EQ(testutil::Hex(msg.data(), 16), "4044030100000000000000000000bcba");
  const uint8_t* body = reinterpret_cast<const uint8_t*>(msg.data()) + 48;
  EXPECT_EQ(body[60], 0);       // an event begins
  EXPECT_EQ(body[52] & 1, 1);   // camera 1's alarm input
}

}  // namespace
