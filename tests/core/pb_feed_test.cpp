// ctest-labels: core
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "clock_step.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "pb_fixture.h"
#include "rec_ring_fixture.h"

namespace {

using namespace rr;

std::atomic<int> g_polls{0};
std::atomic<int> g_ah_answer{0};

class pb_feed : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    PB_ResetState();
    pbrec::Install(&calls_);
    CORE_PbDevOps()->DVR_QueryDspStatus = [] { return ++g_polls, pbrec::g->dsp_status; };
    CORE_PbDevOps()->Ah8xxDecWaitBuffer = [](void* rec) {
      wr_be32(static_cast<uint8_t*>(rec), 0, 64);  // the chip's own position
      return g_ah_answer.load();
    };
    g_polls = 0;
    StateDesc* sd = DVR_GetStateDesc();
    sd->ring_ctrl = &rcb_;
    memset(sd->ch_unit, 0, sizeof(sd->ch_unit));
    sd->ch_unit[5] = 1;  // an AH844 decoder
    sd->ionly_allow_mask = sd->ionly_mask = sd->win_select = 0;
    sd->Chipsets = sd->sec_chip = 0;
    sd->mon[0] = MonDesc{};
    memset(hdr_, 0, sizeof(hdr_));
    PbDec[0] = {hdr_, 10, buf_.data(), 1000, 0};
    PbDec[1] = {hdr_ + 10, 10, buf_.data(), 1000, 0};
    PbDecCount = 2;
    PbDspDecCount = 1;
  }
  void TearDown() override {
    DVR_GetStateDesc()->ring_ctrl = nullptr;
    PbDecCount = PbDspDecCount = 0;
    PB_ResetState();
    ResetCoreOps();
  }
  void SetReadPos(uint32_t r) { RCB_Store(&rcb_, 1, r); }  // decoder 0: word 1
  pbrec::Calls calls_;
  RingCtrlBlock rcb_{};
  HX320Hdr hdr_[20];
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1000);
};

TEST_F(pb_feed, BufferWaitTable) {
  struct Row {
    uint32_t p, r, size;
    int pb_start;
    long want;  // offset in the buffer, -1 none
    uint32_t wpos;
  } rows[] = {
      {0, 0, 100, 1, 0, 0},        // empty ring
      {100, 50, 100, 1, 100, 100},  // reader behind
      {100, 300, 100, 1, 100, 100}, // reader ahead past the request
      {900, 500, 200, 1, 0, 0},     // wrap: the reader is past the request's end at 0
      {900, 500, 100, 1, 0, 0},     // exactly to the end wraps too
      {900, 100, 200, 0, -1, 900},  // wrap onto unread bytes: waits, playback stopped
      {100, 150, 100, 0, -1, 100},  // reader inside the request: waits, stopped
      {0, 0, 1000, 1, -1, 0},       // the whole buffer never fits
      {0, 0, 5000, 1, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.p << "," << row.r << "," << row.size);
    PbDec[0].wpos = row.p;
    SetReadPos(row.r);
    PbStart = row.pb_start;
    uint8_t* got = playback_wait_buffer_ready(0, row.size);
    EXPECT_EQ(got ? got - buf_.data() : -1, row.want);
    EXPECT_EQ(PbDec[0].wpos, row.wpos);
  }
}

TEST_F(pb_feed, BufferWaitEndsWhenTheReaderMovesOn) {
  PbStart = kPbPlay;
  PbDec[0].wpos = 900;
  SetReadPos(100);  // unread from 100 to 900: a 200-byte wrap must wait
  std::thread dec([&] {
    while (g_polls.load() < 2) std::this_thread::yield();
    SetReadPos(250);
  });
  uint8_t* got = playback_wait_buffer_ready(0, 200);
  dec.join();
  EXPECT_EQ(got, buf_.data());
  EXPECT_EQ(PbDec[0].wpos, 0u);
}

TEST_F(pb_feed, Ah844AsksTheChip) {
  PbStart = kPbPlay;
  g_ah_answer = 0;
  EXPECT_EQ(playback_wait_buffer_ready(5, 100), buf_.data() + 64);
  g_ah_answer = -11;
  EXPECT_EQ(playback_wait_buffer_ready(5, 100), nullptr);
}

