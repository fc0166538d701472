// The device boundary: every board device, /dev/mem window, mount and
// clock change of the program goes through here.
//
// Contract:
// - hal_open takes a board path. A path a stand-in device is registered
//   for (exact path or fnmatch pattern) is served by that device; the
//   caller gets a real descriptor (one end of a socket pair), so close,
//   poll, descriptor listings and close-on-exec behave as with a driver.
//   Any other path is the real kernel's, resolved through the root folder.
// - hal_read/hal_write/hal_ioctl on a stand-in descriptor go to the device's
//   handler when it has one; without a handler, read and write use the
//   descriptor itself (the device pushes data into its end, so poll sees it).
//   On any other descriptor they are the system calls.
// - Board driver requests are the board's own 32-bit words (PowerPC
//   encoding), passed as opaque numbers; they mean nothing to the host.
// - hal_mmap on a stand-in descriptor maps the device's memory.
// - hal_mount/hal_umount/hal_umount2/hal_statfs: the stand-in board keeps
//   its own mount table ("/proc/mounts" under the root, board paths). A
//   stand-in disk's partition is loop-mounted inside a mount namespace of
//   this process (where the machine permits) or, for a folder disk, linked
//   in place; "tmpfs" mounts fresh empty memory whatever the source; a folder
//   under the root mounted on a folder under the root is linked in place;
//   anything else is journaled and refused with EPERM. The host's mount
//   table is never touched. Errors are the kernel's (EBUSY, EINVAL, ENOENT,
//   ENXIO). hal_swapon/hal_swapoff are journaled and answered 0.
// - hal_lseek on a stand-in descriptor goes to the device's ioctl handler
//   with kHalReqLseek (a HalSeek argument).
// - hal_mknod is journaled and answered 0; it never creates a host node.
// - The clock setters are journaled and set the board's wall clock (the
//   board services' set_clock, hal/hal_board.h): the program's own clock
//   moves, the host's never does. Only CLOCK_REALTIME can be set (EINVAL).
// - Mounts, statfs and the journal are the board services of
//   hal/hal_board.h.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct HalOpen;  // one open of a stand-in device

struct HalDeviceOps {
  const char* name;
  // Called on open; may set *ctx for later calls. peer_fd is the device's
  // end of the socket pair (owned by the hal). Return 0, or -errno.
  int (*open)(void* dev, const char* path, int flags, int peer_fd, void** ctx);
  int (*ioctl)(void* ctx, unsigned long request, void* arg);        // -errno on failure
  ssize_t (*read)(void* ctx, void* buf, size_t len);                // -errno on failure
  ssize_t (*write)(void* ctx, const void* buf, size_t len);         // -errno on failure
  void* (*mmap)(void* ctx, size_t len, int prot, int flags, off_t offset);  // MAP_FAILED
  void (*close)(void* ctx);
};

// Registers a stand-in device for a board path or fnmatch pattern.
int HAL_RegisterDevice(const char* pattern, const HalDeviceOps* ops, void* dev);
void HAL_UnregisterDevice(const char* pattern);
bool HAL_IsStandIn(int fd);
// True when a stand-in device is registered for the board path.
bool HAL_IsStandInPath(const char* path);

// Private request words of the stand-in devices; no host header has them.
constexpr unsigned long kHalReqLseek = 0x48414C01UL;       // arg: HalSeek*
constexpr unsigned long kHalScsiIoctlGetPortNr = 0x53F0UL;  // arg: int*, controller port
struct HalSeek {
  off_t offset;
  int whence;
  off_t result;
};
// Asked of the main board device: what the board is (channel count, model,
// video standard, DSP boards fitted), until the start-up's own detection
// from the FPGA and the EEPROM lands.
constexpr unsigned long kHalReqUnitFacts = 0x48414C02UL;  // arg: HalUnitFacts*
struct HalUnitFacts {
  int channels;
  unsigned model_id;
  int vstd;  // 0 NTSC, 1 PAL
  int dsp_boards;
};

int hal_open(const char* path, int flags, mode_t mode = 0);
int hal_close(int fd);
ssize_t hal_read(int fd, void* buf, size_t len);
ssize_t hal_write(int fd, const void* buf, size_t len);
int hal_ioctl(int fd, unsigned long request, void* arg);
void* hal_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int hal_munmap(void* addr, size_t len);
off_t hal_lseek(int fd, off_t offset, int whence);
int hal_poll(struct pollfd* fds, nfds_t n, int timeout_ms);

int hal_mount(const char* source, const char* target, const char* fstype,
              unsigned long flags, const void* data);
// Flags of every mount of a recording disk, share or removable medium: what
// another unit wrote there never runs, is a device node, grants setuid or is
// followed as a link (a kernel without nosymfollow ignores that bit).
constexpr unsigned long kHalForeignMount = 0x2 | 0x4 | 0x8 | 0x100;  // nosuid nodev noexec nosymfollow
int hal_umount(const char* target);
int hal_umount2(const char* target, int flags);
// Descriptors kept open beneath mount points between calls (the store's
// folders) are let go before every unmount, or it would find the file
// system busy: their owner fills the row. The generation changes with every
// mount, unmount and change of the root folder, so a kept descriptor from
// before is known stale.
struct tHalMountOps {
  void (*release_kept)();
};
tHalMountOps* HAL_MountOps();
uint64_t HAL_MountGeneration();
void HAL_MountChanged();
int hal_swapon(const char* path, int flags);
int hal_swapoff(const char* path);
int hal_statfs(const char* path, struct statfs* st);
// A stand-in device path is a node of the board's /dev whether a unit sits
// behind it or not: disks and optical drives answer as block nodes with the
// kernel's numbers ("/dev/sdb" 8/16, "/dev/hde1" 33/1), other stand-in nodes
// as character nodes. Any other path is the real stat through the root.
int hal_stat(const char* path, struct stat* st);
int hal_mknod(const char* path, mode_t mode, dev_t dev);
int hal_settimeofday(const struct timeval* tv);
int hal_clock_settime(clockid_t clock, const struct timespec* ts);
// Flushes what the board's disks hold in cache: the board's own disks
// (HalBoardOps::flush_disks), then the root folder's file system and each one
// mounted below the root. The host's own sync is never called.
void hal_sync();
