// The "Record Setup" page: presets, data lifetime, pre-alarm, overwrite,
// re-activation and the purge of recorded data.
#include <gtest/gtest.h>

#include <string>

#include "board/hx320_wrap.h"
#include "common/clock.h"
#include "core/data_lifetime.h"
#include "menu/callback_record.h"
#include "menu/menu_web_ops.h"
#include "rec_page_fixture.h"
#include "store/store_state.h"
#include "ui/msg_box.h"

namespace {

// Applies and loads the Record Setup items and checks what they leave in the config block, the
// log, the screen and the other items' disabled flags. Tests that purge put counting lambdas in
// the POS and record operation tables, so no real purge runs there. The purge items work in steps:
// one item selects what to delete, and the start item then acts on that choice. The fixture resets
// the web operations and lowers the purge flag after each test.
class record_setup : public rectest::RecPage {
 protected:
  void TearDown() override {
    // The table is reset first, so the flag is cleared through the restored operations.
    MENU_ResetWebOps();
    MENU_WebOps()->RMT_ClearPurgeFlag();
    RecPage::TearDown();
  }
};

TEST_F(record_setup, DataLifetimeDaysAndModeSurviveSaveAndLoad) {
  for (int mode = 0; mode < 4; ++mode) {
    // 63 and 64 sit on either side of the point where the day count spills into the upper byte.
    for (int days : {0, 63, 64, 100, 365}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " days " << days);
      // Starting from zero keeps bits of the previous mode and day count out of this round.
      wr_be16(pCfg->raw, kCfgLifetime, 0);
      sd_->mon[0].cur_node = nullptr;
      Apply(kOptLifetimeMode, mode);
      Apply(kOptLifetime, days);
      // What a save and a load keep is the block itself.
      const tDVRConfig saved = *pCfg;
      *pCfg = saved;
      Load(kOptLifetime);
      Load(kOptLifetimeMode);
      EXPECT_EQ(Value(kOptLifetime), days);
      EXPECT_EQ(Value(kOptLifetimeMode), mode);
      const uint16_t word = rd_be16(pCfg->raw, kCfgLifetime);
      // The mode sits in bits 6 and 7, the low six bits of the days below it and the rest from bit
      // 8 up. For mode 2 and 100 days, 0x80, 0x24 and 0x100 add up to 0x1A4.
      EXPECT_EQ(word, (mode << 6) | (days & 0x3F) | ((days >> 6) << 8));
      EXPECT_EQ(DVR_GetDataKeepDays(), days);
      // The start time is compared only in mode 0 with a non-zero count; five seconds allow for
      // the clock moving between the calls.
      if (mode == 0 && days > 0) {
        const time_t back = CLK_Time(nullptr) - DVR_GetDataLifetimeStart();
        EXPECT_NEAR(static_cast<double>(back), days * 86400.0, 5.0);
      }
      // Each mode offers its own items.
      EXPECT_EQ(GetOptPtr(kOptLifetime)->disabled, mode == 0 ? 0 : 1);
      EXPECT_EQ(GetOptPtr(kOptLifetimeByChannel)->disabled, mode >= 2 ? 0 : 1);
    }
  }
}

TEST_F(record_setup, PreAlarmReachesTheEventWriterAndStaysInRange) {
  EXPECT_EQ(Apply(kOptPreAlarm, 10), 2);
  uint32_t pre = 0;
  get_pre_alarm_time(&pre);
  EXPECT_EQ(pre, 10u);
  EXPECT_EQ(pCfg->raw[kCfgPreAlarmSec], 10);
  // A stored time above what the item allows is lowered on the next load.
  pCfg->raw[kCfgPreAlarmSec] = 45;
  // Loading corrects the stored byte as well as the item, so 45 becomes 30 in both and in what the
  // getter returns.
  Load(kOptPreAlarm);
  EXPECT_EQ(Value(kOptPreAlarm), 30);
  EXPECT_EQ(pCfg->raw[kCfgPreAlarmSec], 30);
  get_pre_alarm_time(&pre);
  EXPECT_EQ(pre, 30u);
}

