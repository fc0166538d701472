// ctest-timeout: 300
// Real RTSP clients watching the server in the test's own network
// namespace (port 554 is fixed): ffprobe counts the frames of a JPEG,
// MPEG-4 or H.264 channel fed frame by frame while it plays, and ffmpeg stores
// them in a file whose frames decode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "ipcam/rtsp_server.h"
#include "netns_util.h"
#include "test_util.h"

namespace rtsp_server_clients {

using testutil::Bound;
using testutil::TempDir;

constexpr const char* kClientUrl = "rtsp://user:pass@127.0.0.1/video.ch1";
constexpr int kFramesRead = 30;

int PassLookup(void*, const char* user, const char* realm, char ha1[33]) {
  if (strcmp(user, "user") != 0) return -1;
  COM_MakeStrMD5(ha1, (std::string(user) + ":" + realm + ":pass").c_str());
  ha1[32] = '\0';
  return 0;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Frame {
  std::string bytes;
  int key;
};

// Three different 640x480 pictures from cjpeg with the options given.
std::vector<Frame> JpegFrames(const TempDir& dir, const std::string& opts) {
  std::vector<Frame> out;
  for (int k = 0; k < 3; ++k) {
    std::string ppm = "P6\n640 480\n255\n";
    for (int i = 0; i < 640 * 480; ++i) {
      const int x = i % 640, y = i / 640;
      ppm += static_cast<char>((x + k * 40) & 0xFF);
      ppm += static_cast<char>((y * 2 + k * 17) & 0xFF);
      ppm += static_cast<char>(((x ^ y) + k * 90) & 0xFF);
    }
    testutil::WriteFile(dir / "in.ppm", ppm);
    const testutil::RunResult r =
        testutil::Run({"/bin/sh", "-c", "cjpeg " + opts + " -outfile " + dir / "in.jpg" + " " + dir / "in.ppm"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    out.push_back({Slurp(dir / "in.jpg"), 1});
  }
  return out;
}

// An MPEG-4 stream from ffmpeg cut at its VOP start codes; the headers
// before the first VOP stay with it.
std::vector<Frame> Mpeg4Frames(const TempDir& dir) {
  const testutil::RunResult r = testutil::Run(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v", "50",
       "-c:v", "mpeg4", "-g", "25", "-b:v", "2M", "-f", "m4v", dir / "in.m4v"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  const std::string es = Slurp(dir / "in.m4v");
  const std::string vop("\0\0\1\xB6", 4);
  std::vector<size_t> at;
  for (size_t p = es.find(vop); p != std::string::npos; p = es.find(vop, p + 4)) at.push_back(p);
  std::vector<Frame> out;
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t from = i == 0 ? 0 : at[i];
    const size_t to = i + 1 < at.size() ? at[i + 1] : es.size();
    const int coding = at[i] + 4 < es.size() ? static_cast<uint8_t>(es[at[i] + 4]) >> 6 : -1;
    out.push_back({es.substr(from, to - from), coding == 0});
  }
  return out;
}

// An H.264 stream from x264 cut into access units, each without its
// delimiter and with four-byte start codes, as the recorder's encoder
// hands frames over.
std::vector<Frame> H264Frames(const TempDir& dir) {
  const testutil::RunResult r = testutil::Run(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-frames:v", "50",
       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25", "-bf", "0", "-threads", "1", "-x264-params",
       "aud=1:repeat-headers=1", "-f", "h264", dir / "in.264"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  std::vector<Frame> out;
  for (const std::string& unit : testutil::SplitAccessUnits(Slurp(dir / "in.264"))) {
    std::string f;
    bool key = false;
    for (size_t at = unit.find(std::string("\0\0\1", 3), 4); at != std::string::npos;) {
      const size_t next = unit.find(std::string("\0\0\1", 3), at + 3);
      size_t end = next == std::string::npos ? unit.size() : next;
      if (next != std::string::npos && unit[next - 1] == '\0') --end;  // a four-byte start code
      f += std::string("\0\0\0\1", 4) + unit.substr(at + 3, end - at - 3);
      key = key || (unit[at + 3] & 0x1F) == 5;
      at = next;
    }
    out.push_back({f, key ? 1 : 0});
  }
  return out;
}

class RtspServerClients : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    srv_ = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
    snprintf(srv_->address, sizeof srv_->address, "127.0.0.1");
    ASSERT_EQ(0, RTSP_ServerCreate(srv_, PassLookup, nullptr));
    ASSERT_TRUE(testutil::WaitUntil([&] { return __atomic_load_n(&srv_->running, __ATOMIC_ACQUIRE) == 1; },
                                    Bound(10000)));
  }
  void TearDown() override {
    StopFeed();
    if (!srv_) return;
    testutil::MustReturn([&] { RTSP_ServerDestroy(srv_); }, "the server's destruction");
    free(srv_);
  }

  // A session whose video track plays channel 0 (null when none), and its
  // identifier, which tells one connection from the next on the same record.
  tRTSPSession* Playing(std::string* id) {
    for (tRTSPSession& s : srv_->sessions) {
      pthread_mutex_lock(&s.mutex);
      const bool yes = s.run == kRunRunning && s.tracks[0].state == kTrackPlaying && s.tracks[0].channel == 0;
      if (yes) *id = s.id;
      pthread_mutex_unlock(&s.mutex);
      if (yes) return &s;
    }
    return nullptr;
  }
  bool StillPlaying(tRTSPSession* s, const std::string& id) {
    std::string now;
    return Playing(&now) == s && now == id;
  }
  static bool RingHasRoom(tRTSPTrack* t) {
    pthread_mutex_lock(&t->mutex);
    const bool room = (t->write_idx + 1) % kRtspRingSlots != t->read_idx;
    pthread_mutex_unlock(&t->mutex);
    return room;
  }

  // Feeds the frames over and over at 25 fps, from the first one each time
  // a client starts playing, until StopFeed.
  void Feed(int pt, std::vector<Frame> frames) {
    stop_ = false;
    feeder_ = std::thread([this, pt, frames = std::move(frames)] {
      while (!stop_) {
        std::string id;
        tRTSPSession* s = Playing(&id);
        if (!s) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; !stop_ && StillPlaying(s, id); i = (i + 1) % frames.size()) {
          // A refused P frame would break the pictures after it.
          while (!stop_ && StillPlaying(s, id) && !RingHasRoom(&s->tracks[0]))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const Frame& f = frames[i];
          RTSP_AddRawData(0, 0, pt, static_cast<int>(f.bytes.size()),
                          reinterpret_cast<const uint8_t*>(f.bytes.data()), f.key, srv_);
          next += std::chrono::milliseconds(40);
          std::this_thread::sleep_until(next);
        }
      }
    });
  }
  void StopFeed() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
  }

  // ffprobe's codec, size and frame count over the first kFramesRead
  // packets; then ffmpeg's copy of as many frames, decoded whole.
  void WatchAndStore(const TempDir& dir, const std::string& expect) {
    const std::string count = "%+#" + std::to_string(kFramesRead);
    const testutil::RunResult p = testutil::Run(
        {"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-count_frames", "-read_intervals", count,
         "-select_streams", "v", "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
         kClientUrl},
        {}, Bound(60000));
    EXPECT_EQ(expect + "," + std::to_string(kFramesRead) + "\n", p.out) << p.err;

    const std::string file = dir / "copy.mkv";
    const testutil::RunResult c = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                                 kClientUrl, "-c", "copy", "-frames:v",
                                                 std::to_string(kFramesRead), "-y", file},
                                                {}, Bound(60000));
    ASSERT_EQ(0, c.exit_code) << c.err;
    const testutil::RunResult d =
        testutil::Run({"/usr/bin/ffmpeg", "-v", "repeat+error", "-xerror", "-i", file, "-f", "null", "-"}, {},
                      Bound(60000));
    EXPECT_EQ(0, d.exit_code) << d.err;
    // Only the decoder's complaints count: the null muxer's notes on time
    // stamps that the feed's pacing made equal at 25 fps do not. Each note
    // is printed whole ("repeat"), not folded into a "Last message repeated"
    // line that would hide whose it was.
    std::string decoder_err;
    for (size_t a = 0, b; a < d.err.size(); a = b + 1) {
      b = d.err.find('\n', a);
      if (b == std::string::npos) b = d.err.size();
      if (d.err.compare(a, 7, "[null @") != 0) decoder_err += d.err.substr(a, b - a);
    }
    EXPECT_EQ("", decoder_err) << "every frame decodes";
    const testutil::RunResult n = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-count_frames",
                                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file},
                                                {}, Bound(60000));
    EXPECT_EQ(std::to_string(kFramesRead) + "\n", n.out) << n.err;
  }

  tRTSPServer* srv_ = nullptr;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
};

