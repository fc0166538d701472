// "Per Camera Config" and "QuickRecord Setup": the encoder chips' frame-rate
// budget, the move to the 7-option scale, the ABR texts, the applied values
// with their log entries and the days estimate.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "core/config_accessors.h"
#include "menu/rec_camcfg.h"
#include "menu/rec_mode.h"
#include "rec_page_fixture.h"
#include "store/record_writer.h"

namespace {

// Checks the per-camera and quick record settings by writing camera blocks straight into the
// configuration, loading the option records from them and sending edit, restore and apply events.
// Results are read from the option values, the chip budget, the configuration bytes and the event
// log. The fixture starts with four analog cameras at rate index 0, sharing one chip with 60
// pictures a second. Because SetCam changes just the stored block, an option has to be loaded
// afterwards before it shows the new rate. Quality index k stands for 4 + 4k, so index 2 is 12.
class rec_camcfg : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    saved_cam_ = {sd_->TotalChips, sd_->analog_mask, sd_->ipcam_mask, sd_->rec_quality_base, sd_->rec_quality_step,
                  sd_->audio_present};
    sd_->audio_present = 0;  // audio counts by the record-settings word
    pCfg->raw[kCfgQuickRec1] = pCfg->raw[kCfgQuickRec2] = 0;
    // No DSP board and no chip expected: the budget holds.
    sd_->TotalChips = 0;
    sd_->analog_mask = 0xF;
    sd_->ipcam_mask = 0;
    sd_->rec_quality_base = 4;
    sd_->rec_quality_step = 4;
    // Chip id 0 for every camera puts them all on the same budget until a test moves one.
    memset(sd_->rec_chipid, 0, sizeof sd_->rec_chipid);
    for (int c = 0; c < 4; ++c) SetCam(c, {0, 0, 0}, 4);
    PPS_PerChip = 60.0f;
  }
  void TearDown() override {
    sd_->TotalChips = saved_cam_.chips;
    sd_->analog_mask = saved_cam_.analog;
    sd_->ipcam_mask = saved_cam_.ip;
    sd_->rec_quality_base = saved_cam_.base;
    sd_->rec_quality_step = saved_cam_.step;
    sd_->audio_present = saved_cam_.audio;
    rectest::DropDisks();
    RecPage::TearDown();
  }
  static tCamCfg* Cam(int c) { return reinterpret_cast<tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(c))); }
  // Day, night and weekend normal PPS indexes on the 7-option scale.
  static void SetCam(int c, std::array<int, 3> pps, int quality) {
    for (int k = 0; k < 3; ++k) {
      // The 0x70000000 bits mark a block as already on the 7-option scale, so a load leaves its
      // indexes as they are.
      Cam(c)->rate[k].flags = 0x70000003u;
      Cam(c)->rate[k].pps = static_cast<uint8_t>(pps[k]);
      Cam(c)->rate[k].quality = static_cast<uint8_t>(quality);
    }
  }
  // An event on one element, as the engine sends it.
  int32_t Element(int id, int event, int e, int v) {
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    // Elements run by camera and then by column, e = 3 * camera + column with both counted from 0:
    // camera 2 at night is element 4.
    o->v.arg_idx = e;
    o->v.arg_vec[e] = v;
    return OptCall(o, 0, event, sd_, 0);
  }
  std::string OptionText(int id, int lang, int k) {
    const OptValueFields& v = GetOptPtr(static_cast<uint32_t>(id))->v;
    // The option list is one flat run of fixed-size strings, a block of texts per language, each
    // text width + 1 bytes long. With seven texts, language 7 and option 2 give string 7 * 7 + 2 =
    // 51. A nonzero opt_last sets the block size in place of arg_max.
    const int texts = (v.opt_last ? v.opt_last : v.arg_max) - v.arg_min + 1;
    return std::string(v.optlist + (lang * texts + k) * (v.width + 1));
  }
  struct {
    uint8_t chips;
    uint32_t analog, ip;
    uint8_t base, step, audio;
  } saved_cam_{};
};

