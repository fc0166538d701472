// Remote playback workers against a store on disk, with a sink that takes
// frames out of the ring as the web layer does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/rec_callbacks.h"
#include "core/web_ops.h"
#include "core/web_pb.h"
#include "core_ops_reset.h"
#include "store/frame_header.h"
#include "store/web_reader.h"
#include "../store/store_builder.h"
#include "../test_util.h"

namespace {

using storetest::Frame;
using storetest::Frames;

// One offered frame as the sink saw it. The header is copied at once; data stays empty when the
// sink holds frames back.
struct Got {
  std::array<uint8_t, 32> hdr;
  std::string data;
  int idx;
  uint32_t offset;  // in the ring
};

struct Sink {
  std::mutex mu;
  std::vector<Got> got;
  // While true, SinkAdd neither locks nor returns frames, so they stay outstanding until the test
  // hands them back itself.
  std::atomic<bool> hold{false};
  std::atomic<int> offered{0};
};
Sink* g_sink = nullptr;

// Stands in for the web layer's entry point. Unless hold is set, it locks the frame, copies it out
// of the ring and returns it before the call ends, so the worker never runs short of hand-outs.
int SinkAdd(const uint8_t* hdr, const uint8_t* data, uint32_t size, int idx, uint32_t sessions) {
  Sink* s = g_sink;
  Got g;
  memcpy(g.hdr.data(), hdr, 32);
  g.idx = idx;
  g.offset = static_cast<uint32_t>(data - WebPb[0].ring.load());
  EXPECT_EQ(sessions, 1u);
  if (!s->hold) {
    EXPECT_EQ(WebPbLockBuffer(0, idx), 0);
    g.data.assign(reinterpret_cast<const char*>(data), size);
    EXPECT_EQ(WebPbUnlockSema(0, int(size), idx), 0);
  }
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->got.push_back(g);
  }
  // Counted after the push, so a test that sees offered reach 7 can already read got[6].
  ++s->offered;
  return 0;
}

uint32_t W(const Got& g, size_t at) { return rd_be32(g.hdr.data(), at); }

class web_pb_play : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    StateDesc* sd = DVR_GetStateDesc();
    sd->model_id = 0x20;
    sd->brand_id = 0;
    sd->total_chnr = 16;
    sd->vstd = 0;
    sd->covert_mask = 0;
    // A zeroed config leaves daylight saving off, so header times equal the recorded times unless
    // a test sets the rules.
    memset(pCfg->raw, 0, kDVRConfigSize);
    ProgExit = 0;
    HdState = 0;
    WebLiveSessionMask = 0;
    pb_web_obj_init();
    g_sink = &sink_;
    CORE_WebOps()->RMT_AddPbFrame = SinkAdd;
  }
  void TearDown() override {
    sink_.hold = false;
    // The workers must be gone before g_sink is cleared, because SinkAdd dereferences it without a
    // check. Turning hold off first lets frames offered during the shutdown go straight back.
    DVR_DestroyWebPb();
    g_sink = nullptr;
    ResetCoreOps();
    pb_web_close_all();
  }
  // Returns a copy taken under the mutex, so the caller can walk it while the worker keeps adding
  // frames.
  std::vector<Got> Got_() {
    std::lock_guard<std::mutex> l(sink_.mu);
    return sink_.got;
  }
  void Start(uint32_t mask, int32_t t, int cmd = kWebCmdStartNoPace) {
    ASSERT_EQ(DVR_CreateWebPb(), 0);
    // Bit 0 signals that the slot 0 worker is up and idle. The channel mask is set after that and
    // before the start command, so the first frame is already filtered.
    ASSERT_TRUE(testutil::WaitUntil([] { return (WebLiveSessionMask.load() & 1) != 0; }));
    ASSERT_EQ(WebPbSetChMask(0, mask), 0);
    ASSERT_EQ(WebPlayback_IssueCommand(cmd, 5000, t, 0, nullptr, nullptr), 0);
  }

  // Declared before store_, so it is constructed first and destroyed last.
  testutil::TempRoot root_{false};
  storetest::Store store_;
  Sink sink_;
};

