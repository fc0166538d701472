// The whole program through the board console: Monitor Setup's simultaneous
// output and title position reach the monitors while the menu is still
// open. Switching simultaneous output off again gives the second monitor
// the first one's layout and its titles; Fit VGA moves the titles of the
// live monitor at once and those of the menu's monitor when it leaves.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

constexpr uint32_t kShowTitles = 0x10;

// The factory configuration with camera titles shown: "CAM01".. on every channel.
void StoreTitles(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  wr_be32(b, kCfgSysFlags, rd_be32(b, kCfgSysFlags) | kShowTitles);
  for (int ch = 0; ch < 16; ++ch) {
    char title[kCamTitleSize] = {};
    snprintf(title, sizeof title, "CAM%02d", ch + 1);
    memcpy(b + CFG_CamRecOff(ch) + 4, title, sizeof title);
  }
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

// The column of text on a monitor's grid, -1 when it is not shown.
int Column(e2e::Recorder& rec, int mon, const std::string& text) {
  std::istringstream rows(rec.Console({"screen", std::to_string(mon)}).out);
  for (std::string row; std::getline(rows, row);)
    if (const size_t at = row.find(text); at != std::string::npos) return static_cast<int>(at);
  return -1;
}

// A monitor's windows as the board shows them: source, place.
std::vector<std::string> Windows(e2e::Recorder& rec, int mon) {
  std::vector<std::string> out;
  std::istringstream in(rec.Console({"screen", std::to_string(mon), "layout"}).out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("win ", 0) == 0) out.push_back(l.substr(0, l.find(" freeze")));
  return out;
}

// ENTER on the cursor's value, one step with key, ENTER again.
void Step(e2e::Recorder& rec, const char* key) {
  const std::string before = e2e::CursorRow(rec);
  rec.Console({"key", "ENTER"});
  rec.Console({"key", key});
  testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000);
  rec.Console({"key", "ENTER"});
  e2e::KeysTaken(rec);
}

TEST(MonitorSetup, SimultaneousOutputAndTitlePositionReachTheMonitorsAtOnce) {
  e2e::Recorder rec("", {"--guioff"}, StoreTitles);
  ASSERT_TRUE(rec.WaitReady());
  // Out of the box both monitors run, each with its titles.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Column(rec, 0, "CAM01") >= 0 && Column(rec, 1, "CAM01") >= 0; }))
      << rec.Console({"screen", "0"}).out << rec.Console({"screen", "1"}).out;
  const int col0 = Column(rec, 0, "CAM01"), col1 = Column(rec, 1, "CAM01");

  // Monitor 0 to another layout: monitor 1 keeps its own.
  const std::vector<std::string> before = Windows(rec, 0);
  rec.Console({"key", "MODE"});
  // The switch blanks the windows (source 0x91) before it shows the inputs.
  std::vector<std::string> layout0;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    layout0 = Windows(rec, 0);
    return layout0 != before &&
           std::none_of(layout0.begin(), layout0.end(), [](const std::string& w) { return w.find("src 0x91") != std::string::npos; });
  }, 20000)) << testing::PrintToString(layout0);
  ASSERT_NE(Windows(rec, 1), layout0);

  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::OpenItem(rec, "Monitor Setup", "Simultaneous Output")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(rec.ScreenShows("Main Monitor Output Select"));  // two monitors: the output is chosen
  ASSERT_TRUE(e2e::MoveTo(rec, "Simultaneous Output")) << rec.Console({"screen", "0"}).out;

  // Yes: one monitor; the page comes back with the one monitor's rows.
  Step(rec, "UP");
  ASSERT_TRUE(rec.ScreenShows("Main Monitor Output Select", false)) << rec.Console({"screen", "0"}).out;
  EXPECT_NE(e2e::CursorRow(rec).find("Yes"), std::string::npos) << rec.Console({"screen", "0"}).out;

  // No: monitor 1 comes back with monitor 0's layout and its titles.
  ASSERT_TRUE(e2e::MoveTo(rec, "Simultaneous Output")) << rec.Console({"screen", "0"}).out;
  Step(rec, "DOWN");
  ASSERT_TRUE(rec.ScreenShows("Main Monitor Output Select")) << rec.Console({"screen", "0"}).out
                                                              << e2e::LinesWith(rec.Log(), "Monitor Setup");
  EXPECT_TRUE(testutil::WaitUntil([&] { return Windows(rec, 1) == layout0; }, 20000))
      << rec.Console({"screen", "1", "layout"}).out << testing::PrintToString(layout0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return Column(rec, 1, "CAM01") == col1; }, 20000))
      << rec.Console({"screen", "1"}).out;

  // Fit VGA: the live monitor's titles move left at once, the menu's when it leaves.
  ASSERT_TRUE(e2e::MoveTo(rec, "Title Position")) << rec.Console({"screen", "0"}).out;
  Step(rec, "UP");
  ASSERT_NE(e2e::CursorRow(rec).find("Fit VGA"), std::string::npos) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return Column(rec, 1, "CAM01") == col1 - 1; }, 20000))
      << rec.Console({"screen", "1"}).out;
  ASSERT_TRUE(e2e::LeaveMenu(rec));
  EXPECT_TRUE(testutil::WaitUntil([&] { return Column(rec, 0, "CAM01") == col0 - 1; }, 20000))
      << rec.Console({"screen", "0"}).out;

  // What the menu left is saved: two monitors, Fit VGA.
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(rec.root() + "/mtd0/config_data");
        if (data.size() != kDVRConfigSize) return false;
        const uint32_t f = rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgSysFlags);
        return (f & 0x4000) == 0 && (f & 0x20) != 0;
      },
      20000));
}

}  // namespace