TEST_F(pb_feed, UnknownNalBlankingStaysInsideTheFrame) {
  struct Row {
    uint8_t nal, len;
    uint32_t vsz;
    int blanked;
    uint32_t ff;  // bytes from 32 set to 0xFF
  } rows[] = {
      {0x09, 4, 64, 1, 4},      // unknown NAL, its length
      {0x06, 8, 64, 1, 8},      // SEI: blanked quietly
      {0x41, 8, 64, 0, 0},      // picture NALs stay
      {0x67 & 0x6F, 8, 64, 0, 0},
      {0x09, 200, 64, 1, 32},   // a length past the frame is cut at its end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.nal));
    std::vector<uint8_t> v(row.vsz + 16, 0xAA);
    v[32] = v[33] = v[34] = 0;
    v[35] = 1;
    v[36] = row.nal;
    v[38] = row.len;
    EXPECT_EQ(PB_BlankUnknownNal(v.data(), row.vsz), row.blanked);
    uint32_t n = 0;
    while (32 + n < v.size() && v[32 + n] == 0xFF) ++n;
    EXPECT_EQ(n, row.ff);
    EXPECT_EQ(v[row.vsz], 0xAA);  // past the frame untouched
  }
}

TEST_F(pb_feed, SlotRecordTimeByModelZoneAndDaylightSaving) {
  constexpr uint32_t W = 1705320000;  // 2024-01-15 12:00 UTC, outside summer time
  constexpr uint32_t S = 1721044800;  // 2024-07-15 12:00 UTC, inside
  constexpr uint32_t P = 1705000000;  // the current play time
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const uint32_t start = (2u << 28) | (4u << 25) | (1u << 17) | (60u << 3);  // last Sunday of March
  const uint32_t end = (9u << 28) | (4u << 25) | (1u << 17) | (60u << 3);    // ... of October
  wr_be32(pCfg->raw, kCfgDstStartRule, start);
  wr_be32(pCfg->raw, kCfgDstEndRule, end);
  pCfg->raw[kCfgTimeZoneIndex] = 27;  // UTC+1
  static bool gui = false;
  CFG_UiOps()->DVR_IsGuiMode = [](int, int) { return gui ? 1 : 0; };
  struct Row {
    const char* name;
    uint32_t model;
    uint8_t pure_nvr;
    bool dst, gui, live, ip, off;
    uint32_t frame;
    uint32_t rec_time, pb_time, word76;
  } rows[] = {
      {"0x60 file", 0x60, 0, true, false, false, false, false, S, S, S, 0},
      {"0x78 file without time", 0x78, 0, false, false, false, false, false, 0, P, P, 0},
      {"0x68 live", 0x68, 0, false, false, true, false, false, W, W, P, 0},
      {"live", 0x20, 0, false, false, true, false, false, W, kNone, P, 0},
      {"camera on a hybrid unit", 0x20, 0, false, false, false, true, false, W, 0, P, 0},
      {"camera on a network unit", 0x20, 2, false, false, false, true, false, W, W + 3600, W, 0},
      {"not the time decoder", 0x20, 0, false, false, false, false, true, W, 0, P, 0},
      {"winter", 0x20, 0, true, false, false, false, false, W, W + 3600, W, 2},
      {"summer", 0x20, 0, true, false, false, false, false, S, S + 7200, S, 1},
      {"summer, front end draws", 0x20, 0, true, true, false, false, false, S, S + 3600, S, 1},
      {"no time: the play time", 0x20, 0, false, false, false, false, false, 0, P + 3600, P, 0},
  };
  StateDesc* sd = DVR_GetStateDesc();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sd->model_id = r.model;
    sd->bPureNVR = r.pure_nvr;
    sd->ipcam_mask = r.ip ? 1u << 3 : 0;
    wr_be16(pCfg->raw, kCfgDstFlags, r.dst ? 1 : 0);
    gui = r.gui;
    int32_t pb = int32_t(P);
    uint32_t word = 0;
    EXPECT_EQ(PB_SlotRecTime({r.frame, 3, r.live, r.off}, &pb, &word), r.rec_time);
    EXPECT_EQ(uint32_t(pb), r.pb_time);
    EXPECT_EQ(word, r.word76);
  }
  CFG_ResetUiOps();
}

TEST_F(pb_feed, HeaderWaitRestartsOnDecodeError) {
  PbStart = kPbPlay;
  SLOT_SetSema(&hdr_[3], kSemaShow);
  EXPECT_EQ(DVR_PbWaitDecHeader(0, 2), 0);
  calls_.dsp_status = 14;
  EXPECT_EQ(DVR_PbWaitDecHeader(0, 3), 0xA00);
  calls_.dsp_status = 0;
  PbStart = kPbStop;
  EXPECT_EQ(DVR_PbWaitDecHeader(0, 3), 0);  // a stopped playback does not wait
}

