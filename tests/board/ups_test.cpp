// ctest-labels: sim
// The USB UPS monitor against the stand-in UPS, on the fake clock.
#include <gtest/gtest.h>
#include <linux/hiddev.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "board/ups_monitor.h"
#include "common/clock.h"
#include "output_tap.h"
#include "sim/board.h"
#include "sim/usb_ups.h"
#include "test_util.h"

namespace {

// Checks the monitor at two levels: first its parsing functions on bytes and text built here, then
// the running monitor against a simulated device. In the fixture a test advances the fake clock by
// hand, and the helpers that search, plug and report wait until the monitor has reacted before
// they return. The exit and log callbacks only record their arguments and calls in these atomics,
// which the test bodies read afterwards; SetUp clears the counts.
std::atomic<int> g_exits{0}, g_logs{0};
std::atomic<uint32_t> g_exit_type{0}, g_log_code{0};
std::atomic<int> g_exit_flags{0};

void test_exit(uint32_t type, int flags) {
  g_exit_type = type;
  g_exit_flags = flags;
  ++g_exits;
}
int test_log(uint32_t code, uint32_t) {
  g_log_code = code;
  ++g_logs;
  return 0;
}

// Three records of eight bytes, a usage and then its value. The 0x45 record starts at offset 8, so
// its state, 1 on battery and 0 on mains, lies at offset 12.
std::string report(bool battery) {
  const int b = battery ? 1 : 0;
  const struct hiddev_event rec[] = {{0x00850044u, !b}, {0x00850045u, b}, {0x00850066u, 100}};
  return std::string(reinterpret_cast<const char*>(rec), sizeof(rec));
}

TEST(ups, ReportParsing) {
  const std::string bat = report(true);
  // The short case is a whole 0x45 record saying battery, refused for its length alone. In the
  // next one 0x45 stands at offset 8 of 11 bytes, so a state at offset 12 would be past the end. A
  // 0x45 followed by 7 is passed over, and the search goes on to the real record behind it.
  struct Case {
    const char* name;
    std::string bytes;
    int state;
  } cases[] = {
      {"battery", bat, 1},
      {"mains", report(false), 0},
      {"shorter than nine bytes", bat.substr(8, 8), -1},
      {"value beyond the read", std::string(8, '\0') + std::string("\x45\x00\x85", 3), -1},
      {"0x45 with no state first", std::string("\x45\x00\x00\x00\x07\x00\x00\x00", 8) + report(false), 0},
      {"no usage 0x45", std::string(24, '\x01'), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UPS_ParseReport(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.state) << c.name;
}

TEST(ups, UsbListSearch) {
  const std::string hub = kSimUsbRootHub;
  const std::string ups_dev =
      "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=1.5 MxCh= 0\n"
      "S:  Manufacturer=American Power Conversion\nS:  Product=Back-UPS ES 700\n\n";
  const std::string nameless =  // its product must not be taken for the hub's
      "T:  Bus=01 Lev=01 Prnt=01 Port=01 Cnt=02 Dev#=  3 Spd=1.5 MxCh= 0\nS:  Product=Back-UPS RS\n\n";
  struct Case {
    const char* name;
    std::string text;
    bool found;
  } cases[] = {{"hub only", hub, false}, {"UPS", hub + ups_dev, true}, {"no manufacturer", hub + nameless, false}};
  for (const Case& c : cases) EXPECT_EQ(UPS_FindInUsbList(c.text.data(), c.text.size()), c.found) << c.name;
}

class upsmon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    // The clock is faked before the monitor is created, so that its threads never begin a wait on
    // real time.
    CLK_FakeEnable({1700000000, 0});
    g_exits = g_logs = 0;
    // The numbers come back through the callbacks: 0xFF000002 as the exit type, 1 as the exit
    // flags and 0xFF000004 as the log code.
    cfg_ = {test_exit, 0xFF000002u, 1, test_log, 0xFF000004u};
    ASSERT_EQ(UPS_Create(&cfg_), 0);
  }
  void TearDown() override {
    // Destroyed while the fake clock its threads wait on is still enabled, and before cfg_, whose
    // address it was given, goes away.
    EXPECT_EQ(UPS_Destroy(), 0);
    CLK_FakeDisable();
  }
  // Both threads in their waits while the device is closed.
  static bool ClosedAndWaiting() {
    return testutil::WaitUntil([] { return CLK_FakeWaiters() == 2; });
  }
  // One search pass with no device open.
  static void SearchPass() {
    ASSERT_TRUE(ClosedAndWaiting());
    // Taken before the clock moves. Two waiters alone prove nothing, as the threads may not have
    // woken yet; two more waits begun show that both went round and blocked again.
    const uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(2'000'000'000);
    ASSERT_TRUE(testutil::WaitUntil([begun] { return CLK_FakeWaitsBegun() >= begun + 2 && CLK_FakeWaiters() == 2; }));
  }
  static void PlugAndOpen() {
    ASSERT_TRUE(ClosedAndWaiting());  // the last search ran before the plug
    ASSERT_EQ(SIM_UpsPlug(true), 0);
    CLK_FakeAdvance(2'000'000'000);
    ASSERT_TRUE(testutil::WaitUntil([] { return SIM_UpsOpens() == 1; }));
  }
  static void Report(bool battery) {
    // Read before the report is sent, so that its arrival cannot be missed. Once the counter is
    // one higher, the test can check what the report caused.
    const uint32_t before = UPS_Reports();
    ASSERT_EQ(SIM_UpsOnBattery(battery), 0);
    ASSERT_TRUE(testutil::WaitUntil([before] { return UPS_Reports() == before + 1; }));
  }
  // Widened before multiplying, since 91 seconds in nanoseconds overflows an int.
  static void Advance(int sec) { CLK_FakeAdvance(int64_t{sec} * 1'000'000'000); }

  testutil::TempRoot root_;
  OutputTap tap_;
  tUpsCfg cfg_;
};

TEST_F(upsmon, WithoutUpsOnlyTheSearchRuns) {
  for (int i = 0; i < 3; ++i) SearchPass();
  const std::vector<std::string> journal = SIM_JournalLines();
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.find("hiddev0") != std::string::npos; }),
            0);
  EXPECT_EQ(SIM_UpsOpens(), 0);
  EXPECT_EQ(g_exits + g_logs, 0);
}

TEST_F(upsmon, ShortOutageOnlyCounts) {
  PlugAndOpen();
  Report(true);
  Advance(60);
  Report(true);
  Report(false);
  // -1 means no outage is running; 0 would mean one that has just begun.
  EXPECT_EQ(UPS_OffLineSeconds(), -1);
  EXPECT_EQ(tap_.Count("UPS off line 0 sec!!!!!!\n"), 1);
  EXPECT_EQ(tap_.Count("UPS off line 60 sec!!!!!!\n"), 1);
  // Only the two battery reports print a line; the mains report adds none.
  EXPECT_EQ(tap_.Count("UPS off line"), 2);
  EXPECT_EQ(tap_.Count("UPS SHUTDOWN"), 0);
  EXPECT_EQ(g_exits + g_logs, 0);
  const std::vector<std::string> journal = SIM_JournalLines();
  EXPECT_NE(std::find_if(journal.begin(), journal.end(),
                         [](const std::string& l) { return l.find("mknod /dev/hiddev0 020664 180:96") != std::string::npos; }),
            journal.end());
}

TEST_F(upsmon, LongOutageLogsOnceAndHaltsOnEveryReport) {
  PlugAndOpen();
  Report(true);
  Advance(91);
  Report(true);
  EXPECT_EQ(g_logs, 1);
  EXPECT_EQ(g_log_code, 0xFF000004u);
  EXPECT_EQ(g_exits, 1);
  EXPECT_EQ(g_exit_type, 0xFF000002u);
  EXPECT_EQ(g_exit_flags, 1);
  EXPECT_EQ(tap_.Count("==UPS SHUTDOWN DVR=="), 1);
  EXPECT_EQ(tap_.Count("UPS off line 91 sec!!!!!!\n"), 1);
  // 101 seconds into the same outage: the exit callback runs again, but the log entry is not
  // repeated.
  Advance(10);
  Report(true);
  EXPECT_EQ(g_exits, 2);
  EXPECT_EQ(g_logs, 1);
  // Mains back, then a new outage: a new entry.
  Report(false);
  Report(true);
  // The new outage counts from its own first battery report, so this is second 95 and not 196.
  Advance(95);
  Report(true);
  EXPECT_EQ(g_logs, 2);
  EXPECT_EQ(g_exits, 3);
}

TEST_F(upsmon, UnplugClosesAndReturnReopens) {
  PlugAndOpen();
  ASSERT_EQ(SIM_UpsPlug(false), 0);
  ASSERT_TRUE(testutil::WaitUntil([] { return SIM_UpsOpens() == 0; }));
  EXPECT_TRUE(tap_.WaitFor("close [/dev/hiddev0]"));
  SearchPass();
  EXPECT_EQ(SIM_UpsOpens(), 0);
  PlugAndOpen();
  Report(true);
  EXPECT_EQ(UPS_OffLineSeconds(), 0);
}

// A read that ends within four bytes of a 0x45 holds no state, whatever the
// buffer held before; nor do bytes whose 0x45 is followed by no 0 or 1.
TEST_F(upsmon, BytesAroundReportsNeverTripIt) {
  PlugAndOpen();
  Report(true);
  Advance(91);
  const uint32_t before = UPS_Reports();
  // Nine bytes with 0x45 at offset 8, just where the earlier battery report had it. If that
  // report's 1 at offset 12 were still read, the outage would stand at 91 seconds and trigger the
  // exit.
  const std::string tail = std::string(8, '\x07') + "\x45";
  ASSERT_EQ(SIM_UpsRaw(tail.data(), tail.size()), 0);
  // The values after the first two 0x45 bytes are 9 and 2, so neither is a state. The mains report
  // behind them starts at offset 10, which also shows that records need not be aligned.
  const std::string junk = std::string("\x45\x00\x00\x00\x09\x45\x00\x00\x00\x02", 10) + report(false);
  ASSERT_EQ(SIM_UpsRaw(junk.data(), junk.size()), 0);
  ASSERT_TRUE(testutil::WaitUntil([before] { return UPS_Reports() == before + 1; }));
  EXPECT_EQ(UPS_OffLineSeconds(), -1);
  EXPECT_EQ(g_exits + g_logs, 0);
}

}  // namespace
