#include "hal/hal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/clock.h"
#include "hal/hal_board.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// A stand-in device: ioctl 0x40044401 stores a word, and each write is
// echoed back through the descriptor so the caller can poll for it.
struct EchoDev {
  int peer = -1;
  unsigned word = 0;
  int closes = 0;
};

int echo_open(void* dev, const char*, int, int peer, void** ctx) {
  static_cast<EchoDev*>(dev)->peer = peer;
  *ctx = dev;
  return 0;
}
int echo_ioctl(void* ctx, unsigned long req, void* arg) {
  if (req != 0x40044401UL) return -ENOTTY;
  static_cast<EchoDev*>(ctx)->word = *static_cast<unsigned*>(arg);
  return 0;
}
ssize_t echo_write(void* ctx, const void* buf, size_t len) {
  return write(static_cast<EchoDev*>(ctx)->peer, buf, len);
}
void echo_close(void* ctx) { static_cast<EchoDev*>(ctx)->closes++; }

const HalDeviceOps kEchoOps = {"echo", echo_open, echo_ioctl, nullptr, echo_write, nullptr, echo_close};

TEST(Hal, StandInDescriptorWorksWithPollAndClose) {
  testutil::TempRoot root;
  EchoDev dev;
  HAL_RegisterDevice("/dev/echo*", &kEchoOps, &dev);
  int fd = hal_open("/dev/echo0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(HAL_IsStandIn(fd));

  struct pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(hal_poll(&p, 1, 0), 0);  // nothing to read yet
  ASSERT_EQ(hal_write(fd, "ping", 4), 4);
  EXPECT_EQ(hal_poll(&p, 1, 1000), 1);
  char buf[8] = {};
  EXPECT_EQ(hal_read(fd, buf, sizeof(buf)), 4);
  EXPECT_STREQ(buf, "ping");

  unsigned v = 0x1234;
  EXPECT_EQ(hal_ioctl(fd, 0x40044401UL, &v), 0);
  EXPECT_EQ(dev.word, 0x1234u);
  EXPECT_EQ(hal_ioctl(fd, 0x40044402UL, &v), -1);
  EXPECT_EQ(errno, ENOTTY);

  EXPECT_EQ(hal_close(fd), 0);
  EXPECT_EQ(dev.closes, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is really gone
  HAL_UnregisterDevice("/dev/echo*");
}

TEST(Hal, OtherPathsAreRootFiles) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/dev/ttyS9", "x");
  int fd = hal_open("/dev/ttyS9", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(HAL_IsStandIn(fd));
  hal_close(fd);
}

TEST(Hal, MountsStayInsideTheRoot) {
  testutil::TempRoot root;
  const std::string r = root.path();
  mkdir((r + "/ext_000").c_str(), 0755);
  EXPECT_EQ(hal_mount("/dev/vda1", "/ext_000", "ext3", 0, nullptr), -1);  // no stand-in disk of that name
  EXPECT_EQ(errno, EPERM);

  mkdir((r + "/nas").c_str(), 0755);
  mkdir((r + "/ext_001").c_str(), 0755);
  testutil::WriteFile(r + "/nas/file", "data");
  ASSERT_EQ(hal_mount("/nas", "/ext_001", "nfs", 0, nullptr), 0);
  EXPECT_EQ(testutil::ReadFile(r + "/ext_001/file"), "data");
  EXPECT_NE(testutil::ReadFile(r + "/proc/mounts").find("/nas /ext_001 nfs"), std::string::npos);
  ASSERT_EQ(hal_umount2("/ext_001", 0), 0);
  EXPECT_EQ(testutil::ReadFile(r + "/proc/mounts").find("/ext_001"), std::string::npos);
  EXPECT_NE(access((r + "/ext_001/file").c_str(), F_OK), 0);

  std::string j = testutil::ReadFile(r + "/board/journal");
  EXPECT_NE(j.find("hal mount /dev/vda1 /ext_000 ext3"), std::string::npos);
}

// The store re-reads the table on its own threads while disks come and go:
// a row that stays must be in every read, as in the kernel's table.
TEST(Hal, AMountThatStaysIsInEveryReadOfTheTable) {
  testutil::TempRoot root;
  const std::string r = root.path();
  for (const char* d : {"/nas", "/nas2", "/ext_000", "/ext_001"}) mkdir((r + d).c_str(), 0755);
  ASSERT_EQ(hal_mount("/nas", "/ext_000", "nfs", 0, nullptr), 0);
  std::atomic<int> reads{0}, misses{0};
  {
    // A failed assertion returns early; the jthread still stops and joins the reader.
    std::jthread reader([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (testutil::ReadFile(r + "/proc/mounts").find("/nas /ext_000 nfs") == std::string::npos) ++misses;
        ++reads;
      }
    });
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(hal_mount("/nas2", "/ext_001", "nfs", 0, nullptr), 0);
      ASSERT_EQ(hal_umount2("/ext_001", 0), 0);
      // Each change meets a read of its own.
      const int seen = reads.load();
      while (reads.load() == seen) std::this_thread::yield();
    }
  }
  EXPECT_EQ(misses.load(), 0);
  const std::string table = testutil::ReadFile(r + "/proc/mounts");
  EXPECT_NE(table.find("/nas /ext_000 nfs"), std::string::npos);
  EXPECT_EQ(table.find("/ext_001"), std::string::npos);
}

