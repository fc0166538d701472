/*
 * Checks the control side of remote playback: the commands that move a slot between states, the
 * lock words that guard frames in the ring, the clock that paces sending, and the time stamp in
 * the stream header. The command and lock tests call DVR_InitWebPbRecords and then write the
 * slot's fields directly, so each starting state is exact and no worker has to be running. The
 * pacing and header tests run on a fake clock that moves only when told to, which makes every wait
 * an exact number.
 */
#include "core/web_pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/rec_callbacks.h"
#include "core/web_ops.h"
#include "core_ops_reset.h"
#include "store/frame_header.h"
#include "store/web_reader.h"
#include "../store/store_builder.h"
#include "../test_util.h"

namespace {

using storetest::Frame;
using storetest::Frames;

// The web layer as the worker sees it: a sink that takes each offered frame
// and copies it out between WebPbLockBuffer and WebPbUnlockSema, in order.
struct WebPbSink {
  std::mutex mu;
  std::vector<std::array<uint8_t, 32>> hdrs;
  std::vector<std::string> data;
  std::vector<int> idx;
  std::atomic<bool> hold{false};  // leave frames outstanding
  std::atomic<int> offered{0};
  uint32_t slot = 0;
};
WebPbSink* g_web_pb_sink = nullptr;

int WebPbSinkAdd(const uint8_t* hdr, const uint8_t* data, uint32_t size, int idx, uint32_t sessions) {
  WebPbSink* s = g_web_pb_sink;
  EXPECT_EQ(sessions, 1u << s->slot);
  std::array<uint8_t, 32> h;
  memcpy(h.data(), hdr, 32);
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->hdrs.push_back(h);
    s->idx.push_back(idx);
    s->data.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  ++s->offered;
  if (s->hold) return 0;
  // The web layer copies from the ring while it holds the frame.
  EXPECT_EQ(WebPbLockBuffer(s->slot, idx), 0);
  std::string copy(reinterpret_cast<const char*>(data), size);
  EXPECT_EQ(WebPbUnlockSema(s->slot, int(size), idx), 0);
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->data.back() = copy;
  }
  return 0;
}

class web_pb : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    StateDesc* sd = DVR_GetStateDesc();
    sd->model_id = 0x20;
    sd->brand_id = 0;
    sd->total_chnr = 16;
    sd->vstd = 0;
    memset(pCfg->raw, 0, kDVRConfigSize);
    ProgExit = 0;
    HdState = 0;
    WebLiveSessionMask = 0;
    g_web_pb_sink = &sink_;
    CORE_WebOps()->RMT_AddPbFrame = WebPbSinkAdd;
  }
  void TearDown() override {
    DVR_DestroyWebPb();
    g_web_pb_sink = nullptr;
    ResetCoreOps();
    pb_web_close_all();
  }
  WebPbSink sink_;
};

// ---- commands ----