TEST_F(rec_camcfg, A375And1125CameraOfOneChipShareFifteen) {
  // Index 4 is 11.25 and index 2 is 3.75, so the day column adds up to 11.25 + 3.75 = 15 and so
  // does the night column. The weekend column has a single 30.
  SetCam(0, {4, 2, 6}, 4);
  SetCam(1, {2, 4, 0}, 4);
  SetCam(2, {0, 0, 0}, 4);
  sd_->rec_chipid[2] = 1;
  SetCam(2, {4, 0, 0}, 4);  // alone on its chip: an unpaired 11.25 costs 15
  Load(kOptNormalPps);
  struct Case { int chip, col, n375, n1125; float used; } cases[] = {
      {0, 0, 1, 1, 15.0f}, {0, 1, 1, 1, 15.0f}, {0, 2, 0, 0, 30.0f}, {1, 0, 0, 1, 15.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chip " << c.chip << " column " << c.col);
    const tPpsChipBudget b = MENU_PpsChipBudget(c.chip, c.col);
    EXPECT_EQ(b.count375, c.n375);
    EXPECT_EQ(b.count1125, c.n1125);
    EXPECT_FLOAT_EQ(b.used, c.used);
  }
}

TEST_F(rec_camcfg, AFourthCameraGetsWhatTheChipHasLeft) {
  ASSERT_TRUE(MENU_DspBoardsMatch(sd_));
  // Three cameras at index 5 take 3 * 15 = 45 of the 60, which leaves 15 for the fourth.
  for (int c = 0; c < 3; ++c) SetCam(c, {5, 5, 5}, 4);
  SetCam(3, {0, 0, 0}, 4);
  Load(kOptNormalPps);
  const int e = 3 * 3;  // camera 4, day
  // Down from "0" wraps to "30": the largest that fits is "15".
  Element(kOptNormalPps, kOptEvChanged, e, 6);
  EXPECT_EQ(Value(kOptNormalPps), 5);  // camera 1 untouched
  EXPECT_EQ(GetOptPtr(kOptNormalPps)->v.arg_vec[e], 5);
  EXPECT_FLOAT_EQ(MENU_PpsChipBudget(0, 0).used, 60.0f);
  // Up from "15" past what fits lands on "0".
  Element(kOptNormalPps, kOptEvChanged, e, 6);
  EXPECT_EQ(GetOptPtr(kOptNormalPps)->v.arg_vec[e], 0);
  EXPECT_FLOAT_EQ(MENU_PpsChipBudget(0, 0).used, 45.0f);
  // ESC puts the stored rate back into the budget.
  Element(kOptNormalPps, kOptEvRestore, e, 0);
  EXPECT_EQ(GetOptPtr(kOptNormalPps)->v.arg_vec[e], 0);
  EXPECT_FLOAT_EQ(MENU_PpsChipBudget(0, 0).used, 45.0f);
}

TEST_F(rec_camcfg, AnOldScaleRecordMovesOnceAndIsMarked) {
  for (tCamRateBlock& r : Cam(1)->rate) r.flags = 0x2;
  Cam(1)->rate[0].pps = 2, Cam(1)->rate[0].event_pps = 3;
  Cam(1)->rate[1].pps = 4, Cam(1)->rate[1].event_pps = 1;
  Cam(1)->rate[2].pps = 0, Cam(1)->rate[2].event_pps = 2;
  // The old indexes 0 to 4 become 0, 1, 3, 5 and 6. A second load would turn the 3 into 5 if the
  // mark in the flags did not stop it.
  for (int pass = 0; pass < 2; ++pass) {
    Load(kOptNormalPps);
    EXPECT_EQ(Cam(1)->rate[0].pps, 3);
    EXPECT_EQ(Cam(1)->rate[0].event_pps, 5);
    EXPECT_EQ(Cam(1)->rate[1].pps, 6);
    EXPECT_EQ(Cam(1)->rate[1].event_pps, 1);
    EXPECT_EQ(Cam(1)->rate[2].pps, 0);
    EXPECT_EQ(Cam(1)->rate[2].event_pps, 3);
    for (const tCamRateBlock& r : Cam(1)->rate) EXPECT_EQ(static_cast<uint32_t>(r.flags), 0x70000002u);
  }
  EXPECT_EQ(GetOptPtr(kOptNormalPps)->v.arg_vec[4], 6);
}

TEST_F(rec_camcfg, PalRatesInEveryLanguage) {
  // PAL tops out at 25 pictures a second, and the steps below are fractions of it, such as 25 / 8
  // = 3.125 shown as 3.12. The quick list has one text fewer ahead of these, hence k + 1 against k
  // + 2.
  sd_->vstd = 1;
  Load(kOptNormalPps);
  Load(kOptQuickNormal);
  const char* const want[5] = {"3.12", "6.25", "9.38", "12.5", "  25"};
  for (int lang : {0, 7, 25})
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(OptionText(kOptNormalPps, lang, k + 2), want[k]);
      EXPECT_EQ(OptionText(kOptQuickNormal, lang, k + 1), std::string(want[k]) + "FPS");
    }
}

