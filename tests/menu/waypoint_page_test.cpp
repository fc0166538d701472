// The way-point lists: files found on sticks not mounted yet, names
// shortened, a chosen file loaded, and the way points loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/dev_info.h"
#include "disk/disk_mount.h"
#include "event_page_fixture.h"
#include "hal/root_path.h"
#include "menu/menu_install.h"
#include "menu/page_ops.h"
#include "menu/waypoint_page.h"
#include "serial/gps.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "test_util.h"
#include "ui/menu_draw.h"

namespace {

// The tests put files in a simulated stick's folder and look for them through the two way-point
// pages or DVR_SearchWayPointFile. The fixture replaces the device calls with lambdas that read
// g_wp_devs and g_wp_mounted, so a test decides which devices exist and which one is already
// mounted. Entering a page rebuilds the list that MENU_WayPointList returns; a row set to 1 and
// confirmed loads its file into the GPS context, which the page of current way points then shows.
std::vector<tDevInfo> g_wp_devs;
std::string g_wp_mounted;  // the node Dev_GetMPT finds mounted

tDevInfo wp_dev(const char* node, const char* model = "USB DISK") {
  tDevInfo d{};
  snprintf(d.dev_path, sizeof d.dev_path, "%s", node);
  snprintf(d.model, sizeof d.model, "%s", model);
  return d;
}

class waypoint_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    SIM_DisksClear();
    SIM_RegisterDevices();
    for (const char* d : {"/proc", "/tmp", "/mtd0", "/board/disks/stick"}) ROOT_Mkdir(d, 0755);
    // Makes the missing parent folders too and accepts those that already exist.
    std::filesystem::create_directories(ROOT_ResolveForWrite("/board/disks/stick"));
    if (!std::filesystem::exists(ROOT_ResolveForWrite("/proc/mounts")))
      testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "1"},
                              {"folder", "/board/disks/stick"}}),
              0);
    g_wp_devs = {wp_dev("/dev/sda")};
    g_wp_mounted.clear();
    tMenuDevOps* d = MENU_DevOps();
    d->Dev_RescanScsiBus = [] { return 0; };
    d->Dev_Get = [](tDevInfo* out) {
      for (size_t i = 0; i < g_wp_devs.size() && i < 32; ++i) out[i] = g_wp_devs[i];
      return static_cast<int>(g_wp_devs.size());
    };
    d->Dev_GetMPT = [](const char* dev, char* mpt) {
      // -1 tells the caller the device is not mounted. An empty g_wp_mounted matches no node, so
      // by default the stick counts as unmounted.
      if (g_wp_mounted != dev) return -1;
      snprintf(mpt, kDevMptBytes, "/mnt/elsewhere");
      return 0;
    };
  }
  void TearDown() override {
    MENU_ResetDevOps();
    SIM_DisksClear();
    // The context outlives the test; points left in it would spoil the check that nothing is
    // loaded after a "No".
    GPS_FreeWayPoints(GPS_Context());
    EventPage::TearDown();
  }
  static void Put(const std::string& name, const std::string& data) {
    testutil::WriteFile(ROOT_ResolveForWrite(("/board/disks/stick/" + name).c_str()), data);
  }
  // Column 0 of the list built on entering id.
  std::vector<std::string> Enter(int id) {
    Event(id, kOptEvEnter);
    const ListDesc* l = MENU_WayPointList();
    std::vector<std::string> out;
    // Copies the texts, so the result stays valid when another page is entered.
    for (int i = 0; i < l->count; ++i) out.emplace_back(l->items[i].text[0]);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<tWayPointFile>& files, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(files[static_cast<size_t>(i)].name);
    return out;
  }
};

TEST_F(waypoint_page, OnlyFilledTextFilesAreListed) {
  Put("a.txt", "");
  Put("B.TXT", "0123456789");
  Put("notes.doc", "x");
  Put("ABCDEFGHIJKLMNOP.txt", "WP,D,Depot,25.5,121.25\n");
  std::vector<std::string> rows = Enter(kOptLoadWayPointList);
  // Folder order is not fixed, so the rows are sorted before comparing. The empty a.txt and
  // notes.doc drop out, the upper-case extension is accepted, and the 20-character name is cut to
  // ten characters and "..".
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"ABCDEFGHIJ..", "B.TXT"}));
  // Nothing stays mounted, and the temporary folders are gone.
  EXPECT_EQ(testutil::ReadFile(ROOT_ResolveForWrite("/proc/mounts")).find("WP_"), std::string::npos);
  // rfind from position 0 matches only at the start of the name.
  for (const auto& e : std::filesystem::directory_iterator(ROOT_ResolveForWrite("/tmp")))
    EXPECT_EQ(e.path().filename().string().rfind("WP_", 0), std::string::npos);
}

