// ctest-labels: core
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/test_mode_thread.h"
#include "core_ops_reset.h"
#include "../test_util.h"

namespace {

using testutil::WaitUntil;

// Runs TestModeThread on a real thread between a four-slot ring and two decoder queues held in
// memory. Put acts as the producer: it waits for a free slot, writes a header and marks it filled;
// the thread then passes the frame on or drops it, reports it through index_cb and frees the slot.
// The replaced device operations note their calls in TmSeen, which both threads use, so its lists
// are guarded by the mutex and its counters are atomic. The thread must have ended before the
// fixture's buffers go away.
constexpr int kSlots = 4;
constexpr uint32_t kBuf = 4096;
constexpr int kDecSlots = 8;

// What the thread did outside itself.
struct TmSeen {
  std::mutex mu;
  std::vector<std::tuple<int, int, int>> index;  // (read position, frames, bytes)
  std::vector<std::string> dec_calls;
  std::vector<int> call_ch;
  std::vector<int> leds;
  std::atomic<int> ready_polls{0};
  std::atomic<int> kicks{0};
  std::atomic<int> splits{0};
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> consume{false};  // the fake decoders free their headers
};
// Gives the captureless lambdas access to the running fixture's record. It must be set before the
// thread starts and stay set until it has ended.
TmSeen* g_tm = nullptr;

void note(const char* what) {
  std::lock_guard<std::mutex> lk(g_tm->mu);
  g_tm->dec_calls.push_back(what);
}

class test_mode : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tm = &seen_;
    ResetCoreOps();
    StateDesc* sd = DVR_GetStateDesc();
    sd->total_chnr = 4;
    sd->test_mode = 1;
    sd->model_id = 0x20;
    sd->vstd = 0;
    sd->all_ch_mask = 0xF;
    sd->audio_box_test = 0;
    memset(sd->ch_unit, 0, sizeof(sd->ch_unit));
    // Channel 2 belongs to decoder 1; the other channels stay on decoder 0.
    sd->ch_unit[2] = 1;
    sd->mon[0] = MonDesc{};
    sd->ring_ctrl = &rcb_;
    memset(pCfg->raw, 0, kDVRConfigSize);
    RecRunFlag = 1;
    ProgExit = 0;
    PbStart = kPbStop;
    PbSpeed = 0;
    memset(ring_, 0, sizeof(ring_));
    memset(dhdr_, 0, sizeof(dhdr_));
    // Each byte depends on its offset, so a copy from the wrong place shows up: offset 100 holds
    // 701 mod 256 = 189, offset 350 holds 147.
    for (uint32_t i = 0; i < kBuf; ++i) buf_[i] = static_cast<uint8_t>(i * 7 + 1);
    // Both queues share one header array and one byte buffer; decoder 1 begins at header 8 and
    // byte 4096.
    PbDec[0] = {dhdr_, kDecSlots, dbuf_.data(), kBuf, 0};
    PbDec[1] = {dhdr_ + kDecSlots, kDecSlots, dbuf_.data() + kBuf, kBuf, 0};
    PbDecCount = PbDspDecCount = 2;

