// The whole program through the board console: a USB stick plugged in
// shows on the "Video Export" page with its size, and an export to it that
// the job sizes at nothing is refused without leaving its list files.
// ctest-labels: menu
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(ExportPage, AStickIsListedAndAnEmptyExportIsRefused) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  // The stick comes after the start-up, as a user plugs it in.
  std::filesystem::create_directories(rec.root() + "/board/disks/stick");
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/stick\n"
                                    "disk.7.dev = sdb\n"
                                    "disk.7.bus = usb\n"
                                    "disk.7.fs = vfat\n"
                                    "disk.7.parts = 1\n"
                                    "disk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);

  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Video Export")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Select Device")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("USB Flash Disk")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.ScreenShows("8192MB")) << rec.Console({"screen", "0"}).out;
  // ENTER chooses the row.
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Yes")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;

  ASSERT_TRUE(e2e::MoveTo(rec, "Begin Export")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec).find("Yes") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // Nothing recorded yet that the job would write: refused, and the list
  // files made in the working folder are gone again.
  ASSERT_TRUE(rec.ScreenShows("Required size is zero")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.CwdEmpty());
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;
}

}  // namespace
