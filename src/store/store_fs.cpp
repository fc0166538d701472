#include "store/store_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/store_log.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

struct Armed {
  StoreFsFault f;
  int id;
  int seen = 0;
  int hits = 0;
};

std::mutex g_mu;
std::vector<Armed> g_faults;  // under g_mu
int g_next_id = 1;
std::atomic<int> g_armed{0};
// Board path of every open descriptor, so reads and writes match by path.
std::unordered_map<int, std::string> g_fd_paths;

bool covers(const std::string& fault_path, const std::string& path) {
  if (fault_path.empty() || path.compare(0, fault_path.size(), fault_path) != 0) return false;
  return path.size() == fault_path.size() || path[fault_path.size()] == '/' || fault_path.back() == '/';
}

// The fault that fires for this call, copied out; false when none does.
bool fire(unsigned op, const std::string& path, StoreFsFault* out) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lk(g_mu);
  for (Armed& a : g_faults) {
    if (!(a.f.ops & op) || !covers(a.f.path, path)) continue;
    if (a.f.times >= 0 && a.hits >= a.f.times) continue;
    if (a.seen++ < a.f.skip) continue;
    ++a.hits;
    *out = a.f;
    return true;
  }
  return false;
}

bool fire_fd(unsigned op, int fd, StoreFsFault* out) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return false;
  std::string path;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_fd_paths.find(fd);
    if (it == g_fd_paths.end()) return false;
    path = it->second;
  }
  return fire(op, path, out);
}

// Applies a fault to a path call that moves no data: only kErrno acts.
bool fail_path(unsigned op, const char* path) {
  StoreFsFault f;
  if (!fire(op, path ? path : "", &f) || f.kind != StoreFsFaultKind::kErrno) return false;
  errno = f.err;
  return true;
}

template <typename Fn>
ssize_t transfer(unsigned op, int fd, size_t n, Fn&& io) {
  StoreFsFault f;
  if (!fire_fd(op, fd, &f)) return io(n);
  if (f.kind == StoreFsFaultKind::kErrno) {
    errno = f.err;
    return -1;
  }
  ssize_t r = f.bytes ? io(std::min(n, f.bytes)) : 0;
  if (f.kind == StoreFsFaultKind::kStop) _exit(kStoreFsStopExit);
  return r;
}

std::string join(const char* dir, const char* name) { return std::string(dir ? dir : "") + "/" + name; }

