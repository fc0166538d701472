// The whole program with a GSM modem on the serial port: mobile internet
// configured starts its dial at boot, and an alarm input on a camera sends
// the alarm SMS through the modem.
// ctest-labels: net
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kDialModem = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/at_modem.py";
constexpr uint32_t kSmsOnPort1 = 1u | (1u << 2);

std::unique_ptr<testutil::Peer> g_modem;
std::string g_modem_log;

void SetDialText(uint8_t* b, size_t off, size_t len, const char* text) {
  memset(b + off, 0, len);
  memcpy(b + off, text, strlen(text));
}

// Camera 1's alarm input on, the alarm SMS and mobile internet on serial
// port 1, where the modem answers.
void StoreDialConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  const size_t rec = CFG_CamRecOff(0);
  wr_be32(b, rec + kCamEvtWord, rd_be32(b, rec + kCamEvtWord) | kCamFlagAlarmNO);
  wr_be32(b, kCfgDialOut, kSmsOnPort1);
  SetDialText(b, kCfgSmsNumber, kCfgSmsNumberSize, "+4915550001");
  SetDialText(b, kCfgUnitName, kCfgUnitNameLen, "Gate7");
  wr_be32(b, kCfgNet1, (rd_be32(b, kCfgNet1) & ~kNet1ConnType) | 0x100);  // connected by mobile internet
  b[kCfgMobileSelected] = 1;
  b[kCfgMobilePort] = 1;
  b[kCfgMobileDhcp] = 1;
  SetDialText(b, kCfgDialNumber, 32, "*99***1#");
  fs::create_directories(root + "/mtd0");
  fs::create_directories(root + "/dev");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  g_modem_log = root + "/modem.log";
  g_modem = std::make_unique<testutil::Peer>(
      std::vector<std::string>{"/usr/bin/python3", kDialModem, root + "/dev/ttyS2", g_modem_log}, true);
}

TEST(DialSms, MobileDialAtBootAndTheAlarmSms) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  e2e::Recorder rec("", {}, StoreDialConfig);
  ASSERT_TRUE(g_modem);
  ASSERT_EQ(g_modem->line(), "ready");
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("Start module [DIAL_Create]")) << rec.Log();
  auto journal = [&] { return testutil::ReadFile(rec.root() + "/board/journal"); };
  // The command thread's mobile start: pppd for the mobile link, answered by the board.
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return journal().find("remotename MobileInternet") != std::string::npos; }, 120000))
      << journal();
  rec.Console({"alarm", "0", "on"});
  const bool sent = testutil::WaitUntil(
      [&] { return testutil::ReadFile(g_modem_log).find("An event was triggered on Gate7.") != std::string::npos; },
      120000);
  rec.Console({"alarm", "0", "off"});
  const std::string log = testutil::ReadFile(g_modem_log);
  EXPECT_TRUE(sent) << log << rec.Log();
  EXPECT_NE(log.find("AT+CMGS=+4915550001"), std::string::npos) << log;
  g_modem.reset();
}

}  // namespace
