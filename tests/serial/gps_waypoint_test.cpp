// Way points: the line reader, the stored file, loading from a USB stick and
// the arrival sentence.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gps_fixture.h"
#include "serial/gps.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "test_util.h"

namespace {

// The cases drive the module's one shared context, so the list is freed after each test; otherwise
// way points loaded by one would still be there for the next. Files are written through Host()
// under the temporary root, while the module is given the plain board path, such as
// "/mtd0/in.txt".
class gps_waypoint : public ::testing::Test {
 protected:
  void TearDown() override { GPS_FreeWayPoints(GPS_Context()); }
  std::string Host(const std::string& board) const { return root_.path() + board; }
  // name lat lon of each way point, in list order.
  static std::string List() {
    tGPSWayPoint* head = nullptr;
    const int n = GPS_GetWayPointList(&head);
    std::string out;
    const tGPSWayPoint* p = head;
    // The list is circular, so the returned count ends the walk; a test for null would never stop
    // it. With a count of 0 the head is not touched.
    for (int i = 0; i < n; ++i, p = p->next) {
      char row[64];
      snprintf(row, sizeof row, "%s %.3f %.3f;", p->name, static_cast<double>(p->lat), static_cast<double>(p->lon));
      out += row;
    }
    return out;
  }
  testutil::TempRoot root_;
};

TEST_F(gps_waypoint, LinesThatMatchAreWayPoints) {
  struct Case {
    const char* line;
    int ok;
    const char* name;
  } cases[] = {
      {"waypoint,d,Gate 1,25.034,121.564\n", 1, "Gate 1"},
      {"WP,D,Dock,-33.5,-70.25\r\n", 1, "Dock"},
      {"Wp,d,ABCDEFGHIJKLMNOPQRST,1,2", 1, "ABCDEFGHIJKLMNO"},  // cut to 15
      {"WP,D,,1,2", 1, ""},
      {"RT,D,Route,25.034,121.564", 0, nullptr},
      {"WP,X,Gate,25.034,121.564", 0, nullptr},
      {"WP,D,Gate,25.034", 0, nullptr},             // no longitude
      {"WP,D,Gate,north,121.564", 0, nullptr},      // not a number
      {"WP,D,Gate,95.0,121.564", 0, nullptr},       // beyond a latitude
      {"WP,D,Gate,25.0,nan", 0, nullptr},
      {"WPT,D,Gate,25.0,121.0", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    // The preset text shows that the parser really writes the name: for "WP,D,,1,2" it must have
    // become the empty string.
    char name[kGpsWayPointName] = "unset";
    float lat = 0, lon = 0;
    // An assertion rather than an expectation, because the name is worth comparing only when the
    // result is the one expected.
    ASSERT_EQ(GPS_ParseWayPointLine(c.line, name, &lat, &lon), c.ok) << c.line;
    if (c.ok) {
      EXPECT_STREQ(name, c.name) << c.line;
    }
  }
}

TEST_F(gps_waypoint, FileLoadsAtMost128AndSavesInItsOwnForm) {
  std::string text = "RT,D,Route,1,2\nwaypoint,d,Gate 1,25.034,121.564\n";
  // With "Gate 1" this makes 131 valid lines. The first 128 are kept, "Gate 1" and P0 to P126, so
  // P127 to P129 are dropped; the RT line takes no place in the count.
  for (int i = 0; i < 130; ++i) text += "WP,D,P" + std::to_string(i) + ",1.5,2.5\n";
  std::filesystem::create_directories(Host("/mtd0"));
  testutil::WriteFile(Host("/mtd0/in.txt"), text);
  ASSERT_EQ(GPS_LoadWayPointFile("/mtd0/in.txt"), 128);
  tGPSWayPoint* head = nullptr;
  ASSERT_EQ(GPS_GetWayPointList(&head), 128);
  EXPECT_STREQ(head->name, "Gate 1");
  EXPECT_STREQ(head->prev->name, "P126");  // circular: the head's previous is the tail

  testutil::WriteFile(Host("/mtd0/in.txt"), "WP,D,A,25.034,121.564\nWP,D,B,-1.25,-2.5\n");
  ASSERT_EQ(GPS_LoadWayPointFile("/mtd0/in.txt"), 2);  // replaces the list
  ASSERT_EQ(GPS_SaveWayPointFile(kGpsWayPointPath), 2);
  // Coordinates are held as floats and stored with six decimals, so 121.564 comes back as
  // 121.564003, the nearest float. Values such as -1.25 are exact in binary and do not change.
  EXPECT_EQ(testutil::ReadFile(Host("/mtd0/waypoint.txt")),
            "WP,D,A,25.034000,121.564003\nWP,D,B,-1.250000,-2.500000\n");
  GPS_FreeWayPoints(GPS_Context());
  ASSERT_EQ(GPS_LoadWayPointFile(kGpsWayPointPath), 2);
  EXPECT_EQ(List(), "A 25.034 121.564;B -1.250 -2.500;");

  EXPECT_EQ(GPS_LoadWayPointFile("/mtd0/missing.txt"), -1);
  EXPECT_EQ(GPS_GetWayPointList(nullptr), 2);  // a failed open keeps the list
  EXPECT_EQ(GPS_SaveWayPointFile("/no/such/folder/wp.txt"), -1);
}

TEST_F(gps_waypoint, ArrivalWithinTwentySevenMillionthsGivesItsSentence) {
  std::filesystem::create_directories(Host("/mtd0"));
  // "Far" comes first, so the check has to go past a point that does not match before it finds
  // "Gate 1".
  testutil::WriteFile(Host("/mtd0/wp.txt"), "WP,D,Far,10.0,10.0\nWP,D,Gate 1,25.034,121.564\n");
  ASSERT_EQ(GPS_LoadWayPointFile("/mtd0/wp.txt"), 2);
  GpsContext* c = GPS_Context();
  char out[kGpsSentenceBytes];
  // Both axes are about 20 millionths off. Floats near 121 lie roughly 7.6 millionths apart, so
  // the longitude gap is not exact, but it stays under 27.
  c->info.lat_deg_dec = 25.034020f;
  c->info.lon_deg_dec = 121.563980f;
  const tGPSWayPoint* wp = GPS_CheckWayPointArrival(c, out);
  ASSERT_NE(wp, nullptr);
  EXPECT_STREQ(wp->name, "Gate 1");
  EXPECT_EQ(std::string(out), gpstest::Nmea("GPAAM,A,A,0.10,N,Gate 1"));
  // Only the latitude moves; the longitude is still within range, so one axis too far off is
  // enough to give no arrival.
  c->info.lat_deg_dec = 25.034100f;  // 100 millionths off
  EXPECT_EQ(GPS_CheckWayPointArrival(c, out), nullptr);
  // The position belongs to the shared context and TearDown frees just the way points, so it is
  // cleared here.
  c->info = tGPSInfo{};
}

TEST_F(gps_waypoint, LoadsFromAUsbStickAndStoresTheList) {
  SIM_DisksClear();
  SIM_RegisterDevices();
  std::filesystem::create_directories(Host("/board/disks/stick"));
  testutil::WriteFile(Host("/board/disks/stick/ROUTE.TXT"), "WP,D,Depot,25.5,121.25\nRT,D,x,1,1\nWP,D,Yard,24.0,120.5\n");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "1"},
                            {"folder", "/board/disks/stick"}}),
            0);
  tWayPointFile file{};
  snprintf(file.dev, sizeof file.dev, "/dev/sda");
  snprintf(file.name, sizeof file.name, "ROUTE.TXT");
  // The result counts the way points taken, 2 of the three lines, as the RT line is skipped.
  ASSERT_EQ(GPS_LoadWayPoint(&file), 2);
  EXPECT_EQ(List(), "Depot 25.500 121.250;Yard 24.000 120.500;");
  EXPECT_EQ(testutil::ReadFile(Host("/mtd0/waypoint.txt")), "WP,D,Depot,25.500000,121.250000\nWP,D,Yard,24.000000,120.500000\n");
  // Nothing stays mounted, and the temporary folder is gone.
  EXPECT_EQ(testutil::ReadFile(Host("/proc/mounts")).find("GPS_LoadWayPoint"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(Host("/tmp")))
    EXPECT_EQ(e.path().filename().string().find("GPS_LoadWayPoint"), std::string::npos);

  // A name that leaves the stick's folder is refused; a missing file fails
  // and keeps the stored list.
  snprintf(file.name, sizeof file.name, "../../mtd0/waypoint.txt");
  // The load above has just stored a list at /mtd0/waypoint.txt, so the name points at a file that
  // was really written.
  EXPECT_EQ(GPS_LoadWayPoint(&file), -1);
  snprintf(file.name, sizeof file.name, "NONE.TXT");
  EXPECT_EQ(GPS_LoadWayPoint(&file), -1);
  EXPECT_EQ(GPS_GetWayPointList(nullptr), 2);
  // Every byte of both fields used: read within them.
  memset(&file, 'A', sizeof file);
  EXPECT_EQ(GPS_LoadWayPoint(&file), -1);
  // The simulated disks are not part of the fixture, so the test detaches its stick itself.
  SIM_DisksClear();
}

}  // namespace