int list_fd(int fd, std::vector<std::string>* names) {
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  rewinddir(d);  // a dup shares the offset with the caller's descriptor
  names->clear();
  errno = 0;
  while (struct dirent* ent = readdir(d)) {
    if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
    names->emplace_back(ent->d_name);
  }
  int e = errno;
  closedir(d);
  if (e) {
    errno = e;
    return -1;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

// Folders of a mount point are a disk's, written by whatever unit had it.
bool on_disk(const char* p) {
  return p && (strncmp(p, "/ext_", 5) == 0 || strncmp(p, "/tmp_mp", 7) == 0);
}

}  // namespace

namespace {

// Keeps fd only as the kind asked for (its stat in *out when given). A
// folder gets back the blocking mode the open set aside; a regular file
// keeps O_NONBLOCK, which reads and writes of regular files ignore.
int keep_kind(int fd, const char* what, int flags, struct stat* out = nullptr) {
  if (fd < 0) {
    if (errno == ELOOP || errno == EXDEV) STORE_LOG("%s:%d %s passes through a link, left alone.\n", what);
    return -1;
  }
  struct stat st;
  const bool folder = (flags & O_DIRECTORY) != 0;
  // O_DIRECTORY has the kernel refuse anything but a folder already.
  if ((!folder || out) && (fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))) {
    STORE_LOG("%s:%d %s is not a %s, left alone.\n", what, folder ? "folder" : "regular file");
    close(fd);
    errno = folder ? ENOTDIR : EINVAL;
    return -1;
  }
  if (folder && !(flags & O_NONBLOCK) && !(flags & O_PATH)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (out) *out = st;
  return fd;
}

}  // namespace

int STORE_OpenChecked(const char* path, int flags, mode_t mode) {
  // O_NONBLOCK until the type is known: opening a FIFO must not wait for a writer.
  const int how = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  return keep_kind(on_disk(path) ? ROOT_OpenBeneath(path, how, mode) : ROOT_Open(path, how, mode), path, flags);
}

int STORE_OpenFolder(const char* path) {
  const int how = O_PATH | O_DIRECTORY | O_CLOEXEC;
  return keep_kind(on_disk(path) ? ROOT_OpenBeneath(path, how) : ROOT_Open(path, how), path, how);
}

int STORE_OpenCheckedAt(int folder_fd, const char* name, int flags, mode_t mode, struct stat* st) {
  if (!name || !*name || strchr(name, '/') || !strcmp(name, "..")) {
    errno = EINVAL;
    return -1;
  }
  const int how = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  return keep_kind(openat(folder_fd, name, how, mode), name, flags, st);
}

namespace {

struct KeptFolder {
  char path[128];
  size_t len = 0;
  int fd = -1;
  uint64_t used = 0;  // when last used: the longest unused entry goes first
};
// The index and image folders of about a day of recording at a few MB/s:
// playback seeks back and forth over a day's time line.
constexpr int kKeptFolders = 32;
constexpr int kKeptMounts = 2;
constexpr int kKeptFiles = 16;  // the folders' tables
std::mutex g_kept_mu;
// Under g_kept_mu: the folders, the mount points they were resolved beneath,
// and files read through STORE_PreadKept.
KeptFolder g_kept[kKeptFolders];
KeptFolder g_kept_mounts[kKeptMounts];
KeptFolder g_kept_files[kKeptFiles];
uint64_t g_kept_clock = 0;
uint64_t g_kept_generation = 0;

template <int N>
void release_slots(KeptFolder (&slots)[N]) {
  for (KeptFolder& k : slots)
    if (k.fd >= 0) close(k.fd), k.fd = -1;
}

void release_kept_locked() {
  release_slots(g_kept);
  release_slots(g_kept_mounts);
  release_slots(g_kept_files);
}

// Kept descriptors from before a mount change are stale.
void check_generation_locked() {
  const uint64_t generation = HAL_MountGeneration();
  if (generation != g_kept_generation) {
    release_kept_locked();
    g_kept_generation = generation;
  }
}

template <int N>
KeptFolder* kept_find(KeptFolder (&slots)[N], const char* path, size_t len) {
  for (KeptFolder& c : slots)
    if (c.fd >= 0 && c.len == len && !memcmp(c.path, path, len)) return c.used = ++g_kept_clock, &c;
  return nullptr;
}

// The slot for the first len bytes of path in place of the longest unused
// one, its descriptor closed.
template <int N>
KeptFolder* kept_slot(KeptFolder (&slots)[N], const char* path, size_t len) {
  KeptFolder* k = &slots[0];
  for (KeptFolder& c : slots)
    if (c.fd < 0 || c.used < k->used) {
      k = &c;
      if (c.fd < 0) break;
    }
  if (k->fd >= 0) close(k->fd);
  k->fd = -1;
  k->used = ++g_kept_clock;
  k->len = len;
  memcpy(k->path, path, len);
  k->path[len] = 0;
  return k;
}

// The kept entry for the first len bytes of path, made (with its descriptor
// from open_fn) when there is none; *fresh tells which.
template <int N, typename Open>
KeptFolder* kept_entry(KeptFolder (&slots)[N], const char* path, size_t len, bool* fresh, Open open_fn) {
  if (KeptFolder* c = kept_find(slots, path, len)) return *fresh = false, c;
  *fresh = true;
  KeptFolder* k = kept_slot(slots, path, len);
  k->fd = open_fn(k->path);
  return k->fd >= 0 ? k : nullptr;
}

int open_mount_point(const char* path) { return ROOT_Open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// A disk's folder is resolved beneath its mount point, which stays open
// too; anything else as STORE_OpenFolder opens it.
int open_kept_folder(const char* path) {
  const char* rel = on_disk(path) ? strchr(path + 1, '/') : nullptr;
  if (!rel) return STORE_OpenFolder(path);
  bool fresh = false;
  KeptFolder* m = kept_entry(g_kept_mounts, path, static_cast<size_t>(rel - path), &fresh, open_mount_point);
  if (!m) return -1;
  int fd = ROOT_OpenFolderBeneath(m->fd, rel + 1);
  if (fd < 0 && !fresh && errno == ENOENT) {
    // The mount point may have been made again since it was kept.
    close(m->fd);
    m->fd = open_mount_point(m->path);
    if (m->fd < 0) return -1;
    fd = ROOT_OpenFolderBeneath(m->fd, rel + 1);
  }
  return fd;
}

// A file without O_NOATIME where the file system refuses it to this user.
int open_in(int folder_fd, const char* name, int flags, struct stat* st) {
  int fd = STORE_OpenCheckedAt(folder_fd, name, flags, 0, st);
  if (fd < 0 && errno == EPERM && (flags & O_NOATIME)) fd = STORE_OpenCheckedAt(folder_fd, name, flags & ~O_NOATIME, 0, st);
  return fd;
}

}  // namespace

void STORE_ReleaseKeptFolders() {
  std::lock_guard<std::mutex> lk(g_kept_mu);
  release_kept_locked();
}

namespace {

// STORE_OpenKept under g_kept_mu.
int open_kept_locked(const char* path, int flags, struct stat* st) {
  const char* slash = path ? strrchr(path, '/') : nullptr;
  const size_t len = slash ? static_cast<size_t>(slash - path) : 0;
  if (len == 0 || len >= sizeof g_kept[0].path) {
    const int fd = STORE_OpenChecked(path, flags);
    if (fd >= 0 && st && fstat(fd, st) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  HAL_MountOps()->release_kept = STORE_ReleaseKeptFolders;
  check_generation_locked();
  bool fresh = false;
  KeptFolder* k = kept_entry(g_kept, path, len, &fresh, open_kept_folder);
  if (!k) return -1;
  int fd = open_in(k->fd, slash + 1, flags, st);
  if (fd < 0 && !fresh && (errno == ENOENT || errno == ESTALE)) {
    // The folder may have been removed and made again since it was kept.
    close(k->fd);
    k->fd = open_kept_folder(k->path);
    if (k->fd < 0) return -1;
    fd = open_in(k->fd, slash + 1, flags, st);
  }
  return fd;
}

}  // namespace

int STORE_OpenKept(const char* path, int flags, struct stat* st) {
  // Held while a kept descriptor is in use, so a release cannot close it
  // under the open.
  std::lock_guard<std::mutex> lk(g_kept_mu);
  return open_kept_locked(path, flags, st);
}

ssize_t STORE_PreadKept(const char* path, void* buf, size_t n, off_t off) {
  const size_t len = path ? strlen(path) : 0;
  std::lock_guard<std::mutex> lk(g_kept_mu);
  KeptFolder* k = nullptr;
  if (len > 0 && len < sizeof g_kept_files[0].path) {
    check_generation_locked();
    k = kept_find(g_kept_files, path, len);
    // A file removed or replaced (renamed over) has no name left: the one
    // now at the path is opened instead.
    struct stat st;
    if (k && (fstat(k->fd, &st) != 0 || st.st_nlink == 0)) {
      close(k->fd);
      k->fd = -1;
      k = nullptr;
    }
  }
  const int fd = k ? k->fd : open_kept_locked(path, O_RDONLY | O_NOATIME, nullptr);
  if (fd < 0) return -1;
  if (!k && len > 0 && len < sizeof g_kept_files[0].path) {
    k = kept_slot(g_kept_files, path, len);
    k->fd = fd;
  }
  ssize_t got;
  do {
    got = pread(fd, buf, n, off);
  } while (got < 0 && errno == EINTR);
  if (!k) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return got;
}

int STORE_FsAddFault(const StoreFsFault& fault) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_faults.push_back({fault, g_next_id});
  g_armed.store(static_cast<int>(g_faults.size()));
  return g_next_id++;
}

void STORE_FsClearFaults() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_faults.clear();
  g_armed.store(0);
}

int STORE_FsFaultHits(int id) {
  std::lock_guard<std::mutex> lk(g_mu);
  for (const Armed& a : g_faults)
    if (a.id == id) return a.hits;
  return 0;
}

int STORE_FsOpen(const char* path, int flags, mode_t mode) {
  if (fail_path(kFsOpen, path)) return -1;
  int fd = STORE_OpenChecked(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_fd_paths[fd] = path;
  }
  return fd;
}

int STORE_FsClose(int fd) {
  if (fd < 0) return 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_fd_paths.erase(fd);
  }
  return close(fd);
}

ssize_t STORE_FsRead(int fd, void* buf, size_t n) {
  return transfer(kFsRead, fd, n, [&](size_t k) { return read(fd, buf, k); });
}

ssize_t STORE_FsPread(int fd, void* buf, size_t n, off_t off) {
  return transfer(kFsRead, fd, n, [&](size_t k) { return pread(fd, buf, k, off); });
}

ssize_t STORE_FsWrite(int fd, const void* buf, size_t n) {
  return transfer(kFsWrite, fd, n, [&](size_t k) { return write(fd, buf, k); });
}

ssize_t STORE_FsPwrite(int fd, const void* buf, size_t n, off_t off) {
  return transfer(kFsWrite, fd, n, [&](size_t k) { return pwrite(fd, buf, k, off); });
}

ssize_t STORE_FsWritev(int fd, const struct iovec* iov, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  return transfer(kFsWrite, fd, total, [&](size_t k) -> ssize_t {
    if (k >= total) return writev(fd, iov, count);
    // A short transfer: the leading k bytes of the gather list.
    std::vector<struct iovec> cut;
    for (int i = 0; i < count && k > 0; ++i) {
      size_t part = std::min(k, iov[i].iov_len);
      cut.push_back({iov[i].iov_base, part});
      k -= part;
    }
    return writev(fd, cut.data(), static_cast<int>(cut.size()));
  });
}

int STORE_FsFtruncate(int fd, off_t len) {
  StoreFsFault f;
  if (fire_fd(kFsTruncate, fd, &f) && f.kind == StoreFsFaultKind::kErrno) {
    errno = f.err;
    return -1;
  }
  return ftruncate(fd, len);
}

int STORE_FsFstat(int fd, struct stat* st) {
  StoreFsFault f;
  if (fire_fd(kFsStat, fd, &f) && f.kind == StoreFsFaultKind::kErrno) {
    errno = f.err;
    return -1;
  }
  return fstat(fd, st);
}

int STORE_FsStat(const char* path, struct stat* st) {
  if (fail_path(kFsStat, path)) return -1;
  return on_disk(path) ? ROOT_LstatBeneath(path, st) : ROOT_Stat(path, st);
}

int STORE_FsLstat(const char* path, struct stat* st) {
  if (fail_path(kFsStat, path)) return -1;
  return on_disk(path) ? ROOT_LstatBeneath(path, st) : ROOT_Lstat(path, st);
}

int STORE_FsLink(const char* from, const char* to) {
  if (fail_path(kFsLink, from) || fail_path(kFsLink, to)) return -1;
  // linkat without AT_SYMLINK_FOLLOW links a link itself, never its target.
  return ROOT_LinkBeneath(from, to);
}

int STORE_FsUnlink(const char* path) {
  if (fail_path(kFsUnlink, path)) return -1;
  return on_disk(path) ? ROOT_UnlinkBeneath(path, false) : ROOT_Unlink(path);
}

int STORE_FsRmdir(const char* path) {
  if (fail_path(kFsUnlink, path)) return -1;
  return on_disk(path) ? ROOT_UnlinkBeneath(path, true) : ROOT_Rmdir(path);
}

int STORE_FsMkdir(const char* path, mode_t mode) {
  if (fail_path(kFsMkdir, path)) return -1;
  return on_disk(path) ? ROOT_MkdirBeneath(path, mode) : ROOT_Mkdir(path, mode);
}

int STORE_FsRename(const char* from, const char* to) {
  if (fail_path(kFsRename, from) || fail_path(kFsRename, to)) return -1;
  return on_disk(from) || on_disk(to) ? ROOT_RenameBeneath(from, to) : ROOT_Rename(from, to);
}

int STORE_FsListDir(const char* path, std::vector<std::string>* names) {
  if (fail_path(kFsList, path)) return -1;
  int fd = STORE_OpenChecked(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  return list_fd(fd, names);
}

int STORE_FsOpenDirAt(int dirfd, const char* dir_path, const char* name) {
  if (fail_path(kFsList, join(dir_path, name).c_str())) return -1;
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int STORE_FsStatAt(int dirfd, const char* dir_path, const char* name, struct stat* st) {
  if (fail_path(kFsStat, join(dir_path, name).c_str())) return -1;
  return fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
}

int STORE_FsUnlinkAt(int dirfd, const char* dir_path, const char* name, int flags) {
  if (fail_path(kFsUnlink, join(dir_path, name).c_str())) return -1;
  return unlinkat(dirfd, name, flags);
}

int STORE_FsListDirFd(int dirfd, const char* dir_path, std::vector<std::string>* names) {
  if (fail_path(kFsList, dir_path)) return -1;
  int fd = dup(dirfd);
  if (fd < 0) return -1;
  int r = list_fd(fd, names);
  return r;
}
