// When the builders' frames go out, on the pinned clock: the repeat
// intervals each protocol records and the pauses some take between frames.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "serial/dome.h"
#include "serial/dome_repeat.h"
#include "test_util.h"

namespace dome_timing_cases {

struct Sent {
  int64_t ms;  // on the pinned clock, from the start
  std::string hex;
};
std::mutex g_mu;
std::vector<Sent> g_sent;
int64_t g_t0;
// Called on the test's thread by the builders and on the repeat thread for repeats, so both go
// through the lock. The whole frame is kept as text to compare a repeat with its original.
int recording(tDomeFrame* f) {
  std::lock_guard<std::mutex> l(g_mu);
  g_sent.push_back({CLK_MonoMs() - g_t0, testutil::Hex(f->bytes, f->length)});
  return 1;
}
size_t SentCount() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_sent.size();
}
// Returns a copy, so a test can walk the list while the repeat thread may still add to it.
std::vector<Sent> SentFrames() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_sent;
}

tDomeParam P(int type, int x, int y = 0) {
  tDomeParam p{};
  p.type = type;
  p.id = 5;
  p.x = x;
  p.y = y;
  p.speed = -1;
  p.set_point = -1;
  return p;
}

class dome_timing : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_FakeEnable({1700000000, 0});
    g_t0 = CLK_MonoMs();
    g_sent.clear();
    // The protocol settings survive from one test to the next; 0 here means nothing is repeated
    // until a test sets its own.
    for (int cam = 0; cam < 4; ++cam) Dome_Repeat_Cmd_Set_Cfg(cam, 1, 0);
    ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = recording;
    Dome_Repeat_Cmd_Reg_Path(path);
    Dome_SetUnitId(5);
  }
  void TearDown() override {
    // The thread is stopped first, while the clock it waits on is still pinned.
    Dome_CMD_Repeat_Destroy();
    // PausesBetweenFrames turns this on and never turns it off, so it is done here, which also
    // covers a test that ends early.
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    tDomeCmdPath none{};
    none.type = kDomePathRaw;
    Dome_Repeat_Cmd_Reg_Path(none);
    Dome_SetUnitId(0);
    for (int cam = 0; cam < 4; ++cam) Dome_Repeat_Cmd_Set_Cfg(cam, 1, 0);
  }
  static void Send(uint32_t func, const tDomeParam& p, uint32_t source = 1) {
    tDome_Interface rec{};
    Dome_Setup_tDome_Interface(&rec, source, 0, func, &p, kDomePathRaw, 0, 3);
    Dome_Decipher(&rec);
  }
  // Moves the pinned clock once the repeat thread waits on it.
  static void Step(int64_t ms) {
    ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
    CLK_FakeAdvance(ms * 1'000'000);
  }
  // A held move: sent by the builder, by the repeat thread at once (nothing
  // was due before), then every `interval` ms: the send times of `repeats`
  // more.
  static void ExpectRepeats(size_t first, int interval, int repeats) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return SentCount() == first; }));
    for (int i = 1; i <= repeats; ++i) {
      Step(interval - 1);
      // One millisecond short of the interval, nothing new may have gone out.
      EXPECT_EQ(SentCount(), first + i - 1);
      Step(1);
      ASSERT_TRUE(testutil::WaitUntil([&] { return SentCount() == first + i; }));
    }
    const std::vector<Sent> s = SentFrames();
    for (int i = 1; i <= repeats; ++i) {
      EXPECT_EQ(s[first + i - 1].ms, int64_t{interval} * i);
      EXPECT_EQ(s[first + i - 1].hex, s[first - 1].hex);
    }
  }
  // After a stop nothing more goes out however long the clock runs.
  static void ExpectNoMore(size_t count) {
    EXPECT_EQ(Dome_Repeat_Cmd_Count(), 0);
    CLK_FakeAdvance(5'000'000'000);
    // Five seconds on the pinned clock is longer than any interval tested here. The wait then
    // gives the thread real time to send something wrongly, so running out is the expected result.
    EXPECT_FALSE(testutil::WaitUntil([&] { return SentCount() > count; }, 200));
  }
};

// Two frames at the start, two repeats and two stops make six, so the stops are entries 4 and 5.
TEST_F(dome_timing, Orbilux2EveryPoint4SecondsThenTwoStops) {
  // Whether a held move repeats is decided by this setting, not by the type in the command, so
  // each test sets both to the same protocol.
  Dome_Repeat_Cmd_Set_Cfg(0, 1, 5);
  Send(kDomeFuncMove, P(5, 50));
  ExpectRepeats(2, 400, 2);
  Send(kDomeFuncStop, P(5, 1));
  std::vector<Sent> s = SentFrames();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[4].hex, "a505103d8855d4");
  EXPECT_EQ(s[5].hex, "a505103d8855d4");
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(0, 0), 4);
  ExpectNoMore(6);
}

