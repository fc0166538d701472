// ctest-labels: core
// The playback thread on the fake clock, fed from a scripted recording into
// a test decoder that takes every slot at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "clock_step.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/serial_ops.h"
#include "pb_fixture.h"
#include "rec_ring_fixture.h"
#include "store/playback_reader.h"

namespace {

using namespace rr;

constexpr int64_t kBaseMs = int64_t{kT0} * 1000;

struct Frame {
  uint32_t ch, serno, ftype;
  int64_t ts;
  uint8_t audio = 0;  // the byte a frame's 16 sound bytes are made of, 0 none
  int pos = -1;       // the register of a POS text the frame carries
};
struct Shown {
  uint32_t ch, serno, ftype, flags, vsz;
  int64_t ts, at_ms;
  int dec = 0;
  uint32_t dt = 0;
  uint8_t first = 0;  // first data byte
};

// The scripted recording.
struct Recording {
  std::mutex mu;
  std::vector<Frame> frames;
  size_t pos = 0;
  std::vector<int32_t> opens;
  int closes = 0;
};
Recording* g_rec = nullptr;

int32_t RecTime(const Frame& f) { return static_cast<int32_t>(f.ts / 1000); }

int Open(int32_t start) {
  std::lock_guard<std::mutex> l(g_rec->mu);
  g_rec->opens.push_back(start);
  g_rec->pos = 0;
  while (g_rec->pos < g_rec->frames.size() && RecTime(g_rec->frames[g_rec->pos]) < start) ++g_rec->pos;
  return 0;
}
int Range(int32_t* first, int32_t* last) {
  *first = RecTime(g_rec->frames.front());
  *last = RecTime(g_rec->frames.back());
  return 0;
}
int Close() {
  std::lock_guard<std::mutex> l(g_rec->mu);
  ++g_rec->closes;
  return 0;
}
int Read(sram_struct* d, uint8_t* audio, int dir, uint32_t type_mask, uint32_t ch_mask) {
  for (;;) {
    Frame f;
    {
      std::lock_guard<std::mutex> l(g_rec->mu);
      if (g_rec->pos >= g_rec->frames.size()) return -1;
      f = g_rec->frames[g_rec->pos];
      if (dir > 0) ++g_rec->pos;
      else if (g_rec->pos == 0) g_rec->pos = g_rec->frames.size();
      else --g_rec->pos;
    }
    if (!((type_mask >> f.ftype) & 1) || !((ch_mask >> f.ch) & 1)) continue;
    uint8_t* dst = playback_wait_buffer_ready(static_cast<int>(f.ch), 64);
    if (!dst) {
      d->video_size = d->audio_size = 0xFFFFFFFFu;
      return 255;
    }
    wr_be32(dst, 0, f.ch);
    wr_be32(dst, 4, f.serno);
    memset(d, 0, sizeof(*d));
    d->channel = f.ch;
    d->live_serial = f.serno;  // what the recordings keep
    d->frame_type = static_cast<uint8_t>(f.ftype);
    d->video_size = 64;
    d->rec_time_t = static_cast<uint32_t>(RecTime(f));
    d->ts[0] = static_cast<uint32_t>(uint64_t(f.ts) >> 32);
    d->ts[1] = static_cast<uint32_t>(f.ts);
    d->width = 352;
    d->height = 288;
    if (f.audio) {
      memset(audio, f.audio, 16);
      d->audio_size = 16;
    }
    if (f.pos >= 0) {
      memcpy(d->text_block, "SALE", 4);
      d->text_block[93] = 1;
      d->text_block[94] = static_cast<uint8_t>(f.pos);
      d->text_block[95] = 4;
    }
    return 0;
  }
}
int SetTable() {
  playback_func_table = {Open, Range, Close, Read};
  return 0;
}

class pb_thread : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    PB_ResetState();
    pbrec::Install(&calls_);
    CORE_PbDevOps()->playback_set_func_table = SetTable;
    saved_ = playback_func_table;
    SetTable();
    g_rec = &rec_;
    StateDesc* sd = DVR_GetStateDesc();
    sd->ring_ctrl = &rcb_;
    memset(sd->ch_unit, 0, sizeof(sd->ch_unit));
    memset(hdr_, 0, sizeof(hdr_));
    PbDec[0] = {hdr_, 10, buf_.data(), uint32_t(buf_.size()), 0};
    PbDecCount = 1;
    PbDspDecCount = 1;
    DVR_SetModulesStarted();
    CLK_FakeEnable({kT0, 0});
  }
  void TearDown() override {
    if (pb_.joinable()) {
      Playback_IssueCommand("test", kPbCmdExit, 20000, 0, nullptr, 0);
      pb_.join();
    }
    run_ = false;
    clock_.reset();
    if (dec_.joinable()) dec_.join();
    CLK_FakeDisable();
    playback_func_table = saved_;
    DVR_GetStateDesc()->ring_ctrl = nullptr;
    PbDecCount = PbDspDecCount = 0;
    PB_ResetState();
    ResetCoreOps();
  }
  // Four channels at 10 frames a second, an I-frame every tenth serial.
  void Record(int seconds, int gap_ch = -1, uint32_t gap_from = 0, uint32_t gap_by = 0) {
    for (int i = 0; i < seconds * 10; ++i)
      for (uint32_t ch = 0; ch < 4; ++ch) {
        uint32_t sn = uint32_t(i);
        if (int(ch) == gap_ch && sn >= gap_from) {
          if (sn < gap_from + gap_by) continue;
        }
        rec_.frames.push_back({ch, sn, sn % 10 == 0 ? 1u : 2u, kBaseMs + i * 100});
      }
  }
  void Start() {
    run_ = true;
    dec_ = std::thread([this] { Decode(); });
    pb_ = std::thread([] { PbThread(nullptr); });
    // A millisecond at a time, and only once the playback thread has looked
    // at the time and sleeps again.
    clock_ = std::make_unique<testutil::ClockStepper>(1000000LL, testutil::Asleep(pb_.native_handle()));
  }
  // Takes every decoder's slots in order, publishing read position, shown
  // time and TS.
  void Decode() {
    int slot[2] = {0, 0};
    while (run_) {
      bool took = false;
      for (int d = 0; d < PbDecCount; ++d) {
        HX320Hdr* s = &PbDec[d].hdr[slot[d]];
        if (frozen_ || SLOT_GetSema(s) == 0) continue;
        took = true;
        const uint8_t* data = PbDec[d].base + uint32_t{s->voff};
        Shown x{HDR_Ch(s), rd_be32(data, 4), HDR_Ftype(s), rd_be32(s->rsv44, 0), s->vsz, int64_t(uint64_t{s->TS}),
                CLK_MonoMs(), d, HDR_Dt(s), data[0]};
        {
          std::lock_guard<std::mutex> l(mu_);
          shown_.push_back(x);
        }
        RCB_Store(&rcb_, 10 * d + 1, uint32_t{s->voff} + uint32_t{s->vsz});
        RCB_Store(&rcb_, 80 + 8 * d, s->rec_time);
        RCB_Store(&rcb_, 84 + 8 * d, uint32_t(uint64_t{s->TS} >> 32));
        RCB_Store(&rcb_, 85 + 8 * d, uint32_t(uint64_t{s->TS}));
        SLOT_SetSema(s, 0);
        slot[d] = (slot[d] + 1) % PbDec[d].slots;
      }
      if (!took) std::this_thread::yield();
    }
  }
  std::vector<Shown> ShownCopy() {
    std::lock_guard<std::mutex> l(mu_);
    return shown_;
  }
  size_t ShownCount() {
    std::lock_guard<std::mutex> l(mu_);
    return shown_.size();
  }
  // The end shown once the decoders took the last frames.
  bool WaitEnd() {
    return pbrec::WaitFor([&] {
      std::lock_guard<std::mutex> l(calls_.mu);
      return calls_.text == "END OF VIDEO";
    });
  }
  int Cmd(int cmd, int value = 0) { return Playback_IssueCommand("test", cmd, 20000, value, nullptr, 0); }

  pbrec::Calls calls_;
  Recording rec_;
  playback_func_table_t saved_{};
  RingCtrlBlock rcb_{};
  HX320Hdr hdr_[20];
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
  std::vector<uint8_t> buf2_ = std::vector<uint8_t>(64 * 1024);
  std::atomic<bool> run_{false}, frozen_{false};
  std::mutex mu_;
  std::vector<Shown> shown_;
  std::thread pb_, dec_;
  std::unique_ptr<testutil::ClockStepper> clock_;
};