    tCorePbDevOps* pb = CORE_PbDevOps();
    pb->SPI_QueryDspReady = [] { return ++g_tm->ready_polls, g_tm->ready.load(); };
    pb->Ah8xxDecPbMode1 = [] { return note("PbMode1"), 0; };
    pb->Ah8xxDecEnable = [](int on) { return note(on ? "Enable1" : "Enable0"), 0; };
    pb->SPI_SetDecodeModeAll = [](int m) { return note(m == 1 ? "DecodeMode1" : "DecodeMode?"), 0; };
    // With consume set, each status query frees the headers in use, as decoders would. Index 10,
    // for example, is decoder 1, slot 2. With consume off, the headers stay as the thread left
    // them and can be inspected.
    pb->DVR_QueryDspStatus = [] {
      if (g_tm->consume)
        for (int i = 0; i < 2 * kDecSlots; ++i)
          if (SLOT_GetSema(&PbDec[i / kDecSlots].hdr[i % kDecSlots]) != kSemaFree)
            SLOT_SetSema(&PbDec[i / kDecSlots].hdr[i % kDecSlots], kSemaFree);
      return 0;
    };
    pb->platform_split_disp = [](int) { return ++g_tm->splits, 0; };
    CORE_BoardOps()->fpga_kick_watchdog = [] { return ++g_tm->kicks, 0; };
    CORE_BoardOps()->fpga_set_status_led6 = [](int v) {
      std::lock_guard<std::mutex> lk(g_tm->mu);
      g_tm->leds.push_back(v);
    };
    CORE_BoardOps()->fpga_ext_audio_box_present = [] { return 0; };
    CORE_DispDevOps()->fpga_set_call_ch = [](int ch) {
      std::lock_guard<std::mutex> lk(g_tm->mu);
      g_tm->call_ch.push_back(ch);
    };

    arg_ = tRecThreadArg{};
    arg_.hdr_base = ring_;
    arg_.buf_base = buf_;
    arg_.hdr_count = kSlots;
    arg_.buf_size = kBuf;
    arg_.thread_id = 9;
    arg_.end_ch = 4;
    arg_.index_cb = [](int pos, int frames, int bytes) {
      std::lock_guard<std::mutex> lk(g_tm->mu);
      g_tm->index.emplace_back(pos, frames, bytes);
      return 0;
    };
  }
  void TearDown() override {
    // The thread goes first, because it still uses the ring, the record and the replaced
    // operations that are taken away below.
    Stop();
    ProgExit = 0;
    PbSpeed = 0;
    DVR_GetStateDesc()->ring_ctrl = nullptr;
    DVR_GetStateDesc()->test_mode = 0;
    PbDecCount = PbDspDecCount = 0;
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    g_tm = nullptr;
  }

  void Start() {
    done_ = false;
    // On failure this returns before running_ is set, so Stop will not join a thread that was
    // never created.
    ASSERT_EQ(pthread_create(&th_, nullptr, Body, this), 0);
    running_ = true;
  }
  static void* Body(void* p) {
    auto* self = static_cast<test_mode*>(p);
    TestModeThread(&self->arg_);
    self->done_ = true;
    return nullptr;
  }
  // The exit flag ends the thread by itself.
  void Stop() {
    // Lets TearDown call Stop again after a test has already done so.
    if (!running_) return;
    ProgExit = kExitTypeExit;
    EXPECT_TRUE(WaitUntil([&] { return done_.load(); }, 20000)) << "the thread did not see the exit flag";
    pthread_join(th_, nullptr);
    running_ = false;
  }

  // Writes one frame into ring slot n once the thread has released it.
  void Put(int n, uint32_t dt, uint32_t ch, uint32_t off, uint32_t size, uint32_t st = 0, uint32_t ftype = 0) {
    HX320Hdr* s = &ring_[n];
    ASSERT_TRUE(WaitUntil([&] { return SLOT_GetSema(s) == kSemaFree; }, 20000)) << "slot " << n << " held";
    // Clearing stops short of sema, so the slot does not change state while its header is being
    // written.
    memset(s, 0, offsetof(HX320Hdr, sema));
    // Frame type starts at bit 28, data type at 24, stream at 22 and channel at 16. Stream 1 of
    // channel 1 gives 0x410000 before the other two are added.
    s->frame = (ftype << 28) | (dt << 24) | (st << 22) | (ch << 16);
    s->vsz = size;
    s->voff = off;
    s->serno = 1000 + n;
    // Must come last: once the slot is marked filled, the thread may read the header.
    SLOT_SetSema(s, kSemaFilled);
  }
  size_t IndexCount() {
    std::lock_guard<std::mutex> lk(seen_.mu);
    return seen_.index.size();
  }

  TmSeen seen_;
  RingCtrlBlock rcb_{};
  HX320Hdr ring_[kSlots];
  uint8_t buf_[kBuf];
  HX320Hdr dhdr_[2 * kDecSlots];
  std::vector<uint8_t> dbuf_ = std::vector<uint8_t>(2 * kBuf);
  tRecThreadArg arg_{};
  pthread_t th_{};
  bool running_ = false;
  std::atomic<bool> done_{false};
};