// One frame from the builder, one at once, two repeats and a single stop make five.
TEST_F(dome_timing, MolynxEveryHalfSecond) {
  Dome_Repeat_Cmd_Set_Cfg(0, 1, 6);
  Send(kDomeFuncMove, P(6, 50));
  ExpectRepeats(2, 500, 2);
  Send(kDomeFuncStop, P(6, 1));
  ASSERT_EQ(SentCount(), 5u);
  ExpectNoMore(5);
}

TEST_F(dome_timing, PanasonicEveryOnePoint5SecondsUntilItsStop) {
  for (int type : {8, 9}) {
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_sent.clear();
    }
    Dome_Repeat_Cmd_Set_Cfg(0, 1, type);
    // The clock has moved on since the previous type, so the start is taken again; otherwise the
    // second round's times would be off.
    g_t0 = CLK_MonoMs();
    Send(kDomeFuncMove, P(type, 50));  // "RON:7", the line, the line again
    ExpectRepeats(3, 1500, 2);
    Send(kDomeFuncStop, P(type, 1));
    ASSERT_EQ(SentCount(), 6u) << type;
    ExpectNoMore(6);
  }
}

// With 75 ms between sends, three repeats fall at 75, 150 and 225 ms, and the stop is the sixth
// frame.
TEST_F(dome_timing, Qv422Every75Milliseconds) {
  Dome_Repeat_Cmd_Set_Cfg(0, 1, 11);
  Send(kDomeFuncMove, P(11, 50));
  ExpectRepeats(2, 75, 3);
  Send(kDomeFuncStop, P(11, 1));
  ASSERT_EQ(SentCount(), 6u);
  ExpectNoMore(6);
}

// These protocols may send one or more frames for a move on both axes, so the count is taken after
// the send and must then stay as it is.
TEST_F(dome_timing, OthersAreNeverRepeated) {
  for (int type : {1, 2, 7, 10}) {
    g_sent.clear();
    Dome_Repeat_Cmd_Set_Cfg(0, 1, type);
    Send(kDomeFuncMove, P(type, 50, 20));
    const size_t n = SentCount();
    EXPECT_GE(n, 1u) << type;
    EXPECT_EQ(Dome_Repeat_Cmd_Get_Repeat(0), 0) << type;
    ExpectNoMore(n);
  }
}

// The pauses a builder takes on the caller's thread.
TEST_F(dome_timing, PausesBetweenFrames) {
  // The pauses are taken on this thread, so nobody is left to step the clock; it has to move
  // itself through each wait.
  CLK_FakeAutoAdvance(true);
  // Times are absolute from the start of the command, not gaps: the RQSL recall at 0, 120 and 240
  // ms pauses 120 twice. A first time of 500 means the pause comes before the frame. Camera 0
  // keeps protocol 0 here, so no repeats mix in.
  struct Case {
    const char* what;
    int type;
    uint32_t func;
    int point;
    std::vector<std::pair<int64_t, std::string>> frames;
  } cases[] = {
      {"RQSL preset recall", 1, kDomeFuncGoPreset, 12,
       {{0, "050513000013"}, {120, "050511000b1a"}, {240, "050511000b1a"}}},
      {"Orbilux exit menu", 5, kDomeFuncExitMenu, -1, {{500, "a5051f8080551e"}}},
      {"Orbilux list walk 3", 5, kDomeFuncListWalk, 3,
       {{0, "a50516808055" "15"},
        {1000, "a505100d83559f"},
        {1500, "a505100d83559f"},
        {1500, "a505103d8855d4"},
        {1500, "a505103d8855d4"}}},
      {"Orbilux stop-set-sequence", 5, kDomeFuncStopSetSeq, -1, {{500, "a505103d8855d4"}, {500, "a505103d8855d4"}}},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    g_t0 = CLK_MonoMs();
    tDomeParam p = P(c.type, 0);
    p.set_point = c.point;
    Send(c.func, p);
    const std::vector<Sent> s = SentFrames();
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(s.size(), c.frames.size()) << c.what;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].ms, c.frames[i].first) << c.what << " " << i;
      EXPECT_EQ(s[i].hex, c.frames[i].second) << c.what << " " << i;
    }
  }
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(0, 0), 4);
}

}  // namespace dome_timing_cases