TEST_F(web_pb_play, EveryFrameOfTheWantedChannelsInOrderThenTwoEndFrames) {
  // Channels 0, 1, 2 in turn; the viewer wants 0 and 2.
  store_.AddFile(0, 256, Frames(1000, 30, 1, 3));
  store_.BuildList();
  Start(0x5, 1000);
  // The worker pauses itself at the end of the recordings, after it has offered the end frames, so
  // the list read next is complete.
  ASSERT_TRUE(testutil::WaitUntil([] { return WebPb[0].PbStart.load() == kWebPbPause; }));
  auto got = Got_();
  ASSERT_EQ(got.size(), 20u + 2);
  for (size_t i = 0; i < 20; ++i) {
    const Got& g = got[i];
    // Every third recorded frame is skipped. For i = 5 this gives 1000 + 2 * 3 + 2 = 1008 on
    // channel 2, which is recorded frame 8.
    int32_t t = 1000 + int32_t(i / 2) * 3 + (i % 2 ? 2 : 0);
    uint32_t ch = i % 2 ? 2 : 0;
    EXPECT_EQ(W(g, 0) >> 16, 0x4036u);
    EXPECT_EQ(g.hdr[15], DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(g.hdr.data()))) << i;
    EXPECT_EQ(W(g, 8), uint32_t(t)) << i;
    EXPECT_EQ((W(g, 12) >> kHdr12ChannelShift) & 31, ch) << i;
    EXPECT_EQ(W(g, 4), 100u);
    ASSERT_EQ(g.data.size(), 100u);
    // Samples bytes 0, 37 and 74. The expected value depends on time, channel and position, so
    // data from the wrong frame or a shifted copy shows up.
    for (uint32_t b = 0; b < 100; b += 37) EXPECT_EQ(uint8_t(g.data[b]), storetest::VideoByte(t, ch, b));
    // Hand-out indexes are used in rotation, and the two skipped-channel neighbours of a frame do
    // not consume one.
    EXPECT_EQ(g.idx, int(i % kWebPbHandOuts));
  }
  for (size_t i = 20; i < 22; ++i) {
    // A data size of 0 is what marks an end frame; its header is otherwise filled in and carries a
    // valid checksum.
    EXPECT_EQ(W(got[i], 4), 0u);
    EXPECT_EQ((W(got[i], 12) >> kHdr12ChannelShift) & 31, 0u);  // lowest wanted channel
    EXPECT_EQ((W(got[i], 12) >> kHdr12RateShift) & 63, 30u);
    EXPECT_EQ(got[i].hdr[15], DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(got[i].hdr.data())));
  }
  EXPECT_EQ(HdState.load() & int32_t(kHdWebPb), 0);
  EXPECT_EQ(WebLiveSessionMask.load() & 1, 0u);  // paused at the end, not live
}

