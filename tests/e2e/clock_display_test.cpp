// The whole program through the board console: the factory unit shows its
// clock, and a change of the date order on the Date/Time page keeps the
// clock on the screen, then and after a restart.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// The clock's row of monitor 0 (status slot 3, row 24 on this NTSC unit),
// digits masked.
std::string ClockRow(e2e::Recorder& rec) {
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  std::string row;
  for (int r = 0; r <= 24; ++r) std::getline(rows, row);
  for (char& c : row)
    if (isdigit(static_cast<unsigned char>(c))) c = '#';
  return row;
}

bool ClockShows(e2e::Recorder& rec, const std::string& text) {
  return testutil::WaitUntil([&] { return ClockRow(rec).find(text) != std::string::npos; }, 60000);
}

std::string SavedConfig(const std::string& root) { return testutil::ReadFile(root + "/mtd0/config_data"); }

uint32_t SavedWord(const std::string& config) {
  return config.size() == kDVRConfigSize ? rd_be32(reinterpret_cast<const uint8_t*>(config.data()), kCfgDateTime)
                                         : 0xFFFFFFFFu;
}

TEST(clock_display_e2e, ADateOrderChangeKeepsTheClockShownThroughARestart) {
  std::string saved;
  {
    e2e::Recorder rec("", {"--guioff"});
    ASSERT_TRUE(rec.WaitReady());
    ASSERT_TRUE(ClockShows(rec, "##:##:## ####/##/##")) << ClockRow(rec);

    rec.Console({"key", "MENU"});
    ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
    ASSERT_TRUE(e2e::OpenItem(rec, "System Setup", "Date/Time")) << rec.Console({"screen", "0"}).out;
    ASSERT_TRUE(e2e::OpenItem(rec, "Date/Time", "Date Display Mode")) << rec.Console({"screen", "0"}).out;
    ASSERT_TRUE(e2e::MoveTo(rec, "Date Display Mode")) << rec.Console({"screen", "0"}).out;
    for (const char* k : {"ENTER", "UP", "ENTER"}) rec.Console({"key", k});
    ASSERT_TRUE(e2e::LeaveMenu(rec)) << rec.Console({"screen", "0"}).out;

    // Month or day first now, the time still first and the clock still on.
    EXPECT_TRUE(ClockShows(rec, "##:##:## ##/##/####")) << ClockRow(rec);
    ASSERT_TRUE(testutil::WaitUntil([&] {
      saved = SavedConfig(rec.root());
      const uint32_t w = SavedWord(saved);
      return w != 0xFFFFFFFFu && (w & (kDtwMdy | kDtwDmy));
    })) << std::hex << SavedWord(saved);
  }
  // The next start reads what this one saved.
  e2e::Recorder again("", {"--guioff"},
                      [&](const std::string& root) {
                        std::filesystem::create_directories(root + "/mtd0");
                        testutil::WriteFile(root + "/mtd0/config_data", saved);
                      });
  ASSERT_TRUE(again.WaitReady());
  EXPECT_TRUE(ClockShows(again, "##:##:## ##/##/####")) << ClockRow(again);
}

}  // namespace
