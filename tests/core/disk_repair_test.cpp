// ctest-labels: core
// The file-system repair at start on the fake clock, with the repair and
// format calls recorded: which disks are checked after which boot, what
// each outcome logs, the format question and its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/main_board.h"
#include "clock_step.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/boot_reason.h"
#include "core/disk_repair_start.h"
#include "core/ui_ops.h"
#include "core_ops_reset.h"
#include "sim/board.h"
#include "store/mount_table.h"
#include "test_util.h"

namespace {

// Runs DVR_RepairDisksAtStart against a hand-made disk list, boot kind and system log, and
// compares the calls, message boxes and log codes it leaves behind. The fakes write to g, which
// SetUp empties, so nothing is repaired, formatted or rebooted. Disk and Boot prepare the input,
// and Logged reads back the entries added after first_. Where the routine asks the format
// question, RunWithKeys answers it from a second thread that also moves the fake clock.
constexpr time_t kRepairT0 = 1800000000;

// Holds what the fakes saw as well as what they should answer. It is a global because the fakes
// are lambdas without captures.
struct Seen {
  std::vector<std::string> repairs;  // "dev force repeat"
  std::vector<std::string> formats;
  std::vector<std::string> boxes;
  std::vector<std::pair<uint32_t, int>> exits;
  // The fake repair's result. The cases below expect 0 to be logged as repaired and both 4 and
  // 0x20 as failed.
  int repair_rc = 0;
  // Makes the fake repair set the cancel key while it is running. The run is then logged as
  // cancelled although the repair itself returned 0.
  bool key_during_repair = false;
};
Seen g;

class disk_repair : public ::testing::Test {
 protected:
  void SetUp() override {
    system_log_reset();
    memset(pCfg->raw, 0, kDVRConfigSize);
    // The resets come before the fakes are installed; done later, they would put the default rows
    // back over them.
    ResetCoreOps();
    CORE_ResetDiskRepairOps();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    tSysLogHeader h{};
    system_log_init(kSysLogSlaveId, &h, kRepairT0, 0);
    CLK_FakeEnable({kRepairT0, 0});
    // RunWithKeys turns this off while its own thread steps the clock, and on again afterwards.
    CLK_FakeAutoAdvance(true);
    g = Seen{};
    tDiskRepairOps* ops = CORE_DiskRepairOps();
    ops->repair_hd = [](const char* dev, int force, int repeat) {
      g.repairs.push_back(std::string(dev) + " " + std::to_string(force) + " " + std::to_string(repeat));
      if (g.key_during_repair) DVR_GetStateDesc()->proc_disk = kProcDiskCancel;
      return g.repair_rc;
    };
    ops->partition_format_hd = [](char* dev, int journal) {
      g.formats.push_back(std::string(dev) + " " + std::to_string(journal));
      return 0;
    };
    ops->release_disk = [](const char*) { return 0; };
    // Records the reboot and returns, so control comes back from the repair routine and the test
    // can look at its result.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t t, int f) { g.exits.push_back({t, f}); };
    BOARD_UpOps()->OsdShowMessageBox = [](int mon, int, int, int, int, const char* text) {
      g.boxes.push_back(std::to_string(mon) + ":" + text);
      return 0;
    };
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->monbits_on = 0x1;
    sd->brand_id = 0;
    sd->skip_hd_repair = 0;
    sd->format_opt = 1;
    sd->proc_disk = 0;
    memset(sd->disk_list, 0, sizeof(sd->disk_list));
    sd->disk_cnt = 0;
    // Read last, so that entries logged during the set-up are not counted. A test that adds log
    // entries of its own has to read it again before the run.
    first_ = system_log_get_num();
  }
  void TearDown() override {
    CLK_FakeDisable();
    CORE_ResetDiskRepairOps();
    ResetCoreOps();
    sd->disk_cnt = 0;
    sd->proc_disk = 0;
    system_log_reset();
  }
  // An internal disk on port p (1-based) in the list.
  void Disk(int port, char kind = 'I', int status = 0) {
    // Rows are filled in call order, whatever the port. Disk(3, 'I', -1) as the third call fills
    // row 2 with bit kMtScsiFirst + 2, port character '3', status -1 and the name /dev/sdc.
    tDiskListRow& r = sd->disk_list[sd->disk_cnt++];
    r.port_bit = 1u << (port - 1 + kMtScsiFirst);  // the SCSI ports: /dev/sda on port 1
    r.kind = kind;
    r.port_char = static_cast<char>('0' + port);
    r.status = status;
    snprintf(r.device_name, sizeof r.device_name, "/dev/sd%c", 'a' + port - 1);
  }
  void Boot(uint32_t kind) { wr_be32(sd->syslog_hdr, kHdrLastBoot, kind); }
  // Codes logged since SetUp, oldest first.
  std::vector<uint32_t> Logged() {
    std::vector<uint32_t> out;
    const int n = system_log_get_num() - first_;
    // Index 0 is the newest entry, so counting down turns the order round: with two new entries it
    // reads index 1 and then 0. If nothing was added the loop does not run and the list is empty.
    for (int i = n - 1; i >= 0; --i) {
      tSysLogEntry e{};
      if (system_log_get(i, &e) == 0) out.push_back(e.code);
    }
    return out;
  }
  // Runs the repair while a driver steps the pinned clock 100 ms per wait
  // of the routine and, when the routine waits on the question, presses the
  // next key. The result of the repair.
  int RunWithKeys(std::vector<int32_t> keys) {
    CLK_FakeAutoAdvance(false);
    std::atomic<bool> done{false};
    std::thread driver([&] {
      size_t next = 0;
      // The state the routine must be in before the next key is pressed. A key set earlier could
      // be overwritten when the routine puts up its question.
      int32_t want = kProcDiskQuestion;
      // Pressed only while the routine sleeps, having looked at the last step.
      auto press = [&] {
        if (next < keys.size() && sd->proc_disk.load() == want) {
          sd->proc_disk = keys[next];
          // ENTER leads to a second prompt, so the following key has to wait for kProcDiskConfirm;
          // after another key, such as a redraw, the first question is up again. For {ENTER,
          // ENTER} the keys go in at kProcDiskQuestion and then at kProcDiskConfirm.
          want = keys[next] == kProcDiskEnter ? kProcDiskConfirm : kProcDiskQuestion;
          ++next;
        }
        return true;
      };
      while (!done.load()) {
        // When StepClock returns false, a short real sleep keeps the loop from spinning while the
        // repair thread works.
        if (!testutil::StepClock(100'000'000, press)) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    const int rc = DVR_RepairDisksAtStart(sd);
    done = true;
    // The driver uses done and keys by reference and steps the clock, so it must have ended before
    // the function returns and before the clock advances by itself again.
    driver.join();
    CLK_FakeAutoAdvance(true);
    return rc;
  }
  testutil::TempRoot root_;
  StateDesc* sd = nullptr;
  int first_ = 0;
};

TEST_F(disk_repair, CauseByBootKind) {
  struct Case {
    const char* name;
    uint32_t brand, boot;
    uint8_t byte9265;
    // For brand 14 the values of the power-failure entries are added up: 2 and 2 make the four
    // losses that cause no repair, while 2, 0 and 2 make five, so an entry with value 0 stands for
    // one loss.
    std::vector<std::pair<uint32_t, uint32_t>> log;  // oldest first
    uint32_t cause;
    // The logged device, or -1 if there is none. When a device is known the cause is 0, so a cause
    // of 0 alone does not mean there is nothing to repair.
    int64_t dev;
  };
  const Case cases[] = {
      {"power failure", 0, kBootPowerFail, 0, {}, kRepairCausePower, -1},
      {"power failure, repair off by setting", 0, kBootPowerFail, 1, {}, 0, -1},
      {"brand 14: four losses since the last scan", 14, kBootPowerFail, 0,
       {{0x04000009, 1}, {kBootPowerFail, 2}, {kBootPowerFail, 2}}, 0, -1},
      {"brand 14: five losses", 14, kBootPowerFail, 0,
       {{0x04000009, 1}, {kBootPowerFail, 2}, {kBootPowerFail, 0}, {kBootPowerFail, 2}}, kRepairCausePower, -1},
      {"brand 14: the log ends first", 14, kBootPowerFail, 0, {{kBootPowerFail, 3}}, 0, -1},
      {"disk error with its device logged", 0, kBootDiskError, 0, {{kLogDiskErrorReboot, 2}}, 0, 2},
      {"disk error without a device", 0, kBootDiskError, 0, {}, kRepairCauseDiskError, -1},
      {"reboot", 0, kBootReboot, 0, {{kLogDiskErrorReboot, 2}}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs an empty log, or the losses of the row before would be added to its own.
    system_log_clear();
    for (const auto& [code, value] : c.log) ASSERT_EQ(system_log_add(code, value), 0);
    sd->brand_id = c.brand;
    pCfg->raw[kCfgByte9265] = c.byte9265;
    Boot(c.boot);
    // Starts at 0, which no row expects, so the call has to write the -1 itself.
    int64_t dev = 0;
    EXPECT_EQ(DVR_RepairCause(sd, &dev), c.cause);
    EXPECT_EQ(dev, c.dev);
  }
}

TEST_F(disk_repair, PowerLossRepairsEveryDiskThenReboots) {
  Disk(1);
  Disk(2, 'S');
  Disk(3, 'I', -1);  // failed its check before: skipped
  Disk(4, 'N');      // neither internal nor external
  Boot(kBootPowerFail);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_RepairDisksAtStart(sd), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The count in the message starts at 0: [2/4] is the third of the four disks in the list.
  EXPECT_NE(out.find("[2/4] skip fsck_fail disk!"), std::string::npos) << out;
  EXPECT_EQ(g.repairs, (std::vector<std::string>{"/dev/sda1 0 0", "/dev/sdb1 0 0"}));
  EXPECT_EQ(Logged(), (std::vector<uint32_t>{kLogRepairStart, kLogRepairOk, kLogRepairStart, kLogRepairOk}));
  ASSERT_FALSE(g.boxes.empty());
  EXPECT_EQ(g.boxes[0], "0:Scan and repair disks by force\ndue to abnormal shutdown!\nPress any key to stop");
  // Two disks were repaired, yet one reboot follows, after the last of them.
  EXPECT_EQ(g.exits, (std::vector<std::pair<uint32_t, int>>{{kExitTypeReboot, 0}}));
  EXPECT_EQ(sd->repair_start, 0);
}

TEST_F(disk_repair, DiskErrorRepairsOnlyTheLoggedDisk) {
  Disk(1);
  Disk(2);
  ASSERT_EQ(system_log_add(kLogDiskErrorReboot, static_cast<uint32_t>(system_log_dev_code(1, 2))), 0);
  Boot(kBootDiskError);
  first_ = system_log_get_num();
  sd->brand_id = 14;
  EXPECT_EQ(DVR_RepairDisksAtStart(sd), 1);
  // After a disk error the repair is called with force 1 and repeat 1, where a power loss passes 0
  // for both, and port 1 is left alone.
  EXPECT_EQ(g.repairs, (std::vector<std::string>{"/dev/sdb1 1 1"}));
  EXPECT_EQ(g.boxes[0], "0:SCANNING PORT2 HDD DUE TO FILESYSTEM ERRORS");
}

TEST_F(disk_repair, NothingToDoLeavesThePromptIdle) {
  Disk(1);
  Boot(kBootReboot);
  // Any value other than idle will do; it shows that the routine resets the prompt even when no
  // disk needs a check.
  sd->proc_disk = 3;
  EXPECT_EQ(DVR_RepairDisksAtStart(sd), 0);
  EXPECT_TRUE(g.repairs.empty());
  EXPECT_TRUE(g.exits.empty());
  EXPECT_EQ(sd->proc_disk.load(), kProcDiskIdle);
  sd->skip_hd_repair = 1;
  // The same boot kind repairs disks in the power-loss test, so here the skip flag alone prevents
  // it.
  Boot(kBootPowerFail);
  EXPECT_EQ(DVR_RepairDisksAtStart(sd), 0);
  EXPECT_TRUE(g.repairs.empty()) << "the command thread's skip flag";
}

TEST_F(disk_repair, OutcomesAndAnswers) {
  struct Case {
    const char* name;
    int rc;
    bool key;
    std::vector<int32_t> answers;  // empty: no answer within five minutes
    std::vector<uint32_t> logged;
    const char* question;
    bool formatted;
  };
  const Case cases[] = {
      {"cancelled check, ESC", 0, true, {kProcDiskCancel},
       {kLogRepairStart, kLogRepairCancel, kLogFormatCancel}, "Filesystem may still have errors!", false},
      {"failed check, ENTER twice", 4, false, {kProcDiskEnter, kProcDiskEnter},
       {kLogRepairStart, kLogRepairFail, kLogFormat}, "Repairing fails\ndue to fatal filesystem error!", true},
      {"fatal check, ENTER then ESC", 0x20, false, {kProcDiskEnter, kProcDiskCancel},
       {kLogRepairStart, kLogRepairFail, kLogFormatCancel}, "Repairing fails", false},
      {"redraw, then no answer", 4, false, {kProcDiskRedraw},
       {kLogRepairStart, kLogRepairFail, kLogFormatCancel}, "Repairing fails", false},
      {"no answer", 0, true, {}, {kLogRepairStart, kLogRepairCancel, kLogFormatCancel}, "Filesystem may", false},
  };
  Disk(1);
  Boot(kBootPowerFail);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.repairs.clear();
    g.formats.clear();
    g.boxes.clear();
    g.exits.clear();
    g.repair_rc = c.rc;
    g.key_during_repair = c.key;
    // The log is not cleared between the cases, so each one counts from here.
    first_ = system_log_get_num();
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(RunWithKeys(c.answers), 1);
    EXPECT_EQ(Logged(), c.logged);
    const std::string q = "0:" + std::string(c.question);
    // Looks for a box that begins with the expected text, because the question may be drawn more
    // than once and some rows give only its first words.
    EXPECT_TRUE(std::any_of(g.boxes.begin(), g.boxes.end(), [&](const std::string& b) { return b.rfind(q, 0) == 0; }));
    EXPECT_TRUE(std::any_of(g.boxes.begin(), g.boxes.end(), [](const std::string& b) {
      return b.find("Formatting disk1 is recommended\nENTER: Format    ESC: Cancel") != std::string::npos;
    }));
    EXPECT_EQ(g.formats, c.formatted ? std::vector<std::string>{"/dev/sda 1"} : std::vector<std::string>{});
    // A redraw is no answer, so that row must run into the time limit as well. The limit is
    // 300,000 ms on the fake clock, which the driver covers in steps of 100 ms.
    if (c.answers.empty() || c.answers.back() == kProcDiskRedraw) {
      EXPECT_GE(CLK_MonoMs() - t0, 5 * 60 * 1000) << "the question waits five minutes";
    }
    EXPECT_EQ(g.exits.size(), 1u) << "anything done reboots";
  }
}

}  // namespace