// The payloads of each channel, stream headers stripped, are the clip again.
TEST_F(web_pb_play, EachChannelsPayloadsDecode) {
  testutil::TempDir dir;
  std::string es = dir / "in.h264";
  // Ten pictures with a key frame every fifth and no B-frames. The access unit delimiters from
  // aud=1 mark where each picture starts, so the stream can be cut into ten units.
  auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=176x144",
                          "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5", "-bf", "0",
                          "-x264-params", "aud=1", "-f", "h264", es},
                         {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string data = testutil::ReadFile(es);
  std::vector<std::string> units = testutil::SplitAccessUnits(data);
  ASSERT_EQ(units.size(), 10u);
  // Channels 0 and 1 in turn, each carrying the clip; key frames every fifth.
  std::vector<Frame> frames = Frames(1000, 20, 1, 2);
  std::string img;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Two channels share each second: frames 6 and 7 both get time 1003 and both carry unit 3.
    frames[i].t = 1000 + int32_t(i / 2);
    // The size has to match the bytes appended to img below: 32 bytes in place of a stream header,
    // then the unit. Otherwise every later frame would be read from the wrong place.
    frames[i].video = uint32_t(32 + units[i / 2].size());
    frames[i].type = (i / 2) % 5 == 0 ? 1 : 2;
    img += std::string(32, '\x5a') + units[i / 2];
  }
  store_.AddFile(0, 256, frames);
  store_.AddFile(0, 257, Frames(2000, 2, 1, 1));
  store_.BuildList();
  char path[128];
  STORE_ImagePath(path, sizeof path, "/ext_000", false, 256);
  // Replaces the generated image with the real clip once the list is built. This works because img
  // has the same frame order and sizes that the list describes.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path(path), img));
  Start(0x3, 1000);
  ASSERT_TRUE(testutil::WaitUntil([] { return WebPb[0].PbStart.load() == kWebPbPause; }));
  std::string out[2];
  for (const Got& g : Got_()) {
    if (W(g, 4) == 0) continue;
    uint32_t ch = (W(g, 12) >> kHdr12ChannelShift) & 31;
    ASSERT_LT(ch, 2u);
    // Drops the 32 filler bytes, leaving the bare H.264 stream for the decoder.
    out[ch] += g.data.substr(32);
  }
  for (int ch = 0; ch < 2; ++ch) {
    std::string got = dir / ("ch" + std::to_string(ch) + ".h264");
    ASSERT_TRUE(testutil::WriteFile(got, out[ch]));
    // Decodes each channel's stream and counts the pictures. ffprobe prints in its own field
    // order, width before count, hence "176,10".
    auto p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams",
                            "v:0", "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0", got});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(p.out, "176,10\n") << ch;
  }
}

TEST_F(web_pb_play, GoldenHeadersWithDaylightSavingInAndOut) {
  // Pins the time zone, so the expected header times do not depend on the machine running the
  // test.
  setenv("TZ", "UTC", 1);
  tzset();
  // Packs a changeover rule into one word: month from bit 28, week from 25, weekday from 22, hour
  // from 17, shift in minutes from 3. rule(2, 4, 0, 1, 60) is 0x280201E0.
  auto rule = [](int month, int week, int wday, int hour, int shift) {
    return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) | (uint32_t(hour) << 17) |
           (uint32_t(shift) << 3);
  };
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, rule(2, 4, 0, 1, 60));
  wr_be32(pCfg->raw, kCfgDstEndRule, rule(9, 4, 0, 2, 60));
  constexpr int32_t kJuly = 1719835200, kJan = 1704110400;  // 2024-07-01, 2024-01-01 12:00
  std::vector<Frame> f;
  Frame v;
  v.t = kJan;
  v.ch = 1;
  v.rate = 30;
  v.serial = 0x1234;
  f.push_back(v);
  v.t = kJuly;
  // The second record now holds both video and audio, and the worker offers them as two frames.
  // Two records thus give three frames plus the two end frames.
  v.audio = 1024;
  f.push_back(v);
  store_.AddFile(0, 256, f);
  store_.AddFile(0, 257, Frames(kJuly + 100, 2, 1, 1));
  store_.BuildList();
  Start(0x2, kJan);
  ASSERT_TRUE(testutil::WaitUntil([] { return WebPb[0].PbStart.load() == kWebPbPause; }));
  auto got = Got_();
  ASSERT_EQ(got.size(), 5u);  // video, video, audio, end, end
  std::vector<std::string> want = {
      // video outside the period: bit 27 and word 16 bit 16
      "40360000000000646592a9400a790976000100000000123400000000" "00000000",
      // video inside: one hour on the time
      "40360000000000646682a8500a790974000000000000123400000000" "00000000",
      // audio: type 1, channel 16, rate 4, recorded and audio bits
      "40360000000004006682a850061181f8000000000000000100000000" "00000000",
      // end: size 0, lowest wanted channel, rate 30
      "40360000000000006682a85002790819000000000000000000000000" "00000000",
  };
  EXPECT_EQ(testutil::Hex(got[0].hdr.data(), 32), want[0]);
  // The time word 0x6682A850 is 1719838800, which is kJuly + 3600. The January frame keeps its
  // recorded 0x6592A940.
  EXPECT_EQ(testutil::Hex(got[1].hdr.data(), 32), want[1]);
  EXPECT_EQ(testutil::Hex(got[2].hdr.data(), 32), want[2]);
  // The end frame repeats the shifted time of the last real frame.
  EXPECT_EQ(testutil::Hex(got[3].hdr.data(), 32), want[3]);
  EXPECT_EQ(testutil::Hex(got[4].hdr.data(), 32), want[3]);
  wr_be16(pCfg->raw, kCfgDstFlags, 0);
}

