// "qoRecord Setup": rate and quality from the days, days from the rate and
// quality, the channel share per encoder chip, the IP cameras' rate, the
// question before the last period stops, and the event detection's rows.
#include <gtest/gtest.h>

#include <string>

#include "common/config_layout.h"
#include "core/alarm_ops.h"
#include "ipcam/rtsp_client.h"
#include "menu/menu_web_ops.h"
#include "menu/qo_record.h"
#include "rec_page_fixture.h"
#include "store/record_writer.h"

namespace {

constexpr uint32_t kQo = 5, kQoDay = 0x1000, kQoNight = 0x2000, kQoDaysGiven = 0x8000;

class qorecord : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    saved_qo_ = {sd_->TotalChips, sd_->model_id, sd_->rec_quality_base, sd_->rec_quality_step,
                 sd_->rec_mode_limits[0]};
    sd_->TotalChips = 1;
    sd_->model_id = 0;  // spare picture slots cost 256 bytes a second
    sd_->rec_quality_base = 4;
    sd_->rec_quality_step = 4;
    sd_->rec_mode_limits[0] = 20;
    SetTimes(21600, 64800, 64800, 21600);  // day 5040 minutes a week, night 5040
    SetBits(kQo | kQoDay);
    rectest::SetDisk(kTotal, kTotal);
  }
  void TearDown() override {
    sd_->TotalChips = saved_qo_.chips;
    sd_->model_id = saved_qo_.model;
    sd_->rec_quality_base = saved_qo_.base;
    sd_->rec_quality_step = saved_qo_.step;
    sd_->rec_mode_limits[0] = saved_qo_.best;
    MENU_ResetIpcamOps();
    MENU_ResetWebOps();
    rectest::DropDisks();
    RecPage::TearDown();
  }
  static int64_t Avail() { return static_cast<int64_t>(kTotal) - get_record_reserve_size(); }
  // Days the disks hold at rate pictures a second and quality q on 4 channels.
  static int64_t DaysAt(float rate, int q, int64_t W, double ip_kb = 0) {
    const double per_minute = (rate * 4 * q + (120 - rate * 4) * 256.0 / 1024 + ip_kb) * 1024 * 60;
    return static_cast<int64_t>(Avail() / per_minute) * 7 / W;
  }
  static constexpr uint64_t kTotal = 50ull << 30;
  struct {
    uint8_t chips;
    uint32_t model;
    uint8_t base, step, best;
  } saved_qo_{};
};

TEST_F(qorecord, NoPeriodRecordedDisablesTheInputs) {
  SetBits(kQo);
  EXPECT_EQ(ShowBitrate_QORecord(sd_), 0);
  for (int id : {kOptQoDays, kOptQoPps, kOptQoQuality}) EXPECT_EQ(GetOptPtr(id)->disabled, 1) << id;
  for (int p = 0; p < 3; ++p) EXPECT_STREQ(MENU_QoAbrText(p), "0");
  SetBits(kQo | kQoNight);
  ShowBitrate_QORecord(sd_);
  for (int id : {kOptQoDays, kOptQoPps, kOptQoQuality}) EXPECT_EQ(GetOptPtr(id)->disabled, 0) << id;
  EXPECT_STREQ(MENU_QoAbrText(0), "0");
  EXPECT_STRNE(MENU_QoAbrText(1), "0");
  // Another preset leaves everything as it was.
  SetBits(1);
  EXPECT_EQ(ShowBitrate_QORecord(sd_), -1);
}

TEST_F(qorecord, DaysAboveWhatTheDisksHoldAreLowered) {
  GetOptPtr(kOptQoDays)->v.arg_vec[0] = 365;
  ShowBitrate_QORecord(sd_);
  // One picture a second at the lowest quality on 4 channels: 45 KB/s.
  const int64_t max_days = 7 * Avail() / (int64_t{5040} * 45 * 61440);
  ASSERT_LT(max_days, 365);
  EXPECT_EQ(Value(kOptQoDays), max_days);
  EXPECT_EQ(GetOptPtr(kOptQoDays)->v.arg_max, max_days);
  // The days fit at the full rate only at a lower quality.
  const tRecRate qo = RecRatePreset[kRateQo];
  EXPECT_EQ(qo.event_pps, 30);
  EXPECT_EQ(qo.event_quality, 20);
  EXPECT_LT(qo.normal_pps * qo.normal_quality, 30 * 20);
  EXPECT_EQ(std::string(MENU_QoAbrText(0)), std::to_string(qo.normal_pps * qo.normal_quality * 4));
  // A handful of days records at the full rate and best quality.
  GetOptPtr(kOptQoDays)->v.arg_vec[0] = GetOptPtr(kOptQoDays)->v.arg_min;
  ShowBitrate_QORecord(sd_);
  EXPECT_EQ(RecRatePreset[kRateQo].normal_pps, 30);
  EXPECT_EQ(RecRatePreset[kRateQo].normal_quality, 20);
  EXPECT_EQ(Value(kOptQoPps), 6);
  EXPECT_EQ(Value(kOptQoQuality), 4);
}

TEST_F(qorecord, AHigherQualityLowersTheDays) {
  pCfg->raw[kCfgQoQuality] = 0;
  GetOptPtr(kOptQoPps)->v.arg_vec[0] = 3;  // 7.5
  EXPECT_EQ(Apply(kOptQoQuality, 0), 1);
  EXPECT_TRUE(rd_be32(pCfg->raw, kCfgRecMode) & kQoDaysGiven);
  const int32_t low = Value(kOptQoDays);
  EXPECT_EQ(low, DaysAt(7.5f, 4, 5040));
  Apply(kOptQoQuality, 4);
  EXPECT_EQ(Value(kOptQoDays), DaysAt(7.5f, 20, 5040));
  EXPECT_LT(Value(kOptQoDays), low);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgQoDays), Value(kOptQoDays));
  EXPECT_EQ(pCfg->raw[kCfgQoQuality], 4);
  EXPECT_EQ(LogCount(0x7000030), 1);  // quality 0 was stored already
}

