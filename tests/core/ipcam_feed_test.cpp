/*
 * Feeds queued camera frames into a small record ring and reads the slot headers and bytes back to
 * check where frames land, when they are refused and how the reader's wait ends. Node() links
 * frames onto the client, Feed() hands over the whole list, which the feed empties, and the result
 * shows in hdr_ and buf_. DVR_IPCamIndexCallback plays the reader by moving the read position. The
 * ring has to be attached before a feed and detached before its headers are freed. The rule tests
 * call the delay and chip functions directly.
 */
#include "core/ipcam_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/state/state_desc.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "../test_util.h"

namespace {

// Size in bytes of both the record buffer and the receive ring, 1,048,576.
constexpr uint32_t kBuf = 1 << 20;
constexpr int kSlots = 8;

// The IP-camera ring as the record road lays it out, and one client.
class ipcam_feed : public ::testing::Test {
 protected:
  // Attaches an empty ring of eight slots, puts the read position at 0 and sets up a client whose
  // frames are accepted as they stand.
  void SetUp() override {
    CLK_FakeEnable(timespec{1700000000, 0});
    CLK_FakeAutoAdvance(true);  // the feed's pause when the ring stays full
    hdr_ = static_cast<HX320Hdr*>(aligned_alloc(256, sizeof(HX320Hdr) * kSlots));
    // aligned_alloc leaves the memory unset. A slot must read 0 to count as free, and the feed
    // skips any that does not.
    memset(hdr_, 0, sizeof(HX320Hdr) * kSlots);
    buf_.assign(kBuf, 0);
    tRecThreadArg a{};
    a.hdr_base = hdr_;
    a.buf_base = buf_.data();
    a.hdr_count = kSlots;
    a.buf_size = kBuf;
    DVR_IPCamFeedAttach(&a);
    DVR_IPCamIndexCallback(0, 0, 0);
    StateDesc* sd = DVR_GetStateDesc();
    sd->model_id = 0x20;
    sd->total_chnr = 16;
    sd->TotalChips = 4;
    sd->Chipsets = 1;
    sd->sec_chip = 0;
    rx_.assign(kBuf, 0);
    // Neighbouring bytes differ by 5, so a copy from a slightly wrong offset fails the
    // comparisons; byte 40, for example, is 201.
    for (size_t i = 0; i < rx_.size(); ++i) rx_[i] = uint8_t(i * 5 + 1);
    c_ = tIPCamClientView{};
    c_.ch = 3;
    c_.param[0] = c_.param[1] = 1;
    c_.ring_base = rx_.data();
    c_.ring_size = int32_t(rx_.size());
    c_.width = 704;
    c_.height = 480;
    c_.stream_rate = 25.0f;
  }
  void TearDown() override {
    // Detached first, so the feed holds no ring when the headers are freed.
    DVR_IPCamFeedAttach(nullptr);
    CORE_ResetIPCamClientOps();
    free(hdr_);
    CLK_FakeDisable();
  }
  // Appends one frame to the client's list. The node is on the heap because the feed frees it, so
  // the returned pointer must not be used after Feed().
  tIPCamFrameNode* Node(uint32_t size, int16_t codec = 2, int16_t kind = 1, uint32_t at = 0) {
    auto* n = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
    n->data = rx_.data() + at;
    n->ready = 1;
    n->size = size;
    n->kind = kind;
    n->codec = codec;
    n->pic_type = 1;
    n->serial = 500 + serial_++;
    n->time = 1700000000;
    // A feed leaves the head null, so the next node starts a new list and the old tail is not
    // touched.
    if (!c_.head) {
      c_.head = c_.tail = n;
    } else {
      c_.tail->next = n;
      n->prev = c_.tail;
      c_.tail = n;
    }
    return n;
  }
  int Feed() { return DVR_AddRecBufCallback(&c_); }
  // An empty ring again.
  void Fresh() {
    memset(hdr_, 0, sizeof(HX320Hdr) * kSlots);
    tRecThreadArg a{};
    a.hdr_base = hdr_;
    a.buf_base = buf_.data();
    a.hdr_count = kSlots;
    a.buf_size = kBuf;
    // Attaching again puts the next write at slot 0, where each case looks for its result.
    DVR_IPCamFeedAttach(&a);
    c_.param[0] = c_.param[1] = 1;
  }

