// The whole program in a vehicle: the power-management program makes
// "/var/Mobile" and drops a signal file with two minutes or less left; the
// recorder halts the unit once, and files the shutdown request for the
// outside watchdog on its way down.
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(PowerDown, SignalFileWithTwoMinutesLeftHaltsTheUnit) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  const std::string folder = rec.root() + "/var/Mobile";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(testutil::WriteFile(folder + "/Shutdown_300", ""));
  ASSERT_TRUE(rec.LogHas("Mobile will be powerdown/shudown in 300/180 sec.")) << rec.Log();
  ASSERT_TRUE(testutil::WriteFile(folder + "/Shutdown_100", ""));
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_HALT) << rec.Log();
  const std::string journal = testutil::ReadFile(rec.root() + "/board/journal");
  EXPECT_NE(journal.find("power halt"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("power halt"), journal.rfind("power halt")) << "one halt";
  EXPECT_FALSE(testutil::ReadFile(rec.root() + "/var/watchdog/SHUTDOWN").empty());
}

}  // namespace
