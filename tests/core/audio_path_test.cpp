// ctest-labels: core
#include "core/audio_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "common/clock.h"
#include "core/config_accessors.h"
#include "core/ring_slot.h"
#include "pb_fixture.h"
#include "rec_ring_fixture.h"

namespace {

using namespace rr;
namespace fs = std::filesystem;

// Drives the clip player, the two-way audio queue and the playback thread against a temporary root
// and recorded board calls. The fixture gives the module a slot and a mix buffer, and the test
// plays the board: the thread fills the buffer and sets the semaphore to kSemaShow, then TakeFeed
// copies the bytes and sets it back to 0. Clip choice and queue limits are checked without the
// thread, mixing and time keeping with it. This variable is the answer of the blocking hook
// installed in SetUp.
int g_block_state = 0;

class audio_path : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    AUDIO_Reset();
    pbrec::Install(&calls_);
    CORE_PbUiOps()->clip_blocking_state = [](const StateRoutine*) { return g_block_state; };
    g_block_state = 0;
    fs::create_directories(root_ / "mtd0/digital_deterrent");
    // Distinct bytes per clip: 'A' the alarm clip, '1' and '2' the deterrents.
    testutil::WriteFile(root_ / "aud_alarm.adpcm", std::string(3000, 'A'));
    testutil::WriteFile(root_ / "mtd0/digital_deterrent/deterrent_01.adpcm", std::string(2048, '1'));
    testutil::WriteFile(root_ / "mtd0/digital_deterrent/deterrent_02.adpcm", std::string(2048, '2'));
    DVR_GetStateDesc()->ring_ctrl = &rcb_;
    DVR_GetStateDesc()->monbits_on = 1;
    // The slot has no initializer, so it is cleared before the module gets it; leftover bytes
    // could look like a feed ready to take.
    memset(&slot_, 0, sizeof(slot_));
    AUDIO_SetAlarmSlot(&slot_, buf_);
    AudioOutMask = 1;
  }
  void TearDown() override {
    // The thread uses slot_, buf_ and rcb_, which are members of this fixture, so it must be
    // joined before anything is reset or destroyed.
    StopThread();
    AUDIO_Reset();
    DVR_GetStateDesc()->ring_ctrl = nullptr;
    ResetCoreOps();
  }
  void SetClipByte(int ch, uint8_t v) { DVR_GetCamCfg(unsigned(ch))[121] = v; }
  void StartThread() { th_ = std::thread([] { AudioPbThread(nullptr); }); }
  void StopThread() {
    // Lets TearDown call this for tests that never started the thread or have already joined it.
    if (!th_.joinable()) return;
    AUDIO_StopThread();
    th_.join();
  }
  // Waits for the thread's next feed and takes it as a board would.
  std::string TakeFeed() {
    pbrec::WaitFor([&] { return !(SLOT_GetSema(&slot_) != kSemaShow); });
    EXPECT_EQ(SLOT_GetSema(&slot_), kSemaShow);
    // Copied before the semaphore goes back to 0, because after that the thread may overwrite buf_
    // with the next feed.
    std::string bytes(reinterpret_cast<char*>(buf_), uint32_t{slot_.vsz});
    EXPECT_EQ(HDR_Dt(&slot_), kDtAudio);
    SLOT_SetSema(&slot_, 0);
    return bytes;
  }
  testutil::TempRoot root_{false};
  pbrec::Calls calls_;
  RingCtrlBlock rcb_{};
  HX320Hdr slot_;
  uint8_t buf_[kAudioMix];
  std::thread th_;
};

TEST_F(audio_path, CameraClipByteChoosesTheClip) {
  struct Case {
    uint8_t byte;
    int mode, clip;
    bool open;
  } cases[] = {{1, 1, 0, true}, {2, 1, 1, true}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    // A stop leaves clip files open, so they are closed here to keep one case's open flag from
    // reaching the next, above all the last case, which expects no open file.
    DVR_CloseDeterrentClips();
    SetClipByte(3, c.byte);
    EXPECT_EQ(DVR_PlayDeterrentClip(3, 1, 0), 0);
    tClipState s = AUDIO_ClipState(3);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.open, c.open);
    if (c.open) {
      EXPECT_EQ(s.clip, c.clip);
    }
  }
}

