// The live frame distributor on rings drained by a test reader: selection,
// thinning, sequence gaps, covert channels, ring overflow and the grades
// that the throttle and the session's bandwidth setting give.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "clock_step.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/web_ops.h"
#include "menu/menu_web_ops.h"
#include "store/frame_header.h"
#include "test_util.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"
#include "web/web_install.h"

namespace {

// Builds frame headers by hand, offers them to the distributor and reads back what reached a
// slot's ring. A test opens a session with Stream, sends frames with Offer and takes the queued
// entries with Drain; the grade tests set a window's byte counts instead and let bw_calcualte
// judge them. The tests work on the global gRMT, gRmtStream, pCfg and state descriptor, so SetUp
// saves what it changes and TearDown puts the descriptor and configuration back. Time comes from a
// fake clock. The three frame types also index the byte counters and serve as actions of
// bw_calcualte.
constexpr int kI = 1, kP = 2, kB = 3;

struct DistFrame {
  int type;
  int ch;
  uint32_t seq;
  int fps = 30;
  bool second = false;
  bool covert = false;
  bool audio = false;
  uint32_t size = 64;
  uint8_t tag = 0;  // the payload's fourth byte
};

// One ring entry as decoded from its queued header, which can differ from the one offered: gap is
// filled in and the covert flag may be cleared.
struct Queued {
  int type, ch, gap;
  bool covert;
};

class frame_dist : public testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    // TearDown restores these by index, so the order must match there. A further field also needs
    // a longer saved_sd_, since the copy takes the size of that array.
    const uint32_t saved[] = {sd_->enc_kind, sd_->TotalChips, sd_->model_id, sd_->ipcam_vloss_mask, sd_->absent_mask[0]};
    memcpy(saved_sd_, saved, sizeof saved_sd_);
    saved_cfg_ = *pCfg;
    sd_->enc_kind = 2;
    sd_->TotalChips = 1;
    sd_->ipcam_vloss_mask = 0;
    sd_->absent_mask[0] = 0;
    CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
    RMT_init(16, 0, 480);
    gRMT.sd = sd_;
    gRMT.slot_count = 4;
    gRMT.ipcam = 0;
    // Bit 0 starts clear whatever the configuration held; the covert test sets it to make the
    // user's rights count.
    pCfg->raw[kCfgPassword] &= static_cast<uint8_t>(~1u);
    for (int i = 0; i < kRmtMaxSlots; ++i) {
      pthread_mutex_init(&gRMT.state[i].mutex, nullptr);
      pthread_mutex_init(&gRMT.wake[i].mutex, nullptr);
      pthread_cond_init(&gRMT.wake[i].cond, nullptr);
    }
    RMT_StreamInit(16);
    // The 16 bytes past the limit keep the offer of kRmtMaxQueued + 1 bytes inside the buffer.
    payload_.assign(kRmtMaxQueued + 16, 0);
  }
  void TearDown() override {
    // The throttle is global and some tests end with it on, so it is lifted before the next test.
    RMT_SetBandwidthThrottle(0);
    gRMT.slot_count = 0;
    CLK_FakeDisable();
    *pCfg = saved_cfg_;
    sd_->enc_kind = saved_sd_[0];
    sd_->TotalChips = static_cast<uint8_t>(saved_sd_[1]);
    sd_->model_id = saved_sd_[2];
    sd_->ipcam_vloss_mask = saved_sd_[3];
    sd_->absent_mask[0] = saved_sd_[4];
  }

  // A streaming session: "HI" (P and B), "MIDDLE" (P) or "LOW".
  RMT_Session& Stream(int slot, const char* bw = "HI", uint32_t live = 0xFFFFu) {
    RMT_Session& s = gRMT.state[slot];
    s.bUsed = s.bStreaming = 1;
    s.loginKind = 2;
    // Only the first letter of bw counts: H allows P and B, M allows P, L allows neither.
    s.bAllowP = bw[0] != 'L';
    s.bAllowB = bw[0] == 'H';
    s.liveChMask = live;
    // One frame of every one passes, so VStream thinning is off unless a test sets another share.
    s.vsPass = s.vsCycle = 1;
    // Tables call Stream repeatedly on one slot. Clearing the ring, the thinning counters and the
    // last sequence numbers lets each case start again at sequence 1.
    RMT_ClearRing(slot);
    tRmtStream& st = gRmtStream[slot];
    memset(st.thin, 0, sizeof st.thin);
    memset(st.last_seq, 0, sizeof st.last_seq);
    memset(st.gap_base, 0, sizeof st.gap_base);
    // The reset derives the grade from the rights, and on the ladder its index from the live
    // channels, so it must follow the assignments above. HI gives grade 3 and MIDDLE grade 2.
    bw_calcualte(kBwReset, slot, 0, -1);
    // An idle slot waits for an I frame of each channel; streaming starts here.
    for (uint32_t& n : gRmtStream[slot].need) n = 0;
    return s;
  }
  // Each bit of mask is a slot, so 1u << 1 offers to slot 1 and 0x6 to slots 1 and 2. Mode 1 is a
  // live frame and 0 a playback frame, which may wait for space. The result is 0 for a frame taken
  // and -1 for one refused.
  int Offer(const DistFrame& f, uint32_t mask = 1u << 1, int mode = 1) {
    // The header is made of big-endian words: stream type at 0, size at 4, type, channel, rate and
    // flags at 12, sequence at 20.
    uint8_t hdr[32] = {};
    wr_be32(hdr, 0, kHdr0Magic | (f.second ? 1u << kHdr0StreamTypeShift : 0));
    wr_be32(hdr, 4, f.size);
    uint32_t w12 = static_cast<uint32_t>(f.type) << kHdr12FrameTypeShift |
                   static_cast<uint32_t>(f.ch) << kHdr12ChannelShift |
                   static_cast<uint32_t>(f.fps) << kHdr12RateShift;
    if (f.covert) w12 |= kHdr12ChannelFlag;
    if (f.audio) w12 |= kHdr12Audio;
    wr_be32(hdr, 12, w12);
    wr_be32(hdr, 20, f.seq);
    payload_[3] = f.tag;
    return RMT_AddFrame(hdr, payload_.data(), f.size, mode == 1 ? 0 : 7, nullptr, mask, mode);
  }
  // The test reader: takes every queued entry of the slot.
  std::vector<Queued> Drain(int slot = 1) {
    std::vector<Queued> out;
    tRmtStream& st = gRmtStream[slot];
    pthread_mutex_lock(&gRMT.state[slot].mutex);
    // A lock of -1 marks a free entry. Each entry taken is freed at once, so the walk also ends on
    // a full ring, when it comes round to the first one.
    while (st.ring[st.rd].lock != -1) {
      const RingLock& e = st.ring[st.rd];
      const uint32_t w12 = rd_be32(e.hdr, 12);
      out.push_back({static_cast<int>((w12 >> 8) & 7), static_cast<int>((w12 >> 11) & 31),
                     static_cast<int>((rd_be32(e.hdr, 16) >> 18) & 31), (w12 & kHdr12ChannelFlag) != 0});
      st.ring[st.rd].lock = -1;
      st.rd = (st.rd + 1) % kRmtRingLen;
    }
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
    return out;
  }
  // How many of n frames of a channel (an I frame, then P frames) pass.
  int PassedOf(int n, int fps, int slot = 1) {
    // The sequence has no holes, so a missing frame was thinned out and not blocked by a gap. All
    // n frames must fit into the ring, which is drained only afterwards.
    for (int k = 0; k < n; ++k) Offer({k == 0 ? kI : kP, 0, static_cast<uint32_t>(k + 1), fps}, 1u << slot);
    return static_cast<int>(Drain(slot).size());
  }

  StateDesc* sd_ = nullptr;
  uint32_t saved_sd_[5] = {};
  tDVRConfig saved_cfg_;
  std::vector<uint8_t> payload_;
};

