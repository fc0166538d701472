// ctest-labels: ipcam
// A network-only unit with one IP camera (GStreamer's RTSP camera, x264,
// 640x480, 25 fps, 20 s of pictures) over each transport: the channel's
// receive thread hands the camera's pictures to the IP-camera ring, the record
// thread stores them, and the stored frames read back as an H.264 stream
// that decodes whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "core/rec_callbacks.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "stored_frames.h"
#include "store/store_records.h"
#include "test_util.h"

namespace {

const std::string kIpcrecCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";
constexpr int kIpcrecSeconds = 20, kIpcrecFps = 25;
constexpr int kIpcrecFrames = kIpcrecSeconds * kIpcrecFps;
// The record thread drops the first 15 s after the first picture of a start:
// the camera sends a few seconds, falls silent past that, then sends its run.
constexpr int kIpcrecWarm = 3, kIpcrecGap = 14;


// The NAL type of the unit whose 4-byte start code is at `at`, else -1.
int IpcrecNalAt(const std::string& es, size_t at) {
  if (at + 5 > es.size() || es.compare(at, 4, std::string("\0\0\0\1", 4)) != 0) return -1;
  return es[at + 4] & 0x1F;
}

std::string IpcrecTail(const std::string& log) { return log.size() > 20000 ? log.substr(log.size() - 20000) : log; }

struct IpcrecCase {
  const char* name;
  int method;  // 0 RTP over UDP, 1 interleaved in RTSP over TCP, 2 HTTP tunnel
  int in_band_sets;  // 1: SPS and PPS in the stream; 0: only in the SDP
};

class IpcamRecord : public ::testing::TestWithParam<IpcrecCase> {};

TEST_P(IpcamRecord, TwentySecondsOfACameraAreStoredWholeAndDecode) {
  const IpcrecCase& c = GetParam();
  const testutil::RunResult probe = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  if (probe.exit_code != 0) GTEST_SKIP() << "GStreamer's RTSP server with x264enc is missing: " << probe.err;
  const int port = testutil::FreeTcpPort();
  testutil::Peer cam({"/usr/bin/python3", kIpcrecCamera, std::to_string(port), "-", "-", "mp", "640x480",
                      std::to_string(kIpcrecFps), std::to_string(c.in_band_sets), std::to_string(kIpcrecSeconds),
                      std::to_string(kIpcrecWarm), std::to_string(kIpcrecGap)});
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
        rec.flags = (5u << 24) | (static_cast<uint32_t>(c.method) << 20) | (2u << 18) | kIpCamFlagOn;
        rec.rtsp_port = static_cast<uint16_t>(port);
        rec.http_port = 80;
      }
      file.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
    }
    testutil::WriteFile(root + "/mtd0/config_data.rtsp", file);
  });
  ASSERT_TRUE(dvr.LogHas("ch00 (width, height, fps, profile_idc) = (640, 480", 60000)) << dvr.Log().substr(0, 20000);
  // The camera ends its run after 20 s; the store holds its pictures once
  // the writer has caught up (the last one completes only at a next frame
  // start that never comes).
  e2e::StoredVideo got;
  EXPECT_TRUE(testutil::WaitUntil([&] {
    got = e2e::ReadStoredVideo(dvr.root(), 0);
    return got.frames.size() >= static_cast<size_t>(kIpcrecFrames * 98 / 100);
  }, 120000)) << got.frames.size() << " frames\n" << IpcrecTail(dvr.Log());
  EXPECT_EQ(got.faults, std::vector<std::string>{});
  ASSERT_FALSE(got.frames.empty());
  EXPECT_LE(got.frames.size(), static_cast<size_t>(kIpcrecFrames));  // none of the warm-up, none twice
  EXPECT_TRUE(got.frames.front().key);
  std::string es;
  int keys = 0;
  for (size_t i = 0; i < got.frames.size(); ++i) {
    const e2e::StoredFrame& f = got.frames[i];
    es += f.es;
    if (!f.key) continue;
    ++keys;
    // SC, SPS, SC, PPS: the PPS starts right after the SPS.
    const size_t pps = f.es.find(std::string("\0\0\0\1", 4), 4);
    EXPECT_EQ(IpcrecNalAt(f.es, 0), 7) << "key frame " << i;
    EXPECT_EQ(pps == std::string::npos ? -1 : IpcrecNalAt(f.es, pps), 8) << "key frame " << i;
  }
  EXPECT_GE(keys, kIpcrecSeconds - 1);  // one a second
  const std::string file = dvr.root() + "/ch0.h264";
  testutil::WriteFile(file, es);
  const testutil::RunResult p =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                     "stream=width,height,nb_read_frames", "-of", "csv=p=0", file});
  EXPECT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(sscanf(p.out.c_str(), "%d,%d,%d", &w, &h, &n), 3) << p.out;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_GE(n, kIpcrecFrames * 98 / 100);
  EXPECT_LE(n, kIpcrecFrames * 102 / 100);
}

INSTANTIATE_TEST_SUITE_P(Methods, IpcamRecord,
                         ::testing::Values(IpcrecCase{"Udp", 0, 1}, IpcrecCase{"Interleaved", 1, 0},
                                           IpcrecCase{"HttpTunnel", 2, 1}),
                         [](const ::testing::TestParamInfo<IpcrecCase>& i) { return std::string(i.param.name); });

}  // namespace