TEST_F(test_mode, FramesReachTheirDecodersInOrderAndSlotsAreReleased) {
  seen_.ready = 1;
  Start();
  Put(0, kDtVideo, 0, 0, 100);
  Put(1, kDtVideo, 2, 100, 200);         // channel 2's decoder is 1
  Put(2, kDtVideo, 1, 300, 50, 1);       // top bits of the channel byte: not sent
  Put(3, kDtAudio, 0, 350, 30);          // audio: the first decoder of the mask
  ASSERT_TRUE(WaitUntil([&] { return IndexCount() == 4; }, 20000));
  {
    std::lock_guard<std::mutex> lk(seen_.mu);
    using T = std::tuple<int, int, int>;
    // The read position is the end of each frame, offset plus size: 100, 300, 350, 380. The third
    // frame is reported although it is not sent.
    EXPECT_EQ(seen_.index, (std::vector<T>{T{100, 1, 100}, T{300, 1, 200}, T{350, 1, 50}, T{380, 1, 30}}));
    EXPECT_EQ(seen_.dec_calls, (std::vector<std::string>{"PbMode1", "Enable0", "DecodeMode1"}));
  }
  struct Row {
    int dec, slot;
    // Frames are packed per decoder: the audio from ring offset 350 follows the 100 video bytes in
    // decoder 0, while channel 2 starts at 0 in its own buffer.
    uint32_t dt, ch, vsz, voff, src_off;
  } rows[] = {
      {0, 0, kDtVideo, 0, 100, 0, 0},
      {0, 1, kDtAudio, 0, 30, 100, 350},
      {1, 0, kDtVideo, 2, 200, 0, 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "decoder " << r.dec << " slot " << r.slot);
    const HX320Hdr* h = &PbDec[r.dec].hdr[r.slot];
    EXPECT_EQ(SLOT_GetSema(h), uint32_t{kSemaShow});
    EXPECT_EQ(HDR_Dt(h), r.dt);
    EXPECT_EQ(HDR_Ch(h), r.ch);
    EXPECT_EQ(uint32_t{h->vsz}, r.vsz);
    EXPECT_EQ(uint32_t{h->voff}, r.voff);
    EXPECT_EQ(uint32_t{h->chip_id}, uint32_t(r.dec));
    EXPECT_EQ(memcmp(PbDec[r.dec].base + r.voff, buf_ + r.src_off, r.vsz), 0);
  }
  // The secondary-stream frame took no decoder slot.
  EXPECT_EQ(SLOT_GetSema(&PbDec[0].hdr[2]), uint32_t{kSemaFree});
  EXPECT_EQ(SLOT_GetSema(&PbDec[1].hdr[1]), uint32_t{kSemaFree});
  // There is no wait here, so a slot has to be free by the time its frame is reported.
  for (int i = 0; i < kSlots; ++i) EXPECT_EQ(SLOT_GetSema(&ring_[i]), uint32_t{kSemaFree}) << i;
  Stop();
}

// Each gate keeps every frame from the decoders, yet the slot is released.
TEST_F(test_mode, GatedFramesAreReleasedButNotSent) {
  struct Row {
    const char* name;
    uint8_t audio_box_test;
    int32_t run_flag;
    uint32_t st;
  } rows[] = {
      {"audio-box test", 1, 1, 0},
      {"not running", 0, 0, 0},
      {"secondary stream", 0, 1, 2},
  };
  seen_.ready = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing is possible because no thread runs between rows; zeroed headers count as free.
    memset(dhdr_, 0, sizeof(dhdr_));
    memset(ring_, 0, sizeof(ring_));
    {
      std::lock_guard<std::mutex> lk(seen_.mu);
      seen_.index.clear();
    }
    DVR_GetStateDesc()->audio_box_test = r.audio_box_test;
    RecRunFlag = r.run_flag;
    // Stop left the exit flag set, which would end the next thread early.
    ProgExit = 0;
    Start();
    Put(0, kDtVideo, 0, 0, 64, r.st);
    ASSERT_TRUE(WaitUntil([&] { return IndexCount() == 1; }, 20000));
    EXPECT_EQ(SLOT_GetSema(&PbDec[0].hdr[0]), uint32_t{kSemaFree});
    EXPECT_EQ(SLOT_GetSema(&ring_[0]), uint32_t{kSemaFree});
    Stop();
  }
}

