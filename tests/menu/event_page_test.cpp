// "Event Setup": event word, durations, relays, deterrent clips and the
// SMS test, each reaching the configuration and the board.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/fpga.h"
#include "common/clock.h"
#include "event_page_fixture.h"
#include "menu/callback_event.h"
#include "menu/page_ops.h"
#include "sim/main_board_device.h"
#include "test_util.h"

namespace {

// Checks that loading or applying an event record changes the packed configuration, the camera
// flags and the simulated board as one. Tests send events through the base fixture's helpers, then
// read back record values, big-endian configuration words, an FPGA register or the request lines
// the board received. SetUp puts monitor 0 in the menu state, which a message box replaces with
// StateFunc_AnyKeyReturn. TearDown resets the dial and record operations and the fake clock, so a
// test may swap them freely.
class event_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    saved_model_id_ = sd_->model_id;
    MonDesc& m = sd_->mon[0];
    m.cur_state = &StateFunc_Menu;
  }
  void TearDown() override {
    MENU_ResetDialOps();
    MENU_ResetRecOps();
    if (CLK_IsFake()) CLK_FakeDisable();
    sd_->model_id = saved_model_id_;
    EventPage::TearDown();
  }
  static uint32_t EvtWord() { return rd_be32(pCfg->raw, kCfgWord2104); }
  static bool BoardSaw(const std::string& line) {
    const auto lines = SIM_MainRequestLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  uint32_t saved_model_id_ = 0;
};

TEST_F(event_page, LoadingTheBuzzerClearsDeterrentKindsOnBrandsWithoutTheOutput) {
  const struct {
    uint32_t brand;
    uint32_t kept;
  } cases[] = {{0, 0u}, {2, kCamFlagDeterDefault | kCamFlagDeterCustom}, {7, kCamFlagDeterDefault | kCamFlagDeterCustom}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    sd_->brand_id = c.brand;
    // The video loss flag is set as well, to show that the load clears the two deterrent bits and
    // nothing beside them.
    for (int ch : {0, 5}) Cam(ch)->flags = kCamFlagDeterDefault | kCamFlagDeterCustom | kCamFlagVloss;
    Load(kOptInternalBuzzer);
    for (int ch : {0, 5}) EXPECT_EQ(static_cast<uint32_t>(Cam(ch)->flags), c.kept | kCamFlagVloss) << ch;
  }
}

TEST_F(event_page, AlarmOutOffersTheOptionsOfTheRelaysFitted) {
  const struct {
    uint32_t model;
    int8_t channels;
    // A set bit hides an option: 0xFFFC leaves options 0 and 1, 0xFFF0 leaves options 0 to 3.
    uint32_t hidden;
  } cases[] = {{6, 8, 0xFFFCu}, {96, 8, 0xFFF0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    sd_->model_id = c.model;
    sd_->total_chnr = c.channels;
    Load(kOptAlarmOut);
    EXPECT_EQ(Rec(kOptAlarmOut)->brand_optmask[sd_->brand_idx], c.hidden);
  }
}

TEST_F(event_page, InversionFlipsTheLinesButKeepsTheRelaysState) {
  fpga_set_relay_polarity(0);
  fpga_set_relay(1, 0, 1);
  EXPECT_EQ(SIM_FpgaReg(0, 0x23), 5);
  Apply(kOptAlarmOutInvert, 0, 1);
  EXPECT_EQ(fpga_get_relay(), 5);
  // Relays 1, 0, 1 are 0b101; inversion puts the three-bit complement 0b010 in the register while
  // fpga_get_relay still answers 5.
  EXPECT_EQ(SIM_FpgaReg(0, 0x23), 2);
  EXPECT_TRUE(EvtWord() & kEvtFlagRelayInvert);
  Apply(kOptAlarmOutInvert, 0, 0);
  EXPECT_EQ(SIM_FpgaReg(0, 0x23), 5);
  EXPECT_FALSE(EvtWord() & kEvtFlagRelayInvert);
}

TEST_F(event_page, ACustomSoundWithoutItsClipFallsBackToDefault) {
  tCamCfg* cam = Cam(2);
  // Starts at 0, so the 1 found later proves that the fallback was stored.
  cam->deterrent[1] = 0;
  EXPECT_EQ(Apply(kOptDeterNight, 2, 6), kStateBoxShown);  // "Sound_5"
  EXPECT_EQ(Value(kOptDeterNight, 2), 1);
  EXPECT_EQ(cam->deterrent[1], 1);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);

  testutil::WriteFile(root_ / "mtd0/digital_deterrent/deterrent_05.adpcm", "clip");
  // The box has moved the monitor to StateFunc_AnyKeyReturn, so the second try starts from the
  // menu again. Option 6 is "Sound_5" and now finds deterrent_05.
  sd_->mon[0].cur_state = &StateFunc_Menu;
  EXPECT_EQ(Apply(kOptDeterNight, 2, 6), 1);
  EXPECT_EQ(cam->deterrent[1], 6);
  EXPECT_TRUE(cam->flags & kCamFlagDeterCustom);
}

