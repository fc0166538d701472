// ctest-labels: core
// Camera frames through the feed, the IP record thread and the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipcam_feed.h"
#include "rec_ring_fixture.h"

namespace {

using namespace rr;

std::mutex g_feed_mu;
std::map<uint32_t, std::string> g_stream;  // per channel: stored video, stream headers stripped
std::map<uint32_t, int> g_count;

// H.264 access units of a clip made with ffmpeg, cut at their delimiters.
std::vector<std::string> Units(const testutil::TempDir& dir, int frames) {
  std::string es = dir / "in.h264";
  auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=176x144",
                          "-frames:v", std::to_string(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5",
                          "-bf", "0", "-x264-params", "aud=1", "-f", "h264", es},
                         {}, 120000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return testutil::SplitAccessUnits(testutil::ReadFile(es));
}

class ipcam_feed_rec : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    StateDesc* sd = DVR_GetStateDesc();
    sd->total_ipcam = 2;
    sd->analog_mask = 0x3FFF;
    sd->ipcam_mask = 0xC000;
    sd->bPureNVR = 1;  // no analog instance gives the record time
    InstallStore(&store_);
    REC_Store()->write_frame = [](sram_struct* d, const uint8_t*, const uint8_t* v, int wv) {
      std::lock_guard<std::mutex> l(g_feed_mu);
      if (wv && d->video_size > 32) {
        g_stream[d->channel].append(reinterpret_cast<const char*>(v) + 32, d->video_size - 32);
        ++g_count[d->channel];
      }
      return 0;
    };
    g_stream.clear();
    g_count.clear();
    arg_ = ring_.Arg(14, 16, kThRecIPcam);
    arg_.wait_cb = DVR_IPCamRecWait;
    arg_.index_cb = DVR_IPCamIndexCallback;
    arg_.frame_cb = DVR_IPCamLiveNotify;
    DVR_IPCamFeedAttach(&arg_);
    DVR_IPCamIndexCallback(0, 0, 0);
    rx_.assign(1 << 20, 0);
  }
  void TearDown() override {
    RecRunFlag = 0;
    DVR_IPCamFeedAttach(nullptr);
    REC_ResetStore();
    ResetCoreOps();
  }
  // Queues one frame for the client of channel ch and hands the list over.
  int Send(tIPCamClientView* c, const std::string& unit, uint32_t t, bool key) {
    if (rx_at_ + unit.size() > rx_.size()) rx_at_ = 0;
    memcpy(rx_.data() + rx_at_, unit.data(), unit.size());
    auto* n = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
    n->data = rx_.data() + rx_at_;
    rx_at_ += unit.size();
    n->ready = 1;
    n->size = uint32_t(unit.size());
    n->kind = 1;
    n->codec = 2;
    n->pic_type = key ? 1 : 2;
    n->serial = ++serial_;
    n->time = t;
    c->head = c->tail = n;
    return DVR_AddRecBufCallback(c);
  }
  tIPCamClientView Client(uint8_t ch) {
    tIPCamClientView c{};
    c.ch = ch;
    c.param[0] = c.param[1] = 1;
    c.ring_base = rx_.data();
    c.ring_size = int32_t(rx_.size());
    c.width = 176;
    c.height = 144;
    c.stream_rate = 10.0f;
    return c;
  }

  Store store_;
  Ring ring_{64, 4 << 20};
  tRecThreadArg arg_{};
  std::vector<uint8_t> rx_;
  size_t rx_at_ = 0;
  uint32_t serial_ = 0;
};

TEST_F(ipcam_feed_rec, TwoChannelsReachTheStoreAndDecode) {
  testutil::TempDir dir;
  std::vector<std::string> units = Units(dir, 20);
  ASSERT_EQ(units.size(), 20u);
  Runner run(&arg_);
  tIPCamClientView c14 = Client(14), c15 = Client(15);
  const uint32_t t = static_cast<uint32_t>(CLK_Time(nullptr));
  // The record thread drops what arrives in its first seconds.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Send(&c14, units[0], t - 100, true) == 0; }));
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return Send(&c14, units[i], t, i % 5 == 0) == 0; }));
    ASSERT_TRUE(testutil::WaitUntil([&] { return Send(&c15, units[i], t, i % 5 == 0) == 0; }));
  }
  ASSERT_TRUE(testutil::WaitUntil([] {
    std::lock_guard<std::mutex> l(g_feed_mu);
    return g_count[14] == 20 && g_count[15] == 20;
  }));
  run.Stop();
  for (uint32_t ch : {14u, 15u}) {
    std::string es = dir / ("ch" + std::to_string(ch) + ".h264");
    // Stored frames are padded to 32 bytes with zeros, which a decoder skips as trailing bytes.
    ASSERT_TRUE(testutil::WriteFile(es, g_stream[ch]));
    auto p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams",
                            "v:0", "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0", es});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(p.out, "176,20\n") << ch;
  }
}

TEST_F(ipcam_feed_rec, StopWithNothingPendingEndsWithinOneWait) {
  Runner run(&arg_);
  ASSERT_TRUE(testutil::WaitUntil([] { return (ThreadStatus.load() & (1u << kThRecIPcam)) != 0; }));
  // No frame is coming: the thread sits in its bounded wait and sees the
  // cleared run flag on its next pass, without a wake-up.
  testutil::MustReturn([&] { run.Stop(); }, "the IP record thread's stop");
  EXPECT_EQ(ThreadStatus.load() & (1u << kThRecIPcam), 0u);
}

}  // namespace
