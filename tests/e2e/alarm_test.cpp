// The whole program through the board console: with alarm input and motion
// detection on in the camera records and relay A chosen, an alarm input and
// motion on a camera drive the relay, the buzzer and the screen's mark, and
// record events whose files hold the pre-alarm frames.
// ctest-timeout: 400
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

constexpr uint32_t kMotionEveryPeriod = 0x700000;
constexpr uint32_t kRelayA = 0x4000;
constexpr int kPreAlarmSec = 5;

// The factory configuration with events on for cameras 1 and 2 (channels 0
// and 1), channel 1's whole area watched, pre-alarm recording, the event
// beep and the status marks.
void StoreEventConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  for (int ch : {0, 1}) {
    const size_t rec = CFG_CamRecOff(ch);
    wr_be32(b, rec + kCamEvtWord, rd_be32(b, rec + kCamEvtWord) | kCamFlagAlarmNO | kMotionEveryPeriod | kRelayA);
  }
  for (int r = 0; r < 12; ++r) wr_be32(b, CFG_CamRecOff(1) + kCamMotionArea + 4 * static_cast<size_t>(r), 0xFFFF);
  wr_be32(b, kCfgRecMode, (rd_be32(b, kCfgRecMode) & ~0xFu) | 4);  // events only, with their pre-alarm frames
  b[kCfgPreAlarmSec] = kPreAlarmSec;
  wr_be32(b, kCfgWord2104, rd_be32(b, kCfgWord2104) | 0x1 | 0x2);  // event beep, status marks
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

// The events the disk's folders list: (channel, event mask) per entry.
std::vector<std::pair<uint32_t, uint32_t>> Events(const std::string& disk) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk + "/PRE_INDEX", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "ENT_LOCAL_DB.db") continue;
    const std::string bytes = testutil::ReadFile(it->path());
    for (size_t off = 0; off + sizeof(ent_local_db_struct) <= bytes.size(); off += sizeof(ent_local_db_struct)) {
      ent_local_db_struct e;
      memcpy(&e, bytes.data() + off, sizeof(e));
      if (!STORE_EventSlotFree(e)) out.emplace_back(uint32_t{e.channel}, uint32_t{e.event_mask});
    }
  }
  return out;
}

bool HasEvent(const std::string& disk, uint32_t ch, uint32_t bit) {
  for (auto [c, m] : Events(disk))
    if (c == ch && (m & bit)) return true;
  return false;
}

// Pre-alarm frames of a channel in the event files.
bool PreAlarmFrames(const std::string& disk, uint32_t ch) {
  return e2e::ReadRecords(disk + "/PRE_INDEX", true).channels.count(ch) > 0;
}

size_t Marks(e2e::Recorder& rec) {
  const std::string s = rec.Console({"screen", "0"}).out;
  return static_cast<size_t>(std::count(s.begin(), s.end(), 'A')) * 100 +
         static_cast<size_t>(std::count(s.begin(), s.end(), 'M'));
}

// Closes alarm 0's contact: relay 1 closes, the buzzer sounds and the
// screen shows the alarm mark.
void ExpectAlarmOn(e2e::Recorder& rec, size_t marks) {
  rec.Console({"alarm", "0", "on"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"relay"}).out.find("relays 1") != std::string::npos; }))
      << rec.Console({"relay"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"buzzer"}).out == "on\n"; }));
  EXPECT_TRUE(testutil::WaitUntil([&] { return Marks(rec) == marks + 100; })) << rec.Console({"screen", "0"}).out;
}

TEST(Alarms, AnAlarmInputAndMotionDriveTheRelayBuzzerMarkAndEventRecording) {
  e2e::Recorder rec("", {}, StoreEventConfig);
  ASSERT_TRUE(rec.WaitReady());
  const std::string disk = rec.root() + "/board/disks/disk0";
  // Events only: nothing is recorded until an event, but the record ring
  // keeps what came since the record thread left its start-up drop, which
  // the events copy as their pre-alarm frames.
  ASSERT_TRUE(rec.LogHas("Leave the early while loop", 200000)) << rec.Log();
  EXPECT_NE(rec.Console({"relay"}).out.find("relays 0 0 0"), std::string::npos);
  const size_t marks = Marks(rec);

  ExpectAlarmOn(rec, marks);
  EXPECT_TRUE(testutil::WaitUntil([&] { return HasEvent(disk, 0, 1); }, 60000));
  EXPECT_TRUE(testutil::WaitUntil([&] { return PreAlarmFrames(disk, 0); }, 60000));
  rec.Console({"alarm", "0", "off"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return Marks(rec) == marks; })) << rec.Console({"screen", "0"}).out;

  std::vector<std::string> cells = {"motion", "1"};
  for (int r = 0; r < 16; ++r) cells.push_back(r < 12 ? "FFFF" : "0");
  rec.Console(cells);
  EXPECT_TRUE(testutil::WaitUntil([&] { return Marks(rec) == marks + 1; })) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return HasEvent(disk, 1, 2); }, 60000));
  EXPECT_TRUE(testutil::WaitUntil([&] { return PreAlarmFrames(disk, 1); }, 60000));
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"relay"}).out.find("relays 1") != std::string::npos; }));
  rec.Console({"motion", "1", "off"});
}

// Relay A, the event beep and the status marks on channel 0, the contact
// type left off: the test sets it through the menu as a user does.
void StoreAlarmOutputs(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  const size_t rec = CFG_CamRecOff(0) + kCamEvtWord;
  wr_be32(b, rec, (rd_be32(b, rec) & ~(kCamFlagAlarmNO | kCamFlagAlarmNC)) | kRelayA);
  wr_be32(b, kCfgWord2104, rd_be32(b, kCfgWord2104) | 0x1 | 0x2);  // event beep, status marks
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

// A normally-open input chosen in the menu is quiet while its contact is
// open and in alarm while it is closed.
TEST(Alarms, ANormallyOpenInputAlarmsOnlyWhileItsContactIsClosed) {
  e2e::Recorder rec("", {"--guioff"}, StoreAlarmOutputs);
  ASSERT_TRUE(rec.WaitReady());
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::OpenItem(rec, "Event Setup", "Per Channel Config")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::OpenItem(rec, "Per Channel Config", "Alarm In")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Alarm In")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  for (int i = 0; i < 3 && e2e::CursorRow(rec).find("N/O") == std::string::npos; ++i) rec.Console({"key", "UP"});
  ASSERT_NE(e2e::CursorRow(rec).find("N/O"), std::string::npos) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(e2e::LeaveMenu(rec)) << rec.Console({"screen", "0"}).out;
  const size_t marks = Marks(rec);

  ExpectAlarmOn(rec, marks);
  // At rest again: no mark, relay open, buzzer off.
  rec.Console({"alarm", "0", "off"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return Marks(rec) == marks; })) << rec.Console({"screen", "0"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"relay"}).out.find("relays 0 0 0") != std::string::npos; }))
      << rec.Console({"relay"}).out;
  EXPECT_TRUE(testutil::WaitUntil([&] { return rec.Console({"buzzer"}).out == "off\n"; }))
      << rec.Console({"buzzer"}).out;
}

}  // namespace