TEST_F(RtspServerClients, JpegBySamplingWithRestartIntervalsAndOwnTables) {
  const char* opts[] = {"-sample 2x2", "-sample 2x1", "-sample 2x2 -restart 1", "-sample 2x2 -quality 80,60"};
  TempDir dir;
  for (const char* o : opts) {
    SCOPED_TRACE(o);
    ASSERT_EQ(0, RTSP_AddSdpMedia(0, -1, 26, 640, 480, nullptr, 0, srv_));
    Feed(26, JpegFrames(dir, o));
    WatchAndStore(dir, "mjpeg,640,480");
    StopFeed();
  }
}

TEST_F(RtspServerClients, Mpeg4WithItsConfigInTheDescription) {
  TempDir dir;
  std::vector<Frame> frames = Mpeg4Frames(dir);
  ASSERT_GE(frames.size(), 50u);
  ASSERT_TRUE(frames[0].key);
  ASSERT_EQ(0, RTSP_AddSdpMedia(0, -1, 96, 640, 480, reinterpret_cast<const uint8_t*>(frames[0].bytes.data()),
                                static_cast<int>(frames[0].bytes.size()), srv_));
  Feed(96, frames);
  WatchAndStore(dir, "mpeg4,640,480");
}

TEST_F(RtspServerClients, H264WithParameterSetsBeforeEveryKeyFrame) {
  TempDir dir;
  std::vector<Frame> frames = H264Frames(dir);
  ASSERT_GE(frames.size(), 50u);
  ASSERT_TRUE(frames[0].key);
  ASSERT_EQ(frames[0].bytes[4] & 0x1F, 7) << "the key frame begins with its SPS";
  ASSERT_EQ(0, RTSP_AddSdpMedia(0, -1, 99, 640, 480, nullptr, 0, srv_));
  Feed(99, frames);
  WatchAndStore(dir, "h264,640,480");
}

}  // namespace rtsp_server_clients
