// ctest-labels: sim
#include "disk/power_on.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "disk_fixture.h"
#include "sim/board.h"

namespace {

constexpr time_t kT0 = 1700000000;

// The bytes of a counter as they are stored. The record's fields convert on assignment, so stamp
// and lapse are given as host values and come out most significant byte first.
std::string record(uint32_t stamp, int32_t lapse) {
  PowerOnRecord r;
  r.stamp = stamp;
  r.lapse = lapse;
  return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}

// A decoded counter in host values. The defaulted comparison and the stream operator below let
// EXPECT_EQ compare it and print both halves on a mismatch.
struct Counter {
  uint32_t stamp;
  int32_t lapse;
  bool operator==(const Counter&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Counter& c) { return o << "{" << c.stamp << ", " << c.lapse << "}"; }

// The counter in a file's bytes at off; {0, 0} when the file is shorter.
Counter counter_in(const std::string& path, size_t off = 0) {
  std::string b = testutil::ReadFile(path);
  if (b.size() < off + 8) return {0, 0};
  PowerOnRecord r;
  memcpy(&r, b.data() + off, 8);
  return {r.stamp.get(), r.lapse.get()};
}

tPowerOnInfo info() {
  tPowerOnInfo i;
  PowerOnMonitor_GetCurInfo(&i);
  return i;
}

// The minute callback holds the thread until the test opens the gate, so a
// test sees what Create alone did.
std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
// The gate stays open once opened, so later minutes pass straight through. The predicate also
// covers a gate opened before the thread gets here.
void gate() {
  std::unique_lock<std::mutex> lk(g_gate_mu);
  g_gate_cv.wait(lk, [] { return g_gate_open; });
}
void set_gate(bool open) {
  std::lock_guard<std::mutex> lk(g_gate_mu);
  g_gate_open = open;
  g_gate_cv.notify_all();
}

// A prepared root on the pinned clock; the monitor is destroyed (and must
// return) before the root goes.
struct PowerRoot : DiskRoot {
  bool created = false;
  PowerRoot() {
    // Gate and clock are set before any Create, so the thread can't get past its first callback
    // and the first stamp is exactly kT0.
    set_gate(false);
    CLK_FakeEnable({kT0, 0});
    SIM_JournalForget();
  }
  ~PowerRoot() {
    // The gate opens first, as a thread still held in it could keep Destroy from returning. The
    // DiskRoot base is torn down after this body, so the files are still there for the last write.
    set_gate(true);
    if (created) testutil::MustReturn([] { PowerOnMonitor_Destroy(); }, "PowerOnMonitor_Destroy");
    CLK_FakeDisable();
  }
  void create() {
    ASSERT_EQ(PowerOnMonitor_Create(gate), 0);
    created = true;
  }
  std::string file(const char* board) const { return path() + board; }
  void mount_line(const std::string& line) {
    testutil::WriteFile(file("/proc/mounts"), testutil::ReadFile(file("/proc/mounts")) + line + "\n");
  }
  bool journal_has(const std::string& text) const {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // One minute on the pinned clock, once the thread sleeps, then until it
  // sleeps again. Reading the counters takes the monitor's mutex, and a pass
  // that finds it busy skips its tick, so the test reads only between passes.
  void minute(int32_t lapse_after) {
    ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() >= 1; }));
    // Taken before the clock moves, so that the wait below is satisfied only by a sleep begun
    // after this point.
    const uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(60LL * 1000000000);
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
    ASSERT_EQ(info().lapse, lapse_after);
  }
};

