// A network-only unit with one IP camera (GStreamer's RTSP camera, x264,
// 640x480, RTP over UDP): the channel's receive thread hands the camera's
// pictures to the IP-camera ring and the record thread stores them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "e2e_records.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

const std::string kIpcrecCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";

TEST(IpcamRecord, ACameraChannelsPicturesReachTheStore) {
  const testutil::RunResult probe = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  if (probe.exit_code != 0) GTEST_SKIP() << "GStreamer's RTSP server with x264enc is missing: " << probe.err;
  const int port = testutil::FreeTcpPort();
  testutil::Peer cam({"/usr/bin/python3", kIpcrecCamera, std::to_string(port), "-", "-", "mp", "640x480", "25", "1"});
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const int fd = testutil::ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    testutil::WriteFile(root + "/proc/cmdline", "console=ttyS0 nvr=8\n");
    std::string file;
    for (int ch = 0; ch < 32; ++ch) {
      tRTSPClientConfig rec{};
      if (ch == 0) {
        snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
        rec.flags = (5u << 24) | (2u << 18) | kIpCamFlagOn;
        rec.rtsp_port = static_cast<uint16_t>(port);
        rec.http_port = 80;
      }
      file.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
    }
    testutil::WriteFile(root + "/mtd0/config_data.rtsp", file);
  });
  EXPECT_TRUE(dvr.LogHas("ch00 (width, height, fps, profile_idc) = (640, 480", 60000)) << dvr.Log().substr(0, 20000);
  EXPECT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(dvr.root(), false).channels.count(0) > 0; }, 90000))
      << dvr.Log().substr(0, 20000);
}

}  // namespace
