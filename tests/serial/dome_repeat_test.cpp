// The repeat records on the pinned clock: what is re-sent, when, and what
// a controller leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "serial/dome_repeat.h"
#include "test_util.h"

namespace {

// The tag tells whose record was sent. Most tests build it from the controller in the high digit
// and the camera in the low one, so 0x14 is controller 1 on camera 4.
struct Sent {
  int64_t ms;  // on the pinned clock, from the start
  uint8_t tag;  // frame byte 0
};
std::mutex g_repeat_mu;
std::vector<Sent> g_repeat_sent;
int64_t g_t0;
// Runs on the repeat thread while the test reads the list, hence the lock. The time is taken from
// the pinned clock, so it is exact and can be compared for equality.
int repeat_recording(tDomeFrame* f) {
  std::lock_guard<std::mutex> l(g_repeat_mu);
  g_repeat_sent.push_back({CLK_MonoMs() - g_t0, f->bytes[0]});
  return 1;
}
size_t SentCount() {
  std::lock_guard<std::mutex> l(g_repeat_mu);
  return g_repeat_sent.size();
}

class dome_repeat : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is pinned before the module is created, so the repeat thread never waits on real
    // time.
    CLK_FakeEnable({1700000000, 0});
    g_t0 = CLK_MonoMs();
    g_repeat_sent.clear();
    for (int cam = 0; cam < 8; ++cam) {  // the camera settings outlive the module
      Dome_Repeat_Cmd_Set_Cfg(cam, 1, 0);
      // Key 1 sets the protocol and key 0 the dome id. The ids differ from camera to camera
      // because cameras with equal protocol and id count as one dome and share their mode.
      Dome_Repeat_Cmd_Set_Cfg(cam, 0, cam + 1);
    }
    ASSERT_EQ(Dome_CMD_Repeat_Create(8, 0), 0);
    tDomeCmdPath path{};
    path.type = kDomePathRaw;
    path.raw = repeat_recording;
    Dome_Repeat_Cmd_Reg_Path(path);
  }
  void TearDown() override {
    // The repeat thread has to be gone before the clock is released and the paths are emptied. The
    // paths are cleared by hand because a registration would otherwise carry over;
    // PathOnePacksNibbleBlocks relies on starting without a block sender.
    Dome_CMD_Repeat_Destroy();
    CLK_FakeDisable();
    tDomeCmdPath none{};
    none.type = kDomePathRaw;
    Dome_Repeat_Cmd_Reg_Path(none);
    none.type = kDomePathBlock;
    Dome_Repeat_Cmd_Reg_Path(none);
  }
  // The controller takes the camera's dome with a frame tagged `tag`.
  void Hold(uint32_t controller, int cam, uint8_t tag, tDomeInterval iv = {0, 500000}) {
    // The frame and the parameters live on this stack, so the record has to keep copies: the
    // repeat thread sends them after Hold has returned.
    tDomeFrame f{};
    f.bytes[0] = tag;
    f.length = 1;
    tDomeSendCmd cmd{};
    cmd.source = static_cast<uint8_t>(controller);
    cmd.cam = static_cast<uint8_t>(cam);
    cmd.frame = &f;
    cmd.path = kDomePathRaw;
    tDomeParam p{};
    p.x = tag;
    Dome_Repeat_Cmd_Set_Dome_Ctrl(controller, &cmd, &p, iv);
  }
  // Moves the pinned clock once the repeat thread waits on it.
  void Step(int64_t ms) {
    // If the clock moved before the thread was waiting, the thread would work out its next due
    // time from the later clock and the sends would slip.
    ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
    CLK_FakeAdvance(ms * 1'000'000);
  }
  tDomeRepeatView View(int cam) {
    tDomeRepeatView v{};
    EXPECT_EQ(Dome_Repeat_Cmd_View(cam, &v), 0);
    return v;
  }
};

