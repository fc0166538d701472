// The disk-error, USB device-error and power-down handlers on the stand-in
// board's EEPROM event log: what each kind of kernel line shows, logs and
// asks of the outside watchdog, once per device; and the start-up probes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/disk_alarm.h"
#include "core/prog_exit.h"
#include "core/rec_faults.h"
#include "core/supervision.h"
#include "core/usb_err.h"
#include "core_ops_reset.h"
#include "disk/kmsg.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// What the replaced operations recorded since the last SetUp. Texts carry their monitor number,
// and an exit is kept as its type and flag.
struct Seen {
  std::vector<std::string> shown;  // "mon:text"
  int cleared = 0;
  std::vector<uint32_t> alerts;
  std::vector<std::pair<uint32_t, int>> exits;
};
Seen g_seen;

// The fake clock and the event log both start at this second, so a due time can be compared
// exactly.
constexpr time_t kIoErrT0 = 1800000000;

class ioerr : public ::testing::Test {
 protected:
  // Builds a ready unit with an empty log. The operations are reset before the recording hooks go
  // in, and the devices are registered before the main board is opened.
  void SetUp() override {
    system_log_reset();
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    SUP_ResetOps();
    // The handlers remember the devices they have logged. Without these two resets a device used
    // by an earlier test or case would be taken as known and leave no entry.
    DERR_Reset();
    USBERR_Reset();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    tSysLogHeader h{};
    system_log_init(kSysLogSlaveId, &h, kIoErrT0, 0);
    CLK_FakeEnable({kIoErrT0, 0});
    CLK_FakeAutoAdvance(true);
    g_seen = Seen{};
    BOARD_UpOps()->OsdShowStateInfo = [](int m, const char* text, int, int) {
      g_seen.shown.push_back(std::to_string(m) + ":" + text);
      return 0;
    };
    CORE_UiOps()->OsdClearStatusSlot = [](int, int) { return ++g_seen.cleared, 0; };
    // The alarm arrives as plain bytes, so it is copied into a struct before its event is read.
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct = [](int, int, uint8_t* body, const void*, int) {
      tAlertAlarm a;
      memcpy(&a, body, sizeof(a));
      g_seen.alerts.push_back(a.event);
      return 0;
    };
    // Recording the request in place of running the exit routine keeps the test process alive.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t t, int f) { g_seen.exits.push_back({t, f}); };
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    // Two monitors are on, 0 and 1, so one error gives two shown texts and two cleared slots.
    sd->monbits_on = 0x3;
    sd->system_ready = 1;
    sd->proc_disk = 0;
    sd->brand_id = 0;
    memset(sd->disk_list, 0, sizeof(sd->disk_list));
    // Taken last, so that entries written during the setup are not counted as the handlers' own.
    first_entries_ = system_log_get_num();
  }
  void TearDown() override {
    CLK_FakeDisable();
    DVR_CloseMainBoardDevice();
    system_log_reset();
    sd->monbits_on = 0;
    sd->system_ready = 0;
    ResetCoreOps();
    SUP_ResetOps();
  }
  // Entries the handlers added, newest first.
  std::vector<std::pair<uint32_t, uint32_t>> Added() {
    // Index 0 is the newest entry, so the entries beyond the count taken in SetUp are the first
    // ones read.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < system_log_get_num() - first_entries_; ++i) {
      tSysLogEntry e;
      if (system_log_get(i, &e) == 0) out.emplace_back(uint32_t{e.code}, uint32_t{e.value});
    }
    return out;
  }
  // With no request file this gives an empty string, which the tests read as no reboot asked for.
  std::string RebootRequest() { return testutil::ReadFile(root_.path() + "/var/watchdog/REBOOT"); }
  void DiskRow(int r, uint32_t dev_no, char port) {
    sd->disk_list[r].dev_no = dev_no;
    sd->disk_list[r].port_char = port;
  }
  // A rule as the watcher runs it: its counter counts the calls.
  static tKMSGEntry Rule(const char* pattern) {
    // The length is taken from the stored pattern, so it stays right if snprintf had to cut the
    // text. A runWrap of 30 puts the alerts on calls 1 and 31.
    tKMSGEntry e{};
    snprintf(e.pattern, sizeof(e.pattern), "%s", pattern);
    e.patternLen = static_cast<int32_t>(strlen(e.pattern));
    e.runWrap = 30;
    e.handler = DVR_IOErr;
    return e;
  }
  testutil::TempRoot root_;
  StateDesc* sd = nullptr;
  int first_entries_ = 0;
};

