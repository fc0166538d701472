// The whole program through the board console: in playback two COPY
// presses mark a span, the quick export picks the USB stick plugged in and
// shows its confirmation, and ENTER runs the export job: signed DRV clips
// on the stick with the player bundle at its root.
// (Over a minute by nature: it waits for the first record file to close at
// 20 MB, then runs a whole export job.)
// ctest-labels: export
// ctest-timeout: 400
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <regex>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "survivors.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

void PlugUsbDisk(e2e::Recorder& rec) {
  std::filesystem::create_directories(rec.root() + "/board/disks/qe");
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/qe\n"
                                    "disk.7.dev = sdb\n"
                                    "disk.7.bus = usb\n"
                                    "disk.7.parts = 1\n"
                                    "disk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);
}

// The playback time monitor 0 shows right of the play state, as
// "hh:mm:ss yyyy/mm/dd" read as UTC; -1 while it shows none.
int64_t PbShown(e2e::Recorder& rec) {
  constexpr int kPbTimeRow = 28;
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  std::string line;
  for (int r = 0; r <= kPbTimeRow; ++r)
    if (!std::getline(rows, line)) return -1;
  static const std::regex kTime(R"((\d\d):(\d\d):(\d\d) (\d{4})/(\d\d)/(\d\d))");
  std::smatch m;
  if (!std::regex_search(line, m, kTime)) return -1;
  tm t{};
  t.tm_hour = std::stoi(m[1]);
  t.tm_min = std::stoi(m[2]);
  t.tm_sec = std::stoi(m[3]);
  t.tm_year = std::stoi(m[4]) - 1900;
  t.tm_mon = std::stoi(m[5]) - 1;
  t.tm_mday = std::stoi(m[6]);
  return timegm(&t);
}

// The export request's list files in the root's top folder.
int ListFiles(const std::string& root) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    n += name.rfind("NORMAL_", 0) == 0 || name.rfind("EVENT_", 0) == 0;
  }
  return n;
}

// The export's own lines of the recorder's log.
std::string ExportLines(e2e::Recorder& rec) { return e2e::LinesWith(rec.Log(), "export/"); }

// gpg's verdict on a detached signature with the unit's key ring: "" when
// good and made by the unit's key.
std::string Verify(const std::string& ring, const std::string& sig, const std::string& file) {
  const testutil::RunResult r = testutil::Run({"/usr/bin/gpg", "--homedir", ring, "--batch", "--verify", sig, file});
  return r.exit_code == 0 && r.err.find("Good signature from \"001122AABBCC\"") != std::string::npos ? "" : r.err;
}

// The configuration a first start leaves stored.
std::string FirstBootConfig() {
  e2e::Recorder first("", {"--guioff"});
  std::string config;
  if (!first.WaitReady()) return "";
  testutil::WaitUntil([&] {
    config = testutil::ReadFile(first.root() + "/mtd0/config_data");
    return config.size() == kDVRConfigSize;
  });
  return config;
}