TEST(Hal, NodesAreJournaledOnly) {
  testutil::TempRoot root;
  EXPECT_EQ(hal_mknod("/dev/sda", S_IFBLK | 0600, makedev(8, 0)), 0);
  std::string j = testutil::ReadFile(root.path() + "/board/journal");
  EXPECT_NE(j.find("hal mknod /dev/sda"), std::string::npos);
}

// Setting the date moves the program's own wall clock, never the host's,
// and the board keeps it across a restart.
TEST(Hal, SettingTheDateMovesOnlyTheProgramsClock) {
  testutil::TempRoot root;
  const time_t target = 1893456000;  // 2030-01-01 00:00:00 UTC, ahead of any host clock here
  struct timeval tv = {target, 250000};
  ASSERT_EQ(hal_settimeofday(&tv), 0);

  auto host_now = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  auto near_target = [&] {
    time_t t = CLK_Time(nullptr);
    return t >= target && t < target + 60;
  };
  EXPECT_TRUE(near_target());
  EXPECT_LT(host_now(), target - 86400);  // the host clock did not move
  EXPECT_NE(testutil::ReadFile(root.path() + "/board/journal").find("hal settimeofday 1893456000"),
            std::string::npos);

  // A timed wait with a deadline on the program's wall clock still ends
  // (on the host's clock that deadline lies years ahead).
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  struct timespec deadline = CLK_Deadline(CLOCK_REALTIME, 20);
  pthread_mutex_lock(&mu);
  int rc;
  while ((rc = CLK_CondTimedWait(&cv, &mu, &deadline, CLOCK_REALTIME)) == 0) {
  }
  pthread_mutex_unlock(&mu);
  EXPECT_EQ(rc, ETIMEDOUT);
  EXPECT_GE(CLK_TsToNs(CLK_Now(CLOCK_REALTIME)), CLK_TsToNs(deadline));

  // A restart reads the board's state again: the date stays set.
  CLK_SetWallOffsetNs(0);
  EXPECT_FALSE(near_target());
  SIM_InstallBoard();
  EXPECT_TRUE(near_target());

  // Only the wall clock can be set.
  struct timespec ts = {target, 0};
  EXPECT_EQ(hal_clock_settime(CLOCK_MONOTONIC, &ts), -1);
  EXPECT_EQ(errno, EINVAL);
  CLK_SetWallOffsetNs(0);
}

// Without a board (a plain unit test) the services answer as a board with
// nothing: empty settings, refused mounts, a journal in the root's file.
TEST(Hal, WithoutABoardTheServicesAnswerEmpty) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/board/settings", "board.rev = 245\n");
  SIM_ReloadSettings();
  EXPECT_EQ(HAL_BoardSettingInt("board.rev", 0), 245);
  HAL_ResetBoard();
  EXPECT_EQ(HAL_BoardSetting("board.rev", "none"), "none");
  EXPECT_EQ(HAL_BoardSettingInt("board.rev", 7), 7);
  mkdir((root.path() + "/ext_000").c_str(), 0755);
  mkdir((root.path() + "/nas").c_str(), 0755);
  EXPECT_EQ(hal_mount("/nas", "/ext_000", "nfs", 0, nullptr), -1);
  EXPECT_EQ(errno, EPERM);
  struct statfs st;
  EXPECT_EQ(hal_statfs("/ext_000", &st), 0);
  struct timeval tv = {1893456000, 0};
  EXPECT_EQ(hal_settimeofday(&tv), 0);
  EXPECT_LT(CLK_Time(nullptr), 1893456000 - 86400);  // no board: no clock to set
  HAL_Journal("run", "line with\nnew line\n");
  std::string j = testutil::ReadFile(root.path() + "/board/journal");
  EXPECT_NE(j.find("hal mount /nas /ext_000 nfs"), std::string::npos);
  EXPECT_NE(j.find("run line with new line\n"), std::string::npos);
  SIM_InstallBoard();
}

// The main board device describes the unit from the board's settings.
TEST(Hal, MainBoardDeviceDescribesTheUnit) {
  testutil::TempRoot root;
  struct Case {
    const char* settings;
    HalUnitFacts want;
  } cases[] = {
      {"", {16, 0x20, 0, 0}},
      {"board.channels = 8\nboard.model_id = 0x31\nboard.vstd = pal\ndsp.boards = 2\n", {8, 0x31, 1, 2}},
  };
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  for (const Case& c : cases) {
    testutil::WriteFile(root.path() + "/board/settings", c.settings);
    SIM_ReloadSettings();
    int fd = hal_open("/dev/hx320_main", O_RDWR);
    ASSERT_GE(fd, 0);
    HalUnitFacts f = {};
    ASSERT_EQ(hal_ioctl(fd, kHalReqUnitFacts, &f), 0);
    EXPECT_EQ(f.channels, c.want.channels) << c.settings;
    EXPECT_EQ(f.model_id, c.want.model_id) << c.settings;
    EXPECT_EQ(f.vstd, c.want.vstd) << c.settings;
    EXPECT_EQ(f.dsp_boards, c.want.dsp_boards) << c.settings;
    hal_close(fd);
  }
}

}  // namespace
