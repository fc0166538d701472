// ctest-labels: core
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "clock_step.h"
#include "core/rec_callbacks.h"
#include "core/rec_files.h"
#include "rec_ring_fixture.h"
#include "store/frame_header.h"

namespace {

using namespace rr;

// Drives the live and record helpers on made-up input and checks the bytes, times and answers that
// come back. Stream headers are built straight into a buffer; live frames go from a slot through
// DVR_LiveAddFrame to a hook that keeps the header for the test to read. The pre-alarm and stall
// cases run on a small ring. The stream clock, the fake time, the configuration and the unit state
// are shared by the whole process, so a test resets what it relies on before its first call and
// puts back what it lent.
std::vector<uint8_t> Pes(uint32_t size, int stream, int base, int kind) {
  std::vector<uint8_t> d(32);
  DVR_BuildPesHeader(d.data(), kind, size, stream, base, 1, 3);
  return d;
}

TEST(record_road, StreamHeaderGoldenBytes) {
  struct Case {
    uint32_t size;
    int stream, base, kind;
    std::vector<uint8_t> want;
  };
  // Ten bytes of PTS and DTS, then five fixed ones. Both times are zero, so what remains is their
  // tags (0x3 and 0x1 in the high nibble) and the marker bits.
  const std::vector<uint8_t> ts = {0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 0x0F, 0x8B, 0, 0, 0};
  auto join = [&](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
    head.insert(head.end(), ts.begin(), ts.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The two bytes after the stream id are the length that follows them: size + 32 - 6. So 1000
  // gives 1026 = 0x0402 and 63968 gives 63994 = 0xF9FA, while 64000 is already past the limit and
  // gets 0xFFFF. The id keeps the low four bits of the stream: 19 becomes 0xD3, 16 becomes 0xC0.
  const Case cases[] = {
      {1000, 3, kPesH264, 1,
       join({0, 0, 1, 0xF3, 0x04, 0x02, 0x87, 0xC1, 0x17},
            {0x80, 0x0C, 0x08, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})},
      {63968, 19, kPesJpeg, 2,
       join({0, 0, 1, 0xD3, 0xF9, 0xFA, 0x87, 0xC1, 0x17},
            {0x81, 0xFA, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF})},
      {64000, 0, kPesH264, 1,
       join({0, 0, 1, 0xF0, 0xFF, 0xFF, 0x87, 0xC1, 0x17},
            {0x81, 0xFA, 0x20, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})},
      {1000, 16, kPesAudio, 3,
       join({0, 0, 1, 0xC0, 0x04, 0x02, 0x87, 0xC1, 0x17},
            {0x80, 0x0C, 0x08, 0x01, 0xFF, 0x03, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The first header after a reset reads time zero; without it the later cases would carry the
    // time passed since the first.
    DVR_ResetPesClock();
    EXPECT_EQ(Pes(c.size, c.stream, c.base, c.kind), c.want);
  }
}

TEST(record_road, StreamHeaderClockRunsAtNinetyKilohertz) {
  CLK_FakeEnable({kT0, 0});
  DVR_ResetPesClock();
  // This header is thrown away: it sets the zero point from which the next one counts.
  Pes(100, 0, kPesH264, 1);
  // One second in nanoseconds. 90000 is 2 * 32768 + 0x5F90; shifted left by one with the marker
  // bit added, the two groups become 0x0005 and 0xBF21.
  CLK_FakeAdvance(1000 * 1000000LL);
  std::vector<uint8_t> d = Pes(100, 0, kPesH264, 1);
  CLK_FakeDisable();
  // 90000 ticks: PTS and DTS with their marker bits.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 9, d.begin() + 19),
            (std::vector<uint8_t>{0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xBF, 0x21}));
}

// Argument 1 stamps the time and 0 asks. Asking does not stamp, so the second advance adds to the
// first: 10 s is still fine, 11 s is a stall.
TEST(record_road, HeartbeatReportsAStallAfterElevenSeconds) {
  CLK_FakeEnable({kT0, 0});
  EXPECT_EQ(DVR_RecHeartbeat(0), 1);  // never stamped
  DVR_RecHeartbeat(1);
  CLK_FakeAdvance(10 * 1000000000LL);
  EXPECT_EQ(DVR_RecHeartbeat(0), 0);
  CLK_FakeAdvance(1 * 1000000000LL);
  EXPECT_EQ(DVR_RecHeartbeat(0), 1);
  CLK_FakeDisable();
}

// The hook is a lambda without captures, so it can reach the headers only through a global.
std::vector<std::array<uint8_t, 32>> g_hdrs;

// Add fills the slot and sends it down the live path, the hook copies the finished header, and
// Last reads it back. The slot lives through a test, so a mask set once holds for later frames
// too.
class record_road_live : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    g_hdrs.clear();
    CORE_WebOps()->RMT_AddFrame = [](const uint8_t* h, const uint8_t*, uint32_t, HX320Hdr*,
                                        uint32_t, int mode) {
      EXPECT_EQ(mode, 1);
      std::array<uint8_t, 32> a;
      // A copy is needed: the header is built in a local buffer of Add, which is gone when the
      // test looks.
      memcpy(a.data(), h, 32);
      g_hdrs.push_back(a);
      return 0;
    };
    memset(&slot_, 0, sizeof slot_);
  }
  void TearDown() override { ResetCoreOps(); }
  // Needs at least one captured header. The pointer is good until the next Add, which may move the
  // vector's storage.
  const FrameHeader* Last() { return reinterpret_cast<const FrameHeader*>(g_hdrs.back().data()); }
  // The slot claims 500 bytes, but the data is just a four-byte start code; the hook never touches
  // the payload.
  void Add(uint32_t frame, uint32_t t, const uint8_t* data) {
    slot_.frame = frame;
    slot_.rec_time = t;
    slot_.vsz = 500;
    uint8_t out[32];
    DVR_LiveAddFrame(out, &slot_, data, 0);
  }
  alignas(256) HX320Hdr slot_;
  uint8_t h264_[4] = {0, 0, 1, 0xF2};
};

TEST_F(record_road_live, IpCameraBitChecksumAndTime) {
  slot_.ipcam_mask = 1u << 2;
  // The channel sits at bit 16 of the frame word. Channel 2 matches the bit set in ipcam_mask,
  // which is what raises the camera flag in the header.
  Add((1u << 28) | (kDtVideo << 24) | (2u << 16), kT0, h264_);
  ASSERT_EQ(g_hdrs.size(), 1u);
  EXPECT_EQ(uint32_t{Last()->w0}, kHdr0Magic | kHdr0IpCamera);
  EXPECT_EQ(uint32_t{Last()->time}, kT0);
  EXPECT_EQ(uint32_t{Last()->data_size}, 500u);
  EXPECT_EQ((uint32_t{Last()->w12} >> kHdr12ChannelShift) & 31, 2u);
  EXPECT_EQ(g_hdrs.back()[15], DB_GetHdrChecksum(Last()));
}

TEST_F(record_road_live, MaskFlagFramesRotateOverTheirChannels) {
  slot_.vloss_mask = (1u << 1) | (1u << 3);
  std::vector<uint32_t> got;
  for (int i = 0; i < 3; ++i) {
    // Bit 30 marks a frame that carries flags instead of a picture, so the data size is 0 despite
    // the slot's 500. Its channel comes from the mask: 1, then 3, then round to 1 again.
    Add((1u << 30) | (kDtVideo << 24), kT0, h264_);
    got.push_back((uint32_t{Last()->w12} >> kHdr12ChannelShift) & 31);
    EXPECT_EQ(uint32_t{Last()->data_size}, 0u);
    EXPECT_TRUE(uint32_t{Last()->w12} & kHdr12Event2);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 3, 1}));
}

TEST_F(record_road_live, JpegFramesCycleTheirPictureType) {
  uint8_t jpeg[4] = {0, 0, 1, 0xD1};
  std::vector<uint32_t> got;
  for (int i = 0; i < 5; ++i) {
    // The frame word has the same form as for H.264; the start code ending in 0xD1 is what tells
    // JPEG. The types repeat after four frames, so the fifth is 1 again.
    Add((1u << 28) | (kDtVideo << 24) | (1u << 16), kT0, jpeg);
    got.push_back((uint32_t{Last()->w12} >> kHdr12FrameTypeShift) & 7);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 3, 2, 3, 1}));
}

