// The disk capacity and record-time texts of the database page, the system
// information row, the web pages' texts and the display-text buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "menu/disk_size.h"
#include "rec_page_fixture.h"
#include "store/disk_totals.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "ui/optcfg_http.h"

namespace {

constexpr double kRate = 112.5;  // one channel at 30 pictures of 3.75 KB less a quarter

class disk_size : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    saved_mask_ = sd_->not_rec_mask.load();
    saved_purge_ = sd_->purge_mark.load();
    // A set bit leaves a channel out: 0xE clears only the first channel's bit, 0xC the first two,
    // and 0xF counts none of the four.
    sd_->not_rec_mask = 0xE;  // only channel 1 counts
    sd_->disk_full_state = 0;
    SetTimes(21600, 64800, 64800, 21600);  // day and night fill the week
    // Code 6 is 30 pictures and quality 4 counts as 3.75 KB, which makes 30 x 3.75 = 112.5, the
    // value of kRate. Changing either figure means changing kRate too.
    RecRatePreset[kRateBest].normal_pps = 6;
    RecRatePreset[kRateBest].normal_quality = 4;
  }
  void TearDown() override {
    sd_->not_rec_mask = saved_mask_;
    sd_->purge_mark = saved_purge_;
    sd_->disk_full_state = 0;
    rectest::DropDisks();
    RecPage::TearDown();
  }
  // A disk whose free space records for the hours given at kRate.
  static void DiskForHours(int64_t hours, uint64_t spare = 1ull << 30) {
    // The recording reserve is added because the estimate takes it off again. For 3 hours the
    // usable part is 3 x 3600 x 112.5 x 1024 = 1244160000 bytes. The spare enlarges the total
    // only, as space already used.
    const uint64_t free_b = static_cast<uint64_t>(hours * 3600 * kRate * 1024) + get_record_reserve_size();
    rectest::SetDisk(free_b + spare, free_b);
  }
  // Index 1 is the free size, 2 the available record time and 3 the recording period.
  static std::string Text(int i) { return MENU_DiskSizeText(i); }
  uint32_t saved_mask_ = 0;
  uint64_t saved_purge_ = 0;
};