TEST_F(ioerr, EachKindOfErrorShowsLogsAndRebootsAsItShould) {
  // Device 0x0811 is found through the row of 0x0810, as a partition of that disk. Port '3' is
  // logged as 3 from row 0 but as 0xFFFFFF03 from row 20. The NAS logs its own number and needs no
  // row. Device 0x0820 matches no row, so it logs 0xFFFFFFFF and asks for no reboot.
  struct Case {
    const char* what;
    const char* pattern;
    int32_t dev;
    int row;  // disk-list row of 0x0810 on port '3', -1 none
    const char* text;
    uint32_t log_value;
    bool reboot;
  } cases[] = {
      {"internal disk", "I/O error", 0x0811, 0, "DISK ERROR", 3, true},
      {"external disk", "EXT3-fs error", 0x0810, 20, "DISK ERROR", 0xFFFFFF03, true},
      {"NAS gone", "nfs: server", 0x0A000002, -1, "NAS ERROR", 0x0A000002, true},
      {"kernel bug", "kernel BUG", -1, -1, "KERNEL BUG", 0x4B425547, true},
      {"unknown device", "I/O error", 0x0820, 0, "DAMAGED DEV", 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework runs these once per test, so they are called by hand to give each case an
    // empty log and no known devices.
    TearDown();
    SetUp();
    // The temporary root stays the same through all the cases, so an earlier case's request would
    // still be there.
    fs::remove(root_.path() + "/var/watchdog/REBOOT");
    if (c.row >= 0) DiskRow(c.row, 0x0810, '3');
    tKMSGEntry rule = Rule(c.pattern);
    rule.value = c.dev;
    KMSG_DoCallback(&rule);
    EXPECT_EQ(Added(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x04000005, c.log_value}}));
    EXPECT_EQ(g_seen.shown, (std::vector<std::string>{std::string("0:") + c.text, std::string("1:") + c.text}));
    EXPECT_EQ(g_seen.cleared, 2);
    EXPECT_EQ(g_seen.alerts, std::vector<uint32_t>{0x01000000});
    if (c.reboot) {
      // The file starts with the due time in seconds, here 1800000050.
      EXPECT_EQ(atol(RebootRequest().c_str()), static_cast<long>(kIoErrT0) + 50 + 0) << "due in 50 s";
      EXPECT_EQ(g_seen.exits, (std::vector<std::pair<uint32_t, int>>{{kExitTypeReboot, 2}}));
    } else {
      EXPECT_EQ(RebootRequest(), "");
      EXPECT_TRUE(g_seen.exits.empty());
    }
  }
}

// Two lines for one disk: one entry, one reboot request, one alert; the
// screen and the buzzer every time. Alerts come again on call 31.
TEST_F(ioerr, RepeatedErrorsOfOneDiskLogAndRebootOnce) {
  DiskRow(0, 0x0810, '1');
  tKMSGEntry rule = Rule("I/O error");
  rule.value = 0x0811;
  KMSG_DoCallback(&rule);
  // With the first request removed, a second one would show up as a new file.
  fs::remove(root_.path() + "/var/watchdog/REBOOT");
  KMSG_DoCallback(&rule);
  EXPECT_EQ(Added().size(), 1u);
  EXPECT_EQ(RebootRequest(), "");
  EXPECT_EQ(g_seen.alerts.size(), 1u);
  EXPECT_EQ(g_seen.exits.size(), 1u);
  EXPECT_EQ(g_seen.shown.size(), 4u);
  // Calls 3 to 31 complete one wrap of 30 after the first alert, and the last of them brings the
  // second.
  for (int call = 3; call <= 31; ++call) KMSG_DoCallback(&rule);
  EXPECT_EQ(g_seen.alerts.size(), 2u);
}

