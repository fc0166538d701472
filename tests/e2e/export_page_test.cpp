// The whole program through the board console: a USB stick plugged in
// shows on the "Video Export" page with its size, and an export to it that
// the job sizes at nothing is refused without leaving its list files; once
// recordings exist, the export's estimate is what the store holds and the
// job leaves the clips on the stick.
// ctest-labels: menu
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "netns_util.h"
#include "e2e_records.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "test_util.h"

namespace {

void PlugStick(e2e::Recorder& rec) {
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
}

// From live view to the page with the stick chosen.
void ChooseStick(e2e::Recorder& rec) {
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
}

void BeginExport(e2e::Recorder& rec) {
  ASSERT_TRUE(e2e::MoveTo(rec, "Begin Export")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec).find("Yes") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
}

TEST(ExportPage, AStickIsListedAndAnEmptyExportIsRefused) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  PlugStick(rec);
  ChooseStick(rec);
  // Events only, and none chosen: nothing the job would write.
  ASSERT_TRUE(e2e::MoveTo(rec, "Data Type")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 3 && e2e::CursorRow(rec).find("Event") == std::string::npos; ++i) {
    const std::string before = e2e::CursorRow(rec);
    rec.Console({"key", "UP"});
    ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != before; }, 20000))
        << rec.Console({"screen", "0"}).out;
  }
  ASSERT_NE(e2e::CursorRow(rec).find("Event"), std::string::npos) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  BeginExport(rec);
  // Refused, and the list files made in the working folder are gone again.
  ASSERT_TRUE(rec.ScreenShows("Required size is zero")) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(rec.CwdEmpty());
  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Begin Export")) << rec.Console({"screen", "0"}).out;
}

// The estimate's rule by hand over every index record of the store, in
// file-number order: what a forward estimate of the span counts.
uint64_t HandEstimate(const std::string& root, int32_t s, int32_t e, uint32_t format, uint32_t mask,
                      uint32_t channels, uint32_t rate, bool audio, bool all_frames) {
  std::map<uint64_t, std::string> files;
  for (const auto& d : std::filesystem::directory_iterator(root)) {
    if (d.path().filename().string().rfind("ext_", 0) != 0) continue;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(d.path() / "INDEX", ec), end; !ec && it != end;
         it.increment(ec)) {
      uint64_t no = 0;
      if (it->path().extension() == ".idx" && STORE_ParseFileName(it->path().filename().c_str(), &no))
        files[no] = it->path().string();
    }
  }
  uint64_t total = 0;
  bool started[32] = {};
  int32_t last_sec[32] = {};
  int started_n = 0;
  for (const auto& [no, path] : files) {
    const std::string b = testutil::ReadFile(path);
    for (size_t off = 0; off + sizeof(record_index) <= b.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, b.data() + off, sizeof r);
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(r.rec_time));
      if (t < s || t > e) continue;
      const uint32_t ch = STORE_ChannelOfWord(r.channel_word), video = r.video_size, a = r.audio_size;
      if (ch < 32 && (mask >> ch & 1) && video > 0) {
        if (started[ch]) {
          if (r.frame_type != 3 || all_frames) total += video;
        } else if (r.frame_type == 1) {
          total += video;
          started[ch] = true;
          ++started_n;
        }
        if (format != 1) {
          total += 148;
        } else if (t != last_sec[ch]) {
          total += uint64_t{rate} * 32;
          last_sec[ch] = t;
        }
      }
      if (audio && a > 0) {
        if (format == 1) {
          const uint64_t share = uint64_t{a} * started_n / std::max(channels, 1u);
          total += share ? share : 32;
        } else if (started_n > 0) {
          total += a + 32;
        }
      }
    }
  }
  return total;
}

TEST(ExportPage, TheEstimateOfAnExportIsWhatTheStoreHolds) {
  // Signed exports name the unit's key by its MAC: an eth0 of the test's own.
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:aa:bb:cc"));
  e2e::Recorder rec("", {"--guioff"}, [](const std::string& root) {
    std::filesystem::create_directories(root + "/sys/class/net/eth0");
    testutil::WriteFile(root + "/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
  });
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording());
  // A few seconds of recordings before the export is asked for.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        uint32_t first = 0, last = 0;
        for (const e2e::FileSpan& f : e2e::ReadRecords(rec.root(), false).spans) {
          if (!first || f.first < first) first = f.first;
          last = std::max(last, f.last);
        }
        return first && last >= first + 5;
      },
      120000));
  PlugStick(rec);
  ChooseStick(rec);
  BeginExport(rec);
  ASSERT_TRUE(rec.LogHas("Orig : EstSize = ")) << rec.Log().substr(0, 4000);
  const std::string log = rec.Log();
  std::smatch m;
  static const std::regex kSpan(
      R"(Estimate span \((-?\d+), (-?\d+)\), format (\d+), channels (\d+), rate (\d+), audio (\d+), all frames (\d+))");
  ASSERT_TRUE(std::regex_search(log, m, kSpan));
  const int32_t s = std::stoi(m[1]), e = std::stoi(m[2]);
  const uint32_t format = std::stoul(m[3]), channels = std::stoul(m[4]), rate = std::stoul(m[5]);
  const bool audio = m[6] == "1", all = m[7] == "1";
  std::smatch k;
  static const std::regex kMask(R"(Build export list, sChannel = 0x([0-9A-F]+))");
  ASSERT_TRUE(std::regex_search(log, k, kMask));
  const uint32_t mask = std::stoul(k[1], nullptr, 16);
  std::smatch o;
  static const std::regex kOrig(R"(Orig : EstSize = (\d+))");
  ASSERT_TRUE(std::regex_search(log, o, kOrig));
  const uint64_t est = std::stoull(o[1]);
  ASSERT_LT(s, e);
  // The writer may still add records of the span's last second after the
  // estimate: the store's count without that second, and with it.
  const uint64_t below = HandEstimate(rec.root(), s, e - 1, format, mask, channels, rate, audio, all);
  const uint64_t upto = HandEstimate(rec.root(), s, e, format, mask, channels, rate, audio, all);
  const std::string shown = e2e::LinesWith(log, "export/");  // the export's own lines, when it fails
  EXPECT_GT(est, 0u) << shown;
  EXPECT_GE(est, below);
  EXPECT_LE(est, upto);
  // The job runs and ends with a result on the screen, its files on the
  // stick under the job's dated folder.
  ASSERT_TRUE(rec.ScreenShows("Press any key", true, 120000)) << rec.Console({"screen", "0"}).out;
  // The result is logged before the job shows idle, so it is there by now.
  ASSERT_TRUE(rec.LogHas("gExpStatus.LastExpResult = 0", 1000))
      << rec.Console({"screen", "0"}).out << e2e::LinesWith(rec.Log(), "export/");
  static const char* const kExt[] = {".raw", ".avi", ".drv", ".idx"};
  ASSERT_LT(format, 4u);
  int clips = 0;
  static const std::regex kDated(R"(/\d{8}/\d{6}/)");
  for (const auto& f : std::filesystem::recursive_directory_iterator(rec.root() + "/board/disks/stick"))
    if (f.is_regular_file() && f.path().extension() == kExt[format] && f.file_size() > 0) {
      ++clips;
      EXPECT_TRUE(std::regex_search(f.path().string(), kDated)) << f.path();
    }
  EXPECT_GT(clips, 0) << shown;
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/proc/mounts").find("EXP_CopyMain"), std::string::npos);
}

}  // namespace