TEST_F(frame_dist, ThrottleForcesGradeZeroAndItsEndRestoresEachSetting) {
  Stream(1, "HI");
  Stream(2, "MIDDLE");
  EXPECT_EQ(gRmtStream[1].grade, 3);
  EXPECT_EQ(gRmtStream[2].grade, 2);
  RMT_SetBandwidthThrottle(512000);
  EXPECT_EQ(gRmtStream[1].grade, 0);
  EXPECT_EQ(gRmtStream[2].grade, 0);
  EXPECT_EQ(Offer({kP, 0, 1}, 0x6), -1);
  EXPECT_EQ(Offer({kI, 0, 2}, 0x6), 0);
  EXPECT_EQ(Drain(1).size(), 1u);
  RMT_SetBandwidthThrottle(0);
  EXPECT_EQ(gRmtStream[1].grade, 3);
  EXPECT_EQ(gRmtStream[2].grade, 2);
}

TEST_F(frame_dist, Ah844StartsOnTheLadderByActiveChannels) {
  sd_->enc_kind = 4;
  struct {
    uint32_t live;
    int index;
  } cases[] = {{0x7, 0}, {0xFFF, 3}};
  for (const auto& c : cases) {
    Stream(1, "HI", c.live);
    EXPECT_EQ(gRmtStream[1].ladder_idx, c.index) << std::hex << c.live;
    EXPECT_EQ(gRmtStream[1].ratio, gRMT.ladder[c.index]);
  }
  // A channel without video is not active.
  sd_->absent_mask[0] = 0xFF0;
  // 0xFFF without 0xFF0 leaves channels 0 to 3, and four active channels start at index 0 where
  // twelve started at 3.
  Stream(1, "HI", 0xFFF);
  EXPECT_EQ(gRmtStream[1].ladder_idx, 0);
}

