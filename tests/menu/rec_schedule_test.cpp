// The record schedule: the seven windows built from the record settings,
// the rows of the lower layers that rebuild them, the "Schedule Setup"
// page's edits and the weekly minutes of the windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/config_accessors.h"
#include "rec_page_fixture.h"

namespace {

using rectest::Call;

class rec_schedule : public rectest::RecPage {};

uint8_t pps(int index) {
  return static_cast<uint8_t>(std::floor(MENU_PpsValue(DVR_GetStateDesc(), index) + 0.5f));
}

TEST_F(rec_schedule, WindowsFollowPresetBitsAndBrand) {
  constexpr uint32_t kDay = 8 * 3600, kNight = 20 * 3600;
  struct Want {
    int id, mode, start, end, event_only;
  };
  constexpr Want kNo = {-1, 0, -1, -1, -1};
  struct Case {
    const char* what;
    uint32_t bits;
    int manual;
    uint32_t brand;
    int channels, budget;
    uint32_t times[4];
    // What to check: entry id, registered (0) or cleared (1), start, end,
    // event-only; -1 skips a field.
    Want want[7];
  } cases[] = {
      {"manual record", 10 | 0x40, 0, 0, 4, 120, {kDay, kDay, kDay, kDay},
       {{3, 0, 21600, 64800, 0}, {4, 0, 64800, 21600, 0}, {1, 0, 151200, 367200, 0},
        {5, 1, 64800, 64800, 1}, {6, 1, 21600, 21600, 1}, {0, 1, -1, -1, -1}, {2, 1, -1, -1, -1}}},
      {"four equal times", 1, 0, 0, 4, 120, {kDay, kDay, kDay, kDay},
       {{5, 0, 21600, 64800, 1}, {6, 0, 64800, 21600, 1}, {3, 1, -1, -1, -1}, {4, 1, -1, -1, -1},
        {1, 1, -1, -1, -1}, kNo, kNo}},
      {"event only", 4, 0, 0, 4, 120, {kDay, kNight, kNight, kDay},
       {{3, 0, int(kDay), int(kNight), 1}, {4, 0, int(kNight), int(kDay), 1}, {5, 1, -1, -1, -1},
        {6, 1, -1, -1, -1}, kNo, kNo, kNo}},
      {"event only while manual", 4, 1, 0, 4, 120, {kDay, kNight, kNight, kDay},
       {{3, 0, 21600, 64800, 0}, kNo, kNo, kNo, kNo, kNo, kNo}},
      {"standard, instant on", 2 | 0x80, 0, 0, 4, 120, {kDay, kNight, kNight, kDay},
       {{0, 0, -1, -1, 0}, {3, 0, int(kDay), int(kNight), 0}, kNo, kNo, kNo, kNo, kNo}},
      {"brand 254 instant needs quick record", 1 | 0x80, 0, 254, 4, 120, {kDay, kNight, kNight, kDay},
       {{0, 1, -1, -1, -1}, kNo, kNo, kNo, kNo, kNo, kNo}},
      {"brand 254 quick record instant", 9 | 0x80, 0, 254, 4, 120, {kDay, kNight, kNight, kDay},
       {{0, 0, -1, -1, 0}, kNo, kNo, kNo, kNo, kNo, kNo}},
      {"brand 254 empty day: all day", 1, 0, 254, 4, 120, {kDay, kDay, kNight, kDay},
       {{2, 0, -1, -1, 0}, {3, 1, -1, -1, -1}, kNo, kNo, kNo, kNo, kNo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls().clear();
    SetBits(c.bits);
    SetTimes(c.times[0], c.times[1], c.times[2], c.times[3]);
    sd_->manual_rec_mode = c.manual;
    sd_->brand_id = c.brand;
    sd_->total_chnr = static_cast<int8_t>(c.channels);
    sd_->frame_budget = static_cast<uint16_t>(c.budget);
    MENU_SetRatePresets(sd_);
    EXPECT_EQ(Update_RecSchedule(sd_), 0);
    for (const Want& w : c.want) {
      if (w.id < 0) continue;
      SCOPED_TRACE(testing::Message() << "entry " << w.id);
      const Call* call = Last(w.id);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->mode, w.mode);
      if (w.start >= 0) {
        EXPECT_EQ(call->entry.start, w.start);
      }
      if (w.end >= 0) {
        EXPECT_EQ(call->entry.end, w.end);
      }
      if (w.event_only >= 0) {
        EXPECT_EQ(call->entry.event_only, w.event_only);
      }
    }
  }
}

TEST_F(rec_schedule, RatesComeFromThePresetAndTheBudget) {
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  // Four equal times: the gaps carry the Best Quality event rate all day.
  SetBits(1);
  MENU_SetRatePresets(sd_);
  const tRecRate best = RecRatePreset[kRateBest];
  SetTimes(3600, 3600, 3600, 3600);
  Update_RecSchedule(sd_);
  const Call* gap = Last(kSchedGapDay);
  ASSERT_NE(gap, nullptr);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(gap->entry.event_rate[c], pps(best.event_pps));
    EXPECT_EQ(gap->entry.event_quality[c], best.event_quality);
    EXPECT_EQ(gap->entry.event_trigger[c], 3);
  }
  EXPECT_EQ(gap->entry.normal_rate[4], 0);  // past the analog channels

  // Instant recording takes the Standard preset.
  calls().clear();
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  SetBits(1 | 0x80);
  Update_RecSchedule(sd_);
  const Call* instant = Last(kSchedInstant);
  ASSERT_NE(instant, nullptr);
  EXPECT_EQ(instant->entry.normal_quality[0], RecRatePreset[kRateStandard].normal_quality);
  EXPECT_EQ(instant->entry.type, 3);

  // 16 channels on 30 pictures a second: 30 / 3.75 = 8 get their rate, the
  // rest 1.
  calls().clear();
  SetBits(1);
  sd_->total_chnr = 16;
  sd_->frame_budget = 30;
  MENU_SetRatePresets(sd_);
  Update_RecSchedule(sd_);
  const Call* day = Last(kSchedDay);
  ASSERT_NE(day, nullptr);
  for (int c = 0; c < 16; ++c)
    EXPECT_EQ(day->entry.normal_rate[c], c < 8 ? pps(RecRatePreset[kRateBest].normal_pps) : 1) << c;
}

TEST_F(rec_schedule, PerCameraWindowWithoutNormalRateIsEventOnly) {
  SetBits(0);
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  for (int ch = 0; ch < 4; ++ch) {
    uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    for (int k = 0; k < 3; ++k) {
      uint8_t* b = cam + 16 + 8 * k;
      wr_be32(b, 0, 0x70000002);
      b[4] = k == 0 ? 0 : 3;  // no normal rate by day
      b[5] = 6, b[6] = 20, b[7] = 30;
    }
  }
  Update_RecSchedule(sd_);
  ASSERT_NE(Last(kSchedDay), nullptr);
  EXPECT_EQ(Last(kSchedDay)->entry.event_only, 1);
  EXPECT_EQ(Last(kSchedNight)->entry.event_only, 0);
  EXPECT_EQ(Last(kSchedNight)->entry.normal_rate[2], pps(3));
  EXPECT_EQ(Last(kSchedNight)->entry.event_trigger[2], 2);
  EXPECT_EQ(Last(kSchedNight)->entry.normal_quality[2], 20);
}

// A unit of IP cameras alone records them continuously with per-camera rates.
TEST_F(rec_schedule, PerCameraOnANetworkOnlyUnitRecordsContinuously) {
  SetBits(0);
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  sd_->total_ipcam = sd_->total_chnr;
  Update_RecSchedule(sd_);
  ASSERT_NE(Last(kSchedDay), nullptr);
  EXPECT_EQ(Last(kSchedDay)->entry.event_only, 0);
  EXPECT_EQ(Last(kSchedNight)->entry.event_only, 0);
}

TEST_F(rec_schedule, LowerLayersRowsReachTheScheduleAndCopyLocksItems) {
  MENU_InstallOps();
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  calls().clear();
  BOARD_UpOps()->Update_RecSchedule();
  EXPECT_EQ(calls().size(), 7u);
  for (int id : {kOptPresetConfig, kOptRecordMode, kOptScheduleRecord}) EXPECT_EQ(GetOptPtr(id)->readonly, 0);
  CORE_RecSchedCtlOps()->set_copy_menu_options();
  for (int id : {kOptPresetConfig, kOptRecordMode, kOptScheduleRecord}) EXPECT_EQ(GetOptPtr(id)->readonly, 1) << id;
  EXPECT_NE(UI_StateRoutineOps()->routine[36], nullptr);
}

// Whatever interleaving, the core never gets half of one build and half of
// another.
TEST_F(rec_schedule, ConcurrentBuildsRegisterWholeEntries) {
  SetTimes(8 * 3600, 20 * 3600, 20 * 3600, 8 * 3600);
  rec_sched_entry expected[2][kSchedEntries];
  const uint32_t presets[2] = {1, 3};
  for (int k = 0; k < 2; ++k) {
    calls().clear();
    SetBits(presets[k]);
    Update_RecSchedule(sd_);
    for (int id = 0; id < kSchedEntries; ++id) expected[k][id] = Last(id)->entry;
  }
  calls().clear();
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; !stop; ++i) wr_be32(pCfg->raw, kCfgRecMode, presets[i & 1]);
  });
  auto run = [&] {
    for (int i = 0; i < 1000; ++i) Update_RecSchedule(sd_);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  stop = true;
  flipper.join();
  ASSERT_EQ(calls().size(), 2000u * 7);
  for (const Call& c : calls()) {
    const int id = c.entry.index;
    const bool whole = memcmp(&c.entry, &expected[0][id], sizeof c.entry) == 0 ||
                       memcmp(&c.entry, &expected[1][id], sizeof c.entry) == 0;
    ASSERT_TRUE(whole) << "entry " << id;
  }
}

