/*
 * Routes file, device, mount and clock calls either to registered device operations or to the
 * system and the board. An open whose path matches a registered pattern yields one end of a socket
 * pair, and a table keyed by that descriptor leads later calls to the device's operations. Other
 * descriptors go straight to the system call. Mount changes advance a generation counter, so code
 * that remembers mount state can tell when it is out of date. One mutex guards the patterns and
 * the open table, and it is released before any device operation runs.
 */
#include "hal/hal.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hal/hal_board.h"
#include "hal/hal_window.h"
#include "hal/root_path.h"

namespace {

// Neither pointer is owned. The operations must outlive the registration and also every descriptor
// opened through it, since each open keeps its own copy of the pointer.
struct Device {
  std::string pattern;
  const HalDeviceOps* ops;
  void* dev;
};

// peer_fd is the device's end of the socket pair; the table owns it and hal_close closes it.
struct Open {
  const HalDeviceOps* ops;
  void* ctx;
  int peer_fd;
};

struct Hal {
  std::mutex mu;
  std::vector<Device> devices;
  std::map<int, Open> opens;  // by the caller's descriptor
};

Hal& hal() {
  // Allocated once and never deleted, so calls made while static objects are being destroyed at
  // exit still find it.
  static Hal* h = new Hal;
  return *h;
}

// Copies the entry out so that the caller can run the operation without the lock; an operation may
// then call back into these functions.
bool find_open(int fd, Open* out) {
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  auto it = h.opens.find(fd);
  if (it == h.opens.end()) return false;
  *out = it->second;
  return true;
}

// Device operations report failure as a negative errno: -5 becomes errno 5 and a return of -1.
ssize_t from_errno_result(ssize_t r) {
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

}  // namespace

int HAL_RegisterDevice(const char* pattern, const HalDeviceOps* ops, void* dev) {
  if (!pattern || !ops) return -1;
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  // Registering the same pattern text again replaces the entry in place. Its position matters,
  // because hal_open takes the first pattern that matches.
  for (Device& d : h.devices) {
    if (d.pattern == pattern) {
      d.ops = ops;
      d.dev = dev;
      return 0;
    }
  }
  h.devices.push_back({pattern, ops, dev});
  return 0;
}

// Compares the pattern text exactly, not as a wildcard. Descriptors already open keep working
// through their own copy of the operations.
void HAL_UnregisterDevice(const char* pattern) {
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  for (auto it = h.devices.begin(); it != h.devices.end(); ++it) {
    if (it->pattern == pattern) {
      h.devices.erase(it);
      return;
    }
  }
}

bool HAL_IsStandInPath(const char* path) {
  if (!path) return false;
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  // With FNM_PATHNAME a wildcard does not cross a slash: /dev/sd* matches /dev/sda1 but not
  // /dev/sd/a.
  for (const Device& d : h.devices)
    if (fnmatch(d.pattern.c_str(), path, FNM_PATHNAME) == 0) return true;
  return false;
}

bool HAL_IsStandIn(int fd) {
  Open o;
  return find_open(fd, &o);
}

int hal_open(const char* path, int flags, mode_t mode) {
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  Device dev{};
  bool found = false;
  {
    Hal& h = hal();
    std::lock_guard<std::mutex> lk(h.mu);
    for (const Device& d : h.devices) {
      if (fnmatch(d.pattern.c_str(), path, FNM_PATHNAME) == 0) {
        dev = d;
        found = true;
        break;
      }
    }
  }
  if (!found) return ROOT_Open(path, flags, mode);

  // The caller gets a real descriptor that poll, read and write accept, and the device gets the
  // other end to feed it. O_NONBLOCK applies to both ends.
  int sv[2];
  int type = SOCK_STREAM | SOCK_CLOEXEC;
  if (flags & O_NONBLOCK) type |= SOCK_NONBLOCK;
  if (socketpair(AF_UNIX, type, 0, sv) != 0) return -1;
  void* ctx = nullptr;
  if (dev.ops->open) {
    int rc = dev.ops->open(dev.dev, path, flags, sv[1], &ctx);
    if (rc < 0) {
      close(sv[0]);
      close(sv[1]);
      // Set after the two closes, which could overwrite errno.
      errno = -rc;
      return -1;
    }
  } else {
    // Without an open operation, every descriptor of this device shares the registered pointer as
    // its context.
    ctx = dev.dev;
  }
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  h.opens[sv[0]] = {dev.ops, ctx, sv[1]};
  return sv[0];
}

int hal_close(int fd) {
  Open o;
  bool standin = false;
  {
    Hal& h = hal();
    std::lock_guard<std::mutex> lk(h.mu);
    auto it = h.opens.find(fd);
    if (it != h.opens.end()) {
      o = it->second;
      // The entry goes before the descriptor is closed. Once closed, the number can be handed to
      // another thread's hal_open, and a late erase would remove that new entry.
      h.opens.erase(it);
      standin = true;
    }
  }
  if (standin) {
    // The device's close runs while its end of the pair is still open, so it can still use it.
    if (o.ops->close) o.ops->close(o.ctx);
    close(o.peer_fd);
  }
  return close(fd);
}

ssize_t hal_read(int fd, void* buf, size_t len) {
  Open o;
  // A device without a read operation is read through the socket, which delivers what it wrote to
  // its end.
  if (find_open(fd, &o) && o.ops->read) return from_errno_result(o.ops->read(o.ctx, buf, len));
  return read(fd, buf, len);
}

ssize_t hal_write(int fd, const void* buf, size_t len) {
  Open o;
  if (find_open(fd, &o) && o.ops->write) return from_errno_result(o.ops->write(o.ctx, buf, len));
  return write(fd, buf, len);
}

int hal_ioctl(int fd, unsigned long request, void* arg) {
  Open o;
  if (find_open(fd, &o)) {
    if (!o.ops->ioctl) {
      errno = ENOTTY;
      return -1;
    }
    return static_cast<int>(from_errno_result(o.ops->ioctl(o.ctx, request, arg)));
  }
  return ioctl(fd, request, arg);
}

void* hal_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  Open o;
  if (find_open(fd, &o)) {
    if (!o.ops->mmap) {
      errno = ENODEV;
      return MAP_FAILED;
    }
    // The result is passed on unconverted, so the operation itself must return MAP_FAILED and set
    // errno. The address hint is not forwarded.
    return o.ops->mmap(o.ctx, len, prot, flags, offset);
  }
  return mmap(addr, len, prot, flags, fd, offset);
}