TEST_F(pb_feed, HeaderWaitRestartsAfterFourSecondsOfHalts) {
  CLK_FakeEnable({kT0, 0});
  PbStart = kPbPlay;
  SLOT_SetSema(&hdr_[3], kSemaShow);
  int64_t t0 = CLK_MonoMs();
  std::atomic<int> r{-1};
  std::thread t([&] { r = DVR_PbWaitDecHeader(0, 3); });
  EXPECT_TRUE(testutil::StepClockUntil([&] { return r != -1; }, 5 * 1000000LL));
  t.join();
  int64_t waited = CLK_MonoMs() - t0;
  CLK_FakeDisable();
  EXPECT_EQ(r.load(), 0xA00);
  EXPECT_GE(waited, 3990);
  EXPECT_LE(waited, 4010);
}

// An IP-camera ring of 8 slots: channels 16 and up are cameras, 0 analog.
class pb_live : public pb_feed {
 protected:
  void SetUp() override {
    pb_feed::SetUp();
    StateDesc* sd = DVR_GetStateDesc();
    sd->ipcam_mask = 0xFFFF0000u;
    sd->ch_unit[16] = sd->ch_unit[17] = 0;
    memset(ring_, 0, sizeof(ring_));
    PB_SetLiveRing(ring_, 8, data_.data());
    PbStart = kPbLive;
    PB_LiveStart();
  }
  void TearDown() override {
    PB_SetLiveRing(nullptr, 0, nullptr);
    pb_feed::TearDown();
  }
  void Put(int slot, uint32_t ch, uint32_t serno, uint32_t ftype = 1, uint32_t rec_time = 0) {
    HX320Hdr& s = ring_[slot];
    s.frame = (ftype << 28) | (2u << 24) | (ch << 16);
    s.rec_time = rec_time;
    s.vsz = 40;
    s.voff = uint32_t(slot) * 64;
    s.asz = 0;
    s.serno = serno;
    memset(data_.data() + slot * 64, int(serno), 40);
    SLOT_SetSema(&s, kSemaRecord);
    DVR_IPCamLiveNotify(slot);
  }
  HX320Hdr ring_[8];
  std::vector<uint8_t> data_ = std::vector<uint8_t>(8 * 64);
};

TEST_F(pb_live, DeliversOnlyCameraSlotsInOrder) {
  DVR_IPCamIndexCallback(0, 100, 0);
  Put(0, 16, 1);
  Put(1, 0, 2);  // analog
  Put(2, 17, 3);
  sram_struct d{};
  std::vector<uint32_t> got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ipcam_get_live(&d, nullptr, 0, 0xFF, 0xFFFFFFFFu), 0);
    got.push_back(d.serno);
    EXPECT_GE(d.channel, 16u);
    EXPECT_EQ(buf_[0], uint8_t(d.serno));  // the video went to the decoder buffer
    EXPECT_EQ(DVR_PbLiveReadingSlot(), -1);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 3}));
}

TEST_F(pb_live, ManyPendingJumpToTheNewest) {
  DVR_IPCamIndexCallback(0, 6, 0);  // the ring holds 6 frames
  for (int i = 0; i < 4; ++i) Put(i, 16, 10 + i);
  sram_struct d{};
  ASSERT_EQ(ipcam_get_live(&d, nullptr, 0, 0xFF, 0xFFFFFFFFu), 0);
  EXPECT_EQ(d.serno, 13u);
}

TEST_F(pb_live, ChannelOutsideTheMaskIsRefused) {
  DVR_IPCamIndexCallback(0, 100, 0);
  Put(0, 18, 1);
  sram_struct d{};
  EXPECT_EQ(ipcam_get_live(&d, nullptr, 0, 0xFF, 1u << 16), 255);
  EXPECT_EQ(d.video_size, 0xFFFFFFFFu);
}