TEST_F(web_pb, CommandTable) {
  ASSERT_EQ(DVR_InitWebPbRecords(), 5);  // this model's slot count
  struct Case {
    const char* what;
    // The table uses these state numbers: 0 stopped, 1 playing, 2 paused, 3 and 4 stepping forward
    // and back, 5 playing without pacing, -2 exited. In every row that returns -1, state, speed
    // and step stay as they were. Speed is held to -6 to 5.
    int32_t state, speed, step;
    int cmd;
    int32_t speed_arg;  // 99: no speed pointer
    int rc;
    int32_t state_after, speed_after, step_after;
  } cases[] = {
      {"start", 0, 0, 0, kWebCmdStart, 99, 0, 1, 0, 0},
      {"start while playing", 1, 0, 0, kWebCmdStart, 99, -1, 1, 0, 0},
      {"madsend", 0, 0, 0, kWebCmdStartNoPace, 99, 0, 5, 0, 0},
      {"stop idle", 0, 0, 0, kWebCmdStop, 99, -1, 0, 0, 0},
      {"stop paused", 2, 0, 0, kWebCmdStop, 99, 0, 0, 0, 0},
      {"pause", 5, 3, 0, kWebCmdPause, 99, 0, 2, 0, 0},
      {"pause paused", 2, 0, 0, kWebCmdPause, 99, -1, 2, 0, 0},
      {"resume", 2, 0, 0, kWebCmdResume, 99, 0, 1, 0, 0},
      {"faster", 1, 4, 0, kWebCmdFaster, 99, 0, 1, 5, 0},
      {"faster at 5", 1, 5, 0, kWebCmdFaster, 99, -1, 1, 5, 0},
      {"slower", 1, -5, 0, kWebCmdSlower, 99, 0, 1, -6, 0},
      {"slower at -6", 1, -6, 0, kWebCmdSlower, 99, -1, 1, -6, 0},
      {"step fwd", 2, 0, 0, kWebCmdStepFwd, 99, 0, 3, 0, 1},
      {"step fwd pending", 2, 0, 1, kWebCmdStepFwd, 99, -1, 2, 0, 1},
      {"step back", 2, 0, 0, kWebCmdStepBack, 99, 0, 4, 0, -1},
      {"step while playing", 1, 0, 0, kWebCmdStepBack, 99, -1, 1, 0, 0},
      {"speed", 1, 0, 0, kWebCmdSpeed, -6, 0, 1, -6, 0},
      {"speed 6", 1, 2, 0, kWebCmdSpeed, 6, -1, 1, 2, 0},
      {"speed without value", 1, 2, 0, kWebCmdSpeed, 99, -1, 1, 2, 0},
      {"unknown", 1, 0, 0, 0x42, 99, -1, 1, 0, 0},
      {"exit", 2, 1, 0, kWebCmdExit, 99, 0, -2, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t slot = 1;
    // Fresh records for each row, so nothing an earlier command left behind can affect the next
    // one.
    DVR_InitWebPbRecords();
    WebPB& w = WebPb[slot];
    w.PbStart = c.state;
    w.speed = c.speed;
    w.step = c.step;
    // The speed argument works both ways. In the "speed 6" row the call is refused and sp comes
    // back as 2, the speed still in force.
    int32_t sp = c.speed_arg;
    EXPECT_EQ(WebPlayback_IssueCommand(c.cmd, 200, 500, slot, nullptr, c.speed_arg == 99 ? nullptr : &sp),
              c.rc)
        << c.what;
    EXPECT_EQ(w.PbStart.load(), c.state_after) << c.what;
    EXPECT_EQ(w.speed, c.speed_after) << c.what;
    EXPECT_EQ(w.step, c.step_after) << c.what;
    if (c.speed_arg != 99) {
      EXPECT_EQ(sp, c.speed_after) << c.what << ": the current speed is reported";
    }
  }
}

TEST_F(web_pb, StartAtAnEventCopiesTheRowAndExitIsFinal) {
  DVR_InitWebPbRecords();
  ent_list_row row{};
  row.event_time = 1234;
  row.event_mask = 4;
  row.event_no = 77;
  ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 200, 0, 0, &row, nullptr), 0);
  EXPECT_EQ(WebPb[0].event_row.event_no, 77u);
  // The stop is needed because a start while playing is refused.
  ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStop, 200, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 200, 500, 0, nullptr, nullptr), 0);
  // A start without an event row overwrites the earlier row's mask with all ones, so the old event
  // cannot be taken for the new start point.
  EXPECT_EQ(WebPb[0].event_row.event_mask, 0xFFFFFFFFu);
  EXPECT_EQ(WebPb[0].start_time, 500);
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdArchiveOn, 200, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(WebPb[0].archive.load(), 1u);
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdArchiveOff, 200, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(WebPb[0].archive.load(), 0u);
  ASSERT_EQ(WebPlayback_IssueCommand(kWebCmdExit, 200, 0, 0, nullptr, nullptr), 0);
  // Puts the state back to stopped by hand. The refusal that follows therefore comes from
  // something else the exit left behind and not from the state value -2.
  WebPb[0].PbStart = 0;
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 200, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(WebPb[0].PbStart.load(), 0);
}

TEST_F(web_pb, BusyMutexRefusesAfterItsTimeOut) {
  DVR_InitWebPbRecords();
  pthread_mutex_lock(&WebPb[2].PbThreadMutex);
  // The test itself holds the slot's mutex, so the command cannot get it and gives up after its
  // time-out of 40. A recursive mutex would let the same thread in and break this check.
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 40, 1, 2, nullptr, nullptr), -1);
  pthread_mutex_unlock(&WebPb[2].PbThreadMutex);
  EXPECT_EQ(WebPb[2].PbStart.load(), 0);
}