TEST_F(rec_camcfg, AbrIsRateTimesQualityAndZeroForAnIpChannel) {
  SetCam(2, {6, 3, 0}, 20);
  sd_->analog_mask = 0x7;
  // Picks the camera that was given rates above. Its texts are day 30 * 20 = 600, night 7.5 * 20 =
  // 150 and weekend 0.
  GetOptPtr(kOptColumnPick)->v.arg_vec[0] = 2;
  ShowBitrate_PerCamera(sd_);
  for (int lang = 0; lang < kOptNameLanguages; ++lang) {
    EXPECT_EQ(OptionText(kOptAbr, lang, 0), " 600");
    EXPECT_EQ(OptionText(kOptAbr, lang, 1), " 150");
    EXPECT_EQ(OptionText(kOptAbr, lang, 2), "   0");
  }
  // Element 7 is 3 * 2 + 1, the night column, so it points at text 1.
  EXPECT_EQ(GetOptPtr(kOptAbr)->v.arg_vec[7], 1);  // each element shows its own column
  sd_->analog_mask = 0x3;  // channel 3 is an IP camera
  ShowBitrate_PerCamera(sd_);
  EXPECT_EQ(OptionText(kOptAbr, 0, 0), "   0");
}

TEST_F(rec_camcfg, AppliedValuesLogOnlyWhenTheyChange) {
  const int e = 3 * 1 + 2;  // camera 2, weekend
  EXPECT_EQ(Element(kOptNormalPps, kOptEvApply, e, 5), 1);
  EXPECT_EQ(Cam(1)->rate[2].pps, 5);
  Element(kOptNormalPps, kOptEvApply, e, 5);
  Element(kOptEventQlty, kOptEvApply, e, 2);
  EXPECT_EQ(Cam(1)->rate[2].event_quality, 12);
  Element(kOptEventRes, kOptEvApply, e, 2);
  // The weekend value lands at bit 12, and comparing the whole word shows that the other columns
  // stayed 0.
  EXPECT_EQ(static_cast<uint16_t>(reinterpret_cast<tCamRecCfg*>(DVR_GetCamRecCfg(1))->resolution), 2u << 12);
  // Quick Record bytes.
  Apply(kOptQuickNormal, 3);
  Apply(kOptQuickNormalQlty, 2);
  Apply(kOptQuickEventAct, 2);
  Apply(kOptQuickEventAct, 2);
  // The rate index sits in the low three bits and the quality index starts at bit 3; the byte
  // comes to 0x93.
  EXPECT_EQ(pCfg->raw[kCfgQuickRec1], 0x80 | (2 << 3) | 3);
  // The upper half of a log value is the camera number counted from 1, or 0xFF for a quick record
  // setting, and the lower half is the new value. Neither repeated apply appears, nor does the
  // resolution change.
  struct Case { uint32_t code, value; } cases[] = {
      {0x7000003, (2u << 16) | 5}, {0x7000006, (2u << 16) | 12}, {0x7000003, 0xFF0003},
      {0x7000004, 0xFF000C}, {0x7000007, 0xFF0002}};
  const std::vector<tSysLogEntry> log = Log();
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // The log reads newest first, so index 4 - i walks it in the order the values were applied.
    const tSysLogEntry& got = log[4 - i];
    EXPECT_EQ(got.code, cases[i].code) << i;
    EXPECT_EQ(got.value, cases[i].value) << i;
  }
}

TEST_F(rec_camcfg, QuickRecordEstimateInDays) {
  sd_->brand_id = 254;
  SetTimes(0, 0, 0, 0);  // an empty day window: the whole week
  const uint64_t total = 200ull << 30;
  rectest::SetDisk(total, total);
  Apply(kOptQuickNormal, 4);      // 15 pictures a second
  Apply(kOptQuickNormalQlty, 1);  // quality 8
  const int64_t avail = static_cast<int64_t>(total) - get_record_reserve_size();
  // Quality 8 counts as 8 KB a picture: 8 * 15 * 4 = 480 KB a second, or 41472000 KB a day. The
  // disk's 209715200 KB would last about 5.06 days before the reserve is taken off, and the cast
  // drops the fraction.
  const int64_t week_kb = 60 * (8 * 15 * 4) * 10080;
  const int days = static_cast<int>((static_cast<double>(avail) / 1024) / (static_cast<double>(week_kb) / 7));
  EXPECT_EQ(Show_EstRecDays(sd_, GetOptPtr(kOptQuickRecordSetup)), days);
  EXPECT_EQ(std::string(MENU_EstRecDaysText()), std::to_string(days) + "Days");
  // Reserves above the disk hold nothing: 0 days, never a wrapped count.
  rectest::SetDisk(100ull << 20, 100ull << 20);
  EXPECT_EQ(Show_EstRecDays(sd_, GetOptPtr(kOptQuickRecordSetup)), 0);
  EXPECT_STREQ(MENU_EstRecDaysText(), "0Days");
  // Without the brand that offers this estimate, the call returns -1 and not a day count.
  sd_->brand_id = 0;
  EXPECT_EQ(Show_EstRecDays(sd_, GetOptPtr(kOptQuickRecordSetup)), -1);
}

}  // namespace
