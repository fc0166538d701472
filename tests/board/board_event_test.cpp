// ctest-labels: sim
// The board event thread's cycle stepped on the pinned clock against the
// stand-in FPGA: debounce and hold, video loss, the snapshot ring, panel
// keys, buzzer, on-screen clock, Smart.Val fill and the record masks.
#include "board/board_event.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board/board_evt.h"
#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/spi_dsp.h"
#include "board/fpga_keys.h"
#include "board/smart_val.h"
#include "board_io_fixture.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "core/evt_ring.h"
#include "hal/hal.h"

namespace {

struct Seen {
  std::vector<tEvtState> snaps;
  std::vector<std::pair<uint32_t, uint32_t>> masks;  // (trigger, active)
  std::vector<std::pair<int, int>> clocks;         // (monitor, colour)
  int dst = 0;                                     // what the time text answers
  std::vector<int> clock_states;                   // the front end's clock states
};
Seen& Rec() {
  static Seen s;
  return s;
}

class board_event : public boardio::BoardIoFixture {
 protected:
  void SetUp() override {
    BoardIoFixture::SetUp();
    CLK_FakeEnable({1'700'000'000, 0});
    cfg_ = sd_->pCfg->raw;
    memcpy(saved_, cfg_, sizeof(saved_));
    saved_mask_ = sd_->analog_mask;
    saved_chnr_ = sd_->total_chnr;
    saved_brand_ = sd_->brand_id;
    sd_->analog_mask = 0xFFFF;
    sd_->total_chnr = 16;
    for (int ch = 0; ch < 16; ++ch) wr_be32(cfg_, CFG_CamRecOff(ch) + kCamEvtWord, kCamFlagAlarmNO | 0x4);
    wr_be16(cfg_, kCfgEvtHold, 2);
    wr_be32(cfg_, kCfgWord2104, rd_be32(cfg_, kCfgWord2104) & ~1u);
    wr_be32(cfg_, kCfgDateTime, rd_be32(cfg_, kCfgDateTime) & ~1u);
    sd_->buzzer_cnt = 0;
    Rec() = Seen{};
    DVR_BoardEvtInputs()->dsp_ready = [] { return 1u; };
    tBoardUpOps* up = BOARD_UpOps();
    up->EVT_PutState = [](StateDesc*, const tEvtState* s) {
      Rec().snaps.push_back(*s);
      return 0;
    };
    up->SetBoardEvtMasks = [](uint32_t t, uint32_t a) { Rec().masks.emplace_back(t, a); };
    up->DVR_GetTimeString = [](int, char* out, int size, time_t* t) {
      snprintf(out, static_cast<size_t>(size), "%ld", static_cast<long>(*t));
      return Rec().dst;
    };
    up->DVR_SetPbClockState = [](int state) { Rec().clock_states.push_back(state); };
    up->OsdShowWholeStateInfo = [](int mon, const char*, int colour, int slot) {
      if (slot == 3) Rec().clocks.emplace_back(mon, colour);
      return 0;
    };
    DVR_BoardEvtBegin(sd_, br_, &st_);
  }
  void TearDown() override {
    DVR_SetMotionTables(nullptr, nullptr);
    DVR_DropBoardEvtArea();
    DVR_ResetBoardEvtInputs();
    memcpy(cfg_, saved_, sizeof(saved_));
    sd_->analog_mask = saved_mask_;
    sd_->total_chnr = saved_chnr_;
    sd_->brand_id = saved_brand_;
    CLK_FakeDisable();
    BoardIoFixture::TearDown();
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      CLK_FakeAdvance(kBoardCycleNs);
      DVR_BoardEvtCycle(sd_, br_, &st_, CLK_MonoNs());
    }
  }
  static int64_t Sec() { return CLK_MonoNs() / 1'000'000'000; }
  // Steps to the first cycle of the next monotonic second.
  void StepToNewSecond() {
    const int64_t s = Sec();
    while (Sec() == s) Step();
  }
  uint32_t Alarm() const { return st_.snap.alarm; }

  uint8_t* cfg_ = nullptr;
  uint8_t saved_[kDVRConfigSize];
  uint32_t saved_mask_ = 0, saved_brand_ = 0;
  int8_t saved_chnr_ = 0;
  tBoardEvtCycle st_;
};

// An input seen in one cycle is reported at once and held until more than
// the hold time has passed since the cycle that saw it; a hold of 0 clears
// on the first cycle of the next second.
TEST_F(board_event, AlarmIsHeldForTheHoldTime) {
  for (int hold : {0, 2, 5}) {
    SCOPED_TRACE(hold);
    wr_be16(cfg_, kCfgEvtHold, static_cast<uint16_t>(hold));
    StepToNewSecond();
    SIM_FpgaSetAlarm(3, true);
    Step();
    const int64_t seen = Sec();
    EXPECT_EQ(Alarm(), 1u << 3);
    EXPECT_EQ(br_->evt.ch_word[3] & kChWordAlarm, kChWordAlarm);
    SIM_FpgaSetAlarm(3, false);
    while (Alarm()) {
      EXPECT_LE(Sec(), seen + hold) << "held too long";
      Step();
    }
    EXPECT_EQ(Sec(), seen + hold + 1) << "cleared early";
    EXPECT_EQ(br_->evt.ch_word[3] & kChWordAlarm, 0u);
  }
}

// The contact type of the camera record: a normally-open input alarms while
// its contact is closed, a normally-closed one while it is open, and an input
// of neither type never.
TEST_F(board_event, AlarmFollowsTheContactType) {
  wr_be16(cfg_, kCfgEvtHold, 0);
  const struct {
    uint32_t type;
    bool closed, want;
  } cases[] = {
      {kCamFlagAlarmNO, false, false}, {kCamFlagAlarmNO, true, true}, {kCamFlagAlarmNC, false, true},
      {kCamFlagAlarmNC, true, false},  {0, false, false},             {0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " closed " << c.closed);
    wr_be32(cfg_, CFG_CamRecOff(3) + kCamEvtWord, c.type | 0x4);
    SIM_FpgaSetAlarm(3, c.closed);
    StepToNewSecond();
    Step();
    EXPECT_EQ(Alarm(), c.want ? 1u << 3 : 0u);
  }
  SIM_FpgaSetAlarm(3, false);
}

// Video loss is not held: set and cleared in the cycle the FPGA reports it.
TEST_F(board_event, VideoLossFollowsTheBoardAtOnce) {
  Step();
  SIM_FpgaSetVloss(5, true);
  Step();
  EXPECT_EQ(st_.snap.vloss, 1u << 5);
  EXPECT_EQ(st_.snap.vloss_det, 1u << 5);
  EXPECT_EQ(Rec().masks.back().first, 1u << 5) << "the record thread's trigger mask";
  SIM_FpgaSetVloss(5, false);
  Step();
  EXPECT_EQ(st_.snap.vloss, 0u);
  EXPECT_EQ(st_.snap.vloss_det, 0u);
  EXPECT_EQ(Rec().masks.back().first, 0u);
}

// A clock set back an hour neither stalls the cycle nor holds the alarm.
TEST_F(board_event, ClockSetBackDoesNotHoldAlarm) {
  StepToNewSecond();
  SIM_FpgaSetAlarm(1, true);
  Step();
  SIM_FpgaSetAlarm(1, false);
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  tv.tv_sec -= 3600;
  ASSERT_EQ(DVR_SetTimeOfDay(&tv, nullptr), 0);
  const uint64_t before = st_.count;
  Step(400);  // four seconds
  EXPECT_EQ(st_.count, before + 400);
  EXPECT_EQ(Alarm(), 0u);
  EXPECT_EQ(br_->cycle_time.sec, CLK_Time(nullptr)) << "the record keeps the time of day";
}

// Changes are pushed once each; the record thread's active mask follows the area.
TEST_F(board_event, SnapshotsArePushedOnChange) {
  Step(3);
  const size_t n = Rec().snaps.size();
  SIM_FpgaSetAlarm(0, true);
  Step(3);
  ASSERT_EQ(Rec().snaps.size(), n + 1);
  EXPECT_EQ(Rec().snaps.back().alarm, 1u);
  EXPECT_EQ(Rec().masks.back().second, 1u);
  DVR_SetTextEventBit(2, 4, 1);
  Step();
  ASSERT_EQ(Rec().snaps.size(), n + 2);
  EXPECT_EQ(Rec().snaps.back().exception[2], 1u << 4);
  SIM_FpgaSetAlarm(0, false);
}

// Without a reader the ring keeps the newest snapshots: the oldest gives way.
TEST_F(board_event, FullRingDropsTheOldest) {
  EVT_ResetRing();
  BOARD_UpOps()->EVT_PutState = EVT_PutState;
  wr_be16(cfg_, kCfgEvtHold, 0);
  Step();
  EVT_ResetRing();
  for (int i = 0; i <= kEvtRingSlots; ++i) {
    SIM_FpgaSetVloss(i, true);
    Step();
  }
  tEvtState got;
  ASSERT_EQ(EVT_WaitState(sd_, &got), 1);
  EXPECT_EQ(got.vloss, 0x3u) << "the first change gave way";
  for (int i = 0; i <= kEvtRingSlots; ++i) SIM_FpgaSetVloss(i, false);
  EVT_ResetRing();
}

// The DD/Rew key is released and logged except on the brands that keep it.
TEST_F(board_event, DdKeyBlockedByBrand) {
  constexpr uint64_t kDd = uint64_t{1} << 39;
  struct Case {
    uint32_t brand;
    bool passes;
  } cases[] = {{14, true}, {2, true}, {7, true}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    sd_->brand_id = c.brand;
    uint64_t m;
    while (DVR_TakeBoardKey(sd_, &m)) {
    }
    testing::internal::CaptureStdout();
    SIM_FpgaKeyHold(0x33, 7, true);
    uint64_t got = kKeymapReleased;
    for (int i = 0; i < 20 && got == kKeymapReleased; ++i) {
      Step();
      while (DVR_TakeBoardKey(sd_, &m)) got = m;
    }
    SIM_FpgaKeyHold(0x33, 7, false);
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.passes) {
      EXPECT_EQ(got & kDd, 0u);
      EXPECT_EQ(log.find("DD/Rew key blocked!"), std::string::npos);
    } else {
      EXPECT_EQ(got & kDd, kDd) << "released";
      EXPECT_NE(log.find("DD/Rew key blocked!"), std::string::npos);
    }
    Step(10);
    while (DVR_TakeBoardKey(sd_, &m)) {
    }
  }
}

// The idle map reaches the ring as it is, also on a brand that blocks the
// DD/Rew key: marked, it would be every other key pressed.
TEST_F(board_event, IdleMapPassesTheDdBlockWhole) {
  sd_->brand_id = 5;
  uint64_t m;
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
  fpga_set_panel_key_timeout(2);
  bool idle = false;
  for (int i = 0; i < 400 && !idle; ++i) {
    Step();
    while (DVR_TakeBoardKey(sd_, &m)) idle = idle || m == 0;
  }
  fpga_set_panel_key_timeout(300);
  EXPECT_TRUE(idle) << "no idle map within four seconds";
  Step(10);
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
}

// The key ring holds 15 maps; a sixteenth is dropped.
TEST_F(board_event, KeyRingKeepsOneEntryFree) {
  uint64_t m;
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
  for (uint64_t i = 0; i < kBoardKeySlots; ++i) {
    const uint64_t map = ~i;
    EXPECT_EQ(DVR_QueueBoardCmd(sd_, &map), i < kBoardKeySlots - 1 ? 0 : -1);
  }
  uint64_t maps[kBoardKeySlots];
  EXPECT_EQ(DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots), kBoardKeySlots - 1);
  ASSERT_EQ(DVR_TakeBoardKey(sd_, &m), 1);
  EXPECT_EQ(m, ~uint64_t{0});
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
}

// The console shows the key maps waiting and the last snapshot pushed.
TEST_F(board_event, ConsoleShowsKeysAndSnapshot) {
  uint64_t m;
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
  const uint64_t a = 0xFFFFFFFFFFFFFFFEull, b = 0x7FFFFFFFFFFFFFFFull;
  DVR_QueueBoardCmd(sd_, &a);
  DVR_QueueBoardCmd(sd_, &b);
  EXPECT_EQ(Console("keymap"),
            "waiting 2\nFFFFFFFF:FFFFFFFE - Key Pressed : [irda:0xFE]\n7FFFFFFF:FFFFFFFF - Key Pressed : [CH08]\n");
  while (DVR_TakeBoardKey(sd_, &m)) {
  }
  SIM_FpgaSetAlarm(2, true);
  Step();
  SIM_FpgaSetAlarm(2, false);
  EXPECT_EQ(Console("events").substr(0, 28), "alarm 0x0004 motion 0x0000 v");
}

// A countdown gives a steady tone; the event beep alternates every 600 ms.
TEST_F(board_event, BuzzerSteadyAndAlternating) {
  auto on = [] { return (SIM_FpgaReg(0, 17) & 0x80) != 0; };
  sd_->buzzer_cnt = 50;
  Step(2);
  for (int i = 0; i < 45; ++i) {
    Step();
    EXPECT_TRUE(on()) << "cycle " << i;
  }
  Step(10);
  EXPECT_FALSE(on());
  EXPECT_EQ(sd_->buzzer_cnt.load(), 0);

  wr_be32(cfg_, kCfgWord2104, rd_be32(cfg_, kCfgWord2104) | 1u);
  SIM_FpgaSetAlarm(0, true);
  std::vector<int> runs;  // lengths of equal states, in cycles
  bool last = on();
  int run = 0;
  for (int i = 0; i < 300; ++i) {
    Step();
    if (on() == last) {
      ++run;
    } else {
      runs.push_back(run);
      last = on();
      run = 1;
    }
  }
  SIM_FpgaSetAlarm(0, false);
  ASSERT_GE(runs.size(), 4u);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_NEAR(runs[i], 61, 1) << "run " << i;
}

// The clock is shown once per second on monitors in live (colour 7) and
// playback (colour 6).
TEST_F(board_event, ClockEverySecond) {
  sd_->mon[1].play_state = 3;
  StepToNewSecond();
  Rec().clocks.clear();
  Step(300);
  ASSERT_EQ(Rec().clocks.size(), 6u) << "three seconds, two monitors";
  EXPECT_EQ(Rec().clocks[0], std::make_pair(0, 7));
  EXPECT_EQ(Rec().clocks[1], std::make_pair(1, 6));
}

// The daylight-saving state of each new second's text is kept for the
// playback clock; a second without text keeps the last one.
TEST_F(board_event, ClockKeepsTheDaylightSavingState) {
  for (int dst : {1, 2, 0, -1}) {
    SCOPED_TRACE(dst);
    sd_->dst_state = 2;
    Rec().dst = dst;
    StepToNewSecond();
    Rec().clocks.clear();
    StepToNewSecond();
    EXPECT_EQ(sd_->dst_state.load(), dst < 0 ? 2 : dst);
    EXPECT_EQ(Rec().clocks.empty(), dst < 0);
  }
  sd_->dst_state = 0;
}

// The start puts monitors 0 and 1 into live and 6 and 7 out of play through
// the play-state setter, so the front end's clock follows.
TEST_F(board_event, StartSetsPlayStatesThroughTheSetter) {
  for (int m : {0, 1, 6, 7}) sd_->mon[m].play_state = 3;
  Rec().clock_states.clear();
  DVR_BoardEvtBegin(sd_, br_, &st_);
  EXPECT_EQ(sd_->mon[0].play_state, 1);
  EXPECT_EQ(sd_->mon[1].play_state, 1);
  EXPECT_EQ(sd_->mon[6].play_state, 0);
  EXPECT_EQ(sd_->mon[7].play_state, 0);
  EXPECT_EQ(Rec().clock_states, (std::vector<int>{0, 0})) << "monitors 6 and 7 have no front end";
}

// The start-up's hold: the thread signals before the start-up goes on, does
// not cycle before the release, and is joined by the stop.
TEST_F(board_event, StartUpStartsReleasesAndJoins) {
  CLK_FakeAutoAdvance(true);
  ASSERT_EQ(DVR_StartBoardEvtThread(sd_, 60'000), 0);
  br_ = static_cast<tBoardRec*>(sd_->board_rec);
  EXPECT_EQ(br_->evt_stage, kEvtStageReady);
  EXPECT_EQ(br_->cycle_time.sec, 0) << "no cycle before the release";
  DVR_ReleaseBoardEvtThread();
  ASSERT_TRUE(testutil::WaitUntil([&] { return br_->cycle_time.sec != 0; }));
  DVR_StopBoardEvtThread();
  EXPECT_EQ(BREC_RunFlags(br_).load(), 0u);
  DVR_StopBoardEvtThread();  // a second stop is harmless
  CLK_FakeAutoAdvance(false);
}

// The thread signals, waits for the release, cycles, and ends once the run
// flags clear.
TEST_F(board_event, ThreadStartsOnReleaseAndEndsOnStop) {
  CLK_FakeAutoAdvance(true);
  br_->cycle_time.sec = 0;
  std::thread t([&] { DVR_BoardEventThread(sd_); });
  ASSERT_EQ(DVR_WaitBoardEvtReady(br_, 60'000), 1);
  EXPECT_EQ(br_->cycle_time.sec, 0) << "no cycle before the release";
  DVR_ReleaseBoardEvt(br_);
  ASSERT_TRUE(testutil::WaitUntil([&] { return br_->cycle_time.sec != 0; }));
  DVR_StopBoardRec(br_);
  t.join();
  CLK_FakeAutoAdvance(false);
}

struct BarSeen {
  int pct[32] = {};
  std::vector<std::pair<int, int>> values;  // (monitor, value)
  std::vector<std::pair<int, uint32_t>> layouts;  // (monitor, state word 0)
  std::vector<std::string> pb;  // "monitor time mode" of the playback clock
};
BarSeen& Bars() {
  static BarSeen b;
  return b;
}

// Motion counts in the periods the camera enables (in every one while window
// 0 or no window holds) and only where the board sees moving cells: the
// threshold follows the sensitivity from the first cycle, and only a
// sensitivity of 100 (threshold 0) takes the whole area as moving.
TEST_F(board_event, MotionFollowsThePeriodAndTheSensitivity) {
  constexpr int kCh = 5;
  const size_t rec = CFG_CamRecOff(kCh);
  for (int r = 0; r < 12; ++r) wr_be32(cfg_, rec + kCamMotionArea + 4 * static_cast<size_t>(r), 0xFFFF);
  wr_be16(cfg_, kCfgEvtHold, 0);
  uint16_t moving[16] = {}, still[16] = {};
  for (int r = 0; r < 12; ++r) moving[r] = 0xFFFF;
  struct Case { int period; uint32_t bits; bool cells; int sensitivity; bool want; };
  const Case cases[] = {
      {0, 0x100000, true, 0, true},  {0, 0x100000, false, 0, false}, {1, 0x100000, true, 0, false},
      {1, 0x400000, true, 0, true},  {2, 0x100000, true, 50, true},   {4, 0x200000, true, 0, true},
      {4, 0x400000, true, 0, false}, {0, 0x200000, false, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    SCOPED_TRACE(c.sensitivity);
    wr_be32(cfg_, rec + kCamEvtWord, kCamFlagAlarmNO | 0x4 | c.bits);
    cfg_[rec + kCamSensitivity] = static_cast<uint8_t>(c.sensitivity);
    DVR_SetBoardRecPeriod(c.period);
    SIM_FpgaSetMotion(kCh, c.cells ? moving : still);
    StepToNewSecond();
    Step();
    EXPECT_EQ((st_.snap.motion >> kCh) & 1, c.want ? 1u : 0u);
  }
  DVR_SetBoardRecPeriod(0);
  SIM_FpgaSetMotion(kCh, still);
}

// While the motion test runs, four cycles of five hand the bar channel's
// level to the status block (or, without a bar, its motion state); a level
// at the marker makes a steady tone until the test ends.
TEST_F(board_event, MotionBarsAndBeep) {
  Bars() = BarSeen{};
  DVR_BoardEvtInputs()->motion = [](uint32_t, uint32_t (*states)[18], int* pct) -> uint32_t {
    for (int c = 0; c < 32; ++c) {
      pct[c] = Bars().pct[c];
      states[c][0] = 0x100u + static_cast<uint32_t>(c);
    }
    return 0;
  };
  tBoardUpOps* up = BOARD_UpOps();
  up->DVR_SetGuiStatusChValue = [](int mon, int v) { return Bars().values.emplace_back(mon, v), 0; };
  up->DVR_SetGuiStatusLayout = [](int mon, const uint32_t* st) { return Bars().layouts.emplace_back(mon, st[0]), 0; };
  const uint32_t bits = sd_->monbits_on;
  sd_->monbits_on = 0x3;
  sd_->mon[0].level_bar.ch = 2;
  sd_->mon[0].level_bar.on = 1;
  sd_->mon[1].level_bar.ch = 5;
  sd_->mon[1].level_bar.on = 0;
  cfg_[CFG_CamRecOff(2) + kCamMinMotion] = 40;
  auto on = [] { return (SIM_FpgaReg(0, 17) & 0x80) != 0; };
  struct Case {
    uint8_t test;
    int pct;
    bool tone;
  } cases[] = {{1, 30, false}, {1, 40, true}, {1, 55, true}, {0, 55, false}, {1, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "test " << int(c.test) << " pct " << c.pct);
    sd_->motion_test = c.test;
    Bars().pct[2] = c.pct;
    Step(2);  // the check reads the level, the bars show it
    Bars().values.clear();
    Bars().layouts.clear();
    bool steady = true;
    for (int i = 0; i < 10; ++i) {
      Step();
      steady = steady && on() == c.tone;
    }
    EXPECT_TRUE(steady);
    const size_t shown = c.test ? 8 : 0;
    EXPECT_EQ(Bars().values.size(), shown);
    EXPECT_EQ(Bars().layouts.size(), shown);
    if (shown) {
      EXPECT_EQ(Bars().values.back(), std::make_pair(0, c.pct));
      EXPECT_EQ(Bars().layouts.back(), std::make_pair(1, 0x105u));
      EXPECT_EQ(sd_->mon[0].level_bar.marker, 40);
    }
  }
  sd_->motion_test = 0;
  sd_->mon[0].level_bar.on = 0;
  sd_->monbits_on = bits;
  Step(2);
}

// Monitors in playback show the time the DSP boards report: the byte at 588
// picks the record at 320 + 32 n; each new time once, nothing for a time of
// 0 or a pick out of range.
TEST_F(board_event, PlaybackClockFromTheBoards) {
  Bars() = BarSeen{};
  tBoardUpOps* up = BOARD_UpOps();
  up->DVR_SetPbTimeInfo = [](int mon, uint32_t t, int mode, int) {
    Bars().pb.push_back(std::to_string(mon) + " " + std::to_string(t) + " " + std::to_string(mode));
    return 0;
  };
  std::vector<uint8_t> win(4096, 0);
  SPI_SetInfoWindow(win.data());
  const uint32_t bits = sd_->monbits_on;
  sd_->monbits_on = 0xF;
  int saved[4];
  const int states[4] = {2, 3, 1, 0};
  for (int m = 0; m < 4; ++m) saved[m] = sd_->mon[m].play_state, sd_->mon[m].play_state = states[m];
  struct Case {
    uint8_t pick;
    uint32_t time;
    bool ready;
    std::vector<std::string> shown;
  } cases[] = {
      {2, 5000, true, {"0 5000 1", "1 5000 2"}},
      {2, 5000, true, {}},
      {3, 5001, false, {}},
      {3, 5001, true, {"0 5001 1", "1 5001 2"}},
      {8, 6000, true, {}},
      {1, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.pick) << " " << c.time << " ready " << c.ready);
    win[588] = c.pick;
    if (c.pick < 8) wr_be32(win.data(), 320 + 32 * c.pick, c.time);
    DVR_BoardEvtInputs()->dsp_ready = c.ready ? [] { return 1u; } : [] { return 0u; };
    Bars().pb.clear();
    Step();
    EXPECT_EQ(Bars().pb, c.shown);
  }
  SPI_SetInfoWindow(nullptr);
  for (int m = 0; m < 4; ++m) sd_->mon[m].play_state = saved[m];
  sd_->monbits_on = bits;
}

// Ten milliseconds while anything is under way; otherwise the clock's next
// second. Without the board's event descriptor every cycle is 10 ms apart.
TEST_F(board_event, NextCycleWaitsOnlyWhenNothingIsUnderWay) {
  Step();
  EXPECT_EQ(DVR_BoardEvtNextDue(sd_, br_, &st_, true) - st_.last_ns,
            (1'000'000 - br_->cycle_time.usec) * 1'000 + kBoardCycleNs)
      << "a cycle into the clock's next second";
  EXPECT_EQ(DVR_BoardEvtNextDue(sd_, br_, &st_, false) - st_.last_ns, kBoardCycleNs);
  struct Case {
    const char* what;
    std::function<void()> on, off;
  } cases[] = {
      {"alarm held", [] { SIM_FpgaSetAlarm(2, true); }, [] { SIM_FpgaSetAlarm(2, false); }},
      {"key down", [] { SIM_FpgaKeyHold(0x31, 4, true); }, [] { SIM_FpgaKeyHold(0x31, 4, false); }},
      {"buzzer", [&] { sd_->buzzer_cnt = 50; }, [&] { sd_->buzzer_cnt = 0; }},
      {"motion test", [&] { sd_->motion_test = 1; }, [&] { sd_->motion_test = 0; }},
      {"playback shown", [&] { sd_->mon[0].play_state = 2; }, [&] { sd_->mon[0].play_state = 1; }},
  };
  const uint32_t bits = sd_->monbits_on;
  sd_->monbits_on = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.on();
    Step();
    EXPECT_EQ(DVR_BoardEvtNextDue(sd_, br_, &st_, true) - st_.last_ns, kBoardCycleNs);
    c.off();
    for (int i = 0; i < 1000 && DVR_BoardEvtNextDue(sd_, br_, &st_, true) - st_.last_ns == kBoardCycleNs; ++i) Step();
    EXPECT_GT(DVR_BoardEvtNextDue(sd_, br_, &st_, true) - st_.last_ns, kBoardCycleNs) << "idle again";
  }
  sd_->monbits_on = bits;
}

// An input change makes the main board descriptor readable: the board's
// event the thread waits on.
TEST_F(board_event, InputChangeMakesTheBoardDescriptorReadable) {
  const int fd = DVR_GetMainBoardFd();
  struct pollfd p = {fd, POLLIN, 0};
  uint8_t drain[64];
  while (poll(&p, 1, 0) == 1) ASSERT_GT(hal_read(fd, drain, sizeof(drain)), 0);
  SIM_FpgaSetVloss(1, true);
  ASSERT_EQ(poll(&p, 1, 0), 1);
  SIM_FpgaSetVloss(1, false);
}

// With nothing under way the thread blocks about once a second for the
// clock, not every 10 ms (a 10-ms cycle blocks about 200 times in two
// seconds); an input still reaches the event area.
TEST_F(board_event, IdleThreadWakesOnlyForTheClock) {
  CLK_FakeDisable();
  std::atomic<int> tid{0};
  std::thread t([&] {
    tid = testutil::ThreadId();
    DVR_BoardEventThread(sd_);
  });
  ASSERT_EQ(DVR_WaitBoardEvtReady(br_, 60'000), 1);
  DVR_ReleaseBoardEvt(br_);
  auto sec = [&] { return std::atomic_ref<int64_t>(br_->cycle_time.sec).load(); };
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() != 0; }));
  const int64_t first = sec();
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() > first; }));
  const int64_t s0 = sec();
  const long before = testutil::VoluntarySwitches(tid);
  ASSERT_GE(before, 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return sec() >= s0 + 2; }, 60'000));
  const long blocked = testutil::VoluntarySwitches(tid) - before;
  EXPECT_LE(blocked, 3 * 2 + 4) << "two seconds of clock work";
  SIM_FpgaSetAlarm(3, true);
  tEvtState snap{};
  EXPECT_TRUE(testutil::WaitUntil([&] { return DVR_LastBoardSnapshot(&snap) == 0 && (snap.alarm & (1u << 3)); }));
  SIM_FpgaSetAlarm(3, false);
  DVR_StopBoardRec(br_);
  t.join();
}

}  // namespace
