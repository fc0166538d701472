// ctest-labels: core
#include <gtest/gtest.h>
#include <semaphore.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "common/state/snapshot_pic.h"
#include "core/rec_live.h"
#include "core/web_pb.h"
#include "rec_ring_fixture.h"
#include "store/frame_header.h"

namespace {

using namespace rr;

// Puts frames into a record ring, passes them to the live copy and checks what reaches the web
// side. The fixture replaces the web operations with hooks that store each frame and watchdog call
// in globals, which the tests then compare. Most tests call the REC_Live functions directly on a
// slot; the watchdog test runs a record thread instead, which is why the globals share a mutex.
// Masks, daylight saving settings and the hooks are process-wide, so SetUp and TearDown put them
// back around every test.
struct CopySeen {
  std::array<uint8_t, 32> hdr;
  std::vector<uint8_t> data;
  uint32_t sessions;
  int mode;
};
std::mutex g_copy_mu;
std::vector<CopySeen> g_frames;
std::vector<std::pair<int, int>> g_watchdog;
std::vector<std::string> g_osd;

class live_copy : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    REC_LiveReset();
    RecAudioChMask = 0;
    // A recognisable value: the audio test expects these same bits to arrive at the hook as its
    // sessions.
    WebLiveSessionMask = 0x30;
    g_frames.clear();
    g_watchdog.clear();
    g_osd.clear();
    CORE_WebOps()->RMT_AddFrame = [](const uint8_t* h, const uint8_t* d, uint32_t size, HX320Hdr*,
                                     uint32_t sessions, int mode) {
      std::lock_guard<std::mutex> l(g_copy_mu);
      CopySeen s;
      // Header and data are copied during the call, so later changes to the ring's bytes can't
      // alter what a test compares.
      memcpy(s.hdr.data(), h, 32);
      s.data.assign(d, d + size);
      s.sessions = sessions;
      s.mode = mode;
      g_frames.push_back(s);
      return 0;
    };
    CORE_WebOps()->RMT_WatchDog = [](int who, int dec) {
      std::lock_guard<std::mutex> l(g_copy_mu);
      g_watchdog.emplace_back(who, dec);
      return 0;
    };
    arg_ = ring_.Arg(0, 16);
  }
  void TearDown() override {
    DVR_DestroyWebPb();
    wr_be16(pCfg->raw, kCfgDstFlags, 0);
    const uint32_t none[4] = {0, 0, 0, 0};
    // The cached period outlives the test that filled it, so both the period and its year are
    // cleared, or the next test could be shown shifted times.
    DVR_SetDstCache(none);
    DVR_SetDstCacheYear(0);
    ResetCoreOps();
  }
  // Puts one audio frame and returns its slot, with each channel's 1,024 bytes set to 0x40 +
  // channel, so channel 5 reads 0x45. next_ follows the ring only while frames are put through
  // here; a test that calls Put itself must pick its slots itself.
  HX320Hdr* Audio(uint32_t t, uint32_t sn) {
    EXPECT_TRUE(ring_.Put(0, kDtAudio, t, sn));
    HX320Hdr* s = &ring_.slot(next_++);
    for (int c = 0; c < 16; ++c) memset(ring_.buf() + uint32_t{s->aoff} + c * 1024, 0x40 + c, 1024);
    return s;
  }
  Ring ring_{16};
  tRecThreadArg arg_{};
  int next_ = 0;
};

TEST_F(live_copy, AudioReachesTheWebWithOnlyRecordedChannels) {
  RecAudioChMask = 1u << 2;
  HX320Hdr* s = Audio(kT0, 7);
  REC_LiveAudio(&arg_, s);
  ASSERT_EQ(g_frames.size(), 1u);
  const CopySeen& f = g_frames[0];
  EXPECT_EQ(f.data.size(), 16384u);
  EXPECT_EQ(uint32_t{s->asz}, 16384u);
  EXPECT_EQ(f.sessions, 0x30u);
  EXPECT_EQ(f.mode, 1);
  // Unrecorded channels are silenced in place, not cut out: the frame keeps 16 * 1024 = 16384
  // bytes and channel 2 stays at offset 2048.
  for (int c = 0; c < 16; ++c)
    EXPECT_EQ(f.data[c * 1024 + 500], c == 2 ? 0x42 : 0) << c;
  // With neither mask every channel is heard.
  RecAudioChMask = 0;
  REC_LiveAudio(&arg_, Audio(kT0, 8));
  EXPECT_EQ(g_frames[1].data[5 * 1024], 0x45);
}

