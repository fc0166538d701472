// The whole program through the board console: the factory schedule records
// continuously; the Record Setup page's edits are applied, saved and reach
// the board as the schedule window now due; with events only an alarm input
// still opens a recording.
// ctest-labels: menu
// ctest-timeout: 400
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "e2e_records.h"
#include "store/store_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;


void StoreConfig(const std::string& root, const tDVRConfig& cfg) {
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<const char*>(cfg.raw), kDVRConfigSize));
}

// All four times at midnight: no day or night window, events all day.
void StoreMidnightSchedule(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  for (size_t off : {kCfgDayStart, kCfgDayEnd, kCfgNightStart, kCfgNightEnd}) wr_be32(cfg.raw, off, 0);
  wr_be32(cfg.raw, kCfgRecMode, (rd_be32(cfg.raw, kCfgRecMode) & ~0x4CFu) | 1);  // Best Quality, schedule on
  StoreConfig(root, cfg);
}

// The factory configuration as a unit saves it, with the normal rate and
// qualities the start-up gives every camera (the day, night and weekend rate
// blocks at 16, 24 and 32: normal PPS index at +4, qualities at +6 and +7),
// and camera 1's alarm input on.
void StoreFactoryWithAlarmInput(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  for (int ch = 0; ch < kCfgChannels; ++ch) {
    uint8_t* cam = cfg.raw + CFG_CamRecOff(ch);
    for (size_t block : {16, 24, 32}) cam[block + 4] = 3, cam[block + 6] = 12, cam[block + 7] = 20;
  }
  const size_t cam = CFG_CamRecOff(0);
  wr_be32(cfg.raw, cam + kCamEvtWord, rd_be32(cfg.raw, cam + kCamEvtWord) | kCamFlagAlarmNO);
  StoreConfig(root, cfg);
}

// Main Menu > Record Setup, cursor on its first item.
void OpenRecordSetup(e2e::Recorder& rec) {
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Record Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Preset Config")) << rec.Console({"screen", "0"}).out;
}

// A schedule window the board was sent.
struct Window {
  int id, event_only;
  uint32_t start, end;
  std::string Text() const {
    return std::to_string(id) + " " + std::to_string(start) + " " + std::to_string(end) + (event_only ? " events" : "");
  }
};

std::vector<Window> Windows(e2e::Recorder& rec) {
  std::vector<Window> out;
  std::istringstream in(rec.Console({"core-requests"}).out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0x405C4451 ", 0) != 0) continue;
    const std::string hex = line.substr(11);
    auto byte = [&](size_t at) { return static_cast<int>(std::stoul(hex.substr(2 * at, 2), nullptr, 16)); };
    auto word = [&](size_t at) { return static_cast<uint32_t>(std::stoul(hex.substr(2 * at, 8), nullptr, 16)); };
    out.push_back({byte(0), byte(2), word(4), word(8)});
  }
  return out;
}

std::string LastWindow(e2e::Recorder& rec) {
  const std::vector<Window> w = Windows(rec);
  return w.empty() ? "" : w.back().Text();
}

// Video records per channel in the normal index files of a disk.
std::map<uint32_t, long> VideoRecords(const std::string& disk) {
  std::map<uint32_t, long> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk + "/INDEX", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".idx") continue;
    const std::string bytes = testutil::ReadFile(it->path());
    for (size_t off = 0; off + sizeof(record_index) <= bytes.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, bytes.data() + off, sizeof(r));
      if (r.video_size) ++out[STORE_ChannelOfWord(r.channel_word)];
    }
  }
  return out;
}

bool HasAlarmEvent(const std::string& disk, uint32_t ch) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk + "/PRE_INDEX", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "ENT_LOCAL_DB.db") continue;
    const std::string bytes = testutil::ReadFile(it->path());
    for (size_t off = 0; off + sizeof(ent_local_db_struct) <= bytes.size(); off += sizeof(ent_local_db_struct)) {
      ent_local_db_struct e;
      memcpy(&e, bytes.data() + off, sizeof(e));
      if (!STORE_EventSlotFree(e) && uint32_t{e.channel} == ch && (uint32_t{e.event_mask} & 1)) return true;
    }
  }
  return false;
}

