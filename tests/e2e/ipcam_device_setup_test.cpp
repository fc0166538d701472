// ctest-labels: ipcam
// ctest-timeout: 420
// An Axis camera's "Device Setup" page stays open while the camera's stream
// goes away and the channel restarts, which empties and refills the
// channel's setting slots: the page goes on drawing what it read, and the
// recorder (under AddressSanitizer) reads no freed memory doing so.
// (Over a minute by nature: the restart comes at the channel's own idle
// time-out.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "ipcam_setup.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

const std::string kDevCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";
const std::string kDevWeb = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/cam_http.py";

// The camera's parameter list: a product name and a resolution of two options.
const char kDevRoutes[] =
    "action=update\tOK\nVersion\t\naction=list\troot.Brand.ProdShortName=AXIS 211\\n"
    "root.Image.I0.Appearance.Resolution=640x480\\nroot.Properties.Image.Resolution=320x240,640x480\\n"
    "root.Image.I0.Stream.FPS=25\\nroot.Image.I0.Appearance.Compression=30\\n\n";

// Whether the process still runs (a zombie has ended: AddressSanitizer's
// report ends it).
bool DevAlive(pid_t pid) {
  const std::string stat = testutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(IpcamDeviceSetup, ThePageOutlivesARestartOfItsCamera) {
  if (const std::string missing = e2e::GstCameraMissing(); !missing.empty()) GTEST_SKIP() << missing;
  testutil::TempDir web;
  ASSERT_TRUE(testutil::WriteFile(web / "routes", kDevRoutes));
  const int http_port = testutil::FreeTcpPort();
  testutil::Peer site({"/usr/bin/python3", kDevWeb, "127.0.0.1", std::to_string(http_port), web.path()});
  ASSERT_TRUE(testutil::WaitUntil([&] { return std::filesystem::exists(web / "ready"); }));
  const int rtsp_port = testutil::FreeTcpPort();
  auto cam = std::make_unique<testutil::Peer>(std::vector<std::string>{
      "/usr/bin/python3", kDevCamera, std::to_string(rtsp_port), "-", "-", "h264/media.amp", "320x240", "10", "1"});
  ASSERT_TRUE(e2e::WaitListens(rtsp_port));
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    tRTSPClientConfig rec{};
    snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
    rec.flags = (3u << 24) | (2u << 18) | kIpCamFlagOn;  // Axis, H.264 over UDP
    rec.http_port = static_cast<uint16_t>(http_port);
    rec.rtsp_port = static_cast<uint16_t>(rtsp_port);
    e2e::StoreOneCamera(root, rec);
  });
  ASSERT_TRUE(dvr.WaitReady()) << dvr.Log();
  ASSERT_TRUE(dvr.LogHas("ch00 (width, height, fps, profile_idc) = (320, 240", 60000)) << dvr.Log().substr(0, 20000);

  dvr.Console({"key", "MENU"});
  ASSERT_TRUE(dvr.ScreenShows("Main Menu")) << dvr.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(dvr, "Camera Setup")) << dvr.Console({"screen", "0"}).out;
  dvr.Console({"key", "ENTER"});
  ASSERT_TRUE(dvr.ScreenShows("IP Camera Select")) << dvr.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(dvr, "Device Setup")) << dvr.Console({"screen", "0"}).out;
  dvr.Console({"key", "ENTER"});
  ASSERT_TRUE(dvr.ScreenShows("640x480")) << dvr.Console({"screen", "0"}).out;
  ASSERT_TRUE(dvr.ScreenShows("AXIS 211")) << dvr.Console({"screen", "0"}).out;

  // The camera goes: at its idle time-out the channel restarts and its
  // slots are emptied and refilled, while the page stays open.
  cam->Stop();
  ASSERT_TRUE(dvr.LogHas("ch00 Try to restart", 180000)) << dvr.Log().substr(0, 20000);
  ASSERT_TRUE(dvr.LogHas("ch00 - close rtsp_socket", 1000));
  // Redrawn rows read the page's own texts; a read of freed memory ends
  // the recorder with AddressSanitizer's report.
  for (const char* k : {"DOWN", "UP", "DOWN", "UP"}) dvr.Console({"key", k});
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return !DevAlive(dvr.pid()) || dvr.Console({"key", "pending"}).out == "pending 0\n"; }, 20000));
  ASSERT_TRUE(DevAlive(dvr.pid())) << "the recorder ended";
  EXPECT_TRUE(dvr.ScreenShows("640x480")) << dvr.Console({"screen", "0"}).out;
  EXPECT_TRUE(dvr.ScreenShows("AXIS 211")) << dvr.Console({"screen", "0"}).out;
  EXPECT_TRUE(DevAlive(dvr.pid())) << "the recorder ended";
}

}  // namespace
