// The whole program through the board console: a menu's text lives only as
// long as its page. Moving the cursor keeps the page's other rows, and
// leaving the menu leaves the grid as live view had it. The live clock shows
// its whole date.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

// Monitor 0's grid with the digits masked: the clock runs on. The monitor
// symbol reads '@' only while live view's palette is loaded, so a menu
// that left its own palette behind shows.
std::string Grid(e2e::Recorder& rec) {
  std::string s = rec.Console({"screen", "0"}).out;
  for (char& c : s)
    if (isdigit(static_cast<unsigned char>(c))) c = '#';
  return s;
}

size_t Letters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
  return n;
}

TEST(Screen, MenuTextGoesWithItsPage) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  // Live view has settled when it records, its status line says so (the
  // first disk measurement draws it), its clock runs and nothing else
  // changes.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return e2e::ReadRecords(rec.root() + "/board/disks/disk0/INDEX", false).records > 0; }, 200000));
  std::string live = Grid(rec);
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string now = Grid(rec);
        const bool same = now == live;
        live = now;
        return same && now.find("##:##:## ####/##/##") != std::string::npos && now.find("REC") != std::string::npos;
      },
      60000));

  // The clock's row (status slot 3, row 24 on this NTSC unit) holds the
  // whole date and time.
  std::istringstream rows(live);
  std::string row;
  for (int r = 0; r <= 24; ++r) std::getline(rows, row);
  EXPECT_NE(row.find("##:##:## ####/##/##"), std::string::npos) << live;
  EXPECT_NE(live.find('@'), std::string::npos) << "the monitor symbol in live view's palette\n" << live;

  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  // Into a page of several items: "Shutdown", the last page of the ring.
  rec.Console({"key", "UP"});
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Off"));
  std::string page;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const std::string now = Grid(rec);
    const bool same = now == page;
    page = now;
    return same;
  }));
  rec.Console({"key", "DOWN"});
  // The cursor's move redraws its rows; every other item stays.
  EXPECT_TRUE(testutil::WaitUntil([&] { return Grid(rec) != page; }, 20000));
  const std::string moved = Grid(rec);
  EXPECT_NE(moved.find("Power Off"), std::string::npos) << moved;
  EXPECT_GE(Letters(moved) + 4, Letters(page)) << page << "\n---\n" << moved;

  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  rec.Console({"key", "ESC"});
  EXPECT_TRUE(rec.ScreenShows("Main Menu", false));
  EXPECT_TRUE(testutil::WaitUntil([&] { return Grid(rec) == live; }, 20000)) << live << "\n---\n" << Grid(rec);
}

}  // namespace