TEST(RecordSetup, ScheduleEditIsAppliedSavedAndSentToTheBoard) {
  e2e::Recorder rec("", {"--guioff"}, StoreMidnightSchedule);
  ASSERT_TRUE(rec.WaitReady());
  // No day or night window: the two gaps cover the day, events only.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string w = LastWindow(rec);
        return w == "5 21600 64800 events" || w == "6 64800 21600 events";
      },
      60000))
      << LastWindow(rec);
  const size_t before = Windows(rec).size();

  OpenRecordSetup(rec);
  ASSERT_TRUE(e2e::MoveTo(rec, "Schedule Setup")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Night Time Start")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Day Time End")) << rec.Console({"screen", "0"}).out;
  // Edit the hour one up and apply: the day runs 00:00-01:00 now.
  rec.Console({"key", "ENTER"});
  rec.Console({"key", "UP"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec).find("01:00") != std::string::npos; }, 20000))
      << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  // The window due now is the new day (00:00-01:00), or the gap after it
  // (01:00 to midnight, events only), whatever the hour.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string w = LastWindow(rec);
        return Windows(rec).size() > before && (w == "3 0 3600" || w == "5 3600 0 events");
      },
      20000))
      << LastWindow(rec);

  // Leaving the menu saves the configuration.
  for (int i = 0; i < 3; ++i) rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Schedule Setup", false));
  const std::string cfg = rec.root() + "/mtd0/config_data";
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string data = testutil::ReadFile(cfg);
        return data.size() > kCfgDayEnd + 4 &&
               rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgDayEnd) == 3600u;
      },
      20000));
  const std::string data = testutil::ReadFile(cfg);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgDayStart), 0u);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(data.data()), kCfgNightStart), 0u);
}

// Out of the box the day or the night window holds and every camera records.
TEST(RecordSetup, AFreshUnitRecordsByTheFactorySchedule) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string w = LastWindow(rec);
        return w == "3 21600 64800" || w == "4 64800 21600";
      },
      60000))
      << LastWindow(rec);
  EXPECT_TRUE(rec.WaitRecording(2)) << rec.Console({"rec"}).out;
}

// "Event Only" on the page sends an events-only window, after which only a
// camera in alarm records, and its alarm opens an event recording.
TEST(RecordSetup, EventOnlyPresetRecordsACameraInAlarmOnly) {
  e2e::Recorder rec("", {"--guioff"}, StoreFactoryWithAlarmInput);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string w = LastWindow(rec);
        return w == "3 21600 64800" || w == "4 64800 21600";
      },
      60000))
      << LastWindow(rec);
  ASSERT_TRUE(rec.WaitRecording(2)) << rec.Console({"rec"}).out;
  const std::string disk = rec.root() + "/board/disks/disk0";

  OpenRecordSetup(rec);
  ASSERT_TRUE(e2e::MoveTo(rec, "Preset Config")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 4; ++i) {
    const std::string now = e2e::CursorRow(rec);
    rec.Console({"key", "UP"});
    ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::CursorRow(rec) != now; }, 20000)) << rec.Console({"screen", "0"}).out;
  }
  ASSERT_NE(e2e::CursorRow(rec).find("Event Only"), std::string::npos) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string w = LastWindow(rec);
        return w == "3 21600 64800 events" || w == "4 64800 21600 events";
      },
      20000))
      << LastWindow(rec);

  rec.Console({"alarm", "0", "on"});
  ASSERT_TRUE(testutil::WaitUntil([&] { return HasAlarmEvent(disk, 0); }, 60000));
  // From here on camera 1 records and camera 2, without an event, does not.
  const std::map<uint32_t, long> at_event = VideoRecords(disk);
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        std::map<uint32_t, long> now = VideoRecords(disk);
        return now[0] >= (at_event.count(0) ? at_event.at(0) : 0) + 30;
      },
      60000));
  std::map<uint32_t, long> now = VideoRecords(disk);
  EXPECT_EQ(now[1], at_event.count(1) ? at_event.at(1) : 0);
  rec.Console({"alarm", "0", "off"});
}

}  // namespace
