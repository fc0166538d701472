/*
 * Lays out small /proc files under a temporary root and checks what the COM_ functions read from
 * them: serial port paths, PCI ids, free memory and the kernel version. The TempRoot has to exist
 * before the files are written and stay until the last call. Its journal shows whether a device
 * node was made. The descriptor test needs no such root and uses real files and sockets of the
 * test process.
 */
#include "common/system_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

// The number at the start of a line is the port number, and the end of its path names the socket.
// Here socket 1.3 holds port 0 and socket 1.2 holds port 3, so the port cannot be guessed from the
// socket.
const char kUsbSerial[] =
    "usbserinfo:1.0 driver:2.0\n"
    "0: module:pl2303 name:\"pl2303\" vendor:067b product:2303 num_ports:1 port:1 path:usb-0000:00:1d.0-1.3\n"
    "3: module:ftdi_sio name:\"FTDI USB Serial Device\" vendor:0403 product:6001 num_ports:1 port:1 path:usb-0000:00:1d.0-1.2\n";

TEST(SystemFacts, SerialPortKinds) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/proc/tty/driver/usb-serial", kUsbSerial);
  struct Case {
    int kind;
    int rc;
    const char* path;
  } cases[] = {
      {0, -1, ""},
      {1, 0, "/dev/ttyS2"},
      {2, 0, "/dev/ttyUSB0"},
      {3, 0, "/dev/ttyUSB3"},
      {4, -1, ""},  // no adapter in socket 1.1
      {5, -1, ""},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the empty path expected from a failing kind is not text left
    // by the one before.
    char out[32] = {0};
    EXPECT_EQ(COM_GetSerialPort(c.kind, out), c.rc) << c.kind;
    EXPECT_STREQ(out, c.path) << c.kind;
  }
  std::string j = testutil::ReadFile(root.path() + "/board/journal");
  // The minor number is the port number. Mode 020664 is a character device with the permissions
  // 0664.
  EXPECT_NE(j.find("hal mknod /dev/ttyUSB3 020664 188:3\n"), std::string::npos) << j;
  EXPECT_NE(j.find("hal mknod /dev/ttyUSB0 020664 188:0\n"), std::string::npos) << j;
  EXPECT_EQ(COM_GetSerialPort(2, nullptr), -1);
}

TEST(SystemFacts, SerialPortFallsBackToTheOtherListName) {
  testutil::TempRoot root;
  std::filesystem::remove(root.path() + "/proc/tty/driver/usb-serial");  // the board's own list
  testutil::WriteFile(root.path() + "/proc/tty/driver/usbserial", kUsbSerial);
  std::filesystem::create_directories(root.path() + "/dev");
  // A plain file is enough here: once the path exists, no node may be made, which the last check
  // reads from the journal.
  testutil::WriteFile(root.path() + "/dev/ttyUSB3", "");  // already there: kept
  char out[32] = {0};
  EXPECT_EQ(COM_GetSerialPort(3, out), 0);
  EXPECT_STREQ(out, "/dev/ttyUSB3");
  EXPECT_EQ(testutil::ReadFile(root.path() + "/board/journal").find("mknod"), std::string::npos);
}

TEST(SystemFacts, PciDevices) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/proc/bus/pci/devices",
                      "0000\t10ee0007\t0\tfe000000\tIntel\n"
                      "0008\t80861237\t0\t0\tintel-bridge\n"
                      "0010\t1b4b9123\t12\t0\tahci\n");
  // The search ignores case and matches part of a line, so INTEL counts both "Intel" and
  // "intel-bridge". No match gives 0, which differs from the -1 for a null name.
  EXPECT_EQ(COM_GetPciDevice("INTEL"), 2);
  EXPECT_EQ(COM_GetPciDevice("nothing"), 0);
  EXPECT_EQ(COM_GetPciDevice(nullptr), -1);
  uint32_t ids[4] = {0};
  EXPECT_EQ(COM_GetPciDeviceId("intel", ids, 4), 2);
  // The second column is one hex number with the vendor in its high half, here 10ee, and the
  // device in its low half, 0007.
  EXPECT_EQ(ids[0], 0x10ee0007u);
  EXPECT_EQ(ids[1], 0x80861237u);
  uint32_t one[1] = {0};
  EXPECT_EQ(COM_GetPciDeviceId("intel", one, 1), 1);  // stops when the array is full
}

TEST(SystemFacts, FreeMemAndSwapFromSummaryLines) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/proc/meminfo",
                      "        total:    used:    free:  shared: buffers:  cached:\n"
                      "Mem:  62345216 40000000 22345216 0 1000 2000\n"
                      "Swap: 1000 400 600\n"
                      "MemTotal:  60884 kB\n");
  int mem = 0, swap = 0;
  EXPECT_EQ(COM_GetFreeMemAndSwap(&mem, &swap), 0);
  // Free is the third number of a summary line, after total and used, and is passed on without
  // scaling.
  EXPECT_EQ(mem, 22345216);
  EXPECT_EQ(swap, 600);
  EXPECT_EQ(COM_GetFreeMemAndSwap(nullptr, &swap), 0);
  testutil::WriteFile(root.path() + "/proc/meminfo", "MemTotal:  60884 kB\nMemFree: 100 kB\n");
  // The kB lines do not stand in for the missing summary lines, even though MemFree is there.
  EXPECT_EQ(COM_GetFreeMemAndSwap(&mem, &swap), -1);
}

TEST(SystemFacts, FdInfo) {
  testutil::TempDir dir;
  std::string file = dir / "f.dat";
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  char path[128] = {0};
  EXPECT_EQ(COM_GetFdInfo(fd, path, 1), 0);
  // The path comes back with links resolved, so the expected one is resolved too; the temporary
  // folder may itself lie behind a link.
  EXPECT_EQ(std::string(path), std::filesystem::canonical(file).string());
  close(fd);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(COM_GetFdInfo(sv[0], path, 1), -1);  // a socket has no path to examine
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(COM_GetFdInfo(-1, path, 0), -1);
}

// The version is the first three numbers and the suffix is what follows up to the next space. The
// character between them, a dot in one case and a dash in the other, belongs to neither.
TEST(SystemFacts, KernelVersion) {
  testutil::TempRoot root;
  struct Case {
    const char* text;
    const char* version;
    const char* suffix;
  } cases[] = {
      {"Linux version 2.6.24.4-ppc (gcc version 4.2.2) #1 PREEMPT\n", "2.6.24", "4-ppc"},
      {"Linux version 6.1.0-18-amd64 (debian-kernel@lists.debian.org)\n", "6.1.0", "18-amd64"},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(root.path() + "/proc/version", c.text);
    char v[kKernelTextLen] = {0}, s[kKernelTextLen] = {0};
    COM_GetKernelVersion(v, s);
    EXPECT_STREQ(v, c.version);
    EXPECT_STREQ(s, c.suffix);
  }
}

}  // namespace