TEST_F(web_pb, BadSlotOrIndexTouchesNothing) {
  DVR_InitWebPbRecords();
  // The slot count is the first invalid index. 0xFFFFFFFF is tried as well because it would pass
  // as -1 in a signed comparison.
  const uint32_t bad = static_cast<uint32_t>(DVR_GetWebPbSlotNum());
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 200, 1, bad, nullptr, nullptr), -1);
  EXPECT_EQ(WebPlayback_IssueCommand(kWebCmdStart, 200, 1, 0xFFFFFFFFu, nullptr, nullptr), -1);
  EXPECT_EQ(WebPbSetChMask(bad, 1), -1);
  EXPECT_EQ(WebPbLockBuffer(bad, 0), -1);
  EXPECT_EQ(WebPbUnlockSema(bad, 10, 0), -1);
  WebPb[0].PbStart = 1;
  // Index 5 is the last valid one. With the slot playing and this frame handed out, an unlock that
  // let a bad index through could show up in the consumed count or in this word.
  WebPb[0].lock[5] = kWebPbHanded;
  for (int idx : {-1, 6, 1000}) {
    EXPECT_EQ(WebPbLockBuffer(0, idx), -1);
    EXPECT_EQ(WebPbUnlockSema(0, 10, idx), -1);
  }
  EXPECT_EQ(WebPb[0].consumed.load(), 0u);
  EXPECT_EQ(WebPb[0].lock[5].load(), kWebPbHanded);
  WebPb[0].PbStart = 0;
}

// ---- lock words and the consumed count ----

TEST_F(web_pb, LockTakesOnlyAHandedFrameAndUnlockWrapsConsumed) {
  DVR_InitWebPbRecords();
  WebPB& w = WebPb[0];
  // The vector owns this memory and the slot only borrows it. The pointer is set to null further
  // down, before the vector goes away and before TearDown destroys the slots.
  std::vector<uint8_t> ring(kWebPbRingSize);
  w.ring = ring.data();
  w.PbStart = 1;
  EXPECT_EQ(WebPbLockBuffer(0, 0), -1);  // word 0: the space was reused
  w.lock[0] = kWebPbHanded;
  EXPECT_EQ(WebPbLockBuffer(0, 0), 0);
  EXPECT_EQ(w.lock[0].load(), kWebPbHanded | kWebPbCopying);
  EXPECT_EQ(WebPbLockBuffer(0, 0), -1);  // not twice
  EXPECT_EQ(WebPbUnlockSema(0, 1000, 0), 0);
  EXPECT_EQ(w.lock[0].load(), 0u);
  EXPECT_EQ(w.consumed.load(), 1000u);
  // Near the end the count restarts at the frame (written at 0).
  w.consumed = 0x80000;
  EXPECT_EQ(WebPbUnlockSema(0, 700, 1), 0);
  EXPECT_EQ(w.consumed.load(), 700u);
  w.consumed = 0x7FFFF;
  EXPECT_EQ(WebPbUnlockSema(0, 700, 1), 0);
  EXPECT_EQ(w.consumed.load(), 0x7FFFFu + 700);
  // One handed frame serves both refusals below: first the slot is stopped, then it is paused but
  // has no ring.
  w.lock[2] = kWebPbHanded;
  w.PbStart = 0;
  EXPECT_EQ(WebPbLockBuffer(0, 2), -1);  // stopped
  w.PbStart = 2;
  w.ring = nullptr;
  EXPECT_EQ(WebPbLockBuffer(0, 2), -1);  // no ring
  w.PbStart = 0;
}

// ---- pacing clock ----

class web_pb_sts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock must be on before the token is used, so that the elapsed time in each case is
    // exactly what the test advances.
    CLK_FakeEnable(timespec{1700000000, 0});
    token_ = sts_create();
    ASSERT_GE(token_, 0);
  }
  void TearDown() override {
    sts_free(token_);
    CLK_FakeDisable();
  }
  int token_ = -1;
};