TEST_F(event_page, PeriodsWithoutAClipAreMarkedInTheCameraWord) {
  tCamCfg* cam = Cam(1);
  cam->flags = 0;
  for (auto& d : cam->deterrent) d = 0;
  Apply(kOptDeterDay, 1, 1);
  Apply(kOptDeterWeekend, 1, 1);
  // The periods take one bit each from bit 28 up. Day and weekend have a sound, night is still 0,
  // so bit 29 alone is set.
  EXPECT_EQ(cam->flags & kCamFlagNoClip, 0b010u << 28);
  EXPECT_TRUE(cam->flags & kCamFlagDeterDefault);
}

TEST_F(event_page, ChannelAssociationStoresOneChannelBit) {
  Apply(kOptSpeedChannel, 0, 2);
  // The record holds a channel index and the configuration a bit: index 2 is stored as 1 << 2 =
  // 0x0004, and 0x0020 loads back as 5.
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgSpeedAlarmValue), 0x0004);
  wr_be16(pCfg->raw, kCfgSpeedAlarmValue, 0x0020);
  Load(kOptSpeedChannel);
  EXPECT_EQ(Value(kOptSpeedChannel), 5);
}

TEST_F(event_page, AShortEventDurationLoadsAsFiveSecondsOnTheBoard) {
  wr_be16(pCfg->raw, kCfgEvtHold, 2);
  // Drops earlier requests, so the line found below comes from this load.
  SIM_ResetMainRequests();
  Load(kOptEventDuration);
  EXPECT_EQ(Value(kOptEventDuration), 5);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgEvtHold), 5);
  EXPECT_TRUE(BoardSaw("event-duration ms=5000"));
  Change(kOptEventDuration, 0, 30);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgEvtHold), 30);
  EXPECT_TRUE(BoardSaw("event-duration ms=30000"));
}

TEST_F(event_page, MotionOnKeepsItsPeriodsAndDetectsInAllWhenNoneWereSet) {
  MENU_RecOps()->DVR_RecSchedControl = [](rec_sched_entry*, int) { return 0; };
  const struct {
    uint32_t before;
    int v;
    uint32_t after;
  } cases[] = {{0, 1, kCamFlagMotion}, {0x100000, 1, 0x100000}, {0x300000, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Cam(4)->flags = c.before;
    Apply(kOptMotionDetect, 4, c.v);
    EXPECT_EQ(Cam(4)->flags & kCamFlagMotion, c.after);
    // Block-out detection can be used only while motion detection is on.
    EXPECT_EQ(Rec(kOptBlockOutDetect)->disabled, c.v ? 0 : 1);
  }
}

// The SMS test's answer as the monitor shows it.
int g_sms_result = 0;

TEST_F(event_page, SmsTestShowsTheModemsAnswer) {
  FrontEndOwns();
  CLK_FakeEnable({1700000000, 0});
  // The clock moves on by itself, so the two-minute wait of the -1 case takes no real time.
  CLK_FakeAutoAdvance(true);
  MENU_DialOps()->DIAL_Execute = [](int, void (*)(UnitInfo*)) { return 0; };
  MENU_DialOps()->DIAL_GetSMSResult = [] { return g_sms_result; };
  // The low half of a result is the code and the high half the tries left, so 1 | 2 << 16 reports
  // "2 times left".
  const struct {
    int result;
    const char* text;
  } cases[] = {{0, "SMS sent"},
               {1 | 2 << 16, "PIN authentication failed\n2 times left"},
               {2, "PIN authentication failed\nSIM card locked"},
               {3, "No operator found"},
               {4, "No GSM/GPRS modem found"},
               {5, "Unknown error"},
               {-1, "Unknown error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    g_sms_result = c.result;
    sent_.clear();
    const int64_t start = CLK_MonoMs();
    sd_->mon[0].cur_state = &StateFunc_Menu;
    EXPECT_EQ(Apply(kOptSendTestSms, 0, 0), kStateBoxShown);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back().text, std::string(c.text) + "\nPress any key to return");
    EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
    // A result that never comes ends the wait after two minutes.
    if (c.result == -1) {
      EXPECT_GE(CLK_MonoMs() - start, 120000);
    }
  }
}

}  // namespace
