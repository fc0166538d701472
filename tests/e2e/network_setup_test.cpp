// The whole program through the board console: the web port ("Trigger
// Port") of the Network Setup page is changed, loaded and saved when the
// menu is left.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

// Works the menu by key presses, then judges the result by the stored configuration file, not by
// the screen. The page or row needed is waited for before ENTER is sent, because an early key
// would act on whatever was showing. The reader takes a big-endian 16-bit value, so bytes 1F 90
// give 8080, and returns -1 when the data is too short.
int SavedShort(const std::string& root, size_t off) {
  const std::string data = testutil::ReadFile(root + "/mtd0/config_data");
  return data.size() > off + 2 ? rd_be16(reinterpret_cast<const uint8_t*>(data.data()), off) : -1;
}

TEST(NetworkSetup, WebPortIsAppliedAndSaved) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Network Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("LAN Select")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Trigger Port")) << rec.Console({"screen", "0"}).out;
  const std::string before = e2e::CursorRow(rec);
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // One ESC for each level opened above: Network Setup, System Setup and Main Menu.
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const int port = SavedShort(rec.root(), kCfgWord2188);
        // A short file's -1 and a zero both fail here, so polling goes on until a real port other
        // than 80 is stored.
        return port != 80 && port > 0;
      },
      20000))
      << SavedShort(rec.root(), kCfgWord2188) << "\n" << rec.Console({"screen", "0"}).out;
}

}  // namespace