TEST_F(frame_dist, Ah844ThinningFollowsTheRatio) {
  sd_->enc_kind = 4;
  struct {
    const char* bw;
    int ratio, fps, frames, passed;
  } cases[] = {
      {"HI", 10, 30, 30, 3 + 1},  // one in ten, and the I frame
      {"HI", 10, 15, 30, 6 + 1},  // one in five at half the rate
      {"HI", 30, 30, 30, 1},      // the full rate: I frames only
      {"HI", 1, 30, 30, 30},
      {"MIDDLE", 1, 30, 30, 15 + 1},  // at most every second frame
  };
  for (const auto& c : cases) {
    Stream(1, c.bw, 0x1);
    // Set after Stream, whose reset picks a ratio from the ladder and would overwrite it.
    gRmtStream[1].ratio = c.ratio;
    EXPECT_EQ(PassedOf(c.frames, c.fps), c.passed) << c.bw << " ratio " << c.ratio << " fps " << c.fps;
  }
}

TEST_F(frame_dist, SequenceGapsBlockUntilTheRightFrame) {
  struct {
    const char* what;
    std::vector<std::pair<int, uint32_t>> frames;  // type, sequence
    std::vector<int> queued;                       // types that reached the ring
  } cases[] = {
      {"P gap waits for I", {{kI, 1}, {kP, 2}, {kP, 4}, {kP, 5}, {kB, 6}, {kI, 7}, {kP, 8}}, {kI, kP, kI, kP}},
      {"B gap blocks B only", {{kI, 1}, {kB, 2}, {kB, 4}, {kB, 5}, {kP, 6}}, {kI, kB, kP}},
  };
  for (const auto& c : cases) {
    Stream(1, "HI", 0x1);
    // In the first case 3 is missing, so P4, P5 and B6 are dropped until I7 arrives. In the second
    // a B frame meets the hole, so B4 and B5 are dropped but P6 passes.
    for (auto [t, seq] : c.frames) Offer({t, 0, seq});
    std::vector<int> got;
    for (const Queued& q : Drain()) got.push_back(q.type);
    EXPECT_EQ(got, c.queued) << c.what;
  }
}