TEST_F(pb_thread, PlaysToTheEndInSerialOrderAtRealSpeed) {
  Record(12);
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(PbStart.load(), kPbEnd);
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(HdState.load() & 2, 0);
  std::vector<Shown> shown = ShownCopy();
  std::map<uint32_t, std::vector<uint32_t>> per_ch;
  int64_t at1 = -1, at11 = -1;
  for (const Shown& x : shown) {
    per_ch[x.ch].push_back(x.serno);
    EXPECT_EQ(x.vsz, 64u);
    if (x.ts == kBaseMs + 1000 && at1 < 0) at1 = x.at_ms;
    if (x.ts == kBaseMs + 11000 && at11 < 0) at11 = x.at_ms;
  }
  ASSERT_EQ(per_ch.size(), 4u);
  for (auto& [ch, sns] : per_ch) {
    SCOPED_TRACE(ch);
    ASSERT_EQ(sns.size(), 120u);
    for (size_t i = 0; i < sns.size(); ++i) EXPECT_EQ(sns[i], i);
  }
  ASSERT_GE(at1, 0);
  ASSERT_GE(at11, 0);
  EXPECT_NEAR(double(at11 - at1), 10000.0, 300.0);
  EXPECT_EQ(PbPicW[3], 352);
}

TEST_F(pb_thread, SoundReachesEveryDecoderShowingAChannel) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->ch_unit[2] = sd->ch_unit[3] = 1;
  PbDec[1] = {hdr_ + 10, 10, buf2_.data(), uint32_t(buf2_.size()), 0};
  PbDecCount = PbDspDecCount = 2;
  Record(3);
  uint8_t pattern = 0xA0;
  for (Frame& f : rec_.frames)
    if (f.ch == 1 && f.serno % 10 == 5) f.audio = ++pattern;  // A1, A2, A3
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(WaitEnd());
  std::vector<uint8_t> sound[2];
  size_t video[2] = {};
  for (const Shown& x : ShownCopy()) {
    if (x.dt == kDtAudio) {
      EXPECT_EQ(x.vsz, 16u);
      sound[x.dec].push_back(x.first);
    } else {
      ++video[x.dec];
    }
  }
  const std::vector<uint8_t> want = {0xA1, 0xA2, 0xA3};
  EXPECT_EQ(sound[0], want);
  EXPECT_EQ(sound[1], want);
  EXPECT_EQ(video[0], 60u);
  EXPECT_EQ(video[1], 60u);
}

