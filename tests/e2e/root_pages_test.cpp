// The whole program through the board console: "Power Off" on the
// "Shutdown" page halts the unit and keeps its settings.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(RootPages, PowerOffFromTheMenuHaltsAndSavesTheSettings) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  const std::string cfg = rec.root() + "/mtd0/config_data";
  std::filesystem::remove(cfg);
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Off")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_HALT) << rec.Log();
  const std::string journal = testutil::ReadFile(rec.root() + "/board/journal");
  EXPECT_NE(journal.find("power halt"), std::string::npos) << journal;
  EXPECT_TRUE(std::filesystem::exists(cfg));
}

}  // namespace