// Where the decoder's shown time comes from decides whether a camera that
// runs off it drops to key frames.
TEST_F(pb_live, CameraOffItsDecodersTimeDropsToKeyFrames) {
  constexpr uint32_t T = 1705320000;
  StateDesc* sd = DVR_GetStateDesc();
  MonDesc& m0 = sd->mon[0];
  m0.sp_mode_idx = 0;
  m0.ch_order[0] = 16;
  m0.ch_list[0] = &m0.ch_order[0];
  DVR_IPCamIndexCallback(0, 100, 0);
  struct Row {
    const char* name;
    int dsp;          // DSP decoders
    uint32_t shown;   // decoder 0's shown time (two or more), monitor 0's picture time (one)
    int8_t windows;   // monitor 0's layout
    bool allowed;
    bool drops;
  } rows[] = {
      {"five seconds behind", 2, T - 5, 4, true, true},
      {"a second off", 2, T + 1, 4, true, false},
      {"nothing shown yet", 2, 0, 4, true, false},
      {"not allowed", 2, T - 5, 4, false, false},
      {"one decoder, channel alone", 1, T - 3, 1, true, true},
      {"one decoder, four windows", 1, T - 3, 4, true, false},
  };
  int slot = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PbDspDecCount = r.dsp;
    RCB_Store(&rcb_, 80, r.dsp > 1 ? r.shown : 0);
    m0.pic_time = r.dsp > 1 ? 0 : r.shown;
    m0.win_cnt[0] = r.windows;
    sd->ionly_allow_mask = r.allowed ? 1u << 16 : 0;
    sd->ionly_mask = 0;
    PB_LiveStart();
    Put(slot, 16, 7, 2, T);  // a picture that is not a key frame
    slot = (slot + 1) % 8;
    sram_struct d{};
    ASSERT_EQ(ipcam_get_live(&d, nullptr, 0, 0xFF, 0xFFFFFFFFu), 0);
    EXPECT_EQ((sd->ionly_mask >> 16) & 1, r.drops ? 1u : 0u);
    EXPECT_EQ(d.video_size, r.drops ? 0u : 40u);
  }
}

TEST_F(pb_live, DroppedCameraShowsTheTimeItWasAtForThreeFramesASecondOff) {
  constexpr uint32_t T = 1705320000;
  StateDesc* sd = DVR_GetStateDesc();
  PbDspDecCount = 2;
  RCB_Store(&rcb_, 80, T - 1);  // decoder 0 shows a second before the first frame
  sd->ionly_allow_mask = 1u << 16;
  sd->ionly_mask = 0;
  DVR_IPCamIndexCallback(0, 100, 0);
  // Two seconds off: the hold lasts six frames.
  const uint32_t times[] = {T + 1, T + 1, T + 2, T + 2, T + 3, T + 3, T + 4, T + 4};
  for (int i = 0; i < 8; ++i) Put(i, 16, uint32_t(i), 1, times[i]);
  std::vector<uint32_t> got;
  for (int i = 0; i < 8; ++i) {
    sram_struct d{};
    ASSERT_EQ(ipcam_get_live(&d, nullptr, 0, 0xFF, 0xFFFFFFFFu), 0);
    EXPECT_EQ(d.video_size, 40u) << "key frames go on";
    got.push_back(d.rec_time_t);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{T + 1, T + 1, T + 1, T + 1, T + 1, T + 1, T + 4, T + 4}));
}

TEST_F(pb_feed, NormalReadModeByModelAndLayout) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->all_ch_mask = 0xF;
  struct Row {
    uint32_t model, enc_kind;
    uint8_t chipsets, sec_chip;
    bool bit17;
    uint32_t win_select;
    int windows;
    uint32_t rate, want;
  } rows[] = {
      {0x60, 3, 1, 0, false, 0, 9, 30, 6},
      {0x78, 3, 1, 0, false, 0, 4, 30, 2},  // four windows
      {0x60, 3, 1, 0, false, 0, 9, 15, 2},  // 15 a second
      {0x60, 2, 1, 0, false, 0, 9, 30, 0xF},
      {0x20, 2, 2, 0, false, 0, 16, 30, 6},
      {0x20, 2, 2, 0, false, 0, 8, 30, 2},
      {0x20, 2, 2, 0, true, 0, 16, 30, 2},
      {0x20, 2, 2, 0, false, 1, 16, 30, 2},
      {0x20, 2, 2, 1, false, 0, 16, 30, 0xF},  // one chip set
      {0x20, 2, 1, 0, false, 0, 16, 30, 0xF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.model << " " << int(r.chipsets) << " " << r.windows);
    sd->model_id = r.model;
    sd->enc_kind = r.enc_kind;
    sd->Chipsets = r.chipsets;
    sd->sec_chip = r.sec_chip;
    sd->win_select = r.win_select;
    wr_be32(pCfg->raw, kCfgRecMode, r.bit17 ? 1u << 17 : 0);
    EXPECT_EQ(PB_NormalReadMode(r.windows, r.rate), r.want);
  }
}

TEST_F(pb_live, StopEndsAWaitingRead) {
  std::atomic<int> r{1};
  std::thread t([&] {
    sram_struct d{};
    r = ipcam_get_live(&d, nullptr, 0, 0xFF, 0xFFFFFFFFu);
  });
  EXPECT_EQ(Playback_IssueCommand("test", kPbCmdStop, 1000, 0, nullptr, 0), 0);
  t.join();
  EXPECT_EQ(r.load(), -1);
  EXPECT_EQ(PB_LiveIndex(), -1);
}

}  // namespace
