/*
 * Overwrites a whole disk with zeros in chunks and publishes the percentage as it goes. The row
 * entry point resets the progress word and hands its name to the device function, which asks the
 * disk for its size, reopens it for writing and fills it up to that size.
 */
#include "disk/zero_fill.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debug_print.h"
#include "disk/format_progress.h"
#include "hal/hal.h"

namespace {

// Large writes keep the fill near the disk's own speed; the size is ours.
constexpr size_t kChunk = 1 << 20;

// Edits the caller's buffer: "/dev/hda1" becomes "/dev/hda", so the disk is filled and not one
// partition.
void cut_at_digit(char* dev) {
  for (char* p = dev; *p; ++p)
    if (*p >= '0' && *p <= '9') {
      *p = '\0';
      return;
    }
}

}  // namespace

int dump_zero_device(char* dev) {
  if (!dev) return COM_DBG("pDevName points to NULL.\n"), -1;
  cut_at_digit(dev);
  int fd = hal_open(dev, O_RDONLY);
  if (fd < 0) return COM_DBG("open(%s) error(%d):%s.\n", dev, errno, strerror(errno)), -1;
  uint64_t size = 0;
  int rc = hal_ioctl(fd, BLKGETSIZE64, &size);
  // Saved first, because the close may change errno before the message is printed.
  int e = errno;
  hal_close(fd);
  if (rc != 0) return COM_DBG("ioctl(%s) error(%d):%s.\n", dev, e, strerror(e)), -1;
  COM_DBG("Disk size is %lluB/%lluMB/%2.1fGB/%2.1fTB.\n", static_cast<unsigned long long>(size),
          static_cast<unsigned long long>(size >> 20), size / 1073741824.0, size / 1099511627776.0);
  fd = hal_open(dev, O_RDWR);
  if (fd < 0) return COM_DBG("open(%s) error(%d):%s.\n", dev, errno, strerror(errno)), -1;
  std::vector<char> zero(kChunk, 0);
  uint64_t done = 0;
  int last = -1;
  int result = 0;
  while (done < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
    ssize_t n = hal_write(fd, zero.data(), want);
    if (n <= 0) {
      // The word keeps its last value below 100: that is how a caller
      // watching it sees the fill stopped.
      COM_DBG("write(%s) error(%d):%s\n", dev, errno, strerror(errno));
      result = -1;
      break;
    }
    // A short write is accepted; the next one continues where it ended.
    done += static_cast<uint64_t>(n);
    int p = static_cast<int>(done * 100 / size);
    // Reports only a rise in the percentage and leaves 100 to the success path after the loop.
    if (p > last && done < size) {
      last = p;
      COM_DBG("Current Dump Zero progress (%d%%)\n", p);
      set_format_progress(static_cast<uint32_t>(p < 100 ? p : 99));
    }
  }
  if (result == 0) {
    COM_DBG("Current Dump Zero progress (%d%%)\n", 100);
    set_format_progress(100);
  }
  hal_close(fd);
  DISK_SyncRoot();
  return result;
}

int dump_zero_hd(tDiskListRow* row) {
  // Reset before the null check, so a 100 left by an earlier fill is not taken for this one.
  set_format_progress(0);
  if (!row) return COM_DBG("pDevName points to NULL.\n"), -1;
  // Forces an end to the name, so the digit scan stays inside the field.
  row->device_name[sizeof(row->device_name) - 1] = '\0';
  return dump_zero_device(row->device_name);
}