TEST_F(web_pb_play, SixOutstandingFramesStopTheWorker) {
  store_.AddFile(0, 256, Frames(1000, 20, 1, 1));
  store_.AddFile(0, 257, Frames(2000, 2, 1, 1));
  store_.BuildList();
  sink_.hold = true;
  Start(0x1, 1000);
  // All six hand-outs are out and none comes back, so the worker has to wait although 14 recorded
  // frames are left.
  ASSERT_TRUE(testutil::WaitUntil([&] { return sink_.offered.load() == 6; }));
  for (auto& l : WebPb[0].lock) EXPECT_EQ(l.load(), kWebPbHanded);
  // One frame back lets exactly one more out, into the same hand-out index.
  ASSERT_EQ(WebPbLockBuffer(0, 0), 0);
  ASSERT_EQ(WebPbUnlockSema(0, 100, 0), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return sink_.offered.load() == 7; }));
  for (auto& l : WebPb[0].lock) EXPECT_EQ(l.load(), kWebPbHanded);
  EXPECT_EQ(Got_()[6].idx, 0);
  // The index is reused but the ring space is not: six frames of 100 bytes precede this one, so it
  // lies at 600.
  EXPECT_EQ(Got_()[6].offset, 600u);
}

TEST_F(web_pb_play, RingWrapsBeforeTheEnd) {
  std::vector<Frame> f = Frames(1000, 12, 1, 1);
  for (auto& x : f) x.video = 0x30000;
  store_.AddFile(0, 256, f);
  store_.BuildList();
  Start(0x1, 1000);
  ASSERT_TRUE(testutil::WaitUntil([] { return WebPb[0].PbStart.load() == kWebPbPause; }));
  auto got = Got_();
  ASSERT_EQ(got.size(), 14u);
  // 0x90000 + 0x40000 would pass 0xBFFFF: the fourth frame goes to 0.
  const uint32_t want[] = {0, 0x30000, 0x60000};
  // Three frames of 0x30000 bytes fit in one lap, so the twelve frames go round four times. The
  // last byte of each is checked, as an overrun by a neighbour would show there.
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(got[i].offset, want[i % 3]) << i;
    EXPECT_EQ(uint8_t(got[i].data[0x2FFFF]), storetest::VideoByte(1000 + int32_t(i), 0, 0x2FFFF)) << i;
  }
}

