// The whole program through the board console: live view's MENU opens the
// "Main Menu" on monitor 0, and the menu keys move in it.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(LiveMenu, MenuKeyOpensTheMainMenuAndEscLeavesIt) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  const std::string page = rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"screen", "0"}).out != page; }, 20000));
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  const std::string back = rec.Console({"screen", "0"}).out;
  rec.Console({"key", "UP"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"screen", "0"}).out != back; }, 20000));
  rec.Console({"key", "ESC"});
  EXPECT_TRUE(rec.ScreenShows("Main Menu", false));
}

}  // namespace