TEST_F(ioerr, CallsBeforeTheSystemIsReadyOrDuringARepairAreDropped) {
  struct Case {
    const char* what;
    uint32_t ready;
    int repair;
  } cases[] = {{"starting", 0, 0}, {"repair question open", 1, 1}};
  // Each case breaks one condition and keeps the other, so neither check can hide behind the
  // other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sd->system_ready = c.ready;
    sd->proc_disk = c.repair;
    tKMSGEntry rule = Rule("kernel BUG");
    KMSG_DoCallback(&rule);
    EXPECT_TRUE(Added().empty());
    EXPECT_TRUE(g_seen.shown.empty());
    EXPECT_TRUE(g_seen.exits.empty());
  }
  sd->proc_disk = 0;
}

// Seventy NAS units failing in turn: the first 64 are logged and rebooted
// for, the rest only shown.
TEST_F(ioerr, KnownDevicesStopAtSixtyFour) {
  tKMSGEntry rule = Rule("nfs: server");
  // Seventy different numbers, so none is dropped as a repeat. Each is shown on two monitors,
  // which makes the 140 texts below.
  for (int32_t d = 0; d < 70; ++d) DVR_IOErr(0x0A000000 + d, &rule);
  EXPECT_EQ(Added().size(), 64u);
  EXPECT_EQ(g_seen.exits.size(), 64u);
  EXPECT_EQ(g_seen.shown.size(), 140u);
}

TEST_F(ioerr, PowerDownHaltsOnceAtTwoMinutesLeft) {
  struct Step {
    int left;
    size_t exits;
  } steps[] = {{200, 0}, {150, 0}, {121, 0}, {120, 1}, {100, 1}, {0, 1}};
  // The exit count is cumulative. It rises at 120 and must stay at 1 for 100 and 0, so the halt is
  // not asked for again as the countdown goes on.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.left);
    DVR_MobileShutdownCallback(s.left);
    EXPECT_EQ(g_seen.exits.size(), s.exits);
  }
  EXPECT_EQ(g_seen.exits[0], std::make_pair(kExitTypeHalt, 1));
}

TEST_F(ioerr, UsbErrorsLogEachDeviceOnceAndAtMostSixtyFour) {
  DVR_USB_IOErr(0x21, nullptr);
  DVR_USB_IOErr(0x21, nullptr);
  EXPECT_EQ(Added(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x04000005, 0xFFFFFF21}}));
  EXPECT_EQ(g_seen.shown, (std::vector<std::string>{"0:DEVICE ERR", "1:DEVICE ERR", "0:DEVICE ERR", "1:DEVICE ERR"}));
  EXPECT_EQ(g_seen.cleared, 4);
  // Device 0x21 already holds one of the 64 places, so only the first 63 of these 70 devices are
  // logged.
  for (int32_t d = 0x40; d < 0x40 + 70; ++d) DVR_USB_IOErr(d, nullptr);
  EXPECT_EQ(Added().size(), 64u);
}

TEST_F(ioerr, ProbesAnswerFromTheRoot) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    int letter;
  } cases[] = {
      {"ide without pdcnew", {"hda"}, 'a'},
      {"pdcnew listed", {"hda", "pdcnew"}, 'e'},
      {"no /proc/ide", {}, 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.path() + "/proc/ide");
    for (const std::string& e : c.entries) fs::create_directories(root_.path() + "/proc/ide/" + e);
    // An empty case means something only if the host has no such directory either. It is the last
    // case, so skipping here loses no other.
    if (c.entries.empty() && fs::exists("/proc/ide")) GTEST_SKIP() << "the host kernel lists /proc/ide";
    EXPECT_EQ(DVR_GetFirstIdeLetter(), c.letter);
  }
}

TEST_F(ioerr, VehicleMarkerMakesAVehicleUnit) {
  // Cleared first, so that the 1 can only come from the callback, and again afterwards because the
  // state is shared with other tests.
  sd->vehicle_power = 0;
  DVR_MobilePresentCallback();
  EXPECT_EQ(sd->vehicle_power, 1);
  sd->vehicle_power = 0;
}

}  // namespace
