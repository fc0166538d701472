// The whole program through the board console: live view's MENU opens the
// "Main Menu" on monitor 0, and the menu keys move in it.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

bool MenuLedOn(e2e::Recorder& rec) { return rec.Console({"led"}).out.find("MENU on") != std::string::npos; }

TEST(LiveMenu, MenuKeyOpensTheMainMenuAndEscLeavesIt) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  EXPECT_TRUE(MenuLedOn(rec));
  // The recorder runs on its own pages, not on the engine's test tree.
  const std::string main = rec.Console({"screen", "0"}).out;
  EXPECT_EQ(main.find("Adjust Page"), std::string::npos) << main;
  EXPECT_EQ(main.find("Column Page"), std::string::npos) << main;
  rec.Console({"key", "UP"});  // "Shutdown", the last page of the ring
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Off")) << rec.Console({"screen", "0"}).out;
  const std::string page = rec.Console({"screen", "0"}).out;
  rec.Console({"key", "DOWN"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"screen", "0"}).out != page; }, 20000));
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Power Off", false));
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  rec.Console({"key", "ESC"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return !MenuLedOn(rec); }, 20000)) << rec.Console({"led"}).out;
}

}  // namespace