  HX320Hdr* hdr_ = nullptr;
  std::vector<uint8_t> buf_, rx_;
  tIPCamClientView c_{};
  uint32_t serial_ = 0;
};

TEST_F(ipcam_feed, NodesThatAreNotStored) {
  struct Case {
    const char* what;
    uint32_t size;
    int16_t codec, kind;
    int16_t param;
    bool stored;
    uint32_t at = 0;  // offset in the receive ring
  } cases[] = {
      {"largest that fits", 262016, 2, 1, 1, true},
      {"262,079 needs 0x40000", 262079, 2, 1, 1, false},
      {"262,080", 262080, 2, 1, 1, false},
      {"invalid kind", 100, 2, -1, 1, false},
      {"audio", 100, 2, 6, 1, false},
      {"unknown codec", 100, 5, 1, 1, false},
      {"stream parameters not set", 100, 2, 1, 0, false},
      {"mpeg-4", 100, 0, 1, 1, true},
      {"data outside the receive ring", 100, 2, 1, 1, false, kBuf},
  };
  for (const Case& k : cases) {
    Fresh();
    c_.param[1] = k.param;
    Node(k.size, k.codec, k.kind, k.at);
    EXPECT_EQ(Feed(), k.stored ? 0 : -1) << k.what;
    EXPECT_EQ(c_.head, nullptr) << k.what << ": every node is freed";
    // A filled slot reads 7; a refused frame must leave it at 0.
    EXPECT_EQ(SLOT_GetSema(&hdr_[0]), k.stored ? 7u : 0u) << k.what;
  }
}

TEST_F(ipcam_feed, StoredSlotAndStreamHeader) {
  DVR_GetStateDesc()->ipcam_mask = 0x8;
  DVR_GetStateDesc()->pes_ch[3] = 5;
  tIPCamFrameNode* n = Node(1000, 2, 1, 40);
  // The two extra words become the upper and lower half of the time stamp.
  n->extra[0] = 1;
  n->extra[1] = 2;
  ASSERT_EQ(Feed(), 0);
  HX320Hdr& s = hdr_[0];
  EXPECT_EQ(HDR_Dt(&s), kDtVideo);
  EXPECT_EQ(HDR_Ch(&s), 3u);
  EXPECT_EQ(HDR_Ftype(&s), 1u);
  // 1000 bytes round up to 1024, and 64 are added. The frame itself starts at byte 32, after the
  // stream header.
  EXPECT_EQ(uint32_t{s.vsz}, 1024u + 64);
  EXPECT_EQ(uint32_t{s.voff}, 0u);
  EXPECT_EQ(uint32_t{s.sn}, 500u);
  EXPECT_EQ(uint32_t{s.rec_time}, 1700000000u);
  EXPECT_EQ(uint64_t{s.TS}, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(uint32_t{s.frame_rate}, 25u);
  EXPECT_EQ(uint32_t{s.width}, 704u);
  EXPECT_EQ(uint32_t{s.ipcam_mask}, 0x8u);
  EXPECT_EQ(buf_[3], 0xF5);  // H.264, PES channel 5
  EXPECT_EQ(memcmp(buf_.data() + 32, rx_.data() + 40, 1000), 0);
  EXPECT_EQ(buf_[32 + 1000], 0);  // zero up to the stored size
  // The next frame follows at needed bytes, in the next slot.
  Node(100);
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(uint32_t{hdr_[1].voff}, 1088u);
}

TEST_F(ipcam_feed, CopiesAcrossTheEndOfTheReceiveRing) {
  // Only 40 bytes lie before the end, so the other 60 come from the start of the receive ring and
  // land at 32 + 40 = 72.
  Node(100, 2, 1, kBuf - 40);
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(memcmp(buf_.data() + 32, rx_.data() + kBuf - 40, 40), 0);
  EXPECT_EQ(memcmp(buf_.data() + 72, rx_.data(), 60), 0);
}

TEST_F(ipcam_feed, FullRingCountsAndTheHundredFirstRefusalPauses) {
  Node(89952);  // needed 90,016
  ASSERT_EQ(Feed(), 0);
  // Puts the reader at 100,000, just ahead of the write position, so a frame of 20,000 would run
  // into unread data.
  DVR_IPCamIndexCallback(100000, 1, 90016);
  for (int i = 1; i <= 100; ++i) {
    Node(19936);  // needed 20,000: 90,016 < 100,000 <= 110,016
    EXPECT_EQ(Feed(), -1);
  }
  EXPECT_EQ(DVR_IPCamOverflowCount(), 100);
  Node(19936);
  EXPECT_EQ(Feed(), -1);
  EXPECT_EQ(DVR_IPCamOverflowCount(), 0);  // logged, paused, counted afresh
  // A frame that fits before the read position resets the count.
  Node(19936);
  EXPECT_EQ(Feed(), -1);
  DVR_IPCamIndexCallback(200000, 1, 100);
  Node(19936);
  EXPECT_EQ(Feed(), 0);
  EXPECT_EQ(DVR_IPCamOverflowCount(), 0);
  // Refused frames do not move the write position: this one starts where the first frame ended.
  EXPECT_EQ(uint32_t{hdr_[1].voff}, 90016u);
}

TEST_F(ipcam_feed, WrapsToTheStartWhenTheReaderIsPast) {
  // Fill up to 100,000 bytes before the end.
  for (int i = 0; i < 3; ++i) Node(239936);  // needed 240,000
  // Three times 240,000 plus 228,576 is 948,576, which leaves 100,000. One Feed() takes all four
  // nodes.
  Node(228512);                              // needed 228,576
  ASSERT_EQ(Feed(), 0);
  ASSERT_EQ(SLOT_GetSema(&hdr_[3]), 7u);
  DVR_IPCamIndexCallback(50000, 1, 0);
  // It needs 100,064, which is 64 too many for the end, so it has to go to offset 0. There it
  // would pass a reader at 50,000 but not one at 200,000.
  Node(100000);  // reaches the end, needs more than the reader left
  EXPECT_EQ(Feed(), -1);
  DVR_IPCamIndexCallback(200000, 1, 0);
  Node(100000);
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(uint32_t{hdr_[4].voff}, 0u);
}

TEST_F(ipcam_feed, SlotNotFreeIsSkipped) {
  // The ring has plenty of free bytes, so the slot's state alone causes the refusal.
  SLOT_SetSema(&hdr_[0], kSemaHeld);
  Node(100);
  EXPECT_EQ(Feed(), -1);
  EXPECT_EQ(SLOT_GetSema(&hdr_[0]), uint32_t(kSemaHeld));
}

TEST_F(ipcam_feed, JpegWithinOneSecondIsNotAKeyPictureAndSerialsCount) {
  Node(100, 1);
  ASSERT_EQ(Feed(), 0);
  // The advance is in nanoseconds: 100 ms here, then 1000 ms more. The nodes all say key picture,
  // so the 2 in the second slot is the feed's own doing.
  CLK_FakeAdvance(100 * 1000000LL);
  Node(100, 1);
  ASSERT_EQ(Feed(), 0);
  CLK_FakeAdvance(1000 * 1000000LL);
  Node(100, 1);
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(HDR_Ftype(&hdr_[0]), 1u);
  EXPECT_EQ(HDR_Ftype(&hdr_[1]), 2u);
  EXPECT_EQ(HDR_Ftype(&hdr_[2]), 1u);
  EXPECT_EQ(uint32_t{hdr_[1].sn}, uint32_t{hdr_[0].sn} + 1);
  EXPECT_EQ(uint32_t{hdr_[2].sn}, uint32_t{hdr_[1].sn} + 1);
  EXPECT_EQ(buf_[3] & 0xF0, 0xD0);
}

TEST(ipcam_feed_rules, JpegDelays) {
  // On model 0x20 the delay fills up to 250 ms at width 1280 and 60 ms at 704: 250 - 100 = 150 and
  // 60 - 10 = 50. Below 500 ms it is at least 20, so 240 gives 20 and not 10; from 500 on it is 0.
  struct Case {
    uint32_t model;
    int width;
    int64_t e;
    int want;
  } cases[] = {
      {0x20, 1280, 100, 150}, {0x20, 1280, 240, 20}, {0x20, 1280, 499, 20}, {0x20, 1280, 500, 0},
      {0x20, 704, 10, 50},    {0x20, 704, 59, 20},   {0x20, 704, 300, 20},  {0x20, 720, 600, 0},
      {0x60, 1280, 10, 20},   {0x68, 704, 499, 20},  {0x70, 704, 500, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DVR_IPCamJpegDelay(c.model, c.width, c.e), c.want) << c.model << " " << c.width << " " << c.e;
}

TEST(ipcam_feed_rules, ChipIds) {
  // Sixteen channels over two sets make 8 per set, the divisor in the first case. A zero count of
  // chips gives 0, and zero sets or channels leave just 9 % 4 = 1, so no zero is divided by.
  struct Case {
    uint32_t model;
    uint8_t chips, sets, sec;
    int8_t nch;
    int ch;
    uint32_t want;
  } cases[] = {
      {0x20, 4, 2, 0, 16, 9, 1 + 4 * 1},  // 9 % 4 + 4 * (9 / 8)
      {0x20, 4, 2, 1, 16, 9, 1},          // secondary chip flag
      {8, 2, 2, 0, 16, 9, 2},             // 9 / (2 * 2)
      {0x20, 0, 0, 0, 16, 9, 0},          // network-only unit: no chips
      {8, 0, 0, 0, 16, 9, 0},
      {0x20, 4, 0, 0, 16, 9, 1},          // no chip sets
      {0x20, 4, 2, 0, 0, 9, 1},           // no channels
  };
  StateDesc* sd = DVR_GetStateDesc();
  for (const Case& c : cases) {
    sd->model_id = c.model;
    sd->TotalChips = c.chips;
    sd->Chipsets = c.sets;
    sd->sec_chip = c.sec;
    sd->total_chnr = c.nch;
    EXPECT_EQ(DVR_IPCamChipId(sd, c.ch), c.want) << c.model << " " << int(c.chips) << " " << int(c.sets);
  }
  sd->total_chnr = 16;
  sd->model_id = 0x20;
}

TEST_F(ipcam_feed, WaitIsRefusedWhileAClientHoldsTheRing) {
  // Static, for the hook has no captures. The hook sets 1 once the feed is inside, and the test
  // sets 2 to let it go on.
  static std::atomic<int> phase{0};
  phase = 0;
  CORE_IPCamClientOps()->RTSP_CheckRawData = [](const tIPCamClientView*, const tIPCamFrameNode*) {
    phase = 1;
    while (phase.load() == 1) std::this_thread::yield();
    return 1;
  };
  Node(100);
  std::thread client([&] { Feed(); });
  ASSERT_TRUE(testutil::WaitUntil([] { return phase.load() == 1; }));
  // Only this thread can release the hook, so a wait that blocked on the mutex would hang here for
  // good.
  EXPECT_EQ(DVR_IPCamRecWait(0), -1);  // at once, the ring mutex is busy
  phase = 2;
  client.join();
  EXPECT_EQ(DVR_IPCamRecWait(0), 0);
}

TEST_F(ipcam_feed, WaitEndsWhenASlotIsFed) {
  std::atomic<int> r{-2};
  std::thread rec([&] {
    int v;
    // A wait may end without data or find the ring busy, so it is repeated until it answers 0. The
    // filled slot stays, so it does not matter whether the feed or the wait comes first.
    while ((v = DVR_IPCamRecWait(0)) != 0) {
    }
    r = v;
  });
  Node(100);
  ASSERT_EQ(Feed(), 0);
  rec.join();
  EXPECT_EQ(r.load(), 0);
}

}  // namespace