TEST_F(disk_size, FreeHoursAsHoursThenDaysAndHours) {
  // The two texts part at exactly 24 hours: the available time changes to days only above 24, the
  // period already at 24.
  struct Case { int64_t hours; const char* avail; const char* period; } cases[] = {
      {3, "3Hrs", "3Hrs"}, {24, "24Hrs", "1Days0Hrs"}, {25, "1Days1Hrs", "1Days1Hrs"}, {50, "2Days2Hrs", "2Days2Hrs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours);
    DiskForHours(c.hours);
    EXPECT_EQ(update_disk_size(sd_, nullptr), 0);
    EXPECT_EQ(Text(2), c.avail);
    EXPECT_EQ(Text(3), c.period);
    EXPECT_STREQ(gOptAvailRecTimeText, c.avail);
  }
}

TEST_F(disk_size, NoEstimateIsInfiniteOrDashedDaysByBrand) {
  DiskForHours(30);
  sd_->not_rec_mask = 0xF;  // nothing counted
  // The brand decides the menu's wording only; the web text stays "Infinite" for all three.
  struct Case { uint32_t brand; const char* shown; } cases[] = {{0, "Infinite"}, {254, "---Days"}, {5, "---Days"}};
  for (const Case& c : cases) {
    sd_->brand_id = c.brand;
    update_disk_size(sd_, nullptr);
    EXPECT_EQ(Text(2), c.shown) << c.brand;
    EXPECT_EQ(Text(3), c.shown) << c.brand;
    EXPECT_STREQ(gOptAvailRecTimeText, "Infinite") << c.brand;
  }
}

TEST_F(disk_size, CircularCountsThePeriodFromTheTotal) {
  DiskForHours(10, 40ull << 30);
  SetBits(1 | kRecModeOverwrite);
  update_disk_size(sd_, nullptr);
  uint64_t total = 0, free_b = 0;
  get_total_harddisk_info(&total, &free_b);
  // When old recordings are overwritten the free space no longer limits the period, so it is
  // worked out from the whole disk less both reserves.
  const int64_t room = static_cast<int64_t>(total) - get_record_reserve_size() -
                       static_cast<int64_t>(get_purge_reserve_size());
  const int64_t hours = static_cast<int64_t>((room / 1024) / (kRate * 3600));
  // Eleven characters are the length of " (Circular)" with its leading space; the web's free size
  // text below has no such space.
  EXPECT_EQ(Text(1).substr(Text(1).size() - 11), " (Circular)");
  EXPECT_EQ(Text(2), " (Circular)");
  EXPECT_EQ(Text(3), std::to_string(hours / 24) + "Days" + std::to_string(hours % 24) + "Hrs");
  EXPECT_STREQ(gOptFreeSizeText, "(Circular)");
  EXPECT_STREQ(gOptAvailRecTimeText, " (Circular)");
}

TEST_F(disk_size, SizesWithoutDiskAfterAPurgeAndBelowTheReserves) {
  rectest::SetDisk(0, 0);
  update_disk_size(sd_, nullptr);
  EXPECT_EQ(Text(0), "0GB");
  EXPECT_EQ(Text(1), "0GB");
  EXPECT_STREQ(MENU_DiskCapacityText(), "0GB/0GB");
  // Reserves above the disk: nothing left, no wrapped figure.
  rectest::SetDisk(100ull << 20, 100ull << 20);
  update_disk_size(sd_, nullptr);
  EXPECT_EQ(Text(0), "0GB");
  EXPECT_EQ(Text(1), "0GB");
  EXPECT_EQ(Text(2), "0Hrs");
  // After re-activation over the old data.
  DiskForHours(30, 8ull << 30);
  update_disk_size(sd_, nullptr);
  const std::string web_before = gOptAvailRecTimeText;
  // With this state and a purge mark set, free size and available time turn to dashes, while the
  // period still comes from the free space: 30 hours are 1 day and 6 hours. The web's available
  // time is not rewritten and keeps its earlier text.
  sd_->disk_full_state = 3;
  sd_->purge_mark = 41;
  update_disk_size(sd_, nullptr);
  EXPECT_EQ(Text(1), "---GB");
  EXPECT_EQ(Text(2), "---Days");
  EXPECT_EQ(Text(3), "1Days6Hrs");
  EXPECT_STREQ(gOptFreeSizeText, "---GB");
  EXPECT_EQ(std::string(gOptAvailRecTimeText), web_before);
}

TEST_F(disk_size, TheDisplayTextBufferTakesOnlyTheFourItems) {
  DiskForHours(25);
  const char* labels[kOptNameLanguages] = {"Avail. Rec Time"};
  OptDesc item{};
  item.label = labels;
  snprintf(sd_->text_buf, sizeof sd_->text_buf, "untouched");
  // The buffer is filled for an item recognised by its label, so one with a different label must
  // leave it alone.
  update_disk_size(sd_, GetOptPtr(kOptPreAlarm));
  EXPECT_STREQ(sd_->text_buf, "untouched");
  update_disk_size(sd_, &item);
  EXPECT_STREQ(sd_->text_buf, "1Days1Hrs");
  // The web pages read the texts by the item's name.
  char buf[128];
  ASSERT_EQ(GetOptDisplayText(&item, buf), 0);
  EXPECT_STREQ(buf, "1Days1Hrs");
  // The item points at this array, so changing the entry renames the item itself.
  labels[0] = "Free Size";
  ASSERT_EQ(GetOptDisplayText(&item, buf), 0);
  EXPECT_STREQ(buf, Text(1).c_str());
}

TEST_F(disk_size, NormalRecordAverageOfAPreset) {
  // Two channels at "15" and quality 8 less a quarter: 2 x 15 x 7.75.
  sd_->not_rec_mask = 0xC;
  RecRatePreset[kRateBest].normal_pps = 5;
  RecRatePreset[kRateBest].normal_quality = 8;
  rectest::SetDisk(0, 0);
  testing::internal::CaptureStdout();
  update_disk_size(sd_, nullptr);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Normal Rec Avg: 232.50KB/s"), std::string::npos) << out;
}

}  // namespace
