// The whole program through the board console: a network unit whose first
// camera is an ACTi video server with an RQSL dome on its own RS-485 port.
// The panel's DOME key and an arrow reach the server's web interface (a
// small HTTP fixture on loopback) as the dome's frames in hex text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

int g_ipdome_http_port = 0;

void IpDomeServerConfig(const std::string& root) {
  testutil::WriteFile(root + "/proc/cmdline", "console=ttyS0 nvr=8\n");
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[CFG_CamRecOff(0) + kCamDomeProtocol] = 1;  // RQSL
  b[CFG_CamRecOff(0) + kCamDomeAddress] = 1;  // the camera pages hold an IP camera's dome at 1
  b[CFG_CamRecOff(0) + kCamPtzSpeed] = 100;
  tRTSPClientConfig rec{};
  snprintf(rec.host, sizeof rec.host, "127.0.0.1");
  snprintf(rec.user, sizeof rec.user, "admin");
  snprintf(rec.password, sizeof rec.password, "pw");
  rec.flags = (6u << 24) | (2u << 20) | kIpCamFlagOn;  // ACTi, RTSP tunnelled in HTTP (Basic)
  rec.http_port = static_cast<uint16_t>(g_ipdome_http_port);
  rec.rtsp_port = static_cast<uint16_t>(testutil::FreeTcpPort());  // no stream: the test needs none
  memcpy(b + CFG_IpCamOff(0), &rec, sizeof rec);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

TEST(IpDomeRun, PanelKeysReachTheVideoServersDome) {
  testutil::TempDir web;
  g_ipdome_http_port = testutil::FreeTcpPort();
  testutil::Peer server({"/usr/bin/python3", std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/cam_http.py",
                         "127.0.0.1", std::to_string(g_ipdome_http_port), web.path()});
  ASSERT_TRUE(testutil::WaitUntil([&] { return access((web / "ready").c_str(), F_OK) == 0; }, 20000));
  testutil::WriteFile(web / "routes", "mpeg4\tOK\n");
  e2e::Recorder rec("", {}, IpDomeServerConfig);
  ASSERT_TRUE(rec.WaitReady());
  // The channel's driver has put in the server's operations once it first
  // tried the stream.
  ASSERT_TRUE(rec.LogHas("RTSP_ClientConnect(127.0.0.1) fail")) << rec.Log();
  ASSERT_TRUE(rec.LogHas("IPCam live starts!")) << rec.Log();
  rec.Console({"key", "DOME"});
  rec.Console({"key", "RIGHT"});
  // Pan right at the top speed, then the stop of the release: dome 1, the
  // server's unit id 0, and the check over both.
  const std::string acti = "/cgi-bin/mpeg4?USER=admin&PWD=pw&SERIAL_HEX=";
  std::vector<std::string> sent;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    sent.clear();
    const std::string log = testutil::ReadFile(web / "log");
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      sent.push_back(log.substr(at, end - at));
    return sent.size() >= 2;
  }, 60000)) << rec.Log() << testutil::ReadFile(web / "log");
  EXPECT_EQ(sent, (std::vector<std::string>{acti + "010018000f16", acti + "010013000012"}));
}

}  // namespace