TEST_F(pb_thread, KindFourMovesAnalogToTheChipsAndCamerasToTheBoards) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->enc_kind = 4;
  sd->disabled_chnr = 0;
  sd->ipcam_mask = 1u << 3;
  sd->ch_unit[3] = 1;  // a camera on the chip: back to the board
  PbDec[1] = {hdr_ + 10, 10, buf2_.data(), uint32_t(buf2_.size()), 0};
  PbDecCount = 2;
  PbDspDecCount = 1;
  // The chip takes the host's position as it is and wraps at its end.
  CORE_PbDevOps()->Ah8xxDecWaitBuffer = [](void* rec) {
    uint8_t* r = static_cast<uint8_t*>(rec);
    if (rd_be32(r, 0) + rd_be32(r, 4) > 64 * 1024) wr_be32(r, 0, 0);
    return 0;
  };
  CORE_PbDevOps()->Ah8xxDecWaitHeader = [](int chip, int slot) {
    return pbrec::WaitFor([&] { return SLOT_GetSema(&PbDec[chip + 1].hdr[slot]) == 0; }) ? 0 : -1;
  };
  CORE_PbDevOps()->platform_set_chbits_source = [] { return pbrec::g->add("chbits_source"), 0; };
  Record(3);
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(sd->ch_unit[0], 1);
  EXPECT_EQ(sd->ch_unit[2], 1);
  EXPECT_EQ(sd->ch_unit[3], 0);
  EXPECT_EQ(calls_.count("chbits_source"), 4);  // channels 0, 1, 2 and 3, once each
  std::map<uint32_t, std::vector<uint32_t>> per_ch;
  for (const Shown& x : ShownCopy()) {
    EXPECT_EQ(x.dec, x.ch == 3 ? 0 : 1) << x.ch;
    per_ch[x.ch].push_back(x.serno);
  }
  for (auto& [ch, sns] : per_ch) {
    SCOPED_TRACE(ch);
    ASSERT_EQ(sns.size(), 30u);  // the moved frame included, with its own bytes
    for (size_t i = 0; i < sns.size(); ++i) EXPECT_EQ(sns[i], i);
  }
}

