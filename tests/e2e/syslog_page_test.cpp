// The whole program through the board console: the powered hours list of
// the "System Log" page beside the event log shows the unit's own row.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(syslog_page_e2e, UsedTimeShowsTheUnitsUptime) {
  e2e::Recorder rec("", {"--guioff"});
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

}  // namespace
