// The frame check through the core's row (codec start and end bytes, the
// JPEG size limit, the receive ring's wrap, records outside the ring), the
// statistics ring's averages and the status report's texts, also as the
// re-apply reads them.
#include "ipcam/rtsp_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/ipcam_feed.h"
#include "core/reapply.h"
#include "ipcam/ipcam_install.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_stats.h"

namespace {

// Checks three things of the IP camera client under a fake clock or a hand-made ring: whether a
// frame record may be stored, how the per-second statistics are averaged, and which texts the
// status report shows. The frame_check tests write a frame into a ring buffer and ask the
// installed operations table for the verdict, 1 to store and 0 to refuse. The rtsp_status tests
// borrow the global client block of channel 6, fill its statistics second by second and read the
// report directly and through the re-apply table. Both fixtures must install the operations first
// and reset their table afterwards.
constexpr time_t kT0 = 1700000000;

// Takes an absolute time. The fake clock is dropped and set anew, so tests can move it backwards
// as well as forwards.
void At(time_t t) {
  CLK_FakeDisable();
  CLK_FakeEnable(timespec{t, 0});
}

class frame_check : public ::testing::Test {
 protected:
  void SetUp() override {
    IPCAM_InstallOps();
    // 512 KiB filled with 0x55, a value that occurs in no start or end marker, so a marker is
    // found only where Frame wrote one.
    ring_.assign(1 << 19, 0x55);
    view_.ch = 4;
    view_.ring_base = ring_.data();
    view_.ring_size = static_cast<int32_t>(ring_.size());
  }
  void TearDown() override { CORE_ResetIPCamClientOps(); }
  // A frame of size bytes at ring offset at, its first and last bytes set.
  void Frame(int codec, uint32_t at, uint32_t size, std::vector<uint8_t> head, std::vector<uint8_t> tail) {
    // The record is rebuilt from zero, so stream and suppose_size are empty unless a test sets
    // them after this call.
    rec_ = RTSP_FrameRecord{};
    rec_.node.codec = static_cast<int16_t>(codec);
    rec_.node.size = size;
    rec_.node.data = ring_.data() + at;
    const size_t n = ring_.size();
    // Positions are taken modulo the ring size. With at = n - 1 the FF lands in the last byte of
    // the ring and the D8 in the first.
    for (size_t i = 0; i < head.size(); ++i) ring_[(at + i) % n] = head[i];
    // end points one past the last byte and wraps too: at = n - 1 with size 5000 gives 4999, and
    // the tail goes to 4997 and 4998.
    const size_t end = (at + size) % n;
    rec_.end = ring_.data() + end;
    // n is added before the tail size is subtracted, because the unsigned difference would wrap
    // below zero when end is near the start of the ring.
    for (size_t i = 0; i < tail.size(); ++i) ring_[(end + n - tail.size() + i) % n] = tail[i];
  }
  int Check() { return CORE_IPCamClientOps()->RTSP_CheckRawData(&view_, &rec_.node); }
  std::vector<uint8_t> ring_;
  tIPCamClientView view_{};
  RTSP_FrameRecord rec_{};
};

TEST_F(frame_check, CodecBytesSizeLimitAndWrap) {
  const uint32_t n = 1 << 19;
  // The two first rows differ by one byte and fix the JPEG limit: 393183 passes and 393184 does
  // not. Codec 2 needs the four bytes 0 0 0 1, while codec 0 is content with 0 0 1.
  struct Case {
    int codec;
    uint32_t at, size;
    std::vector<uint8_t> head, tail;
    int want;  // the row's answer: 1 store
  } cases[] = {
      {1, 0, 393183, {0xFF, 0xD8}, {0xFF, 0xD9}, 1},
      {1, 0, 393184, {0xFF, 0xD8}, {0xFF, 0xD9}, 0},
      {1, 100, 5000, {0xFF, 0xD8}, {0xFF, 0xD8}, 0},         // wrong end marker
      {1, n - 1, 5000, {0xFF, 0xD8}, {0xFF, 0xD9}, 1},       // start marker split by the wrap
      {1, n - 5000, 4999, {0xFF, 0xD8}, {0xFF, 0xD9}, 1},    // end marker split by the wrap
      {2, 10, 900, {0, 0, 0, 1}, {}, 1},
      {2, 10, 900, {0, 0, 1, 0x65}, {}, 0},                 // three-byte start code
      {2, n - 2, 900, {0, 0, 0, 1}, {}, 1},
      {0, 10, 900, {0, 0, 1}, {}, 1},
      {0, 10, 900, {0, 1, 1}, {}, 0},
      {3, 10, 900, {0, 0, 0, 1}, {}, 0},                    // no such codec
      {2, 10, 400000, {0, 0, 0, 1}, {}, 1},                 // the limit is for JPEG only
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    // The ring is refilled for every row, since markers left by the row before could make a wrong
    // frame pass.
    ring_.assign(n, 0x55);
    Frame(c.codec, c.at, c.size, c.head, c.tail);
    EXPECT_EQ(Check(), c.want) << c.codec << " at " << c.at << " size " << c.size;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("overflow protection : ch04 - size = 393184 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("ch04 streaming = 3 : not support"), std::string::npos) << log;
}

TEST_F(frame_check, RecordsOutsideTheRingAreRefusedUnread) {
  Frame(2, 0, 100, {0, 0, 0, 1}, {});
  // This buffer begins with a valid codec 2 start code, so only the address can be the reason to
  // refuse it.
  std::vector<uint8_t> other(64, 0);
  other[3] = 1;
  struct Case {
    const uint8_t* data;
    const uint8_t* end;
    uint32_t size;
  } cases[] = {
      {other.data(), nullptr, 4},                              // another buffer
      {ring_.data() + ring_.size(), nullptr, 4},               // one past the ring
      {ring_.data(), ring_.data() + ring_.size() + 1, 4},      // end beyond it
      {ring_.data(), nullptr, static_cast<uint32_t>(ring_.size()) + 1},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    rec_.node.data = c.data;
    rec_.end = c.end;
    rec_.node.size = c.size;
    EXPECT_EQ(Check(), 0) << c.size;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("outside the receive buffer"), std::string::npos) << log;
}

TEST_F(frame_check, OpenJpegAndNativeExpectedSizeAreLogged) {
  RTSP_StreamRecord st{};
  st.data_getter = RTSP_SubGetDrvData;
  Frame(1, 0, 1000, {0xFF, 0xD8}, {0xFF, 0xD9});
  rec_.stream = &st;
  // For this getter the announced size is expected to be 32 more than the stored size. 1000
  // against 1000 is therefore logged and 1032 against 1000 is not, and both frames are stored all
  // the same.
  rec_.suppose_size = 1000;  // the header's 32 bytes missing
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check(), 1);
  rec_.suppose_size = 1032;
  EXPECT_EQ(Check(), 1);
  // Without an end pointer a JPEG is refused, and the buffer pointers are logged.
  rec_.end = nullptr;
  EXPECT_EQ(Check(), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ch04 (suppose_size, size) = (1000, 1000)"), std::string::npos) << log;
  EXPECT_EQ(log.find("(1032, 1000)"), std::string::npos) << log;
  EXPECT_NE(log.find("(pBufHead, pBufTail, pAcceptBuf, size)"), std::string::npos) << log;
}

class rtsp_status : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_FakeEnable(timespec{kT0, 0});
    IPCAM_InstallOps();
    c_ = &RTSP_GetClientBlock()[6];
    // The client block is global and rec_ belongs to the fixture, so the old pointer is kept and
    // put back in TearDown before rec_ is gone.
    saved_cfg_ = c_->cfg;
    RTSP_InitConfigRecord(&rec_);
    strcpy(rec_.host, "cam.test");
    c_->cfg = &rec_;
    Reset();
  }
  void Reset() {
    for (RTSP_StreamRecord& st : c_->stream) {
      st.stat = tRtspStatRing{};
      st.n_key = st.n_other = st.n_packets = st.n_lost = 0;
      st.view.width = st.view.height = 0;
    }
  }
  void TearDown() override {
    c_->cfg = saved_cfg_;
    CORE_ResetReapplyOps();
    CLK_FakeDisable();
  }
  // Video traffic in each of the five seconds before now.
  void Traffic(uint32_t bytes_per_sec, uint16_t w, uint16_t h) {
    RTSP_StreamRecord& st = c_->stream[0];
    // One frame in each second from kT0 - 5 to kT0 - 1, the first a key frame. The last advance
    // brings the clock to kT0, so the five seconds fill the averaging window and give 1.00 frames
    // per second.
    At(kT0 - 5);
    for (int s = 0; s < 5; ++s) {
      RTSP_StatAddFrame(&st.stat, bytes_per_sec, s == 0);
      CLK_FakeAdvance(1'000'000'000);
    }
    st.n_key = 1;
    st.n_other = 4;
    st.n_bytes = uint64_t{bytes_per_sec} * 5;
    st.start_time = static_cast<uint32_t>(kT0 - 100);
    st.view.width = w;
    st.view.height = h;
  }
  RTSP_ClientContext* c_ = nullptr;
  tRTSPClientConfig* saved_cfg_ = nullptr;
  tRTSPClientConfig rec_{};
};

// The sums are divided by the five seconds of the window even when only one of them had traffic:
// two frames of 500 bytes give 0.4 frames and 200 bytes per second. The packet rate counts lost
// packets as well, 10 / 5 = 2. The loss is expected to be 0 as long as no packet was received;
// with 30 received it becomes 10 / 40, or 25 percent.
TEST_F(rtsp_status, AveragesDivideByTheWindow) {
  tRtspStatRing ring{};
  At(kT0 - 3);
  RTSP_StatAddFrame(&ring, 500, 1);
  RTSP_StatAddFrame(&ring, 500, 0);
  RTSP_StatAddPacket(&ring, 0, 10);  // 10 expected, 10 lost
  At(kT0);
  RTSP_StatAddFrame(&ring, 999999, 1);  // the current second is left out
  float fps, bps, loss, pps;
  RTSP_StatGetAverage(&ring, &fps, &bps, &loss, &pps);
  EXPECT_FLOAT_EQ(fps, 2.0f / 5);
  EXPECT_FLOAT_EQ(bps, 1000.0f / 5);
  EXPECT_FLOAT_EQ(pps, 10.0f / 5);
  EXPECT_FLOAT_EQ(loss, 0.0f);
  At(kT0 - 2);
  RTSP_StatAddPacket(&ring, 30, 0);
  At(kT0);
  RTSP_StatGetAverage(&ring, nullptr, nullptr, &loss, nullptr);
  EXPECT_FLOAT_EQ(loss, 25.0f);  // 10 of 40
  // At kT0 + 6 even the frames added at kT0 are outside the window.
  CLK_FakeAdvance(6'000'000'000);  // every slot too old
  RTSP_StatGetAverage(&ring, &fps, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(fps, 0.0f);
}

TEST_F(rtsp_status, TextsOfTheVideoBlock) {
  // Units change at powers of 1024, so 1000 stays in bytes while 2048 is 2.00 KB. Heights 1080 and
  // 1088 both read 1080p.
  struct Case {
    uint32_t per_sec;
    uint16_t w, h;
    const char* bandwidth;
    const char* resolution;
  } cases[] = {
      {1048576, 1920, 1088, "1.00 MB/Sec", "1080p"},
      {1000, 1280, 720, "1000.00 B/Sec", "1280x720"},
      {2048, 1920, 1080, "2.00 KB/Sec", "1080p"},
  };
  for (const Case& k : cases) {
    // Traffic writes to the same five seconds for each row, so without the reset the frames of the
    // rows would add up.
    Reset();
    Traffic(k.per_sec, k.w, k.h);
    char area[kRtspStatusAreaSize];
    // The fill has no zero byte, so a text that was not written or not ended would fail the string
    // comparisons.
    memset(area, 'x', sizeof area);
    testing::internal::CaptureStdout();
    const float sum = RTSP_GetStatusReport(c_, area);
    const std::string log = testing::internal::GetCapturedStdout();
    // Only the video stream had traffic, so the returned sum is its rate alone.
    EXPECT_FLOAT_EQ(sum, static_cast<float>(k.per_sec));
    EXPECT_STREQ(area + 48, k.bandwidth);
    EXPECT_STREQ(area + 32, k.resolution);
    EXPECT_STREQ(area + 8, "1.00");
    EXPECT_STREQ(area, "----");  // no packets counted
    EXPECT_STREQ(area + 64 + 32, "----");  // the audio block
    EXPECT_NE(log.find("[1] total_recv_pkg == 0"), std::string::npos) << log;
    EXPECT_NE(log.find("ch06 - [cam.test:"), std::string::npos) << log;
  }
}

TEST_F(rtsp_status, ReapplyRowHandsTextsAndProfile) {
  Traffic(1048576, 1920, 1088);
  // With packets counted, the loss text becomes a percentage instead of dashes.
  c_->stream[0].n_packets = 100;
  c_->stream[0].profile = 100;
  tRtspStatusReport rep{};
  testing::internal::CaptureStdout();
  ASSERT_EQ(CORE_ReapplyOps()->RTSP_GetStatusReport(6, &rep), 0);
  // Channel 32 is refused. The same rep is passed and its texts are compared afterwards, so the
  // refused call must leave them as they were.
  EXPECT_EQ(CORE_ReapplyOps()->RTSP_GetStatusReport(32, &rep), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(rep.resolution, "1080p");
  EXPECT_STREQ(rep.bandwidth, "1.00 MB/Sec");
  EXPECT_STREQ(rep.fps, "1.00");
  EXPECT_STREQ(rep.lost_rate, "0.00%");
  EXPECT_EQ(rep.profile, 100);
}

}  // namespace
