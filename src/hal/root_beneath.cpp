// Paths on a disk: a disk comes from another unit and its folders may hold
// links and ".." anywhere, so every component after the mount point is
// resolved beneath it and none is followed.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hal/root_path.h"

namespace {

struct Beneath {
  int dir = -1;      // the folder holding the last component
  std::string name;  // the last component
  ~Beneath() {
    if (dir >= 0) close(dir);
  }
};

// Splits a board path into its components; false on "..".
bool components(const char* path, std::vector<std::string>* out) {
  std::string p(path);
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string c = p.substr(i, j - i);
    if (c == "..") return false;
    if (!c.empty() && c != ".") out->push_back(c);
    i = j + 1;
  }
  return true;
}

int check_dir(int fd) {
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
    close(fd);
    errno = ELOOP;  // O_PATH | O_NOFOLLOW hands back the link itself
    return -1;
  }
  return fd;
}

// One component at a time: the fallback where openat2 is missing.
int walk(int anchor, const std::vector<std::string>& parts, size_t count) {
  int cur = dup(anchor);
  for (size_t k = 0; k < count && cur >= 0; ++k) {
    int next = check_dir(openat(cur, parts[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int e = errno;
    close(cur);
    errno = e;
    cur = next;
  }
  return cur;
}

int open_folders(int anchor, const std::vector<std::string>& parts, size_t count) {
  if (count == 0) return dup(anchor);
  static std::atomic<bool> have_openat2{true};
  if (have_openat2.load(std::memory_order_relaxed)) {
    std::string rel;
    for (size_t k = 0; k < count; ++k) rel += (k ? "/" : "") + parts[k];
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, anchor, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    have_openat2.store(false, std::memory_order_relaxed);
  }
  return walk(anchor, parts, count);
}

// Opens the folder of the last component beneath base (a board folder; by
// default the path's first component), or with whole the last component
// itself as an O_PATH folder. 1 done, 0 the path is not under the root or
// not beneath base (plain calls apply), -1 errno.
int beneath(const char* path, Beneath* b, const char* base = nullptr, bool whole = false) {
  const std::string& root = ROOT_Dir();
  if (!path || path[0] != '/' || root.empty()) return 0;
  std::string host = ROOT_ResolveForWrite(path);
  if (host.compare(0, root.size(), root) != 0 || host.size() <= root.size() || host[root.size()] != '/') return 0;
  std::string anchor_path;
  std::vector<std::string> parts;
  if (base) {
    const std::string top = ROOT_ResolveForWrite(base);
    if (host.compare(0, top.size(), top) != 0 || host.size() <= top.size() + 1 || host[top.size()] != '/') return 0;
    anchor_path = top;
    host = host.substr(top.size());  // keeps the separator checked above
  } else {
    host = host.substr(root.size());
  }
  if (!components(host.c_str(), &parts)) {
    errno = EXDEV;
    return -1;
  }
  if (!base) {
    if (parts.size() < 2) return 0;  // the mount point itself
    anchor_path = root + "/" + parts[0];
    parts.erase(parts.begin());
  }
  if (parts.empty()) return 0;
  // The mount point itself is the board's own (a folder disk is linked there).
  int anchor = open(anchor_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (anchor < 0) return -1;
  b->dir = open_folders(anchor, parts, whole ? parts.size() : parts.size() - 1);
  int e = errno;
  close(anchor);
  errno = e;
  if (b->dir < 0) return -1;
  b->name = parts.back();
  return 1;
}

}  // namespace

int ROOT_OpenBeneath(const char* path, int flags, mode_t mode) {
  Beneath b;
  // A folder held by O_PATH is resolved whole, in one step instead of two.
  const bool folder = (flags & (O_PATH | O_DIRECTORY)) == (O_PATH | O_DIRECTORY);
  int r = beneath(path, &b, nullptr, folder);
  if (r == 0) return ROOT_Open(path, flags | O_NOFOLLOW, mode);
  if (r < 0) return -1;
  if (folder) {
    const int fd = b.dir;
    b.dir = -1;
    return fd;
  }
  return openat(b.dir, b.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int ROOT_OpenFolderBeneath(int anchor, const char* rel) {
  std::vector<std::string> parts;
  if (!rel || rel[0] == '/' || !components(rel, &parts)) {
    errno = EXDEV;
    return -1;
  }
  if (parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  return open_folders(anchor, parts, parts.size());
}

int ROOT_LstatBeneath(const char* path, struct stat* st) {
  Beneath b;
  int r = beneath(path, &b);
  if (r == 0) return ROOT_Lstat(path, st);
  if (r < 0) return -1;
  return fstatat(b.dir, b.name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int ROOT_UnlinkBeneath(const char* path, bool folder, const char* base) {
  Beneath b;
  int r = beneath(path, &b, base);
  if (r == 0) return folder ? ROOT_Rmdir(path) : ROOT_Unlink(path);
  if (r < 0) return -1;
  return unlinkat(b.dir, b.name.c_str(), folder ? AT_REMOVEDIR : 0);
}

int ROOT_MkdirBeneath(const char* path, mode_t mode, const char* base) {
  Beneath b;
  int r = beneath(path, &b, base);
  if (r == 0) return ROOT_Mkdir(path, mode);
  if (r < 0) return -1;
  return mkdirat(b.dir, b.name.c_str(), mode);
}

int ROOT_RenameBeneath(const char* from, const char* to) {
  Beneath a, b;
  int ra = beneath(from, &a), rb = beneath(to, &b);
  if (ra < 0 || rb < 0) return -1;
  if (ra == 0 || rb == 0) return ROOT_Rename(from, to);
  return renameat(a.dir, a.name.c_str(), b.dir, b.name.c_str());
}

int ROOT_LinkBeneath(const char* from, const char* to) {
  Beneath a, b;
  int ra = beneath(from, &a), rb = beneath(to, &b);
  if (ra < 0 || rb < 0) return -1;
  if (ra == 0 || rb == 0)
    return linkat(AT_FDCWD, ROOT_Path(from).c_str(), AT_FDCWD, ROOT_ResolveForWrite(to).c_str(), 0);
  return linkat(a.dir, a.name.c_str(), b.dir, b.name.c_str(), 0);
}

DIR* ROOT_OpendirBeneath(const char* path) {
  int fd = ROOT_OpenBeneath(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return d;
}
