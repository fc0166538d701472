// The whole program through the board console: the main monitor's sequence
// is keyed in with the channel keys on the step editor and saved with the
// configuration when the menu is left.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(sequence_page_e2e, ChannelKeysBuildTheMainSequence) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Sequence Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Main Monitor Schedule")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Main Monitor Schedule")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("__>__")) << rec.Console({"screen", "0"}).out;

  for (const char* k : {"CH2", "CH4", "CH2"}) rec.Console({"key", k});
  ASSERT_TRUE(rec.ScreenShows(" 2> 4> 2>__")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Main Monitor Dwell")) << rec.Console({"screen", "0"}).out;

  // Out of the menu, which saves the configuration.
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  const std::string cfg = rec.root() + "/mtd0/config_data";
  const tCfgSeqWords& w = kCfgSeqOutputs[0];
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string d = testutil::ReadFile(cfg);
        return d.size() > w.pos_lo + 3u && d[w.count] == 3 && d.substr(w.pos_lo, 3) == std::string("\x01\x03\x01", 3);
      },
      20000));
}

}  // namespace