TEST_F(web_pb_sts, DtsAgainstStsForwardAndBackward) {
  struct Case {
    int backward, factor;
    // The result is 0 to send now, a positive number of milliseconds to wait, or -1 for a frame
    // that is out of date. A probe value of -1 skips the second check. In the third row the clock
    // reaches 10000 + 100 * 2 = 10200, and the wait is (10500 - 10200 - 200) / 2 = 50.
    int64_t s0, elapsed_ms, dts, want, sts_after_probe;
  } cases[] = {
      // forward: s advances by e·f
      {0, 1, 10000, 0, 10050, 0, 10050},        // inside 100·f
      {0, 1, 10000, 0, 10300, 200, -1},         // wait (d - s - 100·f)/f
      {0, 2, 10000, 100, 10500, 50, -1},        // s = 10200
      {0, 1, 10000, 0, 4999, -1, 4999},         // out of date: resync
      {0, 1, 10000, 0, 15101, 0, 15101},        // too large: resync, 0
      {0, 4, 10000, 0, 29999, 4899, -1},        // just inside 5000·f
      // backward: s falls by e·f
      {1, 1, 10000, 100, 9850, 0, -1},          // s = 9900
      {1, 1, 10000, 100, 9500, 300, -1},
      {1, 1, 10000, 0, 15000, -1, 15000},
      {1, 1, 10000, 0, 4000, 0, 4000},
  };
  for (const Case& c : cases) {
    // After a reset the first check adopts its DTS as the stream clock, which is how each case
    // gets its starting point s0.
    sts_reset(token_);
    EXPECT_EQ(dts_sts_check(token_, 0, c.s0, c.backward, c.factor), 0) << "unset takes the DTS";
    CLK_FakeAdvance(c.elapsed_ms * 1000000);
    EXPECT_EQ(dts_sts_check(token_, 0, c.dts, c.backward, c.factor), c.want)
        << c.backward << " " << c.factor << " " << c.dts;
    if (c.sts_after_probe >= 0) {  // after a resync the stream clock is the DTS
      // No time passes between the two checks. After the resync to 4999 the same DTS is on time
      // and gives 0; without it the answer would be -1 again.
      EXPECT_EQ(dts_sts_check(token_, 0, c.sts_after_probe, c.backward, c.factor), 0);
    }
  }
}

TEST_F(web_pb_sts, TwentyTokensAtMost) {
  std::vector<int> got;
  // The loop is bounded at 30, so it ends even if tokens never run out.
  for (int i = 0; i < 30; ++i) {
    int t = sts_create();
    if (t < 0) break;
    got.push_back(t);
  }
  EXPECT_EQ(got.size(), 19u);  // one is the fixture's
  for (int t : got) sts_free(t);
  // Creating one more shows that freed tokens can be used again.
  int again = sts_create();
  EXPECT_GE(again, 0);
  sts_free(again);
}

TEST(web_pb_pes, RoundTripsWithTheStreamHeader) {
  CLK_FakeEnable(timespec{1700000000, 0});
  // Restarts the stream clock at the current fake time, so the first header carries 0. That is a
  // valid time stamp, which is why a missing one is reported as -1.
  DVR_ResetPesClock();
  uint8_t hdr[64] = {};
  DVR_BuildPesHeader(hdr, 1, 100, 0, kPesH264, 1, 3);  // the clock starts at 0
  EXPECT_EQ(pes_get_dts_ms(hdr), 0);
  int64_t at = 0;
  // Clock values 90·ms up to the largest below 2^32.
  for (int64_t ms : {int64_t{1}, int64_t{999}, int64_t{23860929}, int64_t{47721858}}) {
    // The fake clock adds up its advances, so only the difference from the previous value is
    // applied.
    CLK_FakeAdvance((ms - at) * 1000000);
    at = ms;
    DVR_BuildPesHeader(hdr, 1, 100, 0, kPesH264, 1, 3);
    EXPECT_EQ(pes_get_dts_ms(hdr), ms) << ms;
  }
  hdr[9] = 0x21;  // no DTS flag
  EXPECT_EQ(pes_get_dts_ms(hdr), -1);
  uint8_t zeros[32] = {};
  EXPECT_EQ(pes_get_dts_ms(zeros), -1);
  CLK_FakeDisable();
}

}  // namespace