TEST_F(live_copy, GoldenAudioHeaderWithDaylightSavingInAndOut) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Packs a rule as month from bit 28, week from 25, weekday from 22, hour from 17 and shift in
  // minutes from bit 3.
  auto rule = [](int month, int week, int wday, int hour, int shift) {
    return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) | (uint32_t(hour) << 17) |
           (uint32_t(shift) << 3);
  };
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, rule(2, 4, 0, 1, 60));
  wr_be32(pCfg->raw, kCfgDstEndRule, rule(9, 4, 0, 2, 60));
  // Bytes 8 to 11 hold the shown time. January's 0x6592a940 is 1704110400 unchanged; July's
  // 0x6682a850 is 1719838800, which is 1719835200 + 3600. Bytes 4 to 7 hold the size, 0x4000 =
  // 16384.
  struct Case {
    uint32_t t;
    const char* hex;
  } cases[] = {
      {1704110400, "40360000000040006592a9400c1081b5000100000000000900000000" "00000000"},  // January: outside
      {1719835200, "40360000000040006682a8500c1081b7100000000000000900000000" "00000000"},  // July: +1 h, shift byte
  };
  for (const Case& c : cases) {
    g_frames.clear();
    HX320Hdr* s = Audio(c.t, 9);
    REC_LiveAudio(&arg_, s);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(testutil::Hex(g_frames[0].hdr.data(), 32), c.hex) << c.t;
  }
}

TEST_F(live_copy, EveryRemotePlaybackSemaphoreIsPostedOncePerAudioFrame) {
  int n = DVR_InitWebPbRecords();
  ASSERT_EQ(n, 5);
  REC_LiveAudio(&arg_, Audio(kT0, 1));
  REC_LiveAudio(&arg_, Audio(kT0, 2));
  for (int i = 0; i < n; ++i) {
    // Starts at -1 so that a failed sem_getvalue can't pass for a count.
    int v = -1;
    sem_getvalue(&WebPb[i].sema, &v);
    EXPECT_EQ(v, 2) << i;
  }
}

TEST_F(live_copy, SecondaryJpegIsAKeyPictureAndPublishesTheSnapshot) {
  SNAP_Clear();
  ASSERT_TRUE(ring_.Put(1, kDtVideo, kT0, 5, /*st=*/1, /*size=*/400, /*ftype=*/2));
  HX320Hdr* s = &ring_.slot(0);
  uint8_t* d = ring_.buf() + uint32_t{s->voff};
  // The picture starts after a 32-byte header, and FF D8 there marks it as JPEG although the slot
  // was put with frame type 2.
  d[32] = 0xFF;
  d[33] = 0xD8;
  s->width = 704;
  REC_LiveSecondary(&arg_, s);
  EXPECT_EQ(HDR_Ftype(s), 1u);
  EXPECT_EQ(d[3] & 0xF0, 0xD0);
  SnapPic p = SNAP_Get();
  // The snapshot points into the ring buffer itself, past the header, and is 400 - 32 = 368 bytes
  // long.
  EXPECT_EQ(p.pic, d + 32);
  EXPECT_EQ(p.size, 400u - 32);
  ASSERT_EQ(g_frames.size(), 1u);
  // A narrow picture leaves the snapshot alone; H.264 is told by its start code.
  SNAP_Clear();
  ASSERT_TRUE(ring_.Put(1, kDtVideo, kT0, 6, 1, 400, 2));
  HX320Hdr* s2 = &ring_.slot(1);
  uint8_t* d2 = ring_.buf() + uint32_t{s2->voff};
  d2[34] = 0;
  d2[35] = 1;
  s2->width = 352;
  REC_LiveSecondary(&arg_, s2);
  EXPECT_EQ(d2[3] & 0xF0, 0xF0);
  EXPECT_EQ(SNAP_Get().pic, nullptr);
}

// The 10-s check runs in the record thread each time the record time has
// moved more than 9 s past the last one.
TEST_F(live_copy, WatchdogEveryTenSecondsOfRecordTime) {
  Store store;
  InstallStore(&store);
  CORE_WebOps()->RMT_WatchDog = [](int who, int dec) {
    std::lock_guard<std::mutex> l(g_copy_mu);
    g_watchdog.emplace_back(who, dec);
    return 0;
  };
  Ring ring(64);
  tRecThreadArg a = ring.Arg(0, 16);
  Runner run(&a);
  // Put is retried until it reports success, as it can refuse a frame.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(0, kDtVideo, kT0 - 100, 0); }));  // dropped early
  // Record time runs from the start time on; a check is due at each step past 9 s.
  uint32_t t0 = static_cast<uint32_t>(CLK_Time(nullptr));
  for (uint32_t k = 1; k <= 30; ++k)
    ASSERT_TRUE(testutil::WaitUntil([&] { return ring.Put(int(k % 4), kDtVideo, t0 + k, k); }));
  // Stopping before the frames have been written could lose the last checks, so the test first
  // waits for 30 writes.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    std::lock_guard<std::mutex> l(store.mu);
    return store.writes.size() >= 30;
  }));
  run.Stop();
  std::lock_guard<std::mutex> l(g_copy_mu);
  // Two or three, depending on where counting begins: from t0 the checks fall at t0 + 10, 20 and
  // 30, from t0 + 1 only at 11 and 21.
  ASSERT_GE(g_watchdog.size(), 2u);
  ASSERT_LE(g_watchdog.size(), 3u);
  for (auto& w : g_watchdog) EXPECT_EQ(w, std::make_pair(1, 10));
  REC_ResetStore();
}

}  // namespace