TEST_F(frame_dist, GapCountWrapsAtThirtyTwo) {
  Stream(1, "MIDDLE", 0x1);
  Offer({kI, 0, 6});
  for (uint32_t seq : {7u, 8u, 9u}) Offer({kB, 0, seq});  // B frames do not pass MIDDLE
  Offer({kP, 0, 10});
  Offer({kI, 0, 44});
  const std::vector<Queued> q = Drain();
  ASSERT_EQ(q.size(), 3u);
  // 10 - 6 - 1 = 3: the B frames held back for this session count as a gap, so the client can tell
  // them from frames lost on the way.
  EXPECT_EQ(q[1].gap, 3);
  // 33 frames are missing, but the field has five bits and shows 1.
  EXPECT_EQ(q[2].gap, (44 - 10 - 1) % 32);
}

TEST_F(frame_dist, OnlyPayloadsUpToTheLimitAreQueued) {
  Stream(1, "HI", 0x1);
  EXPECT_EQ(Offer({kI, 0, 1, 30, false, false, false, kRmtMaxQueued}), 0);
  EXPECT_EQ(Offer({kI, 0, 2, 30, false, false, false, kRmtMaxQueued + 1}), -1);
  EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(frame_dist, AFullRingLosesLiveFramesAndHoldsPlayback) {
  Stream(1, "HI", 0x1);
  for (uint32_t seq = 1; seq <= kRmtRingLen; ++seq) ASSERT_EQ(Offer({kI, 0, seq}), 0);
  // A live frame never waits: it is dropped, counted as loss, and its channel is marked for a
  // resync.
  EXPECT_EQ(Offer({kI, 0, kRmtRingLen + 1}), -1);
  EXPECT_EQ(gRmtStream[1].need[0], kRmtNeedResync);
  EXPECT_GT(gRmtStream[1].loss_bytes, 0);

  // Playback waits for space: the reader frees one entry and the call returns.
  gRMT.state[1].viewMode = 1;
  gRMT.state[1].pbChMask = 0x1;
  // Offer returns 0 or -1, so 1 means that the call has not come back yet.
  std::atomic<int> result{1};
  // Read before the thread starts, or its first wait could already be counted and the loop below
  // would miss it.
  uint64_t begun = CLK_FakeWaitsBegun();
  std::thread worker([&] { result = Offer({kP, 0, 1}, 1u << 1, 0); });
  // The worker sleeps its 10 ms and offers again, for as long as it takes.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
    // Read again before the clock moves: the step wakes the worker, and its next wait must count
    // as new in the following pass.
    begun = CLK_FakeWaitsBegun();
    EXPECT_EQ(result.load(), 1);
    CLK_FakeAdvance(10'000'000);
  }
  // Frees a single entry under the slot's lock, as Drain does for each one.
  pthread_mutex_lock(&gRMT.state[1].mutex);
  gRmtStream[1].ring[gRmtStream[1].rd].lock = -1;
  gRmtStream[1].rd = (gRmtStream[1].rd + 1) % kRmtRingLen;
  pthread_mutex_unlock(&gRMT.state[1].mutex);
  // The worker may be asleep on the fake clock, so time has to move on until it returns; joining
  // first could block for good.
  EXPECT_TRUE(testutil::StepClockUntil([&] { return result.load() != 1; }, 10'000'000));
  worker.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(frame_dist, UnknownActionChangesNothing) {
  Stream(1, "HI");
  // A known action runs first, so the values compared come from a window in use and not straight
  // from a reset.
  bw_calcualte(kI, 1, 100, 0);
  const tRmtStream& st = gRmtStream[1];
  const int64_t bytes = st.bytes[kI], loss = st.loss_bytes, out = st.out_bytes;
  const int samples = st.samples, grade = st.grade;
  bw_calcualte(5, 1, 100, 0);
  EXPECT_EQ(st.bytes[kI], bytes);
  EXPECT_EQ(st.loss_bytes, loss);
  EXPECT_EQ(st.out_bytes, out);
  EXPECT_EQ(st.samples, samples);
  EXPECT_EQ(st.grade, grade);
}

TEST_F(frame_dist, VStreamLevelsPassTheirShare) {
  struct {
    int level, pass, cycle, passed;
  } cases[] = {{0, 1, 1, 8}, {1, 3, 4, 6}, {7, 1, 4, 2}};
  // Of every vsCycle frames vsPass go through, so 8 frames give 8 at 1 of 1, 6 at 3 of 4 and 2 at
  // 1 of 4.
  for (const auto& c : cases) {
    RMT_Session& s = Stream(1, "HI", 0x1);
    s.streamType = 1;
    s.vstreamLevel = static_cast<uint8_t>(c.level);
    s.vsPass = static_cast<uint8_t>(c.pass);
    s.vsCycle = static_cast<uint8_t>(c.cycle);
    for (uint32_t k = 0; k < 8; ++k) Offer({kI, 0, k + 1, 30, true});
    Offer({kI, 0, 9});  // the main stream is not a VStream session's
    EXPECT_EQ(static_cast<int>(Drain().size()), c.passed) << "level " << c.level;
  }
}

TEST_F(frame_dist, CovertFramesWaitForTheRight) {
  RMT_Session& s = Stream(1, "HI", 0x3);
  EXPECT_EQ(Offer({kI, 1, 5, 30, false, true}), -1);
  // Bit 1 stands for channel 1, the one with the refused covert frame; it clears again below once
  // such a frame is taken.
  EXPECT_EQ(gRmtStream[1].blocked, 0x2u);
  EXPECT_EQ(Offer({kI, 0, 5}), 0);  // other channels go on
  Drain();
  // A session whose user may see covert channels gets them, marked plain.
  pCfg->raw[kCfgPassword] |= 1;
  pCfg->raw[kCfgPrivs] = 0x10;
  pCfg->raw[kCfgPrivs + 3] = 4;
  s.authLevel = 8;
  EXPECT_EQ(Offer({kI, 1, 6, 30, false, true}), 0);
  const std::vector<Queued> q = Drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_FALSE(q[0].covert);
  EXPECT_EQ(gRmtStream[1].blocked, 0u);
}

TEST_F(frame_dist, IdleAndUnwantedFramesAreNotQueued) {
  RMT_Session& s = Stream(1, "HI", 0x1);
  struct {
    const char* what;
    DistFrame f;
  } cases[] = {
      {"channel not shown", {kI, 3, 1}},
      {"second stream", {kI, 0, 1, 30, true}},
      {"audio without the audio flag", {kI, 0, 1, 30, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(Offer(c.f), -1) << c.what;
  s.bStreaming = 0;
  EXPECT_EQ(Offer({kI, 0, 1}), -1);
  EXPECT_EQ(gRmtStream[1].need[0], kRmtNeedResync);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(frame_dist, TheCoreAndMenuRowsReachTheDistributorOnceCreated) {
  WEB_InstallOps();
  Stream(1, "HI", 0x1);
  uint8_t hdr[32] = {};
  wr_be32(hdr, 12, uint32_t{kI} << kHdr12FrameTypeShift);
  wr_be32(hdr, 20, 1);
  // Before the web layer is created the rows drop the frame, as the least forms do.
  gRMT.slot_count = 0;
  // The two rows answer differently without slots: -1 for playback but 0 for live. A 0 is
  // therefore no proof of queuing, which is why the ring is checked as well.
  EXPECT_EQ(CORE_WebOps()->RMT_AddPbFrame(hdr, payload_.data(), 64, 3, 0x2), -1);
  EXPECT_EQ(CORE_WebOps()->RMT_AddFrame(hdr, payload_.data(), 64, nullptr, 0x2, 1), 0);
  gRMT.slot_count = 4;
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(CORE_WebOps()->RMT_AddFrame(hdr, payload_.data(), 64, nullptr, 0x2, 1), 0);
  EXPECT_EQ(Drain().size(), 1u);
  MENU_WebOps()->RMT_SetBandwidthThrottle(64000);
  EXPECT_EQ(gRmtStream[1].grade, 0);
  // The installed rows are global and would otherwise stay in place for later tests.
  CORE_ResetWebOps();
  MENU_ResetWebOps();
}

}  // namespace

namespace {

// The re-grade at the end of a five-second window, from the window's bytes.
class bw_grade : public frame_dist {
 protected:
  // Bytes sent of each frame type and bytes lost, the figures from which a new grade is worked
  // out.
  struct Window {
    int64_t i, p, b, loss;
  };
  // Closes slot 1's window with these bytes; the new grade.
  int Regrade(const Window& w) {
    tRmtStream& st = gRmtStream[1];
    st.bytes[1] = w.i, st.bytes[2] = w.p, st.bytes[3] = w.b, st.loss_bytes = w.loss;
    // Ten samples and a start five seconds back make the next call the one that closes the window.
    // That call adds 0 bytes, so the figures judged are exactly those of w.
    st.samples = 10;
    st.window_ms = CLK_MonoMs() - 5000;
    bw_calcualte(kI, 1, 0, 0);
    EXPECT_EQ(st.samples, 0) << "a new window";
    return st.grade;
  }
};

TEST_F(bw_grade, SteppedGradesFollowTheLoss) {
  struct {
    const char* what;
    int grade, p_en, b_en;
    Window w;
    int expect;
  } cases[] = {
      {"B lost", 3, 1, 1, {1000, 1000, 100, 50}, 2},
      {"B mostly kept", 3, 1, 1, {1000, 1000, 101, 50}, 3},
      {"P lost", 2, 1, 0, {1000, 100, 0, 50}, 1},
      {"I lost", 1, 0, 0, {150, 0, 0, 50}, 0},
      {"I mostly kept", 1, 0, 0, {151, 0, 0, 50}, 1},
      {"no loss from 0", 0, 0, 0, {100, 0, 0, 0}, 1},
      {"no loss enables P", 1, 0, 0, {100, 0, 0, 0}, 2},
      {"then B", 2, 1, 0, {100, 100, 0, 0}, 3},
  };
  for (const auto& c : cases) {
    Stream(1, "HI", 0x1);
    tRmtStream& st = gRmtStream[1];
    // Replaces the grade 3 that Stream's reset gives for HI, so each case starts from its own
    // step.
    st.grade = c.grade, st.p_en = c.p_en, st.b_en = c.b_en;
    EXPECT_EQ(Regrade(c.w), c.expect) << c.what;
    EXPECT_EQ(st.ratio, 1) << c.what;
  }
  RMT_SetBandwidthThrottle(1000);
  // The same window without loss raised grade 0 to 1 in the table.
  EXPECT_EQ(Regrade({100, 0, 0, 0}), 0) << "the throttle holds grade 0";
}

TEST_F(bw_grade, Ah844MovesOnTheLadder) {
  sd_->enc_kind = 4;
  // With 100 bytes of P, a loss of 10 moves the index up and a loss of 1 leaves it. The grade
  // follows the place on the ladder: 3 at the floor, 2 in between, 0 at the top.
  struct {
    const char* what;
    int index;
    Window w;
    int new_index, grade;
  } cases[] = {
      {"no loss: down to the floor", 3, {0, 100, 0, 0}, 2, 3},
      {"loss that matters: up", 3, {0, 100, 0, 10}, 4, 2},
      {"loss that does not", 3, {0, 100, 0, 1}, 3, 2},
      {"up past the top", 9, {0, 100, 0, 10}, 9, 0},
  };
  for (const auto& c : cases) {
    Stream(1, "HI", 0xFFF);  // 12 active channels: floor 2
    gRmtStream[1].ladder_idx = c.index;
    EXPECT_EQ(Regrade(c.w), c.grade) << c.what;
    EXPECT_EQ(gRmtStream[1].ladder_idx, c.new_index) << c.what;
    EXPECT_EQ(gRmtStream[1].ratio, gRMT.ladder[c.new_index]) << c.what;
  }
}

}  // namespace
