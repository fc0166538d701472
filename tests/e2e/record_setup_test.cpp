// The whole program through the board console: an edit on the record
// schedule page is applied and saved with the configuration.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// All four times at midnight: no day or night window, events all day.
void StoreMidnightSchedule(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  for (size_t off : {kCfgDayStart, kCfgDayEnd, kCfgNightStart, kCfgNightEnd}) wr_be32(cfg.raw, off, 0);
  wr_be32(cfg.raw, kCfgRecMode, (rd_be32(cfg.raw, kCfgRecMode) & ~0x4CFu) | 1);  // Best Quality, schedule on
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

TEST(RecordSetup, ScheduleEditIsAppliedAndSaved) {
  e2e::Recorder rec("", {"--guioff"}, StoreMidnightSchedule);
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Record Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Preset Config")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Schedule Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Night Time Start")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Day Time End")) << rec.Console({"screen", "0"}).out;
  // Edit the hour one up and apply: the day runs 00:00-01:00 now.
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec).find("01:00") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});

  // Leaving the menu saves the configuration.
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Schedule Setup", false));
  const std::string cfg = rec.root() + "/mtd0/config_data";
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(cfg);
        return data.size() > kCfgDayEnd + 4 &&
               rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgDayEnd) == 3600u;
      },
      20000));
  const std::string data = testutil::ReadFile(cfg);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgDayStart), 0u);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgNightStart), 0u);
}

}  // namespace
