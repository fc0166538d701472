// ctest-labels: ipcam
// A network-only unit with one IP camera that streams over plain HTTP (one
// GET, the body a live H.264 byte stream or a multipart JPEG stream made by
// ffmpeg at 320x240, 10 fps): the channel's receive thread splits the bytes
// into pictures, the record thread stores them, and the stored frames read
// back whole, each once, and decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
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

constexpr int kIphttpFps = 10, kIphttpGop = 10;
constexpr size_t kIphttpFrames = 100;  // 10 s of pictures past the record thread's early drop

// Answers one GET with a 200 header, then becomes ffmpeg writing a live
// stream into the connection until the recorder hangs up.
const char kIphttpCamera[] =
    "import os, socket, sys\n"
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "c, _ = s.accept(); req = b''\n"
    "while b'\\r\\n\\r\\n' not in req:\n"
    "  got = c.recv(4096)\n"
    "  if not got: sys.exit(1)\n"
    "  req += got\n"
    "c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Type: ' + sys.argv[1].encode() + b'\\r\\n\\r\\n')\n"
    "os.dup2(c.fileno(), 1)\n"
    "os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + sys.argv[2:])\n";

struct IphttpCase {
  const char* name;
  int variant;  // 1 JPEG, 2 H.264
  const char* type;
  std::vector<std::string> encode;  // ffmpeg's codec and format options
  const char* probe_format;
};

class IpcamHttpRecord : public ::testing::TestWithParam<IphttpCase> {};

TEST_P(IpcamHttpRecord, AnHttpCamerasPicturesAreStoredOnceAndDecode) {
  const IphttpCase& c = GetParam();
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kIphttpCamera, c.type,
                                   "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc=rate=" + std::to_string(kIphttpFps) + ":size=320x240"};
  argv.insert(argv.end(), c.encode.begin(), c.encode.end());
  argv.insert(argv.end(), {"-flush_packets", "1", "pipe:1"});
  testutil::Peer cam(argv, true);
  const int port = atoi(cam.line().c_str());
  ASSERT_GT(port, 0);
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    tRTSPClientConfig rec{};
    snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
    // Model 11 streams over HTTP without a login; method 4 is one HTTP GET.
    rec.flags = (11u << 24) | (4u << 20) | (static_cast<uint32_t>(c.variant) << 18) | kIpCamFlagOn;
    rec.rtsp_port = static_cast<uint16_t>(port);
    rec.http_port = 80;
    e2e::StoreOneCamera(root, rec);
  });
  // The camera streams on: the frames read back are those stored when N
  // were, every record then lying wholly in its image file.
  e2e::StoredVideo got;
  EXPECT_TRUE(testutil::WaitUntil([&] {
    got = e2e::ReadStoredVideo(dvr.root(), 0);
    return got.faults.empty() && got.frames.size() >= kIphttpFrames;
  }, 240000)) << got.frames.size() << " frames\n" << got.faults.size() << " faults\n"
              << dvr.Log().substr(dvr.Log().size() > 20000 ? dvr.Log().size() - 20000 : 0);
  EXPECT_EQ(got.faults, std::vector<std::string>{});
  ASSERT_GE(got.frames.size(), kIphttpFrames);
  std::set<std::string> seen;
  for (size_t i = 0; i < got.frames.size(); ++i) EXPECT_TRUE(seen.insert(got.frames[i].es).second) << "frame " << i;
  // H.264 decoding starts at a key frame, and the store's first frames may
  // lie before one; each JPEG picture stands alone.
  size_t first = 0;
  while (c.variant == 2 && first < got.frames.size() && !got.frames[first].key) ++first;
  EXPECT_LT(first, static_cast<size_t>(kIphttpGop));
  std::string es;
  size_t n = 0;
  for (size_t i = first; i < kIphttpFrames; ++i, ++n) {
    const std::string& f = got.frames[i].es;
    if (c.variant == 1) {
      EXPECT_EQ(f.substr(0, 2), "\xFF\xD8") << "frame " << i;
      EXPECT_EQ(f.size() >= 2 ? f.substr(f.size() - 2) : f, "\xFF\xD9") << "frame " << i;
    } else {
      EXPECT_EQ(f.substr(0, 4), std::string("\0\0\0\1", 4)) << "frame " << i;
    }
    es += f;
  }
  const std::string file = dvr.root() + "/ch0.es";
  testutil::WriteFile(file, es);
  const testutil::RunResult p =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", c.probe_format, "-count_frames", "-show_entries",
                     "stream=width,height,nb_read_frames", "-of", "csv=p=0", file});
  EXPECT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  int w = 0, h = 0, decoded = 0;
  ASSERT_EQ(sscanf(p.out.c_str(), "%d,%d,%d", &w, &h, &decoded), 3) << p.out;
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  if (c.variant == 1) {
    EXPECT_EQ(static_cast<size_t>(decoded), n);  // every picture decodes
  } else {
    EXPECT_GE(static_cast<size_t>(decoded), n * 98 / 100);
    EXPECT_LE(static_cast<size_t>(decoded), n * 102 / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, IpcamHttpRecord,
    ::testing::Values(IphttpCase{"H264", 2, "video/h264",
                                 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", std::to_string(kIphttpGop),
                                  "-sc_threshold", "0", "-bf", "0", "-f", "h264"},
                                 "h264"},
                      IphttpCase{"Jpeg", 1, "multipart/x-mixed-replace; boundary=ffmpeg",
                                 {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5", "-f", "mpjpeg"},
                                 "mjpeg"}),
    [](const ::testing::TestParamInfo<IphttpCase>& i) { return std::string(i.param.name); });

}  // namespace
