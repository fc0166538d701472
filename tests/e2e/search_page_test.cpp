// The whole program through the board console: GOTO in live view opens the
// "Search" page over what the recorder recorded; GOTO there plays from its
// " End:" time and ENTER on " From:" from its first recording.
// ctest-timeout: 400
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

constexpr int kSearchPbTimeRow = 28;  // the playback time right of the play state

// The first line of monitor 0's screen holding label, "" when none.
std::string LineWith(e2e::Recorder& rec, const std::string& label) {
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  for (std::string line; std::getline(rows, line);)
    if (line.find(label) != std::string::npos) return line;
  return "";
}

// The store's time-range reports in the log, for a failure's message.
std::string TimeLines(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find("Time From") != std::string::npos || line.find("     To   :") != std::string::npos ||
        line.find("Search") != std::string::npos || line.find("Playback") != std::string::npos ||
        line.find("StateFunc_Menu") != std::string::npos)
      out += line + "\n";
  return out;
}

TEST(SearchPage, GotoOpensTheSearchPageAndPlaysFromItsEnd) {
  // A span of a closed file and the one being written: a high bit rate
  // fills the first file soon at the factory schedule's frame rates.
  e2e::Recorder rec("enc.bitrate = 6000000\n", {"--guioff"});
  ASSERT_TRUE(rec.WaitRecording());
  const std::string index = rec.root() + "/board/disks/disk0/INDEX";
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(index, false).spans.size() >= 2; }, 240000));
  rec.Console({"key", "GOTO"});
  ASSERT_TRUE(rec.ScreenShows("Search By Time")) << rec.Console({"screen", "0"}).out;
  // The page shows the recorded span, not the empty store's 2000-01-01.
  int64_t from = -1, end = -1;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    from = e2e::ScreenTime(LineWith(rec, " From:"));
    end = e2e::ScreenTime(LineWith(rec, " End:"));
    return from > 946684800 && end >= from;
  }, 20000)) << rec.Console({"screen", "0"}).out << TimeLines(rec.Log());
  EXPECT_TRUE(rec.Console({"screen", "0"}).out.find("Event List") != std::string::npos);

  // GOTO on the page plays from " End:".
  rec.Console({"key", "GOTO"});
  int64_t at = -1;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return (at = e2e::ScreenTime(e2e::ScreenRow(rec, kSearchPbTimeRow))) > 0; }, 60000))
      << rec.Console({"screen", "0"}).out << TimeLines(rec.Log());
  // Both are local times: playback begins at the page's end time.
  EXPECT_GE(at, end);
  EXPECT_LE(at, end + 60) << "playing " << at - end << " s after the end time";
  EXPECT_TRUE(rec.ScreenShows("Search By Time", false));

  // Leaving playback takes its time off the row with the play state.
  rec.Console({"key", "PB"});
  ASSERT_TRUE(
      testutil::WaitUntil([&] { return e2e::ScreenRow(rec, kSearchPbTimeRow).find("> *") == std::string::npos; }))
      << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(e2e::ScreenTime(e2e::ScreenRow(rec, kSearchPbTimeRow)), -1) << rec.Console({"screen", "0"}).out;
}

// ENTER on " From:" plays from the first recording (no data lifetime set).
TEST(SearchPage, EnterOnFromPlaysFromTheFirstRecording) {
  // A closed file, soon (see above).
  e2e::Recorder rec("enc.bitrate = 6000000\n", {"--guioff"});
  ASSERT_TRUE(rec.WaitRecording());
  const std::string index = rec.root() + "/board/disks/disk0/INDEX";
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(index, false).spans.size() >= 2; }, 240000));
  rec.Console({"key", "GOTO"});
  ASSERT_TRUE(rec.ScreenShows("Search By Time")) << rec.Console({"screen", "0"}).out;
  int64_t from = -1;
  ASSERT_TRUE(testutil::WaitUntil([&] { return (from = e2e::ScreenTime(LineWith(rec, " From:"))) > 946684800; }, 20000))
      << rec.Console({"screen", "0"}).out << TimeLines(rec.Log());
  ASSERT_TRUE(e2e::MoveTo(rec, " From:")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  int64_t at = -1;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return (at = e2e::ScreenTime(e2e::ScreenRow(rec, kSearchPbTimeRow))) > 0; }, 60000))
      << rec.Console({"screen", "0"}).out << TimeLines(rec.Log());
  EXPECT_GE(at, from);
  EXPECT_LE(at, from + 60) << "playing " << at - from << " s after the start";
  EXPECT_TRUE(rec.ScreenShows("Search By Time", false));
}

}  // namespace
