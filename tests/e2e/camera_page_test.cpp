// The whole program through the board console: "Camera Setup" opens the
// analog camera page of the channel shown; "Termination" reaches the
// board's termination lines at the step of the edit, and the applied value
// is saved with the configuration.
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

// The board's termination lines of channels 0-7 (bit 7 is channel 0,
// set while it has no resistor); -1 when unread.
int TerminationLines(e2e::Recorder& rec) {
  const std::string out = rec.Console({"fpga", "regs", "0", "0x24", "1"}).out;
  const size_t at = out.find(": ");
  return at == std::string::npos ? -1 : static_cast<int>(strtol(out.c_str() + at + 2, nullptr, 16));
}

uint32_t SavedCamFlags(const std::string& root) {
  const std::string data = testutil::ReadFile(root + "/mtd0/config_data");
  const size_t at = CFG_CamRecOff(0);
  return data.size() >= at + kCamRecSize ? rd_be32(reinterpret_cast<const uint8_t*>(data.data()), at) : 0;
}

TEST(camera_page_e2e, TerminationReachesTheBoardAtTheEditAndIsSaved) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  const bool was = SavedCamFlags(rec.root()) & kCamFlagTerminate;
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Camera Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // The sub-page of the analog channel shown opens at once.
  ASSERT_TRUE(rec.ScreenShows("Analog Camera Select")) << rec.Console({"screen", "0"}).out;
  const int before = TerminationLines(rec);
  ASSERT_GE(before, 0);
  EXPECT_EQ((before & 0x80) == 0, was);

  ASSERT_TRUE(e2e::MoveTo(rec, "Termination")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return TerminationLines(rec) == (before ^ 0x80); }, 20000))
      << TerminationLines(rec);
  rec.Console({"key", "ENTER"});

  // Out of the sub-page straight to "Main Menu", then to live view, which saves.
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu", false));
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return ((SavedCamFlags(rec.root()) & kCamFlagTerminate) != 0) == !was; }, 20000));
}

}  // namespace
