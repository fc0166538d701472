// ctest-labels: sim
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/runner_policy.h"
#include "disk/disk_repair.h"
#include "format_fixture.h"

namespace {

// Runs the repair calls against a simulated disk, building it in layers: WholeDisk supplies the
// image, OnePart partitions it and Ext3Part formats /dev/sdb1. Tests of real damage use the ext3
// layer, while tests of the repeat limit and of stopping replace e2fsck with a script and need
// only the partition. The expected results are e2fsck's exit codes: 1 for errors corrected, 4 for
// errors left, 8 for an operational error and 32 for a cancelled check.
constexpr uint64_t kRepairGiB = 1ull << 30;

// A 64 MiB disk with one partition from sector 2048.
struct OnePart : WholeDisk {
  OnePart() {
    attach(64ull << 20);
    testutil::RunResult r =
        testutil::Run({"/bin/sh", "-c", "echo 'start=2048, type=83' | /usr/sbin/sfdisk -q " + img});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// ... holding an ext3 file system.
struct Ext3Part : OnePart {
  Ext3Part() { EXPECT_EQ(RUN_Argv({"mke2fs", "-q", "-F", "-j", "/dev/sdb1"}, nullptr), 0); }
};

int count(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

TEST(repair_hd, EstimateByDiskSize) {
  struct Case {
    uint64_t bytes;
    int secs;
  } cases[] = {{500 * kRepairGiB, 10800}, {2000 * kRepairGiB, 21600}, {0, 0}};
  for (const Case& c : cases) {
    WholeDisk d;
    // The zero row attaches nothing, so its expected 0 is the answer for a missing disk.
    if (c.bytes) d.attach(c.bytes);
    EXPECT_EQ(estimate_repair_time("/dev/sdb1"), c.secs) << c.bytes;
  }
  EXPECT_EQ(estimate_repair_time(nullptr), 0);
}

TEST(repair_hd, CleanDiskOneRun) {
  Ext3Part d;
  testing::internal::CaptureStdout();
  EXPECT_EQ(repair_hd("/dev/sdb1", 1, 1), 0);
  std::string log = testing::internal::GetCapturedStdout();
  // A first pass that returns 0 ends the work, even with the repeat flag set.
  EXPECT_EQ(count(log, "time repairing result="), 1) << log;
  EXPECT_TRUE(d.journal_has("run /sbin/swapon /dev/sdb3"));
  EXPECT_TRUE(d.journal_has("run /sbin/swapoff /dev/sdb3"));
  EXPECT_EQ(repair_hd(nullptr, 0, 0), 8);
}

// A cleared root inode: preen gives up (4), yes-to-all mends it (1), and only
// the repeat flag asks for the pass that finds nothing more.
TEST(repair_hd, DamagedDiskByFlags) {
  struct Case {
    int repeat, runs, result;
  } cases[] = {{0, 2, 1}, {1, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    Ext3Part d;
    ASSERT_EQ(RUN_Argv({"debugfs", "-w", "-R", "clri <2>", "/dev/sdb1"}, nullptr), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(repair_hd("/dev/sdb1", 1, c.repeat), c.result);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("1 time repairing result=4,"), std::string::npos) << log;
    EXPECT_EQ(count(log, "time repairing result="), c.runs) << log;
    // An independent check: -f looks even if the file system is marked clean, and -n keeps this
    // pass from mending anything itself.
    EXPECT_EQ(RUN_Argv({"e2fsck", "-fn", "/dev/sdb1"}, nullptr), 0);
  }
}

TEST(repair_hd, CheckerThatNeverComesCleanStopsAtTen) {
  OnePart d;
  d.script("e2fsck", "echo run >> " + d.path() + "/board/runs; exit 1");
  EXPECT_EQ(repair_hd("/dev/sdb1", 0, 1), 1);
  // Each run appends "run" and a newline, 4 bytes, so ten runs leave 40.
  EXPECT_EQ(testutil::ReadFile(d.path() + "/board/runs").size(), 10 * 4u);
}

TEST(repair_hd, StopEndsTheCheckerByPid) {
  OnePart d;
  const std::string pidfile = d.path() + "/board/checker.pid";
  // The rename means the test never reads a half-written pid, and exec keeps the shell's pid for
  // the sleep.
  d.script("e2fsck", "echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "; exec sleep 600");
  std::atomic<int> result{-1};
  std::thread t([&] { result = repair_hd("/dev/sdb1", 1, 1); });
  ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::ReadFile(pidfile).empty(); }));
  int pid = std::stoi(testutil::ReadFile(pidfile));
  EXPECT_EQ(stop_repair_hd(), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return result.load() != -1; }));
  t.join();
  EXPECT_EQ(result.load(), 32);
  // Signal 0 only probes; it would still succeed on an unreaped zombie.
  EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
  EXPECT_FALSE(d.journal_has("killall"));
  EXPECT_EQ(stop_repair_hd(), -1);  // nothing runs now
}

}  // namespace