int hal_munmap(void* addr, size_t len) {
  // Done while the range still belongs to this mapping; after munmap another mapping may receive
  // the same addresses.
  HAL_UnregisterWindows(addr, len);
  return munmap(addr, len);
}

off_t hal_lseek(int fd, off_t offset, int whence) {
  Open o;
  if (find_open(fd, &o)) {
    // Seeking travels through the ioctl operation as a private request, and the device puts the
    // new position in result. Without an ioctl operation the call fails with ESPIPE, as on a pipe.
    HalSeek seek = {offset, whence, -1};
    if (!o.ops->ioctl || from_errno_result(o.ops->ioctl(o.ctx, kHalReqLseek, &seek)) < 0) {
      if (!o.ops->ioctl) errno = ESPIPE;
      return -1;
    }
    return seek.result;
  }
  return lseek(fd, offset, whence);
}

// Needs no table lookup, since a device's descriptor is a real socket.
int hal_poll(struct pollfd* fds, nfds_t n, int timeout_ms) { return poll(fds, n, timeout_ms); }

static_assert(kHalForeignMount == (MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOSYMFOLLOW));

int hal_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
              const void* data) {
  const int rc = HAL_Board()->mount(source, target, fstype, flags, data);
  // Advanced even when the mount failed, which costs a needless refresh at most.
  HAL_MountChanged();
  return rc;
}

namespace {
void keep_nothing() {}
// The default does nothing, so hal_umount2 can call it unchecked; a replacement must not be null.
tHalMountOps g_mount_ops = {keep_nothing};
std::atomic<uint64_t> g_mount_generation{1};
}  // namespace

tHalMountOps* HAL_MountOps() { return &g_mount_ops; }
uint64_t HAL_MountGeneration() { return g_mount_generation.load(std::memory_order_acquire); }
void HAL_MountChanged() { g_mount_generation.fetch_add(1, std::memory_order_acq_rel); }

int hal_umount(const char* target) { return hal_umount2(target, 0); }

int hal_umount2(const char* target, int flags) {
  // The counter moves before the kept items are released and again after the unmount, so anything
  // remembered in between also counts as out of date.
  HAL_MountChanged();
  g_mount_ops.release_kept();
  const int rc = HAL_Board()->umount(target, flags);
  HAL_MountChanged();
  return rc;
}

int hal_statfs(const char* path, struct statfs* st) { return HAL_Board()->statfs(path, st); }

