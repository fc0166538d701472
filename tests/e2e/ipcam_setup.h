// A network recorder with one IP camera on channel 1, as the whole-program
// tests of the IP channels prepare it: the camera record goes in the side
// file the start-up takes once, since no factory setting names a camera.
#pragma once

#include <unistd.h>

#include <string>

#include "common/config_layout.h"
#include "test_util.h"

namespace e2e {

// Empty when GStreamer's RTSP server with x264 is here, else why not.
inline std::string GstCameraMissing() {
  const testutil::RunResult probe = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  return probe.exit_code == 0 ? "" : "GStreamer's RTSP server with x264enc is missing: " + probe.err;
}

inline bool WaitListens(int port) {
  return testutil::WaitUntil([&] {
    const int fd = testutil::ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
}

// Makes ROOT a unit of eight IP channels whose channel 1 is CAM.
inline void StoreOneCamera(const std::string& root, const tRTSPClientConfig& cam) {
  testutil::WriteFile(root + "/proc/cmdline", "console=ttyS0 nvr=8\n");
  std::string file(reinterpret_cast<const char*>(&cam), sizeof(cam));
  const tRTSPClientConfig off{};
  for (int ch = 1; ch < 32; ++ch) file.append(reinterpret_cast<const char*>(&off), sizeof(off));
  testutil::WriteFile(root + "/mtd0/config_data.rtsp", file);
}

}  // namespace e2e