// The default interval of 0 s and 500000 us gives sends at 0, 500 and 1000 ms. The step of 499
// needs no check of its own, since an early send would be recorded at 499 and fail the comparison
// with 500 * i. After mode 4 the clock runs two seconds, four intervals, without another send.
TEST_F(dome_repeat, PanasonicIsResentUntilItsModeIsFour) {
  Dome_Repeat_Cmd_Set_Cfg(2, 1, 8);
  Hold(6, 2, 0x42);
  EXPECT_EQ(Dome_Repeat_Cmd_Count(), 1);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 1; }));  // due at once
  Step(499);
  Step(1);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 2; }));
  Step(500);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 3; }));
  {
    std::lock_guard<std::mutex> l(g_repeat_mu);
    for (size_t i = 0; i < g_repeat_sent.size(); ++i) {
      EXPECT_EQ(g_repeat_sent[i].ms, static_cast<int64_t>(500 * i));
      EXPECT_EQ(g_repeat_sent[i].tag, 0x42);
    }
  }
  Dome_Repeat_Cmd_Set_Seq_Stat(2, 4);
  EXPECT_EQ(Dome_Repeat_Cmd_Count(), 0);
  CLK_FakeAdvance(2'000'000'000);
  EXPECT_EQ(SentCount(), 3u);
}

// The record is taken while mode 4 holds repeats back, so it is the later mode change that has to
// switch the repeat on. Protocol 5 shows the rule depends on both values: mode 2 repeats, modes 1
// and 4 do not.
TEST_F(dome_repeat, TheRuleByMappedProtocolAndMode) {
  struct Case {
    int protocol, mode;
    int repeat;
  } cases[] = {
      {5, 1, 0}, {5, 2, 1}, {5, 4, 0}, {6, 1, 1}, {6, 4, 0}, {9, 0, 1}, {11, 3, 1},
      {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 4, 0}, {4, 2, 0}, {1, 2, 0}, {12, 2, 0},
  };
  for (const Case& c : cases) {
    Dome_Repeat_Cmd_Set_Cfg(1, 1, c.protocol);
    Dome_Repeat_Cmd_Set_Seq_Stat(1, 4);  // nothing repeats while set up
    Hold(3, 1, 7, {10, 0});
    Dome_Repeat_Cmd_Set_Seq_Stat(1, c.mode);
    EXPECT_EQ(Dome_Repeat_Cmd_Get_Repeat(1), c.repeat) << c.protocol << " mode " << c.mode;
    EXPECT_EQ(Dome_Repeat_Cmd_Count(), c.repeat);
    // With camera -1 the mode is looked up through the controller: 3 holds camera 1.
    EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(-1, 3), c.mode);
    // Ends the repeat before the next case sets a protocol, which would detach the record and
    // leave the count behind, as in AStaleCountIsReset.
    Dome_Repeat_Cmd_Set_Seq_Stat(1, 4);
  }
}

// Protocol and id must both match. Camera 6 also has id 7 from SetUp, but its protocol is 0, so
// the mask holds only bits 3 and 5.
TEST_F(dome_repeat, SameDomeCamerasShareTheMode) {
  Dome_Repeat_Cmd_Set_Cfg(3, 1, 8);
  Dome_Repeat_Cmd_Set_Cfg(3, 0, 7);
  Dome_Repeat_Cmd_Set_Cfg(5, 1, 8);
  Dome_Repeat_Cmd_Set_Cfg(5, 0, 7);
  EXPECT_EQ(View(3).same_dome, (1u << 3) | (1u << 5));
  EXPECT_EQ(View(5).same_dome, (1u << 3) | (1u << 5));
  EXPECT_EQ(View(4).same_dome, 1u << 4);
  Dome_Repeat_Cmd_Set_Seq_Stat(5, 2);
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(3, 0), 2);
  Dome_Repeat_Cmd_Set_Seq_Stat(3, 4);
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(5, 0), 4);
  // A new id takes camera 5 out of the pair.
  Dome_Repeat_Cmd_Set_Cfg(5, 0, 9);
  EXPECT_EQ(View(3).same_dome, 1u << 3);
  Dome_Repeat_Cmd_Set_Seq_Stat(3, 1);
  // Camera 5 had mode 4 while paired. The 0 shows both that the new id cleared its mode and that
  // camera 3's mode 1 no longer reaches it.
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(5, 0), 0);
}

