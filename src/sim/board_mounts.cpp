#include "sim/board_mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/folder_usage.h"
#include "sim/sim_disks.h"

namespace {

struct MountRec {
  enum Kind { kLink, kLoop } kind = kLink;
  std::string tmp_dir;  // tmpfs: its memory, dropped at unmount
  std::string image;    // loop mounts: the image behind it
};

struct Figures {
  uint64_t total, free, inodes;
};

std::mutex g_mu;
std::map<std::string, MountRec> g_mounts;  // by board mount point
std::map<std::string, Figures> g_figures;
// Folder disks that share the host's file system: their mounts answer
// statfs with the partition's size and what the folder holds, as the
// disk's own file system would, not with the host's figures.
struct FolderDisk {
  std::shared_ptr<SimFolderUsage> usage;
  uint64_t bytes;
};
std::map<std::string, FolderDisk> g_folder_disks;  // by board mount point
int g_tmpfs_seq = 0;

// path is the mount point mp or lies below it.
bool below(const std::string& path, const std::string& mp) {
  return path.compare(0, mp.size(), mp) == 0 && (path.size() == mp.size() || path[mp.size()] == '/' || mp == "/");
}

// A folder that is a file system's root (a test's tmpfs) answers statfs
// for itself.
bool own_file_system(const std::string& folder) {
  struct stat self, parent;
  return stat(folder.c_str(), &self) == 0 && stat((folder + "/..").c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

// Starts the count of a folder disk's mount; one count serves every mount
// of the same folder. Callers hold g_mu.
void folder_disk_add(const std::string& target, const std::string& folder, uint64_t bytes) {
  for (const auto& [mp, disk] : g_folder_disks)
    if (disk.usage->folder() == folder) {
      g_folder_disks[target] = {disk.usage, bytes};
      return;
    }
  auto usage = std::make_shared<SimFolderUsage>();
  if (usage->Start(folder) != 0) {
    COM_DBG("%s answers statfs with the host's figures\n", target.c_str());
    return;
  }
  g_folder_disks[target] = {usage, bytes};
}

int fail(int e) {
  errno = e;
  return -1;
}

bool inside_root(const std::string& host_path) {
  const std::string& root = ROOT_Dir();
  return !root.empty() && host_path.compare(0, root.size(), root) == 0 &&
         (host_path.size() == root.size() || host_path[root.size()] == '/');
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file system an image holds, from its superblock.
std::string image_fs(const std::string& host_path) {
  int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  unsigned char sb[1024] = {}, iso[6] = {};
  std::string fs;
  if (pread(fd, sb, sizeof(sb), 1024) == static_cast<ssize_t>(sizeof(sb)) && sb[56] == 0x53 && sb[57] == 0xEF)
    fs = (sb[92] & 0x04) ? "ext3" : "ext2";  // compat feature has_journal
  else if (pread(fd, iso, 6, 32768) == 6 && memcmp(iso + 1, "CD001", 5) == 0)
    fs = "iso9660";
  close(fd);
  return fs;
}

// An NFS share "host:/path" is the folder "/nas/<host><path>" of the root;
// a path that climbs out of it is refused as a server would.
bool nas_folder(const std::string& source, std::string* folder) {
  size_t colon = source.find(':');
  if (colon == std::string::npos || colon == 0 || source.find('/') < colon || colon + 1 >= source.size() ||
      source[colon + 1] != '/')
    return false;
  std::string path = source.substr(colon + 1);
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at + 1);
    std::string part = path.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (part == "." || part == "..") return false;
    at = end == std::string::npos ? path.size() : end;
  }
  *folder = "/nas/" + source.substr(0, colon) + path;
  return true;
}

bool type_fits(const std::string& have, const std::string& asked) {
  if (have == asked) return true;
  if (asked == "ext2" || asked == "ext4") return have == "ext2" || have == "ext3";
  return false;
}

bool known_type(const std::string& t) {
  static const char* const kTypes[] = {"ext2", "ext3", "ext4", "vfat", "iso9660", "xfs", "tmpfs", "nfs", "ramfs"};
  for (const char* k : kTypes)
    if (t == k) return true;
  return false;
}

// Replaces the empty target folder by a link to the source folder.
int link_in_place(const std::string& src, const std::string& dst) {
  if (rmdir(dst.c_str()) != 0) return fail(errno == ENOTEMPTY ? EBUSY : errno);
  if (symlink(src.c_str(), dst.c_str()) != 0) {
    int e = errno;
    mkdir(dst.c_str(), 0755);
    return fail(e);
  }
  return 0;
}

// Returns the open loop device: autoclear would detach it at its last close
// before the mount holds it.
int attach_loop(const std::string& image, bool ro, char* dev, size_t cap) {
  int img = open(image.c_str(), (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (img < 0) return -1;
  int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  int first = ctl >= 0 ? ioctl(ctl, LOOP_CTL_GET_FREE) : -1;
  if (ctl >= 0) close(ctl);
  int rc = -1, held = -1;
  for (int i = 0; i < 64 && rc != 0; ++i) {
    int n = (first >= 0 && i == 0) ? first : i - (first >= 0 ? 1 : 0);
    snprintf(dev, cap, "/dev/loop%d", n);
    int lfd = open(dev, (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (lfd < 0) continue;
    struct loop_config cfg = {};
    cfg.fd = static_cast<uint32_t>(img);
    cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR | (ro ? LO_FLAGS_READ_ONLY : 0);
    rc = ioctl(lfd, LOOP_CONFIGURE, &cfg);
    if (rc != 0 && errno == EINVAL && ioctl(lfd, LOOP_SET_FD, img) == 0) {  // kernels before LOOP_CONFIGURE
      rc = ioctl(lfd, LOOP_SET_STATUS64, &cfg.info);
      if (rc != 0) ioctl(lfd, LOOP_CLR_FD, 0);
    }
    if (rc != 0) {
      COM_DBG("loop %s : %s\n", dev, strerror(errno));
      close(lfd);
    } else {
      held = lfd;
    }
  }
  close(img);
  return held;
}

// The kernel's table is read whole at any instant; a reader of ours (the
// store refreshes its disks from it on other threads) must never meet it
// truncated, so each change writes a new table and renames it into place.
// Callers hold g_mu.
void table_write(const std::string& table, const std::vector<std::string>& lines) {
  const std::string tmp = table + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  bool ok = true;
  for (const std::string& l : lines) ok = fputs(l.c_str(), f) >= 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), table.c_str()) != 0) unlink(tmp.c_str());
}

// The board's own table only: a missing one is empty, not the host's.
std::vector<std::string> table_lines(const std::string& table) {
  std::vector<std::string> lines;
  FILE* f = fopen(table.c_str(), "r");
  if (!f) return lines;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) lines.emplace_back(line);
  free(line);
  fclose(f);
  return lines;
}

void table_add(const char* source, const char* target, const char* fstype, unsigned long flags) {
  const std::string table = ROOT_ResolveForWrite("/proc/mounts");
  std::vector<std::string> lines = table_lines(table);
  char row[1024];
  snprintf(row, sizeof row, "%s %s %s %s%s%s%s%s%s 0 0\n", source, target, fstype ? fstype : "none",
           (flags & MS_RDONLY) ? "ro" : "rw", (flags & MS_NOSUID) ? ",nosuid" : "", (flags & MS_NODEV) ? ",nodev" : "",
           (flags & MS_NOEXEC) ? ",noexec" : "", (flags & MS_NOSYMFOLLOW) ? ",nosymfollow" : "",
           (flags & MS_NOATIME) ? ",noatime" : "");
  lines.push_back(row);
  table_write(table, lines);
}

void table_remove(const char* target) {
  const std::string table = ROOT_ResolveForWrite("/proc/mounts");
  if (access(table.c_str(), F_OK) != 0) return;  // no table of the board's to edit
  std::vector<std::string> lines = table_lines(table);
  // Only the last row of a mount point goes, as a stacked mount would.
  size_t last = SIZE_MAX;
  for (size_t i = 0; i < lines.size(); ++i) {
    char src[512], dst[512];
    if (sscanf(lines[i].c_str(), "%511s %511s", src, dst) == 2 && strcmp(dst, target) == 0) last = i;
  }
  if (last == SIZE_MAX) return;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(last));
  table_write(table, lines);
}

}  // namespace