TEST_F(qorecord, ChannelShareByEncoderChips) {
  rectest::SetDisk(0, 0);
  struct Case { int chips, channels, budget, index; } cases[] = {
      {1, 16, 480, 6}, {2, 16, 480, 6}, {4, 16, 480, 6}, {1, 16, 240, 5}, {2, 16, 240, 5}, {4, 16, 240, 5},
      {1, 16, 120, 3}, {2, 16, 120, 3}, {4, 16, 120, 3},
      // Five channels split unevenly: two chips serve up to three, four up to two.
      {1, 5, 80, 5}, {2, 5, 80, 3}, {4, 5, 80, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chips << " chips, " << c.channels << " channels, " << c.budget);
    sd_->TotalChips = static_cast<uint8_t>(c.chips);
    sd_->total_chnr = static_cast<int8_t>(c.channels);
    sd_->frame_budget = static_cast<uint16_t>(c.budget);
    ShowBitrate_QORecord(sd_);
    EXPECT_EQ(MENU_WebValidOptMask(), c.index);
    const uint32_t mask = GetOptPtr(kOptQoPps)->brand_optmask[sd_->brand_idx];
    EXPECT_EQ(mask & 1, 1u);  // "0" is never offered
    EXPECT_EQ((mask >> c.index) & 1, 0u);
    if (c.index < 6) {
      EXPECT_EQ((mask >> (c.index + 1)) & 1, 1u);
    }
  }
}

TEST_F(qorecord, EveryIpCameraCountsAndOptionZeroRecordsNothing) {
  sd_->total_chnr = 6;
  sd_->total_ipcam = 2;
  MENU_IpcamOps()->RTSP_GetStatusReport = [](RTSP_ClientContext* c, char*) {
    return c->ch == 0 ? 100.0f * 1024 : c->ch == 1 ? 300.0f * 1024 : 0.0f;
  };
  SetBits(kQo | kQoDay | kQoDaysGiven);
  GetOptPtr(kOptQoPps)->v.arg_vec[0] = 3;
  GetOptPtr(kOptQoQuality)->v.arg_vec[0] = 1;
  ShowBitrate_QORecord(sd_);
  EXPECT_EQ(Value(kOptQoDays), DaysAt(7.5f, 8, 5040, 400));
  struct Case { int option; float pps; } cases[] = {{0, 0.0f}, {1, 1.0f}, {2, 3.75f}, {5, 15.0f}, {6, 30.0f}};
  for (const Case& c : cases) {
    pCfg->raw[kCfgQoPps] = static_cast<uint8_t>(c.option);
    EXPECT_FLOAT_EQ(calculate_avg_pps(sd_), c.pps) << c.option;
  }
}

TEST_F(qorecord, SwitchingTheLastPeriodOffAsksFirst) {
  MonDesc& m = sd_->mon[0];
  m.cur_node = GetOptPtr(kOptQoRecordSetup);
  m.cur_state = &StateFunc_Menu;
  Load(kOptQoDayRecord);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "ENTER" : "ESC");
    EXPECT_EQ(Apply(kOptQoDayRecord, 0), 0);
    EXPECT_EQ(m.cur_state.load(), &StateFunc_ConfirmQoRecord);
    const uint64_t key = ~(uint64_t{yes ? kKeyEnter : kKeyEsc} << 32);  // word 0 high
    EXPECT_EQ(Routine_ConfirmQoRecord(key, ~uint64_t{0}, 0, sd_), kStateRedrawAll);
    EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
    const uint32_t bits = rd_be32(pCfg->raw, kCfgRecMode);
    EXPECT_EQ((bits & kQoDay) != 0, !yes);
    EXPECT_EQ(LogCount(0x700000C), yes ? 1 : 0);
    if (!yes) {
      EXPECT_EQ(Value(kOptQoDayRecord), 1);
    }
  }
  // With two periods on, one goes without a question.
  SetBits(kQo | kQoDay | kQoNight);
  EXPECT_EQ(Apply(kOptQoNightRecord, 0), 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & (kQoDay | kQoNight), kQoDay);
}

TEST_F(qorecord, TheEventDetectionRecomputesOnlyWhileThePageIsOffered) {
  MENU_InstallOps();
  tCoreAlarmUiOps* ui = CORE_AlarmUiOps();
  EXPECT_EQ(UI_StateRoutineOps()->routine[kStateConfirmQoRecordIdx], &Routine_ConfirmQoRecord);
  Apply(kOptPresetConfig, 1);
  EXPECT_EQ(ui->quick_setup_state(), 1);
  Apply(kOptPresetConfig, 5);
  EXPECT_EQ(ui->quick_setup_state(), 0);
  SetBits(kQo | kQoDay | kQoDaysGiven);
  GetOptPtr(kOptQoPps)->v.arg_vec[0] = 6;
  GetOptPtr(kOptQoQuality)->v.arg_vec[0] = 4;
  sd_->ch_state.vloss_mask = 0x1;
  // What the event detection runs on a video-loss change.
  if (ui->quick_setup_state() == 0) ui->ShowBitrate_QORecord();
  EXPECT_STREQ(MENU_QoAbrText(0), "1800");  // 30 x 20 on the three channels with video
}

}  // namespace