TEST_F(rec_schedule, WeeklyMinutesOfTheWindows) {
  constexpr uint32_t H = 3600;
  constexpr uint32_t kFri18 = 86400 + 18 * H, kMon06 = 4 * 86400 + 6 * H;
  constexpr uint32_t kSat10 = 2 * 86400 + 10 * H, kSat16 = 2 * 86400 + 16 * H;
  struct Case {
    const char* what;
    uint32_t bits, brand;
    uint32_t ds, de, ns, ne, ws, we;
    int64_t day, night, weekend;
  } cases[] = {
      {"day and night", 1, 0, 8 * H, 20 * H, 20 * H, 8 * H, 0, 0, 5040, 5040, 0},
      {"night off", 1 | 0x800, 0, 8 * H, 20 * H, 20 * H, 8 * H, 0, 0, 5040, 0, 0},
      {"brand 254 empty day", 1, 254, 8 * H, 8 * H, 20 * H, 8 * H, 0, 0, 10080, 5040, 0},
      // Friday 18:00 to Monday 06:00: by hand, the days lose Friday 18-20
      // and the weekend days; the nights lose Friday, Saturday and Sunday.
      {"long weekend", 1 | 0x40, 0, 8 * H, 20 * H, 20 * H, 8 * H, kFri18, kMon06, 3480, 3000, 3600},
      {"Saturday 10-16", 1 | 0x40, 0, 8 * H, 20 * H, 20 * H, 8 * H, kSat10, kSat16, 4680, 5040, 360},
      // The weekend starting before the day window takes that whole window.
      {"weekend from Friday 06:00", 1 | 0x40, 0, 8 * H, 20 * H, 20 * H, 8 * H, 86400 + 6 * H, kMon06, 2880,
       2880, 4320},
      {"qoRecord night off", 5 | 0x1000 | 0x4000, 0, 8 * H, 20 * H, 20 * H, 8 * H, 0, 0, 5040, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetBits(c.bits);
    sd_->brand_id = c.brand;
    SetTimes(c.ds, c.de, c.ns, c.ne);
    wr_be32(pCfg->raw, kCfgWeekendStart, c.ws);
    wr_be32(pCfg->raw, kCfgWeekendEnd, c.we);
    int64_t m[3] = {-1, -1, -1};
    EXPECT_EQ(calculate_rec_minutes(sd_, m), c.day + c.night + c.weekend);
    EXPECT_EQ(m[0], c.day);
    EXPECT_EQ(m[1], c.night);
    EXPECT_EQ(m[2], c.weekend);
  }
}

class rec_schedule_page : public rectest::RecPage {
 protected:
  void LoadTimes(uint32_t ds, uint32_t de, uint32_t ns, uint32_t ne) {
    SetTimes(ds, de, ns, ne);
    for (int id = kOptDayStart; id <= kOptWeekendEnd; ++id) Load(id);
  }
  // An edit that moved the value from its loaded one by step.
  int32_t Step(int id, int32_t step) {
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    o->v.arg_vec[0] += step;
    OptCall(o, 0, kOptEvChanged, sd_, 1);
    return o->v.arg_vec[0];
  }
};

TEST_F(rec_schedule_page, EditsStayBetweenTheNeighbours) {
  constexpr int32_t H = 3600;
  // "Day Time End" one minute past "Night Time Start" (same hour, night
  // window not empty) comes back to night start.
  LoadTimes(8 * H, 20 * H, 20 * H, 7 * H);
  EXPECT_EQ(Step(kOptDayEnd, 60), 20 * H);
  // An hour down below "Night Time End" (07:00) wraps to the top of the
  // span: the hour below "Day Time End" (19:00).
  LoadTimes(7 * H + 30 * 60, 19 * H, 20 * H, 7 * H);
  EXPECT_EQ(Step(kOptDayStart, -H), 18 * H + 30 * 60);
  // Within the span an hour down just moves.
  LoadTimes(9 * H + 30 * 60, 19 * H, 20 * H, 7 * H);
  EXPECT_EQ(Step(kOptDayStart, -H), 8 * H + 30 * 60);
  // A minute down past "Night Time End" (07:30) wraps to the top of its hour.
  LoadTimes(7 * H + 30 * 60, 19 * H, 20 * H, 7 * H + 30 * 60);
  EXPECT_EQ(Step(kOptDayStart, -60), 7 * H + 59 * 60);
  // With the night window empty the day times move freely.
  LoadTimes(8 * H, 20 * H, 20 * H, 20 * H);
  EXPECT_EQ(Step(kOptDayEnd, 60), 20 * H + 60);
}

TEST_F(rec_schedule_page, QuickBrandsKeepTheWindowsJoined) {
  constexpr int32_t H = 3600;
  for (uint32_t brand : {254u, 5u}) {
    SCOPED_TRACE(brand);
    sd_->brand_id = brand;
    LoadTimes(8 * H, 20 * H, 20 * H, 8 * H);
    EXPECT_EQ(Event(kOptDayStart, kOptEvChanged, 9 * H), 1);
    EXPECT_EQ(Value(kOptNightEnd), 9 * H);
    EXPECT_EQ(Apply(kOptDayStart, 9 * H), 2);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgNightEnd), 9u * H);
    EXPECT_EQ(Apply(kOptNightStart, 21 * H), 2);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgDayEnd), 21u * H);
    EXPECT_EQ(Value(kOptDayEnd), 21 * H);
  }
}