TEST_F(record_road_live, DaylightSavingShiftsInsideItsPeriodOnly) {
  wr_be16(pCfg->raw, 6, 1);
  // Last Sunday of March 02:00 to last Sunday of October 03:00, 60 minutes.
  wr_be32(pCfg->raw, 2584, (2u << 28) | (4u << 25) | (2u << 17) | (60u << 3));
  // Months count from zero: 2 is March and 9 is October. Week 4 means the last one, even when the
  // month has five Sundays.
  wr_be32(pCfg->raw, 2588, (9u << 28) | (4u << 25) | (3u << 17) | (60u << 3));
  // The unit's rules decide, not the host's zone.
  for (const char* host : {"UTC", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(host);
    setenv("TZ", host, 1);
    // The C library takes up a changed TZ here; the zone is process-wide, hence the return to UTC
    // at the end.
    tzset();
    const uint32_t july = 1689000000, january = 1673000000;
    const uint32_t start = 1711850400;  // 2024-03-31 02:00, on UTC (zone index 0)
    Add((1u << 28) | (kDtVideo << 24), july, h264_);
    EXPECT_EQ(uint32_t{Last()->time}, july + 3600);
    EXPECT_EQ(uint32_t{Last()->w16}, 0x10000000u);  // shift byte 3600 & 255, inside
    EXPECT_TRUE(uint32_t{Last()->w12} & kHdr12DstEnabled);
    Add((1u << 28) | (kDtVideo << 24), january, h264_);
    EXPECT_EQ(uint32_t{Last()->time}, january);
    EXPECT_EQ(uint32_t{Last()->w16}, kHdr16DstOutside);
    // The edge of the period: one second before the start stays as it is, the start itself already
    // moves by 3600.
    Add((1u << 28) | (kDtVideo << 24), start - 1, h264_);
    EXPECT_EQ(uint32_t{Last()->time}, start - 1);
    Add((1u << 28) | (kDtVideo << 24), start, h264_);
    EXPECT_EQ(uint32_t{Last()->time}, start + 3600);
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(record_road, PreAlarmCopySkipsAudioSecondaryAndUnprocessedSlots) {
  ResetUnit();
  Store store;
  InstallStore(&store);
  Ring ring(4);
  struct Case {
    uint32_t dt, st, sema;
    bool copied;
  } cases[] = {
      {kDtVideo, 0, kSemaKept, true},  {kDtAudio, 0, kSemaKept, false},
      {kDtVideo, 1, kSemaKept, false}, {kDtVideo, 0, kSemaFilled, false},
  };
  for (const Case& c : cases) {
    store.pre.clear();
    HX320Hdr* h = &ring.slot(0);
    h->frame = (c.dt << 24) | (c.st << 22) | (3u << 16);
    // The return value is the serial of the copied frame, or 0 for a skipped one, so the serial
    // must not be 0 here.
    h->vsz = 400;
    h->serno = 42;
    SLOT_SetSema(h, c.sema);
    EXPECT_EQ(DVR_WritePreAlarmFrame(h, 0, ring.buf(), 3), c.copied ? 42u : 0u);
    EXPECT_EQ(store.pre.size(), c.copied ? 1u : 0u);
  }
  // The installed store is a local of this test and must be let go before it ends.
  REC_ResetStore();
}

TEST(record_road, StallStopsTheEncoderChipsAndAsksForARestart) {
  ResetUnit();
  Ring ring(4);
  StateDesc* sd = DVR_GetStateDesc();
  sd->rec_hdr_base = ring.hdr();
  sd->rec_hdr_cnt = ring.n();
  sd->rec_buf_base = ring.buf();
  sd->enc_fill_check = 1;
  sd->stuck_log_off = 1;
  sd->enc_kind = 3;
  CLK_FakeEnable({kT0, 0});
  // A start value that is neither -1, the waiter's "keep waiting", nor the expected answer.
  std::atomic<int> result{-100};
  // The wait runs in its own thread while this one moves the fake clock on, so the stall time
  // passes without real waiting.
  std::thread waiter([&] {
    int r;
    while ((r = hx930_enc_wait_sema(2)) == -1) {}
    result = r;
  });
  EXPECT_TRUE(testutil::StepClockUntil([&] { return result != -100; }, 10 * 1000000LL));
  waiter.join();
  // The waiter is joined first, so it never sees the clock jump back to real time.
  CLK_FakeDisable();
  EXPECT_EQ(result.load(), 10);
  // Both pointers lead into the local ring, so they are cleared before it goes away.
  sd->rec_hdr_base = nullptr;
  sd->rec_buf_base = nullptr;
  sd->enc_fill_check = 0;
  sd->stuck_log_off = 0;
}

}  // namespace
