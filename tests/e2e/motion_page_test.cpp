// The whole program through the board console: the detection grid of the
// channel shown is filled in the area editor, shown by the board's grid
// overlay, and saved with the configuration.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// Opens the page of that label from the page shown.
void Open(e2e::Recorder& rec, const std::string& label, const std::string& inside) {
  ASSERT_TRUE(e2e::MoveTo(rec, label)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows(inside)) << rec.Console({"screen", "0"}).out;
}

// The grid overlay's 12 rows as the board's registers hold them.
std::string GridRows(e2e::Recorder& rec) { return rec.Console({"fpga", "regs", "0xA2", "0", "24"}).out; }

TEST(motion_page_e2e, ModeFillsTheGridOnTheBoardAndInTheSavedCamera) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  Open(rec, "Event Setup", "Per Channel Config");
  Open(rec, "Per Channel Config", "Detection Config");
  Open(rec, "Detection Config", "Detected Area Setup");
  ASSERT_TRUE(e2e::MoveTo(rec, "Detected Area Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // The editor clears the page and shows the overlay.
  ASSERT_TRUE(rec.ScreenShows("Sensitivity", false)) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return rec.Console({"fpga", "regs", "0xA2", "0x80", "1"}).out.find("80: 01") != std::string::npos; },
      20000));

  rec.Console({"key", "MODE"});
  const std::string full = "00: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n10: FF FF FF FF FF FF FF FF\n";
  ASSERT_TRUE(testutil::WaitUntil([&] { return GridRows(rec) == full; }, 20000)) << GridRows(rec);

  // Back to the detection page, then out of the menu, which saves.
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Sensitivity")) << rec.Console({"screen", "0"}).out;
  for (int i = 0; i < 4; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu", false));
  const std::string cfg = rec.root() + "/mtd0/config_data";
  const size_t area = CFG_CamRecOff(0) + kCamMotionArea;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(cfg);
        return data.size() >= area + kCamAreaBytes && data.substr(area, kCamAreaBytes) == std::string(kCamAreaBytes, '\xFF');
      },
      20000));
}

}  // namespace
