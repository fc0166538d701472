// The whole program through the board console's mouse: the icon toolbar
// opens under the pointer on a fresh start, stays through the first key,
// starts playback from its ">" and opens again in playback, where ">" goes
// back to live view.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

std::string Row(e2e::Recorder& rec, int r) {
  std::istringstream in(rec.Console({"screen", "0"}).out);
  std::string line;
  for (int i = 0; i <= r && std::getline(in, line); ++i) {
  }
  return line;
}

bool ToolbarShown(e2e::Recorder& rec) { return Row(rec, 2).find("{ ] [") != std::string::npos; }

void Click(e2e::Recorder& rec) {
  rec.Console({"mouse", "button", "left", "down"});
  rec.Console({"mouse", "button", "left", "up"});
}

TEST(Toolbar, OpensOnAFreshStartThroughTheFirstKeyAndInPlayback) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording());  // the pointer follows once the unit is ready
  // To the top-left corner, then over ">" (NTSC: x 216, y 32).
  for (int i = 0; i < 6; ++i) rec.Console({"mouse", "move", "-127", "127"});
  for (const char* dx : {"127", "127", "48"}) rec.Console({"mouse", "move", dx, "0"});
  rec.Console({"mouse", "move", "0", "-52"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return ToolbarShown(rec); }, 20000)) << rec.Console({"screen", "0"}).out;

  // The first key redraws the screen; the toolbar under the pointer stays.
  rec.Console({"key", "UP"});
  ASSERT_TRUE(rec.LogHas("keymap=", 20000));
  EXPECT_TRUE(testutil::WaitUntil([&] { return ToolbarShown(rec); }, 20000)) << rec.Console({"screen", "0"}).out;

  Click(rec);
  ASSERT_TRUE(rec.ScreenShows("> *1")) << "playback from the toolbar";
  rec.Console({"mouse", "move", "1", "0"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return ToolbarShown(rec); }, 20000)) << rec.Console({"screen", "0"}).out;
  Click(rec);
  EXPECT_TRUE(rec.ScreenShows("> *1", false)) << "back to live view from the toolbar";
}

}  // namespace