TEST_F(test_mode, WaitsForTheDspBoardsAndEndsOnTheExitFlagMeanwhile) {
  // The frame is queued before the thread starts, so only the boards not being ready can hold it
  // back.
  Put(0, kDtVideo, 0, 0, 64);
  Start();
  // Repeated polls show that the thread is looping in its wait, which the exit flag must then end.
  ASSERT_TRUE(WaitUntil([&] { return seen_.ready_polls.load() >= 3; }, 20000));
  EXPECT_EQ(SLOT_GetSema(&ring_[0]), uint32_t{kSemaFilled});
  EXPECT_EQ(IndexCount(), 0u);
  Stop();
  std::lock_guard<std::mutex> lk(seen_.mu);
  EXPECT_TRUE(seen_.dec_calls.empty());
}

// 300 frames at 30 a second and speed 5: the watchdog every 31st frame, the
// status LED every 10th sent frame, the call monitor once, on channel 0.
TEST_F(test_mode, WatchdogLedAndCallMonitorKeepTheirPace) {
  wr_be32(pCfg->raw, kCfgRecMode, 0x100);
  PbSpeed = 5;
  seen_.ready = 1;
  // 300 frames far exceed the 8 headers of a decoder queue, so they must be freed along the way.
  seen_.consume = true;
  Start();
  // Slots cycle through 0 to 3 and offsets through 0 to 390, so the data stays within the first
  // 400 bytes. Frame 299 uses slot 3 and offset 190.
  for (int i = 0; i < 300; ++i) Put(i % kSlots, kDtVideo, 0, uint32_t(i % 40) * 10, 10);
  // The call monitor steps after the 300th slot is released.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lk(seen_.mu);
    return seen_.index.size() == 300 && !seen_.call_ch.empty();
  }, 30000));
  // Integer division gives 9: the ninth kick falls on frame 279 and a tenth would need frame 310.
  EXPECT_EQ(seen_.kicks.load(), 300 / 31);
  std::lock_guard<std::mutex> lk(seen_.mu);
  ASSERT_EQ(seen_.leds.size(), 30u);
  // The LED alternates, starting with 0.
  for (size_t i = 0; i < seen_.leds.size(); ++i) EXPECT_EQ(seen_.leds[i], int(i % 2)) << i;
  EXPECT_EQ(seen_.call_ch, std::vector<int>{0});
}

// A key frame of a channel monitor 0 shows applies the layout once.
TEST_F(test_mode, FirstKeyFrameOfAShownChannelAppliesTheLayout) {
  // Bit 1 puts only channel 1 on the monitor.
  DVR_GetStateDesc()->mon[0].chbits_pb = 1u << 1;
  seen_.ready = 1;
  seen_.consume = true;
  Start();
  Put(0, kDtVideo, 1, 0, 10, 0, 0);  // not a key frame
  Put(1, kDtVideo, 1, 10, 10, 0, 1);
  Put(2, kDtVideo, 1, 20, 10, 0, 1);
  Put(3, kDtVideo, 0, 30, 10, 0, 1);  // not on the monitor
  ASSERT_TRUE(WaitUntil([&] { return IndexCount() == 4; }, 20000));
  // Only the second frame counts: the first is no key frame, the third repeats a channel already
  // applied, and the fourth is not shown.
  EXPECT_EQ(seen_.splits.load(), 1);
}

}  // namespace
