// The whole program through the board console, with password protection
// and "Auto Key Lock" on: the unit left alone in live view past the panel's
// idle time (the board's clock let run on) locks its keys: the key symbol
// shows and MENU asks for a login, a cancelled login leaves the keys locked,
// and a login unlocks them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// The key symbol's cell on this NTSC unit: row 28, column 17.
char KeyLockCell(e2e::Recorder& rec) {
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  std::string line;
  for (int r = 0; r <= 28; ++r)
    if (!std::getline(rows, line)) return '\0';
  return line.size() > 17 ? line[17] : '\0';
}

// Types the administrator's name and password on the login pages.
bool Login(e2e::Recorder& rec) {
  rec.Console({"key", "MENU"});  // the keyboard's shortcut types "admin"
  if (!rec.ScreenShows("admin")) return false;
  for (const char* k : {"UP", "RIGHT", "RIGHT"}) rec.Console({"key", k});
  if (!rec.ScreenShows("|OK|")) return false;
  rec.Console({"key", "ENTER"});
  if (!rec.ScreenShows("Password Verification")) return false;
  for (const char* k : {"CH1", "CH2", "CH3", "CH4"}) rec.Console({"key", k});
  if (!rec.ScreenShows("****____")) return false;
  rec.Console({"key", "ENTER"});
  return rec.ScreenShows("Password Verification", false);
}

// A stored configuration with password protection and the automatic key
// lock on.
void StoreAutoLockConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  cfg.raw[kCfgPassword] |= 1;
  cfg.raw[kCfgKeyLock] = kKeyLockAuto;
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

TEST(auto_key_lock, IdleLiveViewLocksTheKeysUntilALogin) {
  // The setting belongs to brand 254's menus.
  e2e::Recorder rec("", {"fe"}, StoreAutoLockConfig);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("Set brand id as [0xFE]")) << rec.Log();
  ASSERT_TRUE(rec.ScreenShows(":")) << rec.Console({"screen", "0"}).out;  // live view's clock
  EXPECT_NE(KeyLockCell(rec), 'K') << "not locked yet";

  // Past the panel's five idle minutes the key loop backs out and locks.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const testutil::RunResult r = rec.Console({"clock", "forward", "30"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return r.exit_code != 0 || KeyLockCell(rec) == 'K';
      },
      120000))
      << rec.Console({"screen", "0"}).out;
  ASSERT_EQ(KeyLockCell(rec), 'K') << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.LogHas("FAKE_KEYIN_KEYMAP", 1000));

  // Locked: MENU asks for a login; giving it up leaves the keys locked.
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Input UserName")) << rec.Console({"screen", "0"}).out;
  for (int i = 0; i < 3 && e2e::SettledScreen(rec).find("Input UserName") != std::string::npos; ++i)
    rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Input UserName", false)) << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(KeyLockCell(rec), 'K') << rec.Console({"screen", "0"}).out;

  // The login unlocks them: the symbol goes and MENU opens the menu.
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Input UserName")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(Login(rec)) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return KeyLockCell(rec) != 'K'; }, 20000)) << rec.Console({"screen", "0"}).out;
  if (e2e::SettledScreen(rec).find("Main Menu") == std::string::npos) rec.Console({"key", "MENU"});
  EXPECT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.LogHas("Mon00 : [admin] login")) << rec.Log();
}

}  // namespace
