// The whole program through the board console: "Power Off" on the
// "Shutdown" page halts the unit and keeps its settings; with password
// protection on, MENU asks for a user name and a password first.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/config_default.h"
#include "common/config_layout.h"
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
  rec.Console({"key", "UP"});  // "Shutdown", the last page of the ring
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Off")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_HALT) << rec.Log();
  const std::string journal = testutil::ReadFile(rec.root() + "/board/journal");
  EXPECT_NE(journal.find("power halt"), std::string::npos) << journal;
  EXPECT_TRUE(std::filesystem::exists(cfg));
}

// The factory configuration with password protection on.
void StoreProtectedConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  cfg.raw[kCfgPassword] |= 1;
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

TEST(RootPages, ProtectedMenuOpensAfterUserNameAndPassword) {
  e2e::Recorder rec("", {"--guioff"}, StoreProtectedConfig);
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Input UserName")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "MENU"});  // the keyboard's shortcut types "admin"
  ASSERT_TRUE(rec.ScreenShows("admin")) << rec.Console({"screen", "0"}).out;
  // From the first key up to the bottom row, then right past "Cancel".
  for (const char* k : {"UP", "RIGHT", "RIGHT"}) rec.Console({"key", k});
  ASSERT_TRUE(rec.ScreenShows("|OK|")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Password Verification")) << rec.Console({"screen", "0"}).out;
  for (const char* k : {"CH1", "CH2", "CH3", "CH4"}) rec.Console({"key", k});
  ASSERT_TRUE(rec.ScreenShows("****____")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.LogHas("Mon00 : [admin] login")) << rec.Log();
}

}  // namespace
