/*
 * Judges a disk's partitions by the type bytes in its first sector, read through the hal. One
 * entry point answers for a single partition name, the other counts the Linux entries of the whole
 * disk. Both build a /dev path, cut off the partition number to open the disk, and have read_tail
 * fill an MbrTail, whose types count once signed_ok holds. For a disk too large for an MBR,
 * check_linux_partition searches the kernel's partition list instead.
 */
#include "common/partition_check.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "hal/hal.h"

namespace {

std::string device_path(const char* name) {
  if (strncmp(name, "/dev", 4) == 0) return name;
  return std::string("/dev/") + name;
}

// The 64 bytes at 448: entry i's type is at 2 + 16 * i, the signature at 62.
struct MbrTail {
  uint8_t bytes[kMbrTableReadLen];
  bool signed_ok() const { return bytes[62] == 0x55 && bytes[63] == 0xAA; }
  // i must be 0 to 3 and is not checked here. Entry 1's type is bytes[18], byte 466 of the disk.
  uint8_t type(int i) const { return bytes[2 + 16 * i]; }
};
static_assert(446 + 4 - kMbrTableOffset == 2, "entry 0's type byte");
static_assert(510 - kMbrTableOffset == 62, "signature offset");

// The disk was just opened, so the first sector is read from its start;
// this works alike for block devices and the board's stand-in disks.
int read_tail(int fd, MbrTail* t) {
  uint8_t sector[512];
  size_t got = 0;
  while (got < sizeof(sector)) {
    ssize_t n = hal_read(fd, sector + got, sizeof(sector) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of data does not set errno, so a disk shorter than one sector gets an error for the
      // callers' messages.
      if (n == 0) errno = EIO;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  memcpy(t->bytes, sector + kMbrTableOffset, sizeof(t->bytes));
  return 0;
}

// A partition name followed by a character that is no letter or digit.
bool listed_in_partitions(const char* part) {
  FILE* f = ROOT_Fopen("/proc/partitions", "r");
  if (!f) {
    COM_DBG("fopen(/proc/partitions) fail : %s\n", strerror(errno));
    return false;
  }
  char line[128];
  size_t len = strlen(part);
  bool found = false;
  while (!found && fgets(line, sizeof(line), f)) {
    for (const char* p = strstr(line, part); p && !found; p = strstr(p + 1, part)) {
      // The hit must also begin a word; testing p == line first keeps p[-1] inside the buffer.
      // Looking for "sdb1", the line's "sdb12" is refused because of the '2' that follows.
      bool starts = p == line || isspace(static_cast<unsigned char>(p[-1]));
      found = starts && !isalnum(static_cast<unsigned char>(p[len]));
    }
  }
  fclose(f);
  return found;
}

}  // namespace

int check_linux_partition(const char* name) {
  if (!name || !*name) return -1;
  std::string path = device_path(name);
  char last = path.back();
  if (last < '1' || last > '4') return -1;
  // "sdb2" gives k = 1, the second entry, and the disk "/dev/sdb".
  int k = last - '1';
  std::string disk = path.substr(0, path.size() - 1);
  int fd = hal_open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;

  int result = -1;
  uint64_t size = 0;
  if (hal_ioctl(fd, BLKGETSIZE64, &size) != 0) {
    printf("ioctl(%s) error(%d):%s.\n", disk.c_str(), errno, strerror(errno));
    hal_close(fd);
    return -1;
  }
  // The shift counts units of 4 GiB. 512 of them are 2 TiB, so a disk of exactly that size already
  // goes to the list.
  if ((size >> 32) > 511) {
    // MBR cannot describe a disk this large; the kernel's list can.
    const char* slash = strrchr(name, '/');
    // Set before the search, so a partition that is merely not listed is reported with a reason
    // instead of a stale errno.
    errno = ENOENT;
    result = listed_in_partitions(slash ? slash + 1 : name) ? 0 : -1;
  } else {
    MbrTail t;
    if (read_tail(fd, &t) == 0) {
      if (t.signed_ok() && t.type(k) == kMbrTypeLinux) {
        result = 0;
      } else {
        printf("No this partition - %s\n", path.c_str());
        result = -2;
      }
    }
  }
  if (result == -1)
    printf("Fail to check %s partition table, errno: %d (%s)\n", path.c_str(), errno, strerror(errno));
  hal_close(fd);
  return result;
}

int get_part_table_nr(const char* name, int* bitmap) {
  // Cleared before the checks, so a caller that gets -1 finds no bits set.
  if (bitmap) *bitmap = 0;
  if (!name || !*name) return -1;
  std::string path = device_path(name);
  // "/dev/sdb2" names the disk "/dev/sdb"; the prefix stays whole.
  while (path.size() > 8 && isdigit(static_cast<unsigned char>(path.back()))) path.pop_back();
  int fd = hal_open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("[%s() %d] Fail to check %s partition table, errno: %d (%s)\n", __func__, __LINE__,
           path.c_str(), errno, strerror(errno));
    return -1;
  }
  MbrTail t;
  int rc = read_tail(fd, &t);
  // Kept now, because hal_close may change errno before the message is printed.
  int err = errno;
  hal_close(fd);
  if (rc != 0) {
    printf("[%s() %d] Fail to check %s partition table, errno: %d (%s)\n", __func__, __LINE__,
           path.c_str(), err, strerror(err));
    return -1;
  }
  int bits = 0, count = 0;
  // A sector without the signature counts as no Linux partitions, not as an error. Type 0x83 in
  // entries 0 and 2 gives bits 0x5 and the result 2.
  if (t.signed_ok()) {
    for (int i = 0; i < 4; ++i) {
      if (t.type(i) == kMbrTypeLinux) {
        bits |= 1 << i;
        ++count;
      }
    }
  }
  printf("[%s() %d] %s Partition table bitmap: 0x%01x\n", __func__, __LINE__, path.c_str(), bits);
  if (bitmap) *bitmap = bits;
  return count;
}
