// GStreamer's camera sending MPEG-4 (libavcodec's, its configuration only
// in the SDP) and RFC 2435 JPEG (4:2:0 and 4:2:2) at 320x240 and 10 fps
// over RTP: the
// receive loop assembles pictures that ffprobe decodes, every MPEG-4 key
// frame led by the configuration and every JPEG ended by its EOI.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_socket.h"
#include "rtp_fixture.h"
#include "test_util.h"

namespace rtsp_gst_codecs_test {

using namespace rtpfix;

const std::string kCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";

std::vector<Frame> g_frames;
int Collect(tIPCamClientView* v) {
  Frame f;
  while (tIPCamFrameNode* n = PopReadyFrame(v, &f)) {
    g_frames.push_back(f);
    free(n);
  }
  return 0;
}

struct Codec {
  const char* name;    // the camera's encoder
  int variant;         // 0 MPEG-4, 1 JPEG
  const char* format;  // ffprobe's demuxer
  const char* pix;     // the decoded pixel format
};

class GstCodecs : public ::testing::TestWithParam<Codec> {};

TEST_P(GstCodecs, PicturesOfTheCameraDecode) {
  const Codec& k = GetParam();
  const testutil::RunResult probe = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert all(Gst.ElementFactory.find(e) for e in "
       "('avidemux', 'rtpmp4vpay', 'jpegenc', 'rtpjpegpay')), 'elements'"});
  if (probe.exit_code != 0) GTEST_SKIP() << "GStreamer's RTSP server with its encoders is missing: " << probe.err;
  testutil::TempDir dir;
  const std::string clip = dir / "clip.avi";
  if (k.variant == 0) {
    // Key pictures without their configuration in band (a global header).
    const testutil::RunResult enc = testutil::Run(
        {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=320x240", "-frames:v", "300",
         "-c:v", "mpeg4", "-g", "10", "-bf", "0", "-flags", "+global_header", clip},
        {}, 120000);
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
  }
  const int port = testutil::FreeTcpPort();
  testutil::Peer cam({"/usr/bin/env", std::string("RTSP_CAMERA_CODEC=") + k.name, "RTSP_CAMERA_FILE=" + clip,
                      "/usr/bin/python3", kCamera, std::to_string(port), "-", "-", "cam", "320x240", "10", "1"});
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const int fd = testutil::ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  Channel ch(0);
  ch.Variant(k.variant);
  RTSP_ClientContext* c = ch.ctx();
  strcpy(c->cfg->host, "127.0.0.1");
  c->cfg->rtsp_port = static_cast<uint16_t>(port);
  c->cam_addr = htonl(INADDR_LOOPBACK);
  c->path = static_cast<char*>(calloc(1, kRtspPathSize));
  strcpy(c->path, "cam");
  RTSP_LinkOps()->DVR_SetIpcamLink = [](int, int) { return 0; };
  testing::internal::CaptureStdout();
  bool ok = RTSP_ClientConnect(c) == 0;
  for (int cmd : {kRtspCmdOptions, kRtspCmdDescribe, kRtspCmdSetupVideo, kRtspCmdPlay})
    ok = ok && RTSP_SendCmd(cmd, c) == 0;
  RTSP_StreamRecord& v = c->stream[0];
  v.payload_type = kPt;
  v.data_getter = RTSP_SubGetRTPData;
  v.use_marker = k.variant == 1;  // as the drivers set it for JPEG over UDP
  v.frame_sink = Collect;
  c->run_state = 1;
  g_frames.clear();
  // Until 50 pictures with four key frames have come (5 s of the camera);
  // the bound only catches a hang.
  auto enough = [] {
    size_t keys = 0;
    for (const Frame& f : g_frames) keys += f.kind == 1;
    return g_frames.size() >= 50 && keys >= 4;
  };
  const int64_t until = CLK_MonoMs() + 120000;
  while (ok && !enough() && CLK_MonoMs() < until) RTSP_RecvData(c);
  const std::string log = testing::internal::GetCapturedStdout();
  const Bytes config = v.mp4_config ? Bytes(reinterpret_cast<const char*>(v.mp4_config), v.mp4_config_len) : "";
  const int w = v.view.width, h = v.view.height;
  c->run_state = 0;
  testing::internal::CaptureStdout();
  RTSP_ClientCloseAllSocket(c);
  testing::internal::GetCapturedStdout();
  RTSP_ResetLinkOps();
  ASSERT_TRUE(ok) << log.substr(0, 3000);
  ASSERT_TRUE(enough()) << g_frames.size() << " frames\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  // Pictures before the first key frame wait for it (the shared media may
  // be past one when the session joins); from there on nothing is lost.
  size_t first_key = 0;
  while (g_frames[first_key].kind != 1) ++first_key;
  g_frames.erase(g_frames.begin(), g_frames.begin() + static_cast<long>(first_key));
  Bytes all;
  for (const Frame& f : g_frames) {
    EXPECT_NE(f.kind, -1) << "nothing lost on loopback";
    if (k.variant == 0) {
      ASSERT_FALSE(config.empty()) << "the SDP's configuration";
      if (f.kind == 1) {
        EXPECT_EQ(f.bytes.substr(0, config.size()), config) << "key frame " << f.serial;
      }
      EXPECT_EQ(f.bytes.find(B({0, 0, 1, 0, 0, 1})), std::string::npos) << "frame " << f.serial;
    } else {
      EXPECT_EQ(f.bytes.substr(0, 2), B({0xFF, 0xD8})) << f.serial;
      EXPECT_EQ(f.bytes.substr(f.bytes.size() - 2), B({0xFF, 0xD9})) << f.serial;
    }
    all += f.bytes;
  }
  const std::string file = dir / "frames";
  ASSERT_TRUE(testutil::WriteFile(file, all));
  const testutil::RunResult r =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", k.format, "-count_frames", "-select_streams", "v:0",
                     "-show_entries", "stream=width,height,pix_fmt,nb_read_frames", "-of", "csv=p=0", file});
  const std::string want = std::string("320,240,") + k.pix + ",";
  ASSERT_EQ(r.out.rfind(want, 0), 0u) << r.out << r.err;
  const double decoded = atof(r.out.c_str() + want.size());
  EXPECT_NEAR(decoded, static_cast<double>(g_frames.size()), 0.02 * static_cast<double>(g_frames.size())) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstCodecs,
                         ::testing::Values(Codec{"mpeg4", 0, "m4v", "yuv420p"},
                                           Codec{"jpeg420", 1, "mjpeg", "yuvj420p"},
                                           Codec{"jpeg422", 1, "mjpeg", "yuvj422p"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace rtsp_gst_codecs_test