TEST_F(record_setup, PresetAndSwitchEdgeCases) {
  // The bits field seeds the mode word before the apply: the low bits hold the preset and 0x10 is
  // the circular switch. A log_code of 0 skips the log check.
  struct Case {
    const char* what;
    uint32_t brand, bits;
    int manual_before;
    int id, value;
    int32_t result;
    int manual_after;
    int check_id, check_disabled;
    uint32_t log_code;
    int logs;
  } cases[] = {
      {"manual record withdraws the schedule", 0, 1, 0, kOptPresetConfig, 10, 2, 1, kOptScheduleSetup, 1, 0x7000002, 1},
      {"another preset on brand 245 clears manual", 245, 10, 1, kOptPresetConfig, 2, 2, 0, kOptScheduleSetup, 0,
       0x7000002, 1},
      {"same preset logs nothing", 0, 2, 0, kOptPresetConfig, 2, 2, 0, kOptScheduleSetup, 0, 0x7000002, 0},
      {"circular on withdraws re-activation", 0, 1, 0, kOptCircular, 1, 1, 0, kOptReactivation, 1, 0x7000009, 1},
      {"circular unchanged", 0, 1 | 0x10, 0, kOptCircular, 1, 2, 0, kOptReactivation, 1, 0x7000009, 0},
      {"audio on", 0, 1, 0, kOptAudioRecording, 1, 2, 0, kOptReactivation, 1, 0x7000008, 1},
      {"purge all withdraws the cutoff", 0, 1, 0, kOptPurgeAll, 1, 1, 0, kOptPurgeBefore, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is emptied so that each count belongs to one case.
    system_log_clear();
    sd_->brand_id = c.brand;
    // A non-zero start value makes it visible that circular recording resets the disk-full state
    // to 0.
    sd_->disk_full_state = 2;
    SetBits(c.bits);
    sd_->manual_rec_mode = c.manual_before;
    EXPECT_EQ(Apply(c.id, c.value), c.result);
    EXPECT_EQ(sd_->manual_rec_mode.load(), c.manual_after);
    EXPECT_EQ(GetOptPtr(c.check_id)->disabled, c.check_disabled);
    if (c.log_code) {
      EXPECT_EQ(LogCount(c.log_code), c.logs);
    }
    // This holds for both circular cases, including the one where the switch was already on and
    // nothing is logged.
    if (c.id == kOptCircular && c.value) {
      EXPECT_EQ(sd_->disk_full_state.load(), 0u);
    }
  }
}

TEST_F(record_setup, MixedLifetimeShowsTheWeekendNoticeOnce) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  m.cur_node = GetOptPtr(kOptLifetimeMode);
  EXPECT_EQ(Apply(kOptLifetimeMode, 3), 99);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_AnyKeyReturn);
  // Bit 0x40 of the mode word is set after the first notice, and it stays set for the second apply
  // below, which returns 2 and keeps the menu state.
  EXPECT_NE(rd_be32(pCfg->raw, kCfgRecMode) & 0x40, 0u);
  EXPECT_EQ(GetOptPtr(kOptWeekendSchedule)->disabled, 1);
  m.cur_state = &StateFunc_Menu;
  EXPECT_EQ(Apply(kOptLifetimeMode, 3), 2);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
}

// Counters for the replaced POS calls. They live outside the tests because the lambdas capture
// nothing, so each test that uses them must zero them first.
struct PosCalls {
  int close_fd, close_db, open_db, open_fd;
};
PosCalls g_pos;

TEST_F(record_setup, PurgeAllDataLogsAndBringsTheDisksBack) {
  pCfg->raw[kCfgPos] = 1;
  g_pos = {};
  MENU_PosOps()->POS_SetReloadFlag = [](int) { return 1; };
  // The comma expression counts the call and still returns 0.
  MENU_PosOps()->POS_CloseFd = [] { return ++g_pos.close_fd, 0; };
  MENU_PosOps()->POS_CloseDB = [] { return ++g_pos.close_db, 0; };
  MENU_PosOps()->POS_OpenDB = [](int, const char*) { return ++g_pos.open_db, 0; };
  MENU_PosOps()->POS_OpenFd = [] { return ++g_pos.open_fd, 0; };
  // A captureless lambda can reach a static local. It keeps its value between runs of the test,
  // hence the separate reset.
  static int purges;
  purges = 0;
  MENU_RecOps()->purge_all_record = [] { return ++purges, 0; };
  // The selection must be applied before the start item, which reads it to decide what to delete.
  Apply(kOptPurgeAll, 1);
  EXPECT_EQ(Apply(kOptStartPurge, 1), 99);
  EXPECT_EQ(purges, 1);
  EXPECT_EQ(LogCount(0x5000001), 1);
  EXPECT_EQ(MENU_WebPurgeFlag(), 0);
  EXPECT_EQ(g_pos.close_fd, 1);
  EXPECT_EQ(g_pos.open_fd, 1);
  // Both items fall back to 0, so a second start does not repeat the purge by itself.
  EXPECT_EQ(Value(kOptPurgeAll), 0);
  EXPECT_EQ(Value(kOptStartPurge), 0);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
  EXPECT_NE(SIM_ScreenText(0, false).find("Purging ok"), std::string::npos) << SIM_ScreenText(0, false);
}

