// ctest-labels: ipcam
// A network-only unit recording one streaming H.264 camera (GStreamer's
// RTSP camera) is rebooted from the board console: the channel's threads
// stop before the IP-camera ring goes, and the process ends with the
// reboot code, which run.sh restarts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "ipcam_setup.h"
#include "netns_util.h"
#include "stored_frames.h"
#include "test_util.h"

namespace {

const std::string kRebootCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";

TEST(IpcamReboot, ARebootWhileACameraStreamsEndsWithTheRebootCode) {
  if (const std::string missing = e2e::GstCameraMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const int port = testutil::FreeTcpPort();
  // Pictures without end until the test is over.
  testutil::Peer cam({"/usr/bin/python3", kRebootCamera, std::to_string(port), "-", "-", "mp", "320x240", "25", "1"});
  ASSERT_TRUE(e2e::WaitListens(port));
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    tRTSPClientConfig rec{};
    snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
    rec.flags = (5u << 24) | (2u << 18) | kIpCamFlagOn;  // RTP over UDP
    rec.rtsp_port = static_cast<uint16_t>(port);
    rec.http_port = 80;
    e2e::StoreOneCamera(root, rec);
  });
  // The camera's pictures reach the store: the ring is being fed.
  ASSERT_TRUE(testutil::WaitUntil([&] { return !e2e::ReadStoredVideo(dvr.root(), 0).frames.empty(); }, 120000))
      << dvr.Log().substr(0, 20000);
  EXPECT_EQ(dvr.Console({"reboot"}).exit_code, 0);
  // A report of the sanitizer ends the process with its own code.
  EXPECT_EQ(dvr.WaitExit(), PWR_EXIT_REBOOT) << dvr.Log().substr(dvr.Log().size() > 20000 ? dvr.Log().size() - 20000 : 0);
  const std::string log = dvr.Log();
  EXPECT_NE(log.find("SPI_Destroy() ok"), std::string::npos);
  EXPECT_EQ(log.find("Force to stop program"), std::string::npos);
}

}  // namespace
