// The whole program through the board console: the "Event Setup" page hands
// the board its event duration as it loads and at each step of an edit, and
// the applied value is saved with the configuration.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// The duration the board was given last, in ms; -1 before any.
int LastDuration(e2e::Recorder& rec) {
  const std::string out = rec.Console({"main-requests"}).out;
  const std::string key = "event-duration ms=";
  const size_t at = out.rfind(key);
  return at == std::string::npos ? -1 : atoi(out.c_str() + at + key.size());
}

uint16_t SavedDuration(const std::string& root) {
  const std::string data = testutil::ReadFile(root + "/mtd0/config_data");
  return data.size() > kCfgEvtHold + 1 ? rd_be16(reinterpret_cast<const uint8_t*>(data.data()), kCfgEvtHold) : 0;
}

TEST(event_page_e2e, TheEventDurationReachesTheBoardAtEachStepAndIsSaved) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  const int stored = SavedDuration(rec.root());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Event Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Event Duration")) << rec.Console({"screen", "0"}).out;
  const int loaded = (stored < 5 ? 5 : stored) * 1000;
  ASSERT_TRUE(testutil::WaitUntil([&] { return LastDuration(rec) == loaded; }, 20000))
      << rec.Console({"main-requests"}).out;

  ASSERT_TRUE(e2e::MoveTo(rec, "Event Duration")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  // One step either way, on the board before it is applied.
  ASSERT_TRUE(testutil::WaitUntil([&] { return abs(LastDuration(rec) - loaded) == 1000; }, 20000))
      << rec.Console({"main-requests"}).out;
  const int edited = LastDuration(rec) / 1000;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Event Duration", false)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu", false)) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(testutil::WaitUntil([&] { return SavedDuration(rec.root()) == edited; }, 20000))
      << SavedDuration(rec.root());
}

}  // namespace