namespace {

// The kernel's block numbers of a disk or optical drive name; false for others.
bool block_numbers(const char* name, unsigned* maj, unsigned* min) {
  // An empty suffix means the whole disk, part 0. The first character must be a digit because
  // strtoul would also accept blanks or a sign.
  auto part_of = [](const char* p, unsigned* out) {
    if (!*p) return *out = 0, true;
    char* end = nullptr;
    unsigned long v = strtoul(p, &end, 10);
    if (*end || v > 63 || p[0] < '0' || p[0] > '9') return false;
    *out = static_cast<unsigned>(v);
    return true;
  };
  unsigned part = 0;
  if (!strncmp(name, "sd", 2) && name[2] >= 'a' && name[2] <= 'z') {
    unsigned d = static_cast<unsigned>(name[2] - 'a');
    const char* rest = name + 3;
    // Two-letter names continue after sdz: sdaa gives (0+1)*26+0 = 26. Each major holds 16 disks
    // of 16 minors, so sda1 is 8:1 and sdaa is 65:160.
    if (*rest >= 'a' && *rest <= 'z') d = (d + 1) * 26 + static_cast<unsigned>(*rest++ - 'a');
    if (d >= 128 || !part_of(rest, &part) || part > 15) return false;
    *maj = d < 16 ? 8 : 64 + d / 16;
    *min = (d % 16) * 16 + part;
    return true;
  }
  if (!strncmp(name, "hd", 2) && name[2] >= 'a' && name[2] <= 'h') {
    // Each IDE major covers two drives of 64 minors: hdc2 is 22:2 and hdd1 is 22:65.
    static const unsigned kMajors[] = {3, 22, 33, 34};
    unsigned d = static_cast<unsigned>(name[2] - 'a');
    if (!part_of(name + 3, &part)) return false;
    *maj = kMajors[d / 2];
    *min = (d % 2) * 64 + part;
    return true;
  }
  for (const char* pre : {"scd", "sr"}) {
    size_t n = strlen(pre);
    if (!strncmp(name, pre, n) && name[n] && part_of(name + n, &part)) {
      *maj = 11;
      *min = part;
      return true;
    }
  }
  return false;
}

}  // namespace

int hal_stat(const char* path, struct stat* st) {
  if (!path || !st) {
    errno = EFAULT;
    return -1;
  }
  if (!HAL_IsStandInPath(path)) return ROOT_Stat(path, st);
  // A registered path need not exist on disk, so the answer is made up from its name: disks and
  // optical drives become block devices with their numbers, the rest character devices with number
  // zero.
  memset(st, 0, sizeof(*st));
  const char* base = strrchr(path, '/');
  unsigned maj = 0, min = 0;
  if (block_numbers(base ? base + 1 : path, &maj, &min)) {
    st->st_mode = S_IFBLK | 0660;
    st->st_rdev = makedev(maj, min);
  } else {
    st->st_mode = S_IFCHR | 0660;
  }
  st->st_nlink = 1;
  return 0;
}

int hal_swapon(const char* path, int flags) {
  // The call is only written to the journal and reported as done; the two functions below work the
  // same way.
  HAL_Journal("hal", "swapon %s 0x%x", path ? path : "-", static_cast<unsigned>(flags));
  return 0;
}

int hal_swapoff(const char* path) {
  HAL_Journal("hal", "swapoff %s", path ? path : "-");
  return 0;
}

int hal_mknod(const char* path, mode_t mode, dev_t dev) {
  HAL_Journal("hal", "mknod %s 0%o %u:%u", path ? path : "-", static_cast<unsigned>(mode),
              major(dev), minor(dev));
  return 0;
}

int hal_settimeofday(const struct timeval* tv) {
  // Journaled before the checks, so refused calls are recorded too.
  HAL_Journal("hal", "settimeofday %ld", tv ? static_cast<long>(tv->tv_sec) : -1L);
  if (!tv || tv->tv_usec < 0 || tv->tv_usec >= 1000000) {
    errno = EINVAL;
    return -1;
  }
  struct timespec ts = {tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
  return HAL_Board()->set_clock(&ts);
}

int hal_clock_settime(clockid_t clock, const struct timespec* ts) {
  HAL_Journal("hal", "clock_settime %d %ld", static_cast<int>(clock),
              ts ? static_cast<long>(ts->tv_sec) : -1L);
  if (clock != CLOCK_REALTIME || !ts || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000) {
    errno = EINVAL;  // only the wall clock can be set
    return -1;
  }
  return HAL_Board()->set_clock(ts);
}

// The recorder owns the root folder's file system and whatever is mounted
// below it (its recording disks); on the board the root is / and this is
// the whole machine, as sync() was.
void hal_sync() {
  // The board's own flush is optional and runs first, so what it writes can still be covered by
  // the syncs below.
  if (void (*flush)() = HAL_Board()->flush_disks) flush();
  const std::string root = ROOT_Dir().empty() ? "/" : ROOT_Dir();
  std::set<dev_t> done;
  auto sync_fs = [&done](const char* dir) {
    struct stat st;
    // The set of device numbers keeps a file system mounted in several places from being synced
    // twice.
    if (stat(dir, &st) != 0 || !done.insert(st.st_dev).second) return;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
  };
  sync_fs(root.c_str());
  FILE* mounts = setmntent("/proc/self/mounts", "r");
  // Without the mount table only the root folder's file system has been synced.
  if (!mounts) return;
  // The closing slash keeps a root of /rec from matching a mount at /record.
  const std::string below = root.back() == '/' ? root : root + "/";
  while (const mntent* m = getmntent(mounts))
    if (strncmp(m->mnt_dir, below.c_str(), below.size()) == 0) sync_fs(m->mnt_dir);
  endmntent(mounts);
}