TEST_F(rec_schedule_page, EachApplyLogsItsCodeOnceAndRebuilds) {
  constexpr int32_t H = 3600;
  LoadTimes(8 * H, 20 * H, 20 * H, 8 * H);
  struct Case {
    int id;
    int32_t value;
    size_t off;
    uint32_t code;
  } cases[] = {
      {kOptDayStart, 7 * H, kCfgDayStart, 0x6000001},   {kOptDayEnd, 19 * H, kCfgDayEnd, 0x6000006},
      {kOptNightStart, 21 * H, kCfgNightStart, 0x6000002}, {kOptNightEnd, 6 * H, kCfgNightEnd, 0x6000007},
      {kOptWeekendStart, 237600, kCfgWeekendStart, 0x6000004},
      {kOptWeekendEnd, 324000, kCfgWeekendEnd, 0x6000005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    calls().clear();
    Apply(c.id, c.value);
    EXPECT_EQ(rd_be32(pCfg->raw, c.off), static_cast<uint32_t>(c.value));
    EXPECT_EQ(LogCount(c.code), 1);
    EXPECT_EQ(calls().size(), 7u);
    Apply(c.id, c.value);  // unchanged: no second entry
    EXPECT_EQ(LogCount(c.code), 1);
  }
  EXPECT_EQ(Apply(kOptWeekendSchedule, 1), 1);
  EXPECT_EQ(LogCount(0x6000003), 1);
  EXPECT_NE(rd_be32(pCfg->raw, kCfgRecMode) & 0x40, 0u);
  EXPECT_EQ(Apply(kOptNightSchedule, 0), 2);
  EXPECT_NE(rd_be32(pCfg->raw, kCfgRecMode) & 0x800, 0u);
}

}  // namespace
