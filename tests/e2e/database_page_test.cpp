// The whole program through the board console: "Database Setup" lists the
// prepared internal disk as in the store, and "Repair On Power Loss" is
// saved inverted; "Operation Log" of "Configuration" is saved too.
// ctest-labels: menu
// ctest-timeout: 400
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// Starts from live view, where MENU opens the menu. The page's name is already an item of "Main
// Menu", so seeing it would not prove that the page opened; first_item must be a text of the page
// itself. It returns void because the ASSERT_ macros need that.
void OpenMainMenuPage(e2e::Recorder& rec, const char* page, const char* first_item) {
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, page)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows(first_item)) << rec.Console({"screen", "0"}).out;
}

TEST(DatabasePage, DiskListAndRepairOnPowerLoss) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  OpenMainMenuPage(rec, "Database Setup", "Total Size");
  ASSERT_TRUE(e2e::MoveTo(rec, "Internal Disks")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Temp.")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.ScreenShows("Yes")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Repair On Power Loss")) << rec.Console({"screen", "0"}).out;

  const std::string cfg = rec.root() + "/mtd0/config_data";
  // The baseline for both edits below: each is checked as a difference from these bytes, so the
  // test doesn't depend on the stored defaults. The size check makes the later index into it
  // valid.
  const std::string before = testutil::ReadFile(cfg);
  ASSERT_GT(before.size(), kCfgByte9265);
  ASSERT_TRUE(e2e::MoveTo(rec, "Repair On Power Loss")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  // Both the page and its item in "Main Menu" carry this text, so its absence shows that the whole
  // menu is closed.
  ASSERT_TRUE(rec.ScreenShows("Database Setup", false));
  // Leaving the menu saves the flipped byte.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        // Read afresh at each poll; a file still too short counts as not saved yet.
        const std::string data = testutil::ReadFile(cfg);
        return data.size() > kCfgByte9265 && data[kCfgByte9265] != before[kCfgByte9265];
      },
      20000))
      << rec.Console({"screen", "0"}).out;

  OpenMainMenuPage(rec, "Configuration", "Load Factory Default");
  ASSERT_TRUE(e2e::MoveTo(rec, "Operation Log")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 2; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Configuration", false));
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(cfg);
        // Only bit 15 of the big-endian word is compared, the top bit of the byte at kCfgSysFlags
        // + 2, so a change to the word's other flags doesn't count.
        return data.size() > kCfgSysFlags + 4 &&
               (rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgSysFlags) & 0x8000) !=
                   (rd_be32(reinterpret_cast<const uint8_t*>(before.data()), kCfgSysFlags) & 0x8000);
      },
      20000))
      << rec.Console({"screen", "0"}).out;
}

}  // namespace