TEST(QuickExportRun, TwoMarksInPlaybackConfirmAndRunTheJob) {
  // The unit's MAC names its signing key: an eth0 of the test's own.
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:aa:bb:cc"));
  std::string config = FirstBootConfig();
  ASSERT_EQ(config.size(), kDVRConfigSize);
  auto* raw = reinterpret_cast<uint8_t*>(config.data());
  wr_be32(raw, kCfgDateTime, (rd_be32(raw, kCfgDateTime) & ~0x3000u) | 0x2000u);
  // Playback lists a file once the writer has closed it: at this bit rate
  // the first one fills soon.
  e2e::Recorder rec("enc.size = 176x120\nenc.bitrate = 3000000\n", {"--guioff"}, [&](const std::string& root) {
    std::filesystem::create_directories(root + "/sys/class/net/eth0");
    testutil::WriteFile(root + "/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
    // The unit's own date format, not the factory one: the time first.
    std::filesystem::create_directories(root + "/mtd0");
    testutil::WriteFile(root + "/mtd0/config_data", config);
  });
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording());
  const std::string second = rec.root() + "/board/disks/disk0/INDEX/DIR00000000/IDX0000000002.idx";
  ASSERT_TRUE(testutil::WaitUntil([&] { return std::filesystem::exists(second); }, 240000));
  PlugUsbDisk(rec);
  rec.Console({"key", "PB"});
  // The marks are taken from the pictures shown: COPY once playback runs,
  // and again a few seconds of playback later.
  int64_t at = -1;
  ASSERT_TRUE(testutil::WaitUntil([&] { return (at = PbShown(rec)) > 0; }, 60000)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "COPY"});
  ASSERT_TRUE(rec.ScreenShows("qoBurn TimeA")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(testutil::WaitUntil([&] { return PbShown(rec) >= at + 4; }, 60000)) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "COPY"});
  ASSERT_TRUE(rec.ScreenShows("qoBurn Confirmation", true, 120000)) << rec.Console({"screen", "0"}).out << ExportLines(rec);
  const std::string box = rec.Console({"screen", "0"}).out;
  EXPECT_NE(box.find("Selected Device:USB Flash Disk"), std::string::npos) << box;
  EXPECT_NE(box.find("Real Export Range:"), std::string::npos) << box;
  EXPECT_NE(box.find("ENTER: YES      ESC: NO"), std::string::npos) << box;
  // The request's list files wait under the root, not in the working folder.
  EXPECT_TRUE(rec.CwdEmpty());
  EXPECT_GT(ListFiles(rec.root()), 0);
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Press any key to continue", true, 180000)) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(rec.LogHas("gExpStatus.LastExpResult = 0")) << ExportLines(rec);
  // The clips under the job's dated folder, each with the unit's signature.
  const std::string stick = rec.root() + "/board/disks/qe";
  const std::string ring = rec.root() + "/mtd1/.gnupg";
  int clips = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(stick)) {
    if (e.path().extension() != ".drv") continue;
    ++clips;
    EXPECT_EQ(Verify(ring, std::filesystem::path(e.path()).replace_extension(".sig").string(), e.path().string()), "")
        << e.path();
    EXPECT_NE(e.path().string().find("/NORMAL/["), std::string::npos) << e.path();
  }
  EXPECT_GT(clips, 0);
  EXPECT_TRUE(std::filesystem::exists(stick + "/Player/Player.exe"));
  const std::string autorun = testutil::ReadFile(stick + "/autorun.inf");
  EXPECT_NE(autorun.find("open=Player\\Player.exe ..\\"), std::string::npos) << autorun;
  // The player is told the unit's date and time format (year first,
  // 24 hours, time first), as the web layer reads it.
  EXPECT_NE(autorun.find("NORMAL\\[000001].drv -DT011 -M32\r\n"), std::string::npos) << autorun;
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/proc/mounts").find("EXP_CopyMain"), std::string::npos);
  // The signing's gpg agent ends with the job: nothing outlives the recorder.
  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  EXPECT_EQ(e2e::SurvivorsAfterEnd(rec.root()), "");
  EXPECT_TRUE(rec.CwdEmpty());
}

// The System Log list's export key: the event log, signed, onto the stick.
TEST(QuickExportRun, TheSystemLogListExportsTheLogOntoTheStick) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:aa:bb:cc"));
  e2e::Recorder rec("", {"--guioff"}, [](const std::string& root) {
    std::filesystem::create_directories(root + "/sys/class/net/eth0");
    testutil::WriteFile(root + "/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
  });
  ASSERT_TRUE(rec.WaitReady());
  PlugUsbDisk(rec);
  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "Configuration")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Operation Log")) << rec.Console({"screen", "0"}).out;
  ASSERT_TRUE(e2e::MoveTo(rec, "System Log")) << rec.Console({"screen", "0"}).out;
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("VALUE")) << rec.Console({"screen", "0"}).out;
  // CALL exports the list.
  rec.Console({"key", "CALL"});
  ASSERT_TRUE(rec.ScreenShows("Export ok", true, 120000)) << rec.Console({"screen", "0"}).out << e2e::LinesWith(rec.Log(), "Syslog");
  // "<day>/<time>/log_<time>.txt" with its signature and the unit's key beside it.
  const std::string stick = rec.root() + "/board/disks/qe";
  std::string log;
  for (const auto& e : std::filesystem::recursive_directory_iterator(stick))
    if (e.path().filename().string().rfind("log_", 0) == 0 && e.path().extension() == ".txt") log = e.path().string();
  ASSERT_FALSE(log.empty());
  const std::string text = testutil::ReadFile(log);
  EXPECT_NE(text.find("PWRFAIL"), std::string::npos) << text;  // the entry the list showed
  EXPECT_NE(text.find("\r\n"), std::string::npos) << text;
  const std::string base = log.substr(0, log.size() - 4);
  EXPECT_EQ(Verify(rec.root() + "/mtd1/.gnupg", base + ".sig", log), "");
  std::string beside;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(log).parent_path()))
    beside += e.path().filename().string() + " ";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(log).parent_path() / "22AABBCC.gpg")) << beside;
  EXPECT_EQ(testutil::ReadFile(rec.root() + "/proc/mounts").find("SyslogExport"), std::string::npos);
}

}  // namespace