TEST_F(waypoint_page, SkippedDevices) {
  // A file that would be listed is on the stick, so a count of 0 comes from skipping the device.
  Put("B.TXT", "0123456789");
  const struct {
    const char* what;
    tDevInfo dev;
    bool mounted;
  } cases[] = {
      {"mounted elsewhere", wp_dev("/dev/sda"), true},
      {"an IDE disk", wp_dev("/dev/hda"), false},
      {"the unit's flash disk", wp_dev("/dev/sda", "transcend dom032m"), false},
      {"the unit's ATA flash", wp_dev("/dev/sda", "X 32MB ATA Flash Disk"), false},
  };
  for (const auto& c : cases) {
    g_wp_mounted = c.mounted ? "/dev/sda" : "";
    std::vector<tWayPointFile> files(16);
    EXPECT_EQ(DVR_SearchWayPointFile(1, &c.dev, 16, files.data()), 0) << c.what;
  }
}

TEST_F(waypoint_page, SeventeenthDeviceIsSearched) {
  Put("ROUTE.TXT", "WP,D,Depot,25.5,121.25\n");
  std::vector<tDevInfo> devs;
  // Gives sdb to sdq, sixteen nodes with no stick behind them, so the only file is on the device
  // after them.
  for (int i = 0; i < 16; ++i) devs.push_back(wp_dev(("/dev/sd" + std::string(1, static_cast<char>('b' + i))).c_str()));
  devs.push_back(wp_dev("/dev/sda"));
  std::vector<tWayPointFile> files(16);
  // The 17 counts devices and the 16 is the room in files; the first must not be limited by the
  // second.
  ASSERT_EQ(DVR_SearchWayPointFile(17, devs.data(), 16, files.data()), 1);
  EXPECT_STREQ(files[0].dev, "/dev/sda");
  EXPECT_STREQ(files[0].name, "ROUTE.TXT");
}

TEST_F(waypoint_page, ChosenFileLoadsAndTheCurrentListShowsIt) {
  Put("ROUTE.TXT", "WP,D,Depot,25.5,121.25\nWP,D,Yard,24.0,120.5\n");
  ASSERT_EQ(Enter(kOptLoadWayPointList), (std::vector<std::string>{"ROUTE.TXT"}));
  ListDesc* l = MENU_WayPointList();
  EXPECT_EQ(Event(kOptLoadWayPointList, kOptEvListConfirm), 2);  // "No": nothing
  // With a null pointer only the count is returned.
  EXPECT_EQ(GPS_GetWayPointList(nullptr), 0);
  l->items[0].value[1] = 2;  // stepped past Yes: folds to No
  Event(kOptLoadWayPointList, kOptEvListUp);
  EXPECT_EQ(l->items[0].value[1], 0);
  // The other direction folds as well: below No comes Yes, so -1 becomes 1.
  l->items[0].value[1] = -1;
  Event(kOptLoadWayPointList, kOptEvListDown);
  EXPECT_EQ(l->items[0].value[1], 1);
  EXPECT_EQ(Event(kOptLoadWayPointList, kOptEvListConfirm), 99);
  // The row is back at No after loading, so another confirm would not load the file again.
  EXPECT_EQ(l->items[0].value[1], 0);
  EXPECT_EQ(GPS_GetWayPointList(nullptr), 2);

  EXPECT_EQ(Enter(kOptCurrentWayPointList), (std::vector<std::string>{"Depot", "Yard"}));
  // Points keep the order of the file, so Yard is row 1. Its position is printed with six
  // decimals: 24.0 becomes 24.000000.
  EXPECT_STREQ(MENU_WayPointList()->items[1].text[1], "24.000000,120.500000");
}

}  // namespace
