/*
 * Repairs a disk's file system by running e2fsck in repeated passes, and estimates beforehand how
 * long that may take. repair_hd runs in the caller's thread and decides after each exit status
 * whether another pass follows; stop_repair_hd is meant to be called from a different thread
 * meanwhile. The two meet in the stop flag, the running flag and the checker's pid, of which there
 * is one set, so one repair at a time is assumed.
 */
#include "disk/disk_repair.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "disk/format_progress.h"
#include "hal/hal.h"

namespace {

constexpr int kMaxRuns = 10;  // a checker that never comes out clean must not hold the start-up
// The same bit e2fsck sets when it is cancelled, so both kinds of stop look alike to the caller.
constexpr int kCancelled = 32;

// A plain int because the runner takes its address; the readers here load it atomically.
int g_checker_pid = 0;  // published by the runner while e2fsck runs
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};  // a repair is between its start and its end

// e2fsck's exit code; 128 + signal when it was killed.
int exit_code(int status) {
  // A checker that could not be run counts as e2fsck's operational error, which ends the loop.
  if (status == -1) return 8;
  // Kill signal 9 gives 137, that is 128 + 8 + 1; its bit 8 makes repair_hd end as cancelled.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_checker(const char* mode, const char* dev) {
  const char* argv[] = {"e2fsck", mode, dev, nullptr};
  return exit_code(COM_SystemArgvStop(argv, &g_checker_pid, &g_stop));
}

// The swap partition is number 3 of the same disk: "/dev/sda1" and "/dev/sda" both give
// "/dev/sda3".
std::string swap_of(const char* dev) {
  std::string s = dev;
  size_t d = s.find_first_of("0123456789");
  if (d == std::string::npos) return s + "3";
  s[d] = '3';
  return s;
}

// The status is dropped on purpose: a disk without swap is still checked.
void swap_cmd(const char* prog, const std::string& part) {
  const char* argv[] = {prog, part.c_str(), nullptr};
  COM_SystemArgv(argv, nullptr);
}

}  // namespace

int estimate_repair_time(const char* dev) {
  if (!dev) {
    COM_DBG("dev_name points to NULL.\n");
    return 0;
  }
  std::string disk = dev;
  // Cut back to the whole disk, "/dev/sda1" to "/dev/sda", since the size wanted is the disk's and
  // not the partition's.
  size_t d = disk.find_first_of("0123456789");
  if (d != std::string::npos) disk.resize(d);
  int fd = hal_open(disk.c_str(), O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s.\n", disk.c_str(), errno, strerror(errno));
    return 0;
  }
  uint64_t size = 0;
  int rc = hal_ioctl(fd, BLKGETSIZE64, &size);
  // Saved because closing the node may change errno before it is logged.
  int e = errno;
  hal_close(fd);
  if (rc != 0) {
    COM_DBG("ioctl(%s) error(%d):%s.\n", disk.c_str(), e, strerror(e));
    return 0;
  }
  // Multiplying first keeps the 0.8: 2000 GiB gives 21600 s. 500 GiB gives 5400 and is raised to
  // 10800 below.
  uint64_t secs = (size >> 30) * 10800 / 1000;
  return static_cast<int>(secs < 10800 ? 10800 : secs > 0x7fffffff ? 0x7fffffff : secs);
}

int repair_hd(const char* dev, int force, int repeat) {
  if (!dev) {
    COM_DBG("dev_name points to NULL.\n");
    return 8;
  }
  // Clears an earlier stop, so a stop only counts once the repair has begun.
  g_stop = false;
  g_running = true;
  std::string swap = swap_of(dev);
  COM_DBG("[%s() %d] Execute '/sbin/swapon %s'\n", __func__, __LINE__, swap.c_str());
  swap_cmd("/sbin/swapon", swap);
  const std::string preen = force ? "-pvf" : "-pv", yes = force ? "-yvf" : "-yv";
  // Durations use the monotonic clock, so setting the time of day does not distort them.
  int64_t start = CLK_MonoMs();
  int runs = 0, status = 0;
  for (;;) {
    time_t now = CLK_Time(nullptr);
    char when[32];
    // The text ends in a newline of its own, which is why the log format below has none.
    ctime_r(&now, when);
    int total = static_cast<int>((CLK_MonoMs() - start) / 1000);
    COM_DBG("[%s() %d] Repairing %s - %d times, %d seconds, %s", __func__, __LINE__, dev, runs + 1, total, when);
    DISK_SyncRoot();
    int64_t t0 = CLK_MonoMs();
    // A stop that came between passes is caught here, without starting the checker again.
    status = g_stop ? kCancelled : run_checker(runs == 0 ? preen.c_str() : yes.c_str(), dev);
    ++runs;
    if (g_stop) status |= kCancelled;  // stopped while it ran: whatever it said, the repair was cut short
    COM_DBG("[%s() %d] %d time repairing result=%x, spend %d sec, total %d sec\n", __func__, __LINE__, runs, status,
            static_cast<int>((CLK_MonoMs() - t0) / 1000), static_cast<int>((CLK_MonoMs() - start) / 1000));
    if (!(status & 7) || (status & (8 | kCancelled)) || runs >= kMaxRuns) break;
    // Without repeat, a first pass giving 1 is still followed by a second, as runs is then 1. If
    // the second gives 1 the loop ends; with repeat it goes on until 0 or the limit.
    if (runs > 1 && !repeat && !(status & 4)) break;
  }
  COM_DBG("[%s() %d] Execute /sbin/swapoff %s\n", __func__, __LINE__, swap.c_str());
  swap_cmd("/sbin/swapoff", swap);
  int total = static_cast<int>((CLK_MonoMs() - start) / 1000);
  g_running = false;
  // Bit 8 is folded into the cancelled result, so a failed checker returns 32 as well.
  if (status & (8 | kCancelled)) {
    COM_DBG("[%s() %d] Cancels! Execute %d times, total %d seconds\n", __func__, __LINE__, runs, total);
    return kCancelled;
  }
  COM_DBG("[%s() %d] Repair %s finished, result=%x, %d times, %d seconds\n", __func__, __LINE__, dev, status, runs,
          total);
  return status;
}

int stop_repair_hd() {
  // Set before the pid is read: in the other order a checker starting in between would be missed.
  g_stop = true;
  int pid = __atomic_load_n(&g_checker_pid, __ATOMIC_SEQ_CST);
  // No pid yet: the runner reads g_stop after publishing one and ends the
  // checker itself, and the loop starts no further pass.
  if (pid <= 0) return g_running ? 0 : -1;
  return COM_KillPid(pid, 0);
}

int repair_hd_checker_pid() { return __atomic_load_n(&g_checker_pid, __ATOMIC_SEQ_CST); }
