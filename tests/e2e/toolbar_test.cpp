// The whole program through the board console's mouse: the icon toolbar
// opens under the pointer on a fresh start, stays through the first key,
// starts playback from its ">" and opens again in playback, where ">" goes
// back to live view.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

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

// The pointer's place on monitor 0 as the board's cursor registers hold
// it: column and row, or -1 while the cursor is hidden.
std::pair<int, int> Pointer(e2e::Recorder& rec) {
  unsigned h = 0, v = 0, hi = 0;
  if (sscanf(rec.Console({"fpga", "regs", "1", "0x90", "3"}).out.c_str(), "90: %x %x %x", &h, &v, &hi) != 3 ||
      !(hi & 0x80))
    return {-1, -1};
  return {static_cast<int>(h), static_cast<int>(v | (hi & 1) << 8)};
}

// A click acts on its press: the button is let up once it has, as a hand
// holds it longer than the unit takes to see it.
bool Click(e2e::Recorder& rec, const std::function<bool()>& acted) {
  rec.Console({"mouse", "button", "left", "down"});
  const bool ok = acted();
  rec.Console({"mouse", "button", "left", "up"});
  return ok;
}

TEST(Toolbar, OpensOnAFreshStartThroughTheFirstKeyAndInPlayback) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording());
  // To the top-left corner, then over ">" (NTSC: x 216, y 32). The pointer
  // follows once the unit has started its mouse: moves before are lost.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    rec.Console({"mouse", "move", "-127", "127"});
    return Pointer(rec) == std::make_pair(0, 0);
  }, 60000)) << rec.Console({"fpga", "regs", "1", "0x90", "3"}).out;
  for (const char* dx : {"127", "127", "48"}) rec.Console({"mouse", "move", dx, "0"});
  rec.Console({"mouse", "move", "0", "-52"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return ToolbarShown(rec); }, 20000)) << rec.Console({"screen", "0"}).out;

  // The first key redraws the screen; the toolbar under the pointer stays.
  rec.Console({"key", "UP"});
  ASSERT_TRUE(rec.LogHas("keymap=", 20000));
  EXPECT_TRUE(testutil::WaitUntil([&] { return ToolbarShown(rec); }, 20000)) << rec.Console({"screen", "0"}).out;

  ASSERT_TRUE(Click(rec, [&] { return rec.ScreenShows("> *1"); })) << "playback from the toolbar";
  // A move opens it again once playback has drawn its screen, which a move
  // made while it draws does not outlast: the pointer is nudged over ">"
  // until it shows.
  int nudge = 1;
  EXPECT_TRUE(testutil::WaitUntil([&] {
    rec.Console({"mouse", "move", std::to_string(nudge = -nudge), "0"});
    return ToolbarShown(rec);
  }, 20000)) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(Click(rec, [&] { return rec.ScreenShows("> *1", false); })) << "back to live view from the toolbar";
}

}  // namespace