TEST(power_on, MinutesCountedHourlyWritten) {
  PowerRoot root;
  root.create();  // empty /tmp, no counter file: both made, the copy loaded first
  set_gate(true);
  // Eight bytes of record and one byte more: the /tmp copy is longer than the bare record in
  // /mtd1.
  EXPECT_EQ(std::filesystem::file_size(root.file("/tmp/pwr_on_dvr")), 9u);
  int changes = 0;
  Counter last = counter_in(root.file("/mtd1/pwr_on_dvr"));
  for (int m = 1; m <= 90; ++m) {
    root.minute(60 * m);
    Counter now = counter_in(root.file("/mtd1/pwr_on_dvr"));
    if (now == last) continue;
    ++changes;
    // The 60th update, at the start of the 60th minute.
    EXPECT_EQ(m, 59);
    // The pass before the first sleep counts as update 1, so update 60 comes after 59 advances: 59
    // * 60 = 3540 seconds. The next hourly write would fall at minute 119, beyond the loop, so
    // exactly one change is seen.
    EXPECT_EQ(now, (Counter{static_cast<uint32_t>(kT0 + 3540), 3540}));
    last = now;
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(counter_in(root.file("/tmp/pwr_on_dvr")), (Counter{static_cast<uint32_t>(kT0 + 5400), 5400}));
  testutil::MustReturn([] { PowerOnMonitor_Destroy(); }, "PowerOnMonitor_Destroy");
  // Keeps the destructor from destroying the monitor a second time.
  root.created = false;
  // Destroy writes out the 5400 - 3540 = 1860 seconds counted since the hourly write.
  EXPECT_EQ(counter_in(root.file("/mtd1/pwr_on_dvr")), (Counter{static_cast<uint32_t>(kT0 + 5400), 5400}));
}

TEST(power_on, ClockJumpsAddNothing) {
  PowerRoot root;
  // The stamp is 500 seconds old, yet the lapse is still 1000 after Create: time that passed while
  // nothing was counting isn't added.
  testutil::WriteFile(root.file("/mtd1/pwr_on_dvr"), record(kT0 - 500, 1000));
  root.create();
  ASSERT_EQ(info().lapse, 1000);
  // AlterTime moves the clock and the stamp together, so neither the hour forward nor the hour
  // back reaches the lapse. The two steps cancel out and leave the clock at kT0 after the loop.
  for (long step : {3600L, -3600L}) {
    struct timeval tv = {CLK_Time(nullptr) + step, 0};
    EXPECT_EQ(PowerOnMonitor_AlterTime(&tv, nullptr), 0);
    EXPECT_EQ(CLK_Time(nullptr), tv.tv_sec);
    EXPECT_TRUE(root.journal_has("settimeofday " + std::to_string(tv.tv_sec)));
    EXPECT_EQ(info().lapse, 1000) << step;
    EXPECT_EQ(info().stamp, static_cast<uint32_t>(tv.tv_sec));
  }
  // Set back behind the monitor's back: the negative step is dropped; a
  // later forward step counts.
  CLK_SetWallClock({CLK_Time(nullptr) - 3600, 0});
  // Tick works on the shared counters and is called here from the test's own thread, so the
  // monitor's mutex is taken around it.
  PowerOnMonitor_Lock();
  PowerOnMonitor_Tick();
  PowerOnMonitor_Unlock();
  EXPECT_EQ(info().lapse, 1000);
  // The dropped step must still have moved the stamp to kT0 - 3600. Now the clock reads kT0 - 3480
  // and 120 seconds are counted. Measured from the old stamp kT0 the step would still be negative
  // and nothing would be added.
  CLK_SetWallClock({CLK_Time(nullptr) + 120, 0});
  PowerOnMonitor_Lock();
  PowerOnMonitor_Tick();
  PowerOnMonitor_Unlock();
  EXPECT_EQ(info().lapse, 1120);
}

TEST(power_on, NegativeStoredLapseReadsZero) {
  PowerRoot root;
  // Both copies hold the negative value, so neither can stand in as a good source for the other.
  testutil::WriteFile(root.file("/mtd1/pwr_on_dvr"), record(kT0 - 10, -50));
  testutil::WriteFile(root.file("/tmp/pwr_on_dvr"), record(kT0 - 10, -50) + std::string(1, '\0'));
  root.create();
  EXPECT_EQ(info().lapse, 0);
  EXPECT_EQ(counter_in(root.file("/mtd1/pwr_on_dvr")), (Counter{static_cast<uint32_t>(kT0), 0}));
}

TEST(power_on, ReinitFlagResetsEveryCounterAndEmptiesInternalDisks) {
  PowerRoot root;
  const std::string r = root.path();
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hde"}, {"kind", "whole"}, {"image", "/board/disks/hde.img"}, {"size", "1M"}}), 0);
  {
    // A counter already on the disk, in its first sector.
    std::string img = testutil::ReadFile(r + "/board/disks/hde.img");
    img.replace(400, 8, record(kT0 - 100, 999));
    testutil::WriteFile(r + "/board/disks/hde.img", img);
  }
  for (const char* d : {"/ext_000", "/ext_000/lost+found", "/ext_000/rec", "/ext_000/rec/ch1"})
    mkdir((r + d).c_str(), 0755);
  testutil::WriteFile(r + "/ext_000/rec/ch1/a.img", "frames");
  testutil::WriteFile(r + "/ext_000/top.txt", "x");
  root.mount_line("/dev/hde1 /ext_000 ext3 rw 0 0");
  testutil::WriteFile(r + "/mtd1/pwr_on_dvr", record(kT0 - 100, 777));
  // The file is empty: its presence alone asks for the reset. Create removes it, so the next start
  // doesn't reset again.
  testutil::WriteFile(r + "/mtd0/pwr_on_reinit", "");

  root.create();
  tPowerOnInfo i = info();
  EXPECT_EQ(i.lapse, 0);
  EXPECT_EQ(i.disk[0].lapse, 0);
  EXPECT_EQ(i.disk[0].inUse, 1);
  EXPECT_STREQ(i.disk[0].mpt, "/ext_000");
  EXPECT_FALSE(std::filesystem::exists(r + "/mtd0/pwr_on_reinit"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(r + "/ext_000")) left.push_back(e.path().filename());
  // rec is a nested tree, so this also shows that subfolders are emptied and removed. lost+found
  // belongs to the file system and must survive.
  EXPECT_EQ(left, std::vector<std::string>{"lost+found"});
  EXPECT_EQ(counter_in(r + "/mtd1/pwr_on_dvr"), (Counter{static_cast<uint32_t>(kT0), 0}));
  // The raw pair at byte 400, most significant byte first.
  testutil::RunResult od = testutil::Run({"/usr/bin/od", "-A", "d", "-t", "x1", "-j", "400", "-N", "8", r + "/board/disks/hde.img"});
  // 0x6553f100 is 1700000000, the stamp kT0. The four zero bytes after it are the lapse.
  EXPECT_EQ(od.out, "0000400 65 53 f1 00 00 00 00 00\n0000408\n");
}

TEST(power_on, AbsentDisksAndPlantedLinksAreSkipped) {
  PowerRoot root;
  const std::string r = root.path();
  for (const char* d : {"/ext_001", "/ext_004", "/ext_005", "/board/keep"}) mkdir((r + d).c_str(), 0755);
  testutil::WriteFile(r + "/board/keep/target", "keep");
  ASSERT_EQ(symlink((r + "/board/keep/target").c_str(), (r + "/ext_004/pwr_on_dev").c_str()), 0);
  root.mount_line("/dev/hdf1 /ext_001 ext3 rw 0 0");  // no such unit: ENXIO
  root.mount_line("/dev/sda1 /ext_004 ext3 rw 0 0");
  root.mount_line("/dev/sdb1 /ext_005 ext3 rw 0 0");
  root.create();
  tPowerOnInfo i = info();
  for (int d : {1, 4, 5}) EXPECT_EQ(i.disk[d].inUse, 1) << d;
  EXPECT_EQ(testutil::ReadFile(r + "/board/keep/target"), "keep");
  EXPECT_TRUE(std::filesystem::exists(r + "/ext_005/pwr_on_dev"));

  // Leaves only /ext_004 mounted. The folders of disks 1 and 5 are now plain ones, where a counter
  // file would land on the wrong file system.
  testutil::WriteFile(r + "/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/sda1 /ext_004 ext3 rw 0 0\n");
  std::filesystem::remove(r + "/ext_005/pwr_on_dev");
  PowerOnMonitor_Lock();
  // Each capture spans one call, so the absent disk can be held to silence while the refused link
  // must print its error.
  testing::internal::CaptureStdout();
  int absent = power_on_device_sync(1, kPowerOnTick);
  std::string quiet = testing::internal::GetCapturedStdout();
  int bare = power_on_device_sync(5, kPowerOnTick);  // unmounted since: nothing made in the folder
  testing::internal::CaptureStdout();
  int planted = power_on_device_sync(4, kPowerOnTick);
  std::string refused = testing::internal::GetCapturedStdout();
  PowerOnMonitor_Unlock();
  EXPECT_EQ(absent, -1);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(bare, -1);
  EXPECT_FALSE(std::filesystem::exists(r + "/ext_005/pwr_on_dev"));
  EXPECT_EQ(planted, -1);
  EXPECT_NE(refused.find("Open /ext_004/pwr_on_dev error"), std::string::npos) << refused;
  EXPECT_EQ(testutil::ReadFile(r + "/board/keep/target"), "keep");
}

// 3725 is 1 * 3600 + 2 * 60 + 5. Hours run past 99 instead of wrapping, a negative time shows as
// zero and a name is cut at 31 characters.
TEST(power_on, PrintTimeAndBusyCopies) {
  struct Case {
    int32_t seconds;
    const char* name;
    const char* shown;
  } cases[] = {
      {3725, "DVR", "[DVR] is 01:02:05"},
      {-5, "/ext_000", "[/ext_000] is 00:00:00"},
      {360000, nullptr, "[Undefine HD] is 100:00:00"},
      {1, "a-name-longer-than-thirty-one-characters", "[a-name-longer-than-thirty-one-c] is 00:00:01"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    PowerOnMonitor_PrintTime(c.seconds, c.name);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("Power-on time for ") + c.shown + "\n"), std::string::npos) << out;
  }
  PowerRoot root;
  root.create();
  // With the mutex held the copy is still made, along with a warning. Waiting for it would hang
  // the test, since the holder is this same thread.
  ASSERT_EQ(PowerOnMonitor_Hold(), 0);
  testing::internal::CaptureStdout();
  tPowerOnInfo i = info();  // never waits for the holder
  std::string out = testing::internal::GetCapturedStdout();
  PowerOnMonitor_Release();
  EXPECT_NE(out.find("lock mutext failed! The info might have problem."), std::string::npos);
  EXPECT_EQ(i.stamp, static_cast<uint32_t>(kT0));
}

}  // namespace