TEST_F(pb_thread, SpeedTwoReadsIFramesOnly) {
  Record(30);
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_EQ(Cmd(kPbCmdFastFwd, 2), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] {
    for (const Shown& x : ShownCopy())
      if (x.flags == 0x102) return true;
    return false;
  }));
  ASSERT_TRUE(pbrec::WaitFor([&] { return PbStart.load() == kPbEnd; }));
  int fast = 0;
  for (const Shown& x : ShownCopy()) {
    if (x.flags != 0x102) continue;
    ++fast;
    EXPECT_EQ(x.ftype, 1u);
  }
  EXPECT_GT(fast, 4);
}

// The POS overlay's clears, per register, and when they came (fake ms).
struct PosClears {
  std::mutex mu;
  std::vector<std::pair<int, int64_t>> at;
};
PosClears g_pos_clears;

void InstallPosRows() {
  {
    std::lock_guard<std::mutex> l(g_pos_clears.mu);
    g_pos_clears.at.clear();
  }
  CORE_SerialOps()->POS_chk_routine = [](int, int) { return 0; };
  CORE_SerialOps()->POS_DrawOSD = [](int, int ch, const char*, int clear) {
    std::lock_guard<std::mutex> l(g_pos_clears.mu);
    if (clear) g_pos_clears.at.emplace_back(ch, CLK_MonoMs());
    return 0;
  };
}

std::vector<std::pair<int, int64_t>> PosClearsCopy() {
  std::lock_guard<std::mutex> l(g_pos_clears.mu);
  return g_pos_clears.at;
}

TEST_F(pb_thread, StalePosTextIsClearedOnce) {
  Record(20);
  rec_.frames[8].pos = 6;  // channel 0's frame at 0.2 s
  InstallPosRows();
  const int64_t t0 = CLK_MonoMs();
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(WaitEnd());
  const auto clears = PosClearsCopy();
  ASSERT_EQ(clears.size(), 1u);  // the text's time moved a day ahead: no second clear
  EXPECT_EQ(clears[0].first, 6);
  EXPECT_GT(clears[0].second - t0, 10000);
}

TEST_F(pb_thread, FastPlayClearsThePosText) {
  Record(30);
  rec_.frames[40].pos = 3;  // an I-frame of channel 0 at 1 s
  InstallPosRows();
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return ShownCount() > 60; }));
  EXPECT_TRUE(PosClearsCopy().empty());
  ASSERT_EQ(Cmd(kPbCmdFastFwd, 2), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return !PosClearsCopy().empty(); }));
  EXPECT_EQ(PosClearsCopy()[0].first, 3);
}

TEST_F(pb_thread, SerialGapHoldsTheChannelUntilItsNextIFrame) {
  Record(4, 1, 13, 2);  // channel 1 loses serials 13 and 14
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(WaitEnd());
  std::vector<uint32_t> ch1, ch2;
  for (const Shown& x : ShownCopy()) {
    if (x.ch == 1 && x.vsz) ch1.push_back(x.serno);
    if (x.ch == 2) ch2.push_back(x.serno);
  }
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < 13; ++i) want.push_back(i);
  for (uint32_t i = 20; i < 40; ++i) want.push_back(i);
  EXPECT_EQ(ch1, want);
  EXPECT_EQ(ch2.size(), 40u);
}

TEST_F(pb_thread, FrozenDecoderIsRestarted) {
  Record(60);
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return ShownCount() > 20; }));
  int before = calls_.count("cmd17:3");
  testing::internal::CaptureStdout();
  frozen_ = true;
  bool restarted = pbrec::WaitFor([&] { return calls_.count("cmd17:3") > before; });
  std::string out = testing::internal::GetCapturedStdout();
  frozen_ = false;
  EXPECT_TRUE(restarted);
  EXPECT_NE(out.find("MAGIC_NUMBER_DECODER_RESTART"), std::string::npos);
  EXPECT_NE(out.find("Restart PB @"), std::string::npos);
  // Reopened where the decoder stood.
  EXPECT_TRUE(pbrec::WaitFor([&] {
    std::lock_guard<std::mutex> l(rec_.mu);
    return rec_.opens.size() == 2;
  }));
}

