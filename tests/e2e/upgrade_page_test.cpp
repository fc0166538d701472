// The whole program through the board console: a firmware package on a USB
// stick is listed on the "Software Upgrade Via Local Device" page, and
// choosing it applies it and restarts the unit through the board.
// ctest-labels: menu
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/power.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

TEST(upgrade_page_e2e, APackageFromAStickIsAppliedAndTheUnitRestarts) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  // A package of one file that is no component: applied without burning.
  const std::string stick = rec.root() + "/board/disks/fu", work = rec.root() + "/work";
  std::filesystem::create_directories(stick + "/upd_930s");
  std::filesystem::create_directories(work);
  testutil::WriteFile(work + "/readme", "notes");
  const std::string pkg = "hx930-0000000000003600.tgz";
  ASSERT_TRUE(testutil::Sh("tar -czf '" + stick + "/upd_930s/" + pkg + "' -C '" + work + "' readme"));
  ASSERT_TRUE(testutil::Sh("cd '" + stick + "/upd_930s' && md5sum " + pkg + " > " + pkg + ".md5"));
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/fu\n"
                                    "disk.7.dev = sdb\n"
                                    "disk.7.bus = usb\n"
                                    "disk.7.parts = 0\n"
                                    "disk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);

  auto screen = [&] { return rec.Console({"screen", "0"}).out; };
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << screen();
  ASSERT_TRUE(e2e::MoveTo(rec, "System Setup")) << screen();
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "System/Version Info")) << screen();
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Software Upgrade Via Local Device")) << screen();
  rec.Console({"key", "ENTER"});
  // The page first asks for a power cycle's worth of patience.
  ASSERT_TRUE(rec.ScreenShows("ENTER : Upgrade")) << screen();
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("0000-0000-0000-3600")) << screen() << rec.Log();
  // ENTER edits the row's choice, UP makes it "Yes", ENTER applies.
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  rec.Console({"key", "ENTER"});
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_REBOOT) << rec.Log();
  const std::string journal = testutil::ReadFile(rec.root() + "/board/journal");
  EXPECT_NE(journal.find("power reboot"), std::string::npos) << journal;
  // The stick keeps the package and its companion.
  EXPECT_TRUE(std::filesystem::exists(stick + "/upd_930s/" + pkg + ".md5"));
}

// The blind upgrade: ESC and ENTER held on the panel, then CH2. With only
// an FPGA image on the stick it burns the image; the flash that keeps a
// byte leaves the recovery copy, and the unit restarts.
TEST(upgrade_page_e2e, TheBlindUpgradeBurnsAnFpgaImageFromAStick) {
  e2e::Recorder rec("flash.stuck_byte = 300\n", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  std::string image(3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);  // never the erased 0xFF
  const std::string stick = rec.root() + "/board/disks/fb";
  std::filesystem::create_directories(stick + "/upd_930s");
  testutil::WriteFile(stick + "/upd_930s/hx930-1234.fpg", image);
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/fb\n"
                                    "disk.7.dev = sdb\n"
                                    "disk.7.bus = usb\n"
                                    "disk.7.parts = 0\n"
                                    "disk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);
  rec.Console({"key", "ESC", "down"});
  rec.Console({"key", "ENTER", "down"});
  // Both must be seen held in two scans before the channel key counts.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    rec.Console({"key", "CH2"});
    return rec.Log().find("FPGA Upgrade fail") != std::string::npos;
  }, 60000)) << rec.Log();
  rec.Console({"key", "ESC", "up"});
  rec.Console({"key", "ENTER", "up"});
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_REBOOT) << rec.Log();
  EXPECT_NE(testutil::ReadFile(rec.root() + "/board/journal").find("power reboot"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/mtd0/fpga_recovery/fpga.bin"), image);
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/mtd0/fpga_recovery/fpga.bin.retry"), "5");
}

}  // namespace
