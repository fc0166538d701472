// ctest-labels: core
#include "common/state/state_desc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

#include "common/clock.h"
#include "common/config_block.h"
#include "core/core_accessors.h"
#include "test_util.h"

namespace {

// Runs first in its process (ctest runs each test alone): the load image.
TEST(state_desc, LoadImage) {
  const StateDesc* sd = DVR_GetStateDesc();
  EXPECT_EQ(sd->total_chnr, 8);
  EXPECT_EQ(sd->total_ipcam, 0);
  EXPECT_EQ(sd->disabled_chnr, 0);
  EXPECT_EQ(sd->pCfg, pCfg);
  EXPECT_EQ(sd->exit_type.load(), 0u);
  EXPECT_EQ(sd->modules_started.load(), 0);
  EXPECT_EQ(sd->enc_kind, 2u);
  // NTSC steps are fixed shares of 30 frames a second: 30/8 = 3.75, 30/4 = 7.5, 3 × 30/8 = 11.25,
  // 30/2 = 15 and the full 30.
  const float ntsc[5] = {3.75f, 7.5f, 11.25f, 15.0f, 30.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(sd->rec_fps_steps[i], ntsc[i]);
  const uint8_t q0[8] = {2, 2, 3, 4, 5, 6, 7, 8}, q1[8] = {1, 2, 3, 3, 3, 3, 3, 3};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sd->rec_quality[0][i], q0[i]);
    EXPECT_EQ(sd->rec_quality[1][i], q1[i]);
  }
  const uint8_t outputs[4] = {0, 1, 6, 7};
  for (int m = 0; m < kMaxMonitors; ++m) {
    SCOPED_TRACE(m);
    const MonDesc& mon = sd->mon[m];
    // Indexes 0 to 3 carry presets. Further entries must be plain zero, so a login of 0 instead of
    // 99 tells an unset monitor from a preset one.
    if (m < 4) {
      EXPECT_EQ(mon.output_no, outputs[m]);
      EXPECT_EQ(mon.palette, 3);
      EXPECT_EQ(mon.login, 99);
      EXPECT_EQ(mon.auth_level, 8);
      EXPECT_EQ(mon.cur_state, nullptr);  // live view is the interface's to install
    } else {
      EXPECT_EQ(mon.output_no, 0);
      EXPECT_EQ(mon.palette, 0);
      EXPECT_EQ(mon.login, 0);
      EXPECT_EQ(mon.auth_level, 0);
      EXPECT_EQ(mon.cur_state, nullptr);
    }
    EXPECT_EQ(mon.ipcam_page, 0u);
  }
  // Everything else starts at zero.
  EXPECT_EQ(sd->monbits_on, 0u);
  EXPECT_EQ(sd->model_id, 0u);
  EXPECT_EQ(sd->brand_id, 0u);
  EXPECT_EQ(sd->bPureNVR, 0);
  EXPECT_EQ(sd->ring_ctrl, nullptr);
  EXPECT_EQ(sd->rec_hdr_base, nullptr);
  EXPECT_EQ(sd->manual_rec_mode.load(), 0);
  EXPECT_EQ(sd->buzzer_cnt.load(), 0);
  EXPECT_EQ(ProgExit.load(), 0u);
  EXPECT_EQ(ThreadStatus.load(), 0u);
}

TEST(state_desc, SignedCountsAndPointerAccess) {
  // These fail the build, not the run. A signed count can hold values below zero, where uint8_t
  // would turn -1 into 255 and change comparisons.
  static_assert(std::is_same_v<decltype(StateDesc::total_chnr), int8_t>);
  static_assert(std::is_same_v<decltype(StateDesc::total_ipcam), int8_t>);
  static_assert(std::is_same_v<decltype(StateDesc::disabled_chnr), int8_t>);
  // Starting from null makes the comparison below prove that the call stored the pointer.
  StateDesc* p = nullptr;
  EXPECT_EQ(DVR_GetStateDescPtr(&p), 0);
  EXPECT_EQ(p, DVR_GetStateDesc());
  EXPECT_EQ(DVR_GetStateDescPtr(nullptr), -1);
}

// One thread per bit works on the same status word at once. If an update were not atomic, one
// thread could write back a stale word and lose its neighbour's bit.
TEST(state_desc, ThreadStatusBitsFromManyThreads) {
  std::vector<std::thread> ts;
  for (int bit = kThRec; bit <= kThRecIPcam; ++bit)
    ts.emplace_back([bit] {
      for (int i = 0; i < 1000; ++i) {
        DVR_ThreadEnter(bit);
        DVR_ThreadLeave(bit);
      }
      // One enter without a leave keeps the bit set, so nine threads must leave bits 0 to 8 on,
      // which is 0x1FF.
      DVR_ThreadEnter(bit);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ThreadStatus.load(), 0x1FFu);
  for (int bit = kThRec; bit <= kThRecIPcam; ++bit) DVR_ThreadLeave(bit);
  EXPECT_EQ(ThreadStatus.load(), 0u);
  EXPECT_STREQ(DVR_ThreadName(kThRecIPcam), "RecIPcam");
  EXPECT_STREQ(DVR_ThreadName(kThProgress), "Progress");
  // 9 is the first number past the last thread bit, 8, and must give a placeholder instead of
  // reading past the names.
  EXPECT_STREQ(DVR_ThreadName(9), "?");
}

TEST(state_desc, WaiterWakesWhenModulesStarted) {
  // -1 is neither result of the wait, so a 1 below must come from the waiter. The flag may be set
  // before or after the wait begins, and both orders must end it.
  std::atomic<int> woke{-1};
  std::thread waiter([&] { woke = DVR_WaitModulesStarted(30000); });
  DVR_SetModulesStarted();
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(DVR_GetStateDesc()->modules_started.load(), 1);
}

TEST(state_desc, ModulesStartedWaitTimesOut) {
  // A flag left at 1 would end the wait at once with result 1.
  DVR_GetStateDesc()->modules_started = 0;
  CLK_FakeEnable({1700000000, 0});
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = DVR_WaitModulesStarted(500); });
  // The clock may move only once the waiter is parked on it. Advanced earlier, the deadline would
  // be counted from the later time and never be reached.
  EXPECT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
  CLK_FakeAdvance(500 * 1000000LL);
  waiter.join();
  CLK_FakeDisable();
  EXPECT_EQ(result.load(), 0);
}

TEST(state_desc, StartFlagWaitEndsOnStartOrExit) {
  StateDesc* sd = DVR_GetStateDesc();
  for (int by_exit = 0; by_exit < 2; ++by_exit) {
    SCOPED_TRACE(by_exit ? "exit" : "start");
    // Both end conditions are cleared on each pass, so only the one set below can release the
    // client.
    sd->ipcam_start = 0;
    ProgExit = 0;
    std::atomic<bool> done{false};
    std::thread client([&] {
      DVR_WaitSysStartFlag();
      done = true;
    });
    if (by_exit)
      ProgExit = kExitTypeReboot;
    else
      sd->ipcam_start = 1;
    EXPECT_TRUE(testutil::WaitUntil([&] { return done.load(); }));
    client.join();
  }
  ProgExit = 0;
  sd->ipcam_start = 0;
}

}  // namespace