TEST_F(pb_thread, PauseThenStepBackwardRestartsAtTheCurrentTime) {
  Record(60);
  Start();
  ASSERT_EQ(Cmd(kPbCmdStart, kT0), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return ShownCount() > 40; }));
  ASSERT_EQ(Cmd(kPbCmdPause), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return PbActive.load() == kPbPause; }));
  uint32_t shown_at = RCB_Load(&rcb_, 80);
  ASSERT_EQ(Cmd(kPbCmdStepBack), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] {
    std::lock_guard<std::mutex> l(rec_.mu);
    return rec_.opens.size() == 2;
  }));
  std::lock_guard<std::mutex> l(rec_.mu);
  EXPECT_EQ(rec_.opens[1], int32_t(shown_at));
}

TEST_F(pb_thread, StartOutsideTheRangeBeginsAtItsNearerEnd) {
  Record(20);
  Start();
  struct Case {
    int32_t value, open_at;
  } cases[] = {{int32_t(kT0) - 5000, int32_t(kT0)}, {int32_t(kT0) + 5000, int32_t(kT0) + 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Cmd(kPbCmdStart, c.value), 0);
    ASSERT_TRUE(pbrec::WaitFor([&] {
      std::lock_guard<std::mutex> l(rec_.mu);
      return !rec_.opens.empty();
    }));
    {
      std::lock_guard<std::mutex> l(rec_.mu);
      EXPECT_EQ(rec_.opens[0], c.open_at);
      rec_.opens.clear();
    }
    ASSERT_EQ(Cmd(kPbCmdStop), 0);
    ASSERT_TRUE(pbrec::WaitFor([&] { return PbActive.load() == 0; }));
  }
}

TEST_F(pb_thread, IpLiveShowsOnlyCameraSlots) {
  Record(1);
  StateDesc* sd = DVR_GetStateDesc();
  sd->total_ipcam = 4;
  sd->ipcam_mask = 0xFFFF0000u;
  HX320Hdr ring[8] = {};
  std::vector<uint8_t> data(8 * 64);
  PB_SetLiveRing(ring, 8, data.data());
  DVR_IPCamIndexCallback(0, 100, 0);
  Start();
  ASSERT_EQ(Cmd(kPbCmdIpLive), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return Cmd(kPbCmdQuery) == kPbLive; }));
  ASSERT_TRUE(pbrec::WaitFor([&] { return PB_LiveIndex() >= 0; }));  // the queue is read from here on
  for (int i = 0; i < 8; ++i) {
    uint32_t ch = i % 2 ? 0 : 16;
    ring[i].frame = (1u << 28) | (2u << 24) | (ch << 16);
    ring[i].vsz = 40;
    ring[i].voff = uint32_t(i) * 64;
    ring[i].serno = uint32_t(i);
    wr_be32(data.data() + i * 64, 4, uint32_t(i));
    SLOT_SetSema(&ring[i], kSemaRecord);
    DVR_IPCamLiveNotify(i);
  }
  ASSERT_TRUE(pbrec::WaitFor([&] { return ShownCount() >= 4; }));
  for (const Shown& x : ShownCopy()) EXPECT_EQ(x.ch, 16u);
  ASSERT_EQ(Cmd(kPbCmdStop), 0);
  EXPECT_TRUE(pbrec::WaitFor([&] { return Cmd(kPbCmdQuery) == 0; }));
  PB_SetLiveRing(nullptr, 0, nullptr);
}

TEST_F(pb_thread, ExitEndsAWaitingLiveView) {
  Record(1);
  StateDesc* sd = DVR_GetStateDesc();
  sd->total_ipcam = 4;
  HX320Hdr ring[8] = {};
  PB_SetLiveRing(ring, 8, nullptr);
  Start();
  ASSERT_EQ(Cmd(kPbCmdIpLive), 0);
  ASSERT_TRUE(pbrec::WaitFor([&] { return PB_LiveIndex() >= 0; }));
  ASSERT_EQ(Cmd(kPbCmdExit), 0);
  pb_.join();  // ends although no frame ever came
  PB_SetLiveRing(nullptr, 0, nullptr);
}

TEST(pb_sizes, SixteenChannelPalAtRecordSize200StartsAtCif) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->total_chnr = 16;
  sd->vstd = 1;
  wr_be32(pCfg->raw, kCfgRecMode, 0x200);
  PB_InitPicSizes();
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(PbPicW[ch], 352);
    EXPECT_EQ(PbPicH[ch], 288);
  }
  wr_be32(pCfg->raw, kCfgRecMode, 0x100);
  PB_InitPicSizes();
  EXPECT_EQ(PbPicH[0], 576);
}

}  // namespace
