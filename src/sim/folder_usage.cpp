#include "sim/folder_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debug_print.h"

namespace {

// Writes, cuts and closes after writing change a file's blocks; the rest
// change which names the folder holds.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool has_prefix(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

SimFolderUsage::~SimFolderUsage() {
  if (ifd_ >= 0) close(ifd_);
}

int SimFolderUsage::Start(const std::string& folder) {
  std::lock_guard<std::mutex> lk(mu_);
  folder_ = folder;
  if (count_locked()) return 0;
  clear_locked();
  return -1;
}

bool SimFolderUsage::Used(uint64_t* bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  if (ifd_ < 0) return false;
  drain_locked();
  *bytes = used_;
  return ifd_ >= 0;
}

uint64_t SimFolderUsage::Counts() const {
  std::lock_guard<std::mutex> lk(mu_);
  return counts_;
}

void SimFolderUsage::clear_locked() {
  if (ifd_ >= 0) close(ifd_);
  ifd_ = -1;
  used_ = 0;
  dirs_.clear();
  dir_watch_.clear();
  names_.clear();
  inodes_.clear();
  dirty_.clear();
}

// A fresh watch and a fresh count: what the folder holds is the truth after
// any change the watch could not follow.
bool SimFolderUsage::count_locked() {
  clear_locked();
  ifd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd_ < 0) {
    COM_DBG("folder disk %s: no watch : %s\n", folder_.c_str(), strerror(errno));
    return false;
  }
  broken_ = false;
  ++counts_;
  watch_tree(folder_);
  return !broken_;
}

// Watches dir and every folder below it, and counts their files. The watch
// comes before the listing, so a change during the listing is seen again.
void SimFolderUsage::watch_tree(const std::string& top) {
  std::vector<std::string> todo = {top};
  while (!todo.empty()) {
    const std::string dir = std::move(todo.back());
    todo.pop_back();
    const int wd = inotify_add_watch(ifd_, dir.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // gone again already
      COM_DBG("folder disk %s: cannot watch %s : %s\n", folder_.c_str(), dir.c_str(), strerror(errno));
      broken_ = true;
      continue;
    }
    dirs_[wd] = dir;
    dir_watch_[dir] = wd;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) close(fd);
      continue;
    }
    while (struct dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      const std::string path = dir + "/" + e->d_name;
      if (e->d_type == DT_DIR) {
        todo.push_back(path);
        continue;
      }
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) todo.push_back(path);
      else if (S_ISREG(st.st_mode)) {
        dirty_.erase(path);
        note_file(path);
      }
    }
    closedir(d);
  }
}

// A folder left the tree: its files and the watches of its folders go.
void SimFolderUsage::drop_tree(const std::string& dir) {
  const std::string prefix = dir + "/";
  for (auto it = names_.lower_bound(prefix); it != names_.end() && has_prefix(it->first, prefix);)
    forget_file((it++)->first);
  for (auto it = dirty_.lower_bound(prefix); it != dirty_.end() && has_prefix(*it, prefix);) it = dirty_.erase(it);
  auto drop_watch = [&](std::map<std::string, int>::iterator it) {
    inotify_rm_watch(ifd_, it->second);  // already gone with a removed folder
    dirs_.erase(it->second);
    return dir_watch_.erase(it);
  };
  if (auto self = dir_watch_.find(dir); self != dir_watch_.end()) drop_watch(self);
  for (auto it = dir_watch_.lower_bound(prefix); it != dir_watch_.end() && has_prefix(it->first, prefix);)
    it = drop_watch(it);
}

// Takes the file's blocks as they are now: a regular file counts once per
// inode, whatever else lies at that name is no longer counted.
void SimFolderUsage::note_file(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    forget_file(path);
    return;
  }
  const InodeKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  auto name = names_.find(path);
  if (name != names_.end() && name->second != key) {
    forget_file(path);
    name = names_.end();
  }
  Inode& node = inodes_[key];
  if (name == names_.end()) {
    names_[path] = key;
    ++node.names;
  }
  const uint64_t bytes = static_cast<uint64_t>(st.st_blocks) * 512;
  used_ = used_ - node.bytes + bytes;
  node.bytes = bytes;
}

void SimFolderUsage::forget_file(const std::string& path) {
  auto name = names_.find(path);
  if (name == names_.end()) return;
  auto node = inodes_.find(name->second);
  names_.erase(name);
  if (node != inodes_.end() && --node->second.names == 0) {
    used_ -= node->second.bytes;
    inodes_.erase(node);
  }
}

// Applies the changes queued since the last call. A file touched many times
// is looked at once, at the end.
void SimFolderUsage::drain_locked() {
  alignas(struct inotify_event) char buf[16384];
  bool overflow = false;
  for (;;) {
    const ssize_t n = read(ifd_, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto dir = dirs_.find(ev->wd);
      if (dir == dirs_.end()) continue;  // a watch dropped already
      if (ev->mask & IN_IGNORED) {
        auto back = dir_watch_.find(dir->second);
        if (back != dir_watch_.end() && back->second == ev->wd) dir_watch_.erase(back);
        dirs_.erase(dir);
        continue;
      }
      if (ev->len == 0) continue;  // about the watched folder itself
      const std::string path = dir->second + "/" + ev->name;
      if (ev->mask & IN_ISDIR) {
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) drop_tree(path);
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path);
      } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
        forget_file(path);
        dirty_.erase(path);
      } else {
        dirty_.insert(path);
      }
    }
  }
  if (overflow) {
    COM_DBG("folder disk %s: the watch lost changes, counting again\n", folder_.c_str());
    if (!count_locked()) COM_DBG("folder disk %s: counted without a whole watch\n", folder_.c_str());
    return;
  }
  for (const std::string& path : dirty_) note_file(path);
  dirty_.clear();
}
