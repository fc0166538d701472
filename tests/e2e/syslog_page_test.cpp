// The whole program through the board console: the event log's list under
// Configuration opens on the default brand, and on the brands that keep it
// the "System Log" page beside it lists the powered hours and power downs.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "test_util.h"

namespace {

// Brand 254 keeps the page of powered hours beside the event log.
const std::vector<std::string> kPageBrand = {"--guioff", "fe"};

TEST(syslog_page_e2e, TheEventLogListOpensOnTheDefaultBrand) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Configuration")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Operation Log")) << rec.Console({"screen", "0"}).out;
  // One "System Log" row, above "Operation Log": the list, not the page.
  const std::string page = e2e::SettledScreen(rec);
  const size_t row = page.find("System Log");
  ASSERT_NE(row, std::string::npos) << page;
  EXPECT_EQ(page.find("System Log", row + 1), std::string::npos) << page;
  EXPECT_LT(row, page.find("Operation Log")) << page;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Log")) << page;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("VALUE")) << rec.Console({"screen", "0"}).out;
  // The start-up's own entry is listed.
  ASSERT_TRUE(rec.ScreenShows("PWRFAIL")) << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(rec.Console({"screen", "0"}).out.find("Uptime("), std::string::npos);
}

TEST(syslog_page_e2e, UsedTimeShowsTheUnitsUptime) {
  e2e::Recorder rec("", kPageBrand);
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Configuration")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Operation Log")) << rec.Console({"screen", "0"}).out;
  // The page sits below the event log's list of the same name.
  ASSERT_TRUE(e2e::MoveTo(rec, "Operation Log")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Log")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Down Time")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Used Time")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Uptime(")) << rec.Console({"screen", "0"}).out;
  const std::string screen = rec.Console({"screen", "0"}).out;
  EXPECT_NE(screen.find("H"), std::string::npos) << screen;
}

// The stand-in EEPROM as a first start left it, with the boot history's
// last-alive word set, so that the next start records one power down.
std::string EepromWithAliveTime(uint32_t alive) {
  std::string image;
  {
    e2e::Recorder first("", {"--guioff"});
    if (!first.WaitReady()) return "";
    const std::string path = first.root() + "/board/eeprom.bin";
    // The header is written once the event log has started.
    if (!testutil::WaitUntil([&] {
          image = testutil::ReadFile(path);
          return image.size() > 512 && (image[136] || image[137] || image[138] || image[139]);
        }, 20000))
      return "";
  }
  for (int i = 0; i < 4; ++i) image[256 + i] = static_cast<char>(alive >> (24 - 8 * i));
  return image;
}

TEST(syslog_page_e2e, PowerDownTimeShowsTheLastPowerDown) {
  const std::string image = EepromWithAliveTime(1700000000);
  ASSERT_FALSE(image.empty());
  e2e::Recorder rec("", kPageBrand,
                    [&](const std::string& root) { testutil::WriteFile(root + "/board/eeprom.bin", image); });
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Configuration")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Operation Log")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Log")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Power Down Time")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Occurrence:00001")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(rec.ScreenShows("2023/11/1")) << rec.Console({"screen", "0"}).out;
}

}  // namespace