TEST_F(web_pb_play, StopWaitsForTheFrameTheWebLayerIsCopying) {
  store_.AddFile(0, 256, Frames(1000, 20, 1, 1));
  store_.AddFile(0, 257, Frames(2000, 2, 1, 1));
  store_.BuildList();
  sink_.hold = true;
  Start(0x1, 1000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return sink_.offered.load() == 6; }));
  // The web layer copies frame 2 while the others are simply dropped.
  ASSERT_EQ(WebPbLockBuffer(0, 2), 0);
  // A frame can be given back without having been locked, which is how the web layer drops one it
  // does not want.
  for (int i : {0, 1, 3, 4, 5}) ASSERT_EQ(WebPbUnlockSema(0, 100, i), 0);
  ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStop, 5000, 0, 0, nullptr, nullptr), 0);
  // The playback bit in HdState clears while frame 2 is still held, so it does not mean that the
  // ring can be freed.
  ASSERT_TRUE(testutil::WaitUntil([] { return (HdState.load() & int32_t(kHdWebPb)) == 0; }));
  // Still copying: the worker has not gone idle and the ring is there.
  EXPECT_EQ(WebLiveSessionMask.load() & 1, 0u);
  EXPECT_NE(WebPb[0].ring.load(), nullptr);
  EXPECT_EQ(WebPb[0].lock[2].load(), kWebPbHanded | kWebPbCopying);
  ASSERT_EQ(WebPbUnlockSema(0, 100, 2), 0);
  // Only the return of the copied frame lets the worker go idle and set its session bit again.
  ASSERT_TRUE(testutil::WaitUntil([] { return (WebLiveSessionMask.load() & 1) != 0; }));
}

// A web thread locking and unlocking while starts and stops come and go:
// under the sanitizers nothing is read from freed memory.
TEST_F(web_pb_play, SinkThreadAgainstStopsRunsClean) {
  store_.AddFile(0, 256, Frames(1000, 200, 1, 2));
  store_.AddFile(0, 257, Frames(2000, 2, 1, 1));
  store_.BuildList();
  sink_.hold = true;
  Start(0x3, 1000);
  std::atomic<bool> stop{false};
  std::atomic<long> copied{0};
  std::thread web([&] {
    std::vector<uint8_t> out(kWebPbFrameRoom);
    while (!stop) {
      for (int i = 0; i < kWebPbHandOuts; ++i) {
        // Racing the worker: the word may change between this look and the lock.
        if (WebPb[0].lock[i].load() != kWebPbHanded) continue;
        if (WebPbLockBuffer(0, i) != 0) {
          // Stopped: the frame goes back unsent, as the web layer hands back
          // what it will not send, so the stop's drain ends at once.
          if (WebPb[0].PbStart.load() <= 0 && WebPb[0].lock[i].load() == kWebPbHanded)
            WebPbUnlockSema(0, 0, i);
          continue;
        }
        // The frame's place is read only while it is held.
        uint8_t* ring = WebPb[0].ring.load();
        // Reads from the start of the ring, not at the frame's own offset. Any read while a frame
        // is held is enough to expose a ring freed too early.
        memcpy(out.data(), ring, 100);
        ++copied;
        WebPbUnlockSema(0, 100, i);
      }
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 5; ++round) {
    long before = copied.load();
    // Waits for at least four more copies, so each stop arrives while the web thread is really
    // busy.
    ASSERT_TRUE(testutil::WaitUntil([&] { return copied.load() > before + 3; }));
    ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStop, 5000, 0, 0, nullptr, nullptr), 0);
    // The worker must be idle again before the next start command, which is refused while playback
    // is still running.
    ASSERT_TRUE(testutil::WaitUntil([] { return (WebLiveSessionMask.load() & 1) != 0; }));
    ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStartNoPace, 5000, 1000 + round, 0, nullptr, nullptr), 0);
  }
  stop = true;
  web.join();
}

TEST_F(web_pb_play, StartTimeIsClampedIntoTheRecordings) {
  store_.AddFile(0, 256, Frames(1000, 10, 1, 1));
  store_.AddFile(0, 257, Frames(2000, 2, 1, 1));
  store_.BuildList();
  Start(0x1, 10);  // before the first recording
  ASSERT_TRUE(testutil::WaitUntil([] { return WebPb[0].PbStart.load() == kWebPbPause; }));
  auto got = Got_();
  // One recorded frame and the two end frames are the least a working playback can give.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(W(got[0], 8), 1000u);
}

}  // namespace