TEST_F(audio_path, ManualNinetyNinePlaysTheAlarmClipWhateverTheCamera) {
  SetClipByte(0, 3);
  DVR_PlayDeterrentClip(0, 2, 99);
  tClipState s = AUDIO_ClipState(0);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.clip, 0);
  EXPECT_TRUE(s.open);
}

TEST_F(audio_path, EventClipIsNotStartedWhileAMonitorPlaysBack) {
  SetClipByte(1, 1);
  // Any monitor now reports a blocking state, so the mode 1 request is dropped: the channel stays
  // at mode 0 and no file is opened.
  g_block_state = 1;
  DVR_PlayDeterrentClip(1, 1, 0);
  tClipState s = AUDIO_ClipState(1);
  EXPECT_EQ(s.mode, 0);
  EXPECT_FALSE(s.open);
}

TEST_F(audio_path, StopAllClosesNoFile) {
  DVR_PlayDeterrentClip(0, 2, 1);
  DVR_PlayDeterrentClip(5, 2, 2);
  DVR_PlayDeterrentClip(16, 0, 0);  // the channel count: every channel
  for (int ch : {0, 5}) {
    EXPECT_EQ(AUDIO_ClipState(ch).mode, 0);
    EXPECT_TRUE(AUDIO_ClipState(ch).open);
  }
  DVR_CloseDeterrentClips();
  EXPECT_FALSE(AUDIO_ClipState(0).open);
}

TEST_F(audio_path, ChannelOutsideTheUnitChangesNothing) {
  DVR_PlayDeterrentClip(0, 2, 1);
  // Channel 16 stands for all channels only when the mode is 0. With mode 2 it is ignored, as are
  // -1 and 17, and each call still returns 0.
  EXPECT_EQ(DVR_PlayDeterrentClip(16, 2, 1), 0);
  EXPECT_EQ(DVR_PlayDeterrentClip(-1, 0, 0), 0);
  EXPECT_EQ(DVR_PlayDeterrentClip(17, 0, 0), 0);
  // Still mode 2, so neither of the out-of-range stops reached channel 0.
  EXPECT_EQ(AUDIO_ClipState(0).mode, 2);
}

TEST_F(audio_path, TwoWayQueueHoldsFourBlocks) {
  uint8_t block[kAudioBlock];
  memset(block, 7, sizeof(block));
  EXPECT_EQ(DVR_TwoWayAudioPut(0, block), -1);  // remote audio off
  set_remote_audio_sts(1);
  EXPECT_EQ(calls_.count("mode1"), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DVR_TwoWayAudioPut(i, block), 0);
  EXPECT_EQ(DVR_TwoWayAudioPut(0, block), -1);  // the fifth
  std::vector<uint8_t> out(kAudioMix);
  EXPECT_EQ(DVR_TwoWayAudioGet(out.data()), kAudioMix);
  // The Get above has made room, so this refusal comes from the position alone; 15 is the last one
  // accepted.
  EXPECT_EQ(DVR_TwoWayAudioPut(16, block), -1);  // past the output
  EXPECT_EQ(DVR_TwoWayAudioPut(15, block), 0);
  set_remote_audio_sts(0);
  EXPECT_EQ(DVR_TwoWayAudioGet(out.data()), 0);  // turning off empties the queue
}

TEST_F(audio_path, PutBlockReachesTheBoardsAtItsPosition) {
  set_remote_audio_sts(1);
  uint8_t block[kAudioBlock];
  memset(block, 0x5A, sizeof(block));
  // Queued before the thread starts, so that the first feed already carries the block.
  ASSERT_EQ(DVR_TwoWayAudioPut(3, block), 0);
  StartThread();
  std::string feed = TakeFeed();
  ASSERT_EQ(feed.size(), size_t(kAudioMix));
  // Position 3 starts three blocks into the mix; the positions before it must be silence.
  EXPECT_EQ(feed.substr(3 * kAudioBlock, kAudioBlock), std::string(kAudioBlock, '\x5A'));
  EXPECT_EQ(feed.substr(0, 3 * kAudioBlock), std::string(3 * kAudioBlock, '\0'));
  EXPECT_GE(calls_.count("sigaudio"), 1);
}

