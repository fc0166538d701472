// The recorder as ./run.sh starts it, without a front end: the command
// thread passes its start-up, the monitor leaves the start-up box for live
// view, and a MENU key from the board console reaches live view's record.
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(CmdThreadRun, StartsIntoLiveViewAndTakesKeys) {
  e2e::Recorder rec("enc.size = 176x120\n", {"--guioff"});
  ASSERT_TRUE(rec.LogHas("CmdThread() proceed!")) << rec.Log();
  ASSERT_TRUE(rec.LogHas("RMT_Create() is DONE")) << rec.Log();
  // The start-up's box gives way to live view once the loop runs.
  EXPECT_TRUE(rec.ScreenShows("Initialize Database", false)) << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(rec.Log().find("keymap=0x"), std::string::npos) << "no key yet";
  const testutil::RunResult r = rec.Console({"key", "MENU"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first key's line, then live view's routine opens the menu.
  EXPECT_TRUE(rec.LogHas("keymap=0x", 60000)) << rec.Log();
  EXPECT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
}

}  // namespace