// A failed purge must not leave the web playbacks stopped or POS closed.
TEST_F(record_setup, FailedPurgeRestartsEverythingAndLogsNothing) {
  pCfg->raw[kCfgPos] = 1;
  g_pos = {};
  MENU_PosOps()->POS_SetReloadFlag = [](int) { return 1; };
  MENU_PosOps()->POS_CloseFd = [] { return ++g_pos.close_fd, 0; };
  MENU_PosOps()->POS_OpenDB = [](int, const char*) { return ++g_pos.open_db, 0; };
  MENU_PosOps()->POS_OpenFd = [] { return ++g_pos.open_fd, 0; };
  // A negative result makes the purge fail, while the descriptor must still be closed and reopened
  // once, just as after a success.
  MENU_RecOps()->purge_all_record = [] { return -1; };
  Apply(kOptPurgeAll, 1);
  EXPECT_EQ(Apply(kOptStartPurge, 1), 99);
  EXPECT_EQ(LogCount(0x5000001), 0);
  EXPECT_EQ(LogCount(0x5000002), 0);
  EXPECT_EQ(MENU_WebPurgeFlag(), 0);
  EXPECT_EQ(g_pos.close_fd, 1);
  EXPECT_EQ(g_pos.open_fd, 1);
  EXPECT_NE(SIM_ScreenText(0, false).find("Purging fails due to disk busy"), std::string::npos)
      << SIM_ScreenText(0, false);
}

TEST_F(record_setup, PurgeWithTheDefaultCutoffDeletesNothing) {
  static int purges;
  purges = 0;
  MENU_RecOps()->purge_all_record = [] { return ++purges, 0; };
  // Loading all four items gives them their stored or default values, so purge-all is off and only
  // the cutoff applies.
  for (int id : {kOptPurgeAll, kOptPurgeAllEvents, kOptStartPurge, kOptPurgeBefore}) Load(id);
  EXPECT_EQ(Value(kOptPurgeBefore), 946684800);
  // The start item still answers 99, although no purge runs and neither purge code is logged.
  EXPECT_EQ(Apply(kOptStartPurge, 1), 99);
  EXPECT_EQ(purges, 0);
  EXPECT_EQ(LogCount(0x5000001), 0);
  EXPECT_EQ(LogCount(0x5000002), 0);
}

TEST_F(record_setup, ReactivationAsksAndEnterRestartsRecording) {
  MENU_InstallOps();
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  // The item is enabled by hand here, since the page may have withdrawn it.
  GetOptPtr(kOptReactivation)->disabled = 0;
  EXPECT_EQ(Apply(kOptReactivation, 1), 0);
  ASSERT_EQ(m.cur_state.load(), &StateFunc_ConfirmRecOverwrite);
  // A cleared bit in the upper half means the key is down, so only Enter differs between the two
  // words.
  const uint64_t up = ~0ull, enter = ~(static_cast<uint64_t>(kKeyEnter) << 32);
  EXPECT_EQ(m.cur_state.load()->routine(enter, up, 0, sd_), 1);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  // Confirming moves the disk-full state to 3, then withdraws the item and sets it back to 0 so it
  // can't be asked again at once.
  EXPECT_EQ(sd_->disk_full_state.load(), 3u);
  EXPECT_EQ(GetOptPtr(kOptReactivation)->disabled, 1);
  EXPECT_EQ(Value(kOptReactivation), 0);
}

}  // namespace