TEST_F(audio_path, ClipsMixPerChannelAndAManualClipPlaysOnce) {
  DVR_SetDeterrentMode(1);
  DVR_PlayDeterrentClip(2, 2, 1);  // 2048 bytes: two feeds
  StartThread();
  // The declarators are evaluated in order, so a is the first feed and b the second.
  std::string a = TakeFeed(), b = TakeFeed();
  ASSERT_EQ(a.size(), size_t(16 * kAudioBlock));
  EXPECT_EQ(a.substr(2 * kAudioBlock, kAudioBlock), std::string(kAudioBlock, '1'));
  EXPECT_EQ(b.substr(2 * kAudioBlock, kAudioBlock), std::string(kAudioBlock, '1'));
  // The thread itself clears the mode after the last feed, so the test has to wait for it.
  pbrec::WaitFor([&] { return !(AUDIO_ClipState(2).mode != 0); });
  EXPECT_EQ(AUDIO_ClipState(2).mode, 0);  // played once
}

TEST_F(audio_path, TimeOfDayFollowsThePinnedClock) {
  CLK_FakeEnable({kT0, 250 * 1000000L});
  StartThread();
  // The seconds and milliseconds are separate words: wait for the whole stamp.
  auto stamp_ms = [&] { return (uint64_t{RCB_Load(&rcb_, 4)} << 32) | RCB_Load(&rcb_, 5); };
  pbrec::WaitFor([&] { return RCB_Load(&rcb_, 2) == kT0 && stamp_ms() == uint64_t{kT0} * 1000 + 250; });
  EXPECT_EQ(RCB_Load(&rcb_, 2), kT0);
  uint64_t ms = stamp_ms();
  EXPECT_EQ(ms, uint64_t{kT0} * 1000 + 250);
  while (CLK_FakeWaiters() == 0) std::this_thread::yield();
  // The advance comes only once the thread sleeps on the pinned clock, so that it wakes that
  // sleep. 250 ms plus 2000 ms gives kT0 + 2 in whole seconds.
  CLK_FakeAdvance(2000 * 1000000LL);
  pbrec::WaitFor([&] { return !(RCB_Load(&rcb_, 2) != kT0 + 2); });
  EXPECT_EQ(RCB_Load(&rcb_, 2), kT0 + 2);
  // The stop is requested before the clock is released, so that the thread finds it on waking.
  AUDIO_StopThread();
  // Unpinned, a sleep begun after any advance still ends.
  CLK_FakeDisable();
  th_.join();
}

// With nothing to play the thread blocks once a second for the share
// block's time, not every 10 ms (about 200 times in two seconds); a
// deterrent that begins is still fed.
TEST_F(audio_path, IdleThreadWakesOnlyForTheTime) {
  std::atomic<int> tid{0};
  th_ = std::thread([&] {
    tid = testutil::ThreadId();
    AudioPbThread(nullptr);
  });
  auto sec = [&] { return RCB_Load(&rcb_, 2); };
  // A nonzero second also proves that tid was stored, since the thread sets it before it enters
  // AudioPbThread.
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() != 0; }));
  const uint32_t first = sec();
  // Waits for one change of the second, so that start-up work is not counted.
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() > first; }));
  const uint32_t s0 = sec();
  const long before = testutil::VoluntarySwitches(tid);
  ASSERT_GE(before, 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() >= s0 + 2; }, 60'000));
  const long blocked = testutil::VoluntarySwitches(tid) - before;
  // The limit is 10: three blocks for each of the two seconds and four to spare, far below the 200
  // of a 10 ms poll.
  EXPECT_LE(blocked, 3 * 2 + 4) << "two seconds of time writes";
  DVR_SetDeterrentMode(1);
  DVR_PlayDeterrentClip(2, 2, 1);
  EXPECT_EQ(TakeFeed().substr(2 * kAudioBlock, kAudioBlock), std::string(kAudioBlock, '1'));
}

}  // namespace