bool SIM_LoopMountsPermitted() {
  static std::once_flag once;
  static bool permitted = false;
  std::call_once(once, [] {
    // A mount namespace of our own keeps every loop mount off the host's table.
    if (unshare(CLONE_NEWNS) != 0) {
      COM_DBG("loop mounts off: unshare(CLONE_NEWNS) : %s\n", strerror(errno));
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      COM_DBG("loop mounts off: private propagation : %s\n", strerror(errno));
      return;
    }
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
      COM_DBG("loop mounts off: /dev/loop-control : %s\n", strerror(errno));
      return;
    }
    close(ctl);
    permitted = true;
  });
  return permitted;
}

int SIM_Mount(const char* source, const char* target, const char* fstype, unsigned long flags, const void*) {
  SIM_Journal("hal", "mount %s %s %s 0x%lx", source ? source : "-", target ? target : "-", fstype ? fstype : "-",
              flags);
  if (!source || !target || !fstype || target[0] != '/') return fail(EINVAL);
  std::string dst = ROOT_Path(target), type = fstype;
  if (!inside_root(dst)) return fail(EPERM);
  std::lock_guard<std::mutex> lk(g_mu);
  struct stat st;
  if (g_mounts.count(target) || (lstat(dst.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) return fail(EBUSY);
  if (stat(dst.c_str(), &st) != 0) return fail(ENOENT);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  if (!known_type(type)) return fail(ENODEV);

  MountRec rec;
  Figures fig = {0, 0, 0};
  if (type == "tmpfs") {
    // The kernel mounts tmpfs whatever the source: fresh, empty memory.
    rec.tmp_dir = ROOT_ResolveForWrite("/board/tmpfs") + "/" + std::to_string(++g_tmpfs_seq);
    std::error_code ec;
    std::filesystem::remove_all(rec.tmp_dir, ec);
    std::filesystem::create_directories(rec.tmp_dir, ec);
    if (ec || link_in_place(rec.tmp_dir, dst) != 0) return -1;
  } else if (!HAL_RamDiskFolder(source).empty()) {
    // A RAM disk keeps its contents in a board folder until it is formatted.
    const std::string mem = ROOT_ResolveForWrite(HAL_RamDiskFolder(source).c_str());
    std::error_code ec;
    std::filesystem::create_directories(mem, ec);
    if (ec || link_in_place(mem, dst) != 0) return -1;
  } else if (type == "nfs" && source[0] != '/') {
    std::string share;
    if (!nas_folder(source, &share)) return fail(EINVAL);
    std::string src = ROOT_Path(share.c_str());
    if (!is_dir(src)) return fail(ENOENT);
    if (link_in_place(src, dst) != 0) return -1;
  } else {
    if (SIM_DiscMountFault(source)) return fail(EIO);
    SimDiskBacking b;
    int rc = SIM_DiskBackingOf(source, &b);
    if (rc < 0) return fail(-rc);
    if (rc == 0) fig = {b.fig_total, b.fig_free, b.fig_inodes};
    if (rc == 0 && b.kind == SimDiskBacking::kFolder) {
      if (!type_fits(b.fstype, type)) return fail(EINVAL);
      if (link_in_place(b.host_path, dst) != 0) return -1;
      if (!fig.total && b.part_bytes && !own_file_system(b.host_path)) folder_disk_add(target, b.host_path, b.part_bytes);
    } else if (rc == 0) {
      if (!type_fits(image_fs(b.host_path), type) || !SIM_LoopMountsPermitted()) return fail(EINVAL);
      // A device mounted twice is one file system seen at two places; a
      // second loop device would be a second, diverging instance of it.
      std::string live;
      for (const auto& [mp, m] : g_mounts)
        if (m.kind == MountRec::kLoop && m.image == b.host_path) live = mp;
      if (!live.empty()) {
        if (mount(ROOT_Path(live.c_str()).c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) return -1;
      } else {
        char loop[32];
        int lfd = attach_loop(b.host_path, flags & MS_RDONLY, loop, sizeof(loop));
        if (lfd < 0) return fail(EINVAL);
        int mrc = mount(loop, dst.c_str(), type.c_str(), flags, nullptr);
        if (mrc != 0 && errno == EINVAL && (flags & MS_NOSYMFOLLOW))  // a kernel without it
          mrc = mount(loop, dst.c_str(), type.c_str(), flags & ~static_cast<unsigned long>(MS_NOSYMFOLLOW), nullptr);
        int e = errno;
        close(lfd);  // a failed mount leaves nobody holding it: autoclear detaches
        if (mrc != 0) return fail(e);
      }
      rec.kind = MountRec::kLoop;
      rec.image = b.host_path;
    } else {
      std::string src = source[0] == '/' ? ROOT_Path(source) : "";
      if (!inside_root(src) || !is_dir(src)) return fail(EPERM);  // no host device is ever mounted
      if (link_in_place(src, dst) != 0) return -1;
    }
  }
  g_mounts[target] = rec;
  if (fig.total) g_figures[target] = fig;
  table_add(source, target, fstype, flags);
  return 0;
}

int SIM_Umount(const char* target, int flags) {
  SIM_Journal("hal", "umount %s %d", target ? target : "-", flags);
  if (!target || target[0] != '/') return fail(EINVAL);
  std::string dst = ROOT_Path(target);
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_mounts.find(target);
  struct stat st;
  bool linked = inside_root(dst) && lstat(dst.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (it == g_mounts.end() && !linked) return fail(EINVAL);  // not a mount point of the board
  if (it != g_mounts.end() && it->second.kind == MountRec::kLoop) {
    if (umount2(dst.c_str(), flags & MNT_FORCE) != 0) return -1;
  } else if (unlink(dst.c_str()) != 0 || mkdir(dst.c_str(), 0755) != 0) {
    return -1;
  }
  if (it != g_mounts.end()) {
    if (!it->second.tmp_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(it->second.tmp_dir, ec);
    }
    g_mounts.erase(it);
  }
  g_figures.erase(target);
  g_folder_disks.erase(target);
  table_remove(target);
  return 0;
}

int SIM_Statfs(const char* path, struct statfs* st) {
  if (!path || !st) return fail(EFAULT);
  if (statfs(ROOT_Path(path).c_str(), st) != 0) return -1;
  std::unique_lock<std::mutex> lk(g_mu);
  std::string p = path;
  for (const auto& [mp, fig] : g_figures) {
    if (!below(p, mp)) continue;
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = fig.total / 4096;
    st->f_bfree = st->f_bavail = fig.free / 4096;
    st->f_files = st->f_ffree = fig.inodes;
    return 0;
  }
  for (const auto& [mp, disk] : g_folder_disks) {
    if (!below(p, mp)) continue;
    const FolderDisk d = disk;
    lk.unlock();
    uint64_t used = 0;
    if (!d.usage->Used(&used)) return 0;
    // The disk never seems larger than the folder can grow on the host.
    const uint64_t host_free = static_cast<uint64_t>(st->f_bavail) * static_cast<uint64_t>(st->f_bsize);
    const uint64_t total = std::max(std::min(d.bytes, used + host_free), used);
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = total / 4096;
    st->f_bfree = st->f_bavail = (total - used) / 4096;
    return 0;
  }
  return 0;
}

int SIM_SetMountFigures(const char* mount_point, uint64_t total_bytes, uint64_t free_bytes, uint64_t inodes) {
  if (!mount_point) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  if (total_bytes == 0) g_figures.erase(mount_point);
  else g_figures[mount_point] = {total_bytes, free_bytes, inodes};
  return 0;
}
