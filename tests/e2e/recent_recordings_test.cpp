// The whole program before its first record file closes: the web's
// playback range ends a moment ago, the "Video Export" page offers the
// recorded minute and exports it as AVI clips that ffprobe times at a
// minute, and PB plays that minute to its end.
// (Over a minute by nature: it records a minute and plays it back at its
// real speed.)
// ctest-labels: menu
// ctest-timeout: 600
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPbTimeRow = 28;  // the playback time right of the play state

long Number(const std::string& page, const std::string& key) {
  const size_t at = page.find(key + "=[");
  return at == std::string::npos ? 0 : atol(page.c_str() + at + key.size() + 2);
}

std::string LineWith(const std::string& screen, const std::string& label) {
  std::istringstream rows(screen);
  for (std::string line; std::getline(rows, line);)
    if (line.find(label) != std::string::npos) return line;
  return "";
}

std::string Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::Run(argv, {}, 120000).out;
}

// Presses UP on the row being edited until it shows text.
bool EditTo(e2e::Recorder& rec, const std::string& text) {
  for (int i = 0; i < 5 && e2e::CursorRow(rec).find(text) == std::string::npos; ++i) {
    const std::string before = e2e::CursorRow(rec);
    rec.Console({"key", "UP"});
    if (!testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000)) return false;
  }
  return e2e::CursorRow(rec).find(text) != std::string::npos;
}

TEST(RecentRecordings, TheOpenFileIsPlayedAndExported) {
  // Without audio and at a low bit rate the first record file stays open
  // for the whole test: everything below reaches it while it is written.
  e2e::Recorder rec("enc.audio = 0\nenc.bitrate = 100000\n", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitWeb());
  ASSERT_TRUE(rec.WaitRecording()) << rec.Log();
  const std::string second = rec.root() + "/board/disks/disk0/INDEX/DIR00000000/IDX0000000002.idx";

  // The web's range ends at what was recorded a moment ago.
  std::string info;
  long first = 0, last = 0, zone = 0;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        info = rec.AdminGet("/info.get?PBTime");
        first = Number(info, "RealStartTime");
        last = Number(info, "RealEndTime");
        zone = Number(info, "TimeZoneOffset");
        return first > 946684800 && std::labs(time(nullptr) - last) <= 60;
      },
      120000))
      << info;
  EXPECT_FALSE(fs::exists(second));

  // The stick the export goes to, plugged in while the minute is recorded.
  std::filesystem::create_directories(rec.root() + "/board/disks/stick");
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/stick\ndisk.7.dev = sdb\ndisk.7.bus = usb\n"
                                    "disk.7.fs = vfat\ndisk.7.parts = 1\ndisk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);

  // A minute of recordings, still in the first file.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        info = rec.AdminGet("/info.get?PBTime");
        last = Number(info, "RealEndTime");
        return last - Number(info, "RealStartTime") >= 62;
      },
      240000))
      << info;

  // The export page offers the span up to now.
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::OpenItem(rec, "Video Export", "Begin Export")) << rec.Console({"screen", "0"}).out;
  const std::string page = e2e::SettledScreen(rec);
  const int64_t from = e2e::ScreenTime(LineWith(page, "From:")) - zone;
  const int64_t to = e2e::ScreenTime(LineWith(page, "To:")) - zone;
  EXPECT_EQ(from, first) << page;
  EXPECT_LE(std::llabs(time(nullptr) - to), 60) << page;

  // The stick, AVI, and the export.
  ASSERT_TRUE(e2e::OpenItem(rec, "Select Device", "USB Flash Disk")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Yes")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Export Format")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(EditTo(rec, "AVI")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::MoveTo(rec, "Begin Export")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(EditTo(rec, "Yes")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Press any key", true, 240000)) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(rec.LogHas("gExpStatus.LastExpResult = 0", 1000)) << e2e::LinesWith(rec.Log(), "export/");
  std::smatch m;
  const std::string log = rec.Log();
  static const std::regex kSpan(R"(Estimate span \((-?\d+), (-?\d+)\), format (\d+))");
  ASSERT_TRUE(std::regex_search(log, m, kSpan));
  const double span = std::stod(m[2]) - std::stod(m[1]);
  EXPECT_EQ(m[3], "1");  // AVI
  // The minute, and what the keys to the page took on a loaded machine.
  EXPECT_GE(span, 60);
  EXPECT_LE(span, 180);

  // ffprobe times each clip at the span, and so do its packets.
  int clips = 0;
  for (const auto& f : fs::recursive_directory_iterator(rec.root() + "/board/disks/stick")) {
    if (!f.is_regular_file() || f.path().extension() != ".avi") continue;
    SCOPED_TRACE(f.path().filename().string());
    ++clips;
    const std::string duration = Probe({"-show_entries", "format=duration", "-of", "csv=p=0", f.path()});
    EXPECT_NEAR(atof(duration.c_str()), span, span / 10) << duration;
    std::istringstream dts(Probe({"-select_streams", "v:0", "-show_entries", "packet=dts_time", "-of", "csv=p=0",
                                  f.path()}));
    double end = 0;
    for (std::string l; std::getline(dts, l);)
      if (!l.empty()) end = atof(l.c_str());
    EXPECT_NEAR(end, span, span / 10);
  }
  EXPECT_GT(clips, 0);

  // Back on the page from the result, the stick is still the one chosen.
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::OpenItem(rec, "Select Device", "USB Flash Disk")) << rec.Console({"screen", "0"}).out;
  EXPECT_NE(LineWith(e2e::SettledScreen(rec), "USB Flash Disk").find("Yes"), std::string::npos)
      << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::LeaveMenu(rec)) << rec.Console({"screen", "0"}).out;

  // PB plays from the first recording through the minute to its end.
  rec.Console({"key", "PB"});
  int64_t at = 0;
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        const int64_t shown = e2e::ScreenTime(e2e::ScreenRow(rec, kPbTimeRow));
        if (shown > 0) at = shown - zone;
        return at >= to;
      },
      180000))
      << "playback at " << at - first << " s of " << to - first << "\n"
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "PB"});
  // All of it before the first file closed.
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
