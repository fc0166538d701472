// The whole program through the board console: "Per Camera Config" shows a
// camera's stored rates and byte rate, and an edited rate is applied, shown
// and saved with the configuration; "qoRecord Setup" shows the byte rate of
// the recorded period and asks before its last period stops.
// ctest-labels: menu
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Preset "OFF": every camera records by its own rate blocks; camera 1 at
// "30" and quality 20 in all three.
void StorePerCamera(const std::string& root) {
  // Start from the factory image, so every field not set below keeps its default and the stored
  // file is a complete configuration.
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  wr_be32(cfg.raw, kCfgRecMode, rd_be32(cfg.raw, kCfgRecMode) & ~kRecModePreset);
  auto* cam = reinterpret_cast<tCamCfg*>(cfg.raw + CFG_CamRecOff(0));
  for (tCamRateBlock& r : cam->rate) {
    // pps is an index into the page's list of rates, not a rate: 6 shows as "30", and 5 as "15"
    // after the edit below.
    r.flags = 0x70000003u;
    r.pps = 6;
    r.quality = 20;
  }
  fs::create_directories(root + "/mtd0");
  // The size is passed explicitly because the image is binary: a plain C string would end at its
  // first zero byte.
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<const char*>(cfg.raw), kDVRConfigSize));
}

// qoRecord recording the day window only.
void StoreQoRecordDay(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  // The old mode bits are cleared first, since the OR below can only set bits and would leave
  // those of the factory image standing.
  const uint32_t bits = rd_be32(cfg.raw, kCfgRecMode) & ~(kRecModePreset | 0xF000u);
  wr_be32(cfg.raw, kCfgRecMode, bits | 5 | kRecModeQoDay);
  wr_be16(cfg.raw, kCfgQoDays, 7);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<const char*>(cfg.raw), kDVRConfigSize));
}

// Each key is followed by a wait for its effect, so the next one reaches the right page. The item
// has to be a text of the opened page, as its appearance is what proves the page is open. The
// return type is void because ASSERT_TRUE requires it.
void OpenRecordPage(e2e::Recorder& rec, const std::string& page, const std::string& item) {
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Record Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, page)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows(item)) << rec.Console({"screen", "0"}).out;
}

// Polls for up to 20 seconds with a fresh screen each time, and a label not drawn yet just means
// another try. Only the part from the label to the end of its line is searched, so a number on
// another row can't match.
bool RowShows(e2e::Recorder& rec, const std::string& label, const std::string& text) {
  return testutil::WaitUntil(
      [&] {
        const std::string grid = rec.Console({"screen", "0"}).out;
        const size_t at = grid.find(label);
        // On a last row without a newline, find gives npos and substr simply stops at the end of
        // the grid.
        return at != std::string::npos && grid.substr(at, grid.find('\n', at) - at).find(text) != std::string::npos;
      },
      20000);
}

TEST(PerCameraConfig, AnEditedRateIsShownAppliedAndSaved) {
  e2e::Recorder rec("", {"--guioff"}, StorePerCamera);
  ASSERT_TRUE(rec.WaitReady());
  OpenRecordPage(rec, "Per Camera Config", "Event Max PPS");
  // 30 pictures a second of 20 KB.
  ASSERT_TRUE(RowShows(rec, "ABR (KByte)", " 600")) << rec.Console({"screen", "0"}).out;

  ASSERT_TRUE(e2e::MoveTo(rec, "Normal PPS")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "DOWN"});
  // Wait for the new value before the ENTER that applies it; the byte rate then follows as 15 * 20
  // = 300.
  ASSERT_TRUE(RowShows(rec, "Normal PPS", "15")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(RowShows(rec, "ABR (KByte)", " 300")) << rec.Console({"screen", "0"}).out;

  // Leaving the menu saves the configuration.
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Per Camera Config", false));
  const std::string cfg = rec.root() + "/mtd0/config_data";
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(cfg);
        // The size is compared first, so a missing or half-written file is never read through the
        // cast.
        return data.size() == kDVRConfigSize &&
               reinterpret_cast<const tCamCfg*>(data.data() + CFG_CamRecOff(0))->rate[0].pps == 5;
      },
      20000));
  // Kept in a named string because cam points into its buffer.
  const std::string data = testutil::ReadFile(cfg);
  const auto* cam = reinterpret_cast<const tCamCfg*>(data.data() + CFG_CamRecOff(0));
  EXPECT_EQ(cam->rate[1].pps, 6);  // the night column kept its rate
}

TEST(QoRecordSetup, ShowsTheDayRateAndAsksBeforeTheLastPeriodStops) {
  e2e::Recorder rec("", {"--guioff"}, StoreQoRecordDay);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_EQ(rec.Console({"disk-figures", "/ext_000", "50G", "50G", "100000"}).exit_code, 0);
  OpenRecordPage(rec, "qoRecord Setup", "Average Normal Quality");
  // Waiting for this row first means the rates are drawn when the day's row is read once below.
  ASSERT_TRUE(RowShows(rec, "Night ABR (KByte)", " 0")) << rec.Console({"screen", "0"}).out;
  const std::string grid = rec.Console({"screen", "0"}).out;
  const size_t at = grid.find("Day ABR (KByte)");
  ASSERT_NE(at, std::string::npos) << grid;
  // The label is 15 characters long: found at 100 with the newline at 130, the row is the 15
  // characters from 115. stol skips the leading blanks.
  const std::string row = grid.substr(at + 15, grid.find('\n', at) - at - 15);
  EXPECT_GT(std::stol(row), 0) << grid;

  ASSERT_TRUE(e2e::MoveTo(rec, "Daytime Record")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(RowShows(rec, "Daytime Record", "No")) << rec.Console({"screen", "0"}).out;
  // Day is the only period stored as recording, so applying "No" brings up the question.
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("It will stop recording")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("It will stop recording", false)) << rec.Console({"screen", "0"}).out;
  // ESC declined the question, so the row has to return to its old value.
  EXPECT_TRUE(RowShows(rec, "Daytime Record", "Yes")) << rec.Console({"screen", "0"}).out;
}

}  // namespace