// Both cameras of one dome set from two threads at once.
TEST_F(dome_repeat, SameDomeModesSetTogetherDoNotDeadlock) {
  for (int cam : {3, 5}) {
    Dome_Repeat_Cmd_Set_Cfg(cam, 1, 8);
    Dome_Repeat_Cmd_Set_Cfg(cam, 0, 7);
  }
  // Each call writes the mode of both cameras, one starting from 3 and the other from 5. Locks
  // taken in the caller's order could leave each thread waiting for the other, and the many rounds
  // give that a chance to happen.
  testutil::MustReturn([] {
    std::thread a([] {
      for (int i = 0; i < 20000; ++i) Dome_Repeat_Cmd_Set_Seq_Stat(3, i & 3);
    });
    for (int i = 0; i < 20000; ++i) Dome_Repeat_Cmd_Set_Seq_Stat(5, i & 3);
    a.join();
  }, "two same-dome mode settings");
}

// A controller holds one dome at a time. Taking camera 5 removes its bit from camera 3, and the
// frame and parameters there are cleared only when no other controller's bit remains.
TEST_F(dome_repeat, AControllerMovingOnFreesItsDome) {
  Hold(2, 3, 0x33);
  EXPECT_EQ(View(3).controller, 1u << 2);
  Hold(2, 5, 0x55);
  EXPECT_EQ(Dome_Repeat_Cmd_Held(2), 5);
  const tDomeRepeatView v = View(3);
  EXPECT_EQ(v.controller, 0u);
  EXPECT_EQ(v.frame_length, 0);
  tDomeFrame f{};
  tDomeParam p{};
  Dome_Repeat_Cmd_Get_Last(3, &f, &p, __FILE__, __LINE__);
  EXPECT_EQ(f.length, 0);
  EXPECT_EQ(p.x, 0);
  Dome_Repeat_Cmd_Get_Last(5, &f, &p, __FILE__, __LINE__);
  EXPECT_EQ(f.bytes[0], 0x55);
  EXPECT_EQ(p.x, 0x55);
  // Another controller on camera 3 keeps its record when one leaves.
  Hold(1, 3, 0x13);
  Hold(4, 3, 0x43);
  Hold(4, 6, 0x46);
  EXPECT_EQ(View(3).controller, 1u << 1);
  EXPECT_EQ(View(3).frame_length, 1);
}

// Setting the protocol detaches the record even when the value is unchanged. The thread still
// wakes at the old due time, finds nothing to send and brings the count back to 0.
TEST_F(dome_repeat, AStaleCountIsReset) {
  Dome_Repeat_Cmd_Set_Cfg(1, 1, 9);
  Hold(0, 1, 0x11);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 1; }));
  Dome_Repeat_Cmd_Set_Cfg(1, 1, 9);  // detaches the record, the count stays
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Repeat(1), 0);
  EXPECT_EQ(Dome_Repeat_Cmd_Count(), 1);
  Step(500);
  EXPECT_TRUE(testutil::WaitUntil([] { return Dome_Repeat_Cmd_Count() == 0; }));
  EXPECT_EQ(SentCount(), 1u);
}

// Controller 5 takes its dome first and has the lower camera, so only the controller number can
// put 0x14 ahead at 500 ms. The first two sends are left unchecked, as the thread may send one
// before the other is held.
TEST_F(dome_repeat, EqualDueTimesGoToTheLowerController) {
  Dome_Repeat_Cmd_Set_Cfg(2, 1, 8);
  Dome_Repeat_Cmd_Set_Cfg(4, 1, 8);
  Hold(5, 2, 0x52);
  Hold(1, 4, 0x14);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 2; }));  // both at once
  Step(500);
  ASSERT_TRUE(testutil::WaitUntil([] { return SentCount() == 4; }));
  std::lock_guard<std::mutex> l(g_repeat_mu);
  EXPECT_EQ(g_repeat_sent[2].tag, 0x14);
  EXPECT_EQ(g_repeat_sent[3].tag, 0x52);
  EXPECT_EQ(g_repeat_sent[2].ms, 500);
}

