// ctest-labels: ipcam
// A network-only unit with one IP camera (GStreamer's RTSP camera) of each
// kind: H.264 (x264, 640x480, 25 fps, 20 s of pictures) over each transport,
// motion JPEG over RTP (UDP and interleaved) and MPEG-4 with its
// configuration only in the SDP. The channel's receive thread hands the
// camera's pictures to the IP-camera ring, the record thread stores them,
// and the stored frames read back as a stream that decodes whole.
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
#include "ipcam_setup.h"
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
  const char* codec = "h264";  // the camera's stream, as rtsp_camera.py names it
  int variant = 2;             // the connection record's: 0 MPEG-4, 1 JPEG, 2 H.264
  const char* format = "h264"; // ffprobe's demuxer of the stored frames
};

// MPEG-4 of a clip encoded beforehand (the camera cannot encode it live):
// 320x240, 10 fps, a key picture a second, the configuration only global.
constexpr int kIpcrecMp4Seconds = 60, kIpcrecMp4Fps = 10, kIpcrecMp4Stored = 100;

class IpcamRecord : public ::testing::TestWithParam<IpcrecCase> {};

TEST_P(IpcamRecord, TwentySecondsOfACameraAreStoredWholeAndDecode) {
  const IpcrecCase& c = GetParam();
  if (const std::string missing = e2e::GstCameraMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const bool mp4 = c.variant == 0, h264 = c.variant == 2;
  testutil::TempDir clip_dir;
  const std::string clip = clip_dir / "clip.avi";
  if (mp4) {
    const testutil::RunResult enc = testutil::Run(
        {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "testsrc=rate=" + std::to_string(kIpcrecMp4Fps) + ":size=320x240", "-frames:v",
         std::to_string(kIpcrecMp4Seconds * kIpcrecMp4Fps), "-c:v", "mpeg4", "-g", std::to_string(kIpcrecMp4Fps),
         "-bf", "0", "-flags", "+global_header", clip},
        {}, 120000);
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
  }
  const int port = testutil::FreeTcpPort();
  std::vector<std::string> argv = {"/usr/bin/env",
                                   std::string("RTSP_CAMERA_CODEC=") + c.codec,
                                   "RTSP_CAMERA_FILE=" + clip,
                                   "/usr/bin/python3",
                                   kIpcrecCamera,
                                   std::to_string(port),
                                   "-",
                                   "-",
                                   "mp",
                                   mp4 ? "320x240" : "640x480",
                                   std::to_string(mp4 ? kIpcrecMp4Fps : kIpcrecFps),
                                   std::to_string(c.in_band_sets)};
  // The clip plays once from its start; the live encoders send a counted run.
  if (!mp4)
    argv.insert(argv.end(), {std::to_string(kIpcrecSeconds), std::to_string(kIpcrecWarm), std::to_string(kIpcrecGap)});
  testutil::Peer cam(argv);
  ASSERT_TRUE(e2e::WaitListens(port));
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    tRTSPClientConfig rec{};
    snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
    rec.flags = (5u << 24) | (static_cast<uint32_t>(c.method) << 20) | (static_cast<uint32_t>(c.variant) << 18) |
                kIpCamFlagOn;
    rec.rtsp_port = static_cast<uint16_t>(port);
    rec.http_port = 80;
    e2e::StoreOneCamera(root, rec);
  });
  const std::string size = mp4 ? "(320, 240" : "(640, 480";
  // A JPEG picture's size comes in its RTP header, without a log line.
  if (c.variant != 1) {
    ASSERT_TRUE(dvr.LogHas("ch00 (width, height, fps, profile_idc) = " + size, 60000)) << IpcrecTail(dvr.Log());
  }
  // A counted run ends after 20 s; the store holds its pictures once the
  // writer has caught up (the last one completes only at a next frame start
  // that never comes). Of the clip, what is stored after the record
  // thread's first 15 s.
  const size_t want = mp4 ? kIpcrecMp4Stored : kIpcrecFrames * 98 / 100;
  e2e::StoredVideo got;
  EXPECT_TRUE(testutil::WaitUntil([&] {
    got = e2e::ReadStoredVideo(dvr.root(), 0);
    return got.frames.size() >= want;
  }, 120000)) << got.frames.size() << " frames\n" << IpcrecTail(dvr.Log());
  EXPECT_EQ(got.faults, std::vector<std::string>{});
  ASSERT_FALSE(got.frames.empty());
  if (!mp4) {
    EXPECT_LE(got.frames.size(), static_cast<size_t>(kIpcrecFrames));  // none of the warm-up, none twice
  }
  EXPECT_TRUE(got.frames.front().key);
  std::string es;
  int keys = 0;
  for (size_t i = 0; i < got.frames.size(); ++i) {
    const e2e::StoredFrame& f = got.frames[i];
    es += f.es;
    if (c.variant == 1) {
      EXPECT_EQ(f.es.substr(0, 2), "\xFF\xD8") << "frame " << i;
      EXPECT_EQ(f.es.substr(f.es.size() - 2), "\xFF\xD9") << "frame " << i;
    }
    if (mp4) {
      // A picture's headers lead it: its VOP is the last start code it holds.
      const std::string sc("\0\0\1", 3);
      const size_t last = f.es.rfind(sc);
      EXPECT_TRUE(last != std::string::npos && f.es.compare(last, 4, sc + "\xB6") == 0) << "frame " << i;
    }
    if (!f.key) continue;
    ++keys;
    if (h264) {
      // SC, SPS, SC, PPS: the PPS starts right after the SPS.
      const size_t pps = f.es.find(std::string("\0\0\0\1", 4), 4);
      EXPECT_EQ(IpcrecNalAt(f.es, 0), 7) << "key frame " << i;
      EXPECT_EQ(pps == std::string::npos ? -1 : IpcrecNalAt(f.es, pps), 8) << "key frame " << i;
    } else if (mp4) {
      const size_t vol = f.es.find(std::string("\0\0\1\x20", 4)), vop = f.es.find(std::string("\0\0\1\xB6", 4));
      EXPECT_LT(vol, vop) << "key frame " << i << " led by the configuration";
    }
  }
  // A JPEG picture is a key picture unless another came in the same second.
  if (!mp4) {
    EXPECT_GE(keys, kIpcrecSeconds - 1);
  }
  const std::string file = dvr.root() + "/ch0.es";
  testutil::WriteFile(file, es);
  const testutil::RunResult p =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", c.format, "-count_frames", "-show_entries",
                     "stream=width,height,nb_read_frames", "-of", "csv=p=0", file});
  EXPECT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(sscanf(p.out.c_str(), "%d,%d,%d", &w, &h, &n), 3) << p.out;
  EXPECT_EQ(w, mp4 ? 320 : 640);
  EXPECT_EQ(h, mp4 ? 240 : 480);
  const int stored = static_cast<int>(got.frames.size());
  EXPECT_GE(n, stored * 98 / 100);
  EXPECT_LE(n, stored * 102 / 100);
  if (!mp4) {
    EXPECT_GE(n, kIpcrecFrames * 98 / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, IpcamRecord,
                         ::testing::Values(IpcrecCase{"Udp", 0, 1}, IpcrecCase{"Interleaved", 1, 0},
                                           IpcrecCase{"HttpTunnel", 2, 1},
                                           IpcrecCase{"JpegUdp", 0, 1, "jpeg420", 1, "mjpeg"},
                                           IpcrecCase{"JpegInterleaved", 1, 1, "jpeg422", 1, "mjpeg"},
                                           IpcrecCase{"Mpeg4Interleaved", 1, 1, "mpeg4", 0, "m4v"}),
                         [](const ::testing::TestParamInfo<IpcrecCase>& i) { return std::string(i.param.name); });

}  // namespace
