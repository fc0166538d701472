#include "hal/hal.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/root_path.h"
#include "sim/board.h"

namespace {

struct Device {
  std::string pattern;
  const HalDeviceOps* ops;
  void* dev;
};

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
  static Hal* h = new Hal;
  return *h;
}

bool find_open(int fd, Open* out) {
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
  auto it = h.opens.find(fd);
  if (it == h.opens.end()) return false;
  *out = it->second;
  return true;
}

ssize_t from_errno_result(ssize_t r) {
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool inside_root(const std::string& host_path) {
  const std::string& root = ROOT_Dir();
  return !root.empty() && host_path.compare(0, root.size(), root) == 0 &&
         (host_path.size() == root.size() || host_path[root.size()] == '/');
}

std::mutex g_mount_mu;

}  // namespace

int HAL_RegisterDevice(const char* pattern, const HalDeviceOps* ops, void* dev) {
  if (!pattern || !ops) return -1;
  Hal& h = hal();
  std::lock_guard<std::mutex> lk(h.mu);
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
      errno = -rc;
      return -1;
    }
  } else {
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
      h.opens.erase(it);
      standin = true;
    }
  }
  if (standin) {
    if (o.ops->close) o.ops->close(o.ctx);
    close(o.peer_fd);
  }
  return close(fd);
}

ssize_t hal_read(int fd, void* buf, size_t len) {
  Open o;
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
    return o.ops->mmap(o.ctx, len, prot, flags, offset);
  }
  return mmap(addr, len, prot, flags, fd, offset);
}

int hal_munmap(void* addr, size_t len) { return munmap(addr, len); }

int hal_poll(struct pollfd* fds, nfds_t n, int timeout_ms) { return poll(fds, n, timeout_ms); }

int hal_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
              const void* data) {
  (void)data;
  SIM_Journal("hal", "mount %s %s %s 0x%lx", source ? source : "-", target ? target : "-",
              fstype ? fstype : "-", flags);
  if (!source || !target || source[0] != '/' || target[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  std::string src = ROOT_Path(source), dst = ROOT_Path(target);
  if (!inside_root(src) || !inside_root(dst) || !is_dir(src)) {
    errno = EPERM;  // no host device is ever mounted
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_mount_mu);
  struct stat st;
  if (lstat(dst.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      errno = EBUSY;
      return -1;
    }
    if (!S_ISDIR(st.st_mode) || rmdir(dst.c_str()) != 0) {
      errno = ENOTDIR;
      return -1;
    }
  }
  if (symlink(src.c_str(), dst.c_str()) != 0) return -1;
  FILE* f = ROOT_Fopen("/proc/mounts", "a");
  if (f) {
    fprintf(f, "%s %s %s rw 0 0\n", source, target, fstype ? fstype : "none");
    fclose(f);
  }
  return 0;
}

int hal_umount2(const char* target, int flags) {
  SIM_Journal("hal", "umount %s %d", target ? target : "-", flags);
  if (!target || target[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  std::string dst = ROOT_Path(target);
  std::lock_guard<std::mutex> lk(g_mount_mu);
  struct stat st;
  if (!inside_root(dst) || lstat(dst.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    errno = EINVAL;  // not a mount point of the board
    return -1;
  }
  if (unlink(dst.c_str()) != 0 || mkdir(dst.c_str(), 0755) != 0) return -1;
  // Drop the row from the board's mount table.
  std::string table = ROOT_ResolveForWrite("/proc/mounts");
  FILE* f = fopen(table.c_str(), "r");
  std::string kept;
  if (f) {
    char line[1024];
    while (fgets(line, sizeof(line), f)) {
      char dev[512], mp[512];
      if (sscanf(line, "%511s %511s", dev, mp) == 2 && strcmp(mp, target) == 0) continue;
      kept += line;
    }
    fclose(f);
    f = fopen(table.c_str(), "w");
    if (f) {
      fputs(kept.c_str(), f);
      fclose(f);
    }
  }
  return 0;
}

// The board settings may pin a disk's figures ("disk_total.<path>",
// "disk_free.<path>", bytes), so full-disk behaviour is exact in tests.
int hal_statfs(const char* path, struct statfs* st) {
  if (statfs(ROOT_Path(path).c_str(), st) != 0) return -1;
  if (!path) return 0;
  long long free_b = SIM_SettingInt(std::string("disk_free.") + path, -1);
  if (free_b < 0) return 0;
  long long total_b = SIM_SettingInt(std::string("disk_total.") + path, free_b);
  st->f_bsize = 1;
  st->f_frsize = 1;
  st->f_blocks = static_cast<fsblkcnt_t>(total_b);
  st->f_bfree = static_cast<fsblkcnt_t>(free_b);
  st->f_bavail = static_cast<fsblkcnt_t>(free_b);
  return 0;
}

int hal_mknod(const char* path, mode_t mode, dev_t dev) {
  SIM_Journal("hal", "mknod %s 0%o %u:%u", path ? path : "-", static_cast<unsigned>(mode),
              major(dev), minor(dev));
  return 0;
}

int hal_settimeofday(const struct timeval* tv) {
  SIM_Journal("hal", "settimeofday %ld", tv ? static_cast<long>(tv->tv_sec) : -1L);
  return 0;
}

int hal_clock_settime(clockid_t clock, const struct timespec* ts) {
  SIM_Journal("hal", "clock_settime %d %ld", static_cast<int>(clock),
              ts ? static_cast<long>(ts->tv_sec) : -1L);
  return 0;
}