std::vector<uint8_t> g_packed;
int block_sender(uint8_t* packed, uint8_t*) {
  g_packed.assign(packed, packed + kDomePackBytes);
  return 7;
}

// The source 0x16 leaves 06 in front. Frame bytes follow in blocks of up to eight, low nibble
// first: 19 becomes 09 01. The first nibble of a block has the block's byte count above it, so 8a
// is eight bytes with nibble a, and 22 is two bytes with nibble 2. The rest of the buffer stays
// zero.
TEST_F(dome_repeat, PathOnePacksNibbleBlocks) {
  tDomeFrame f{};
  for (int i = 0; i < 10; ++i) f.bytes[i] = static_cast<uint8_t>(0x10 * i + 0x0A - i);
  f.length = 10;  // 0a 19 28 37 46 55 64 73 82 91
  tDomeSendCmd cmd{};
  cmd.source = 0x16;
  cmd.frame = &f;
  cmd.path = kDomePathBlock;
  EXPECT_EQ(Dome_Repeat_Cmd_Send(&cmd), 0);  // no block sender in the system
  tDomeCmdPath path{};
  path.type = kDomePathBlock;
  path.block = block_sender;
  Dome_Repeat_Cmd_Reg_Path(path);
  // The block sender's own result, 7, comes back through the send call.
  EXPECT_EQ(Dome_Repeat_Cmd_Send(&cmd), 7);
  std::vector<uint8_t> want(kDomePackBytes, 0);
  const uint8_t golden[] = {0x06,
                            0x8A, 0x00, 0x09, 0x01, 0x08, 0x02, 0x07, 0x03, 0x06, 0x04, 0x05, 0x05, 0x04, 0x06, 0x03, 0x07,
                            0x22, 0x08, 0x01, 0x09};
  std::copy(std::begin(golden), std::end(golden), want.begin());
  EXPECT_EQ(testutil::Hex(g_packed.data(), g_packed.size()), testutil::Hex(want.data(), want.size()));
  cmd.path = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dome_Repeat_Cmd_Send(&cmd), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Undefined Dome Command Path(3)"), std::string::npos);
}

// The module was created for eight cameras, so 8 is the first one out of range. A refused call
// changes nothing: controller 1 still holds no dome, shown as -1.
TEST_F(dome_repeat, CamerasOutOfRangeAreRefused) {
  Hold(1, 8, 0x18);
  Hold(7, 1, 0x71);  // controller 7 does not exist
  EXPECT_EQ(Dome_Repeat_Cmd_Held(1), -1);
  EXPECT_EQ(View(1).controller, 0u);
  // The auto flag is numbered by source, not camera: only a negative one,
  // or one past every record, is refused.
  EXPECT_EQ(Dome_Repeat_Cmd_Toggle_Auto(-1), 0);
  EXPECT_EQ(Dome_Repeat_Cmd_Toggle_Auto(kDomeRepeatCams), 0);
  EXPECT_EQ(Dome_Repeat_Cmd_Toggle_Auto(8), 1);
  EXPECT_EQ(Dome_Repeat_Cmd_Toggle_Auto(8), 0);
  Dome_Repeat_Cmd_Set_Seq_Stat(8, 2);
  EXPECT_EQ(Dome_Repeat_Cmd_Get_Seq_Stat(8, 0), 0);
  tDomeFrame f{};
  // A marker value, so that a copy made for the refused camera would show.
  f.length = 9;
  Dome_Repeat_Cmd_Get_Last(8, &f, nullptr, __FILE__, __LINE__);
  EXPECT_EQ(f.length, 9);  // nothing copied
}

}  // namespace
