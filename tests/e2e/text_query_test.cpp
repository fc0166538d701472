// The whole program through the board console: GOTO opens "Search", whose
// "Text Query Page" starts with every filter off, shows an item's entries
// once its mode asks for text, and answers a query over the recording
// disks (no POS text stored on them) with an empty list.
// ctest-labels: menu
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(text_query_console, FiltersShowTheirEntriesAndAQueryAnswers) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "GOTO"});
  ASSERT_TRUE(rec.ScreenShows("Search By Time")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Text Query Page")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("By Numerals")) << rec.Console({"screen", "0"}).out;
  // Every filter off: no entries shown, the cursor on "By Text".
  EXPECT_TRUE(rec.ScreenShows("  Item", false, 2000)) << rec.Console({"screen", "0"}).out;
  ASSERT_NE(e2e::CursorRow(rec).find("By Text"), std::string::npos) << rec.Console({"screen", "0"}).out;

  // "Specific" asks for one item's text.
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec).find("Specific") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("  Item")) << rec.Console({"screen", "0"}).out;

  ASSERT_TRUE(e2e::MoveTo(rec, "Text Query List")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("No available items!")) << rec.Console({"screen", "0"}).out;
}

}  // namespace
