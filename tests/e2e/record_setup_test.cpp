// The whole program through the board console: an edit on the record
// schedule page is saved with the configuration and reaches the board as
// the schedule window now due.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// The label of the framed (cursor) row of monitor 0's page.
std::string CursorRow(e2e::Recorder& rec) {
  const std::string grid = rec.Console({"screen", "0"}).out;
  const size_t frame = grid.find("+---");
  if (frame == std::string::npos) return "";
  const size_t row = grid.find('|', frame);
  return row == std::string::npos ? "" : grid.substr(row + 1, grid.find('|', row + 1) - row - 1);
}

// Moves the cursor down to the item of that label.
bool MoveTo(e2e::Recorder& rec, const std::string& label) {
  for (int i = 0; i < 20; ++i) {
    const std::string now = CursorRow(rec);
    if (now.find(label) != std::string::npos) return true;
    rec.Console({"key", "DOWN"});
    if (!testutil::WaitUntil([&] { return CursorRow(rec) != now; }, 20000)) return false;
  }
  return false;
}

// The schedule windows the board was sent, as "<id> <start> <end>" words.
std::vector<std::string> Windows(e2e::Recorder& rec) {
  std::vector<std::string> out;
  std::istringstream in(rec.Console({"core-requests"}).out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0x405C4451 ", 0) != 0) continue;
    const std::string hex = line.substr(11);
    auto word = [&](size_t at) { return std::to_string(std::stoul(hex.substr(2 * at, 8), nullptr, 16)); };
    out.push_back(std::to_string(std::stoul(hex.substr(0, 2), nullptr, 16)) + " " + word(4) + " " + word(8));
  }
  return out;
}

TEST(RecordSetup, ScheduleEditIsSavedAndSentToTheBoard) {
  e2e::Recorder rec("", {"--guioff"}, StoreMidnightSchedule);
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(MoveTo(rec, "Record Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Preset Config")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(MoveTo(rec, "Schedule Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Night Time Start")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(MoveTo(rec, "Day Time End")) << rec.Console({"screen", "0"}).out;
  // Edit the hour one up and apply: the day runs 00:00-01:00 now.
  const size_t before = Windows(rec).size();
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return CursorRow(rec).find("01:00") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // The window due now is the new day (00:00-01:00) or the gap after it
  // (01:00 to midnight), whatever the hour.
  std::vector<std::string> sent;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        sent = Windows(rec);
        return sent.size() > before && (sent.back() == "3 0 3600" || sent.back() == "5 3600 0");
      },
      20000))
      << testing::PrintToString(sent);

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
