#include "hal/hal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

TEST(Hal, ClockAndNodesAreJournaledOnly) {
  testutil::TempRoot root;
  struct timeval tv = {1, 0};
  EXPECT_EQ(hal_settimeofday(&tv), 0);
  EXPECT_GT(time(nullptr), 1000000);  // the host clock did not move
  EXPECT_EQ(hal_mknod("/dev/sda", S_IFBLK | 0600, makedev(8, 0)), 0);
  std::string j = testutil::ReadFile(root.path() + "/board/journal");
  EXPECT_NE(j.find("hal settimeofday 1"), std::string::npos);
  EXPECT_NE(j.find("hal mknod /dev/sda"), std::string::npos);
}

}  // namespace
