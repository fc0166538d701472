// What a folder disk holds: the bytes its folder's files take on the host,
// kept current without walking the folder again.
//
// Contract:
// - Start counts the folder once (every regular file below it, its
//   allocated blocks) and puts a kernel watch (inotify) on each of its
//   folders. Used then applies the changes the watches saw since the last
//   call: a file written, grown, cut short, created, linked, renamed or
//   removed, by this process or any other, and folders made, moved and
//   removed. Each change costs one stat of the file it touched, however full
//   the disk is; a call with nothing changed costs one read of the watch.
// - A file reached by several names counts once. Only regular files count.
// - When the kernel drops changes (its queue overflowed) the folder is
//   counted again at the next call. A new count (a mount, a restart of the
//   program) always starts from what the folder holds.
// - Start returns -1 when the kernel gives no watch (no inotify instance, a
//   folder beyond the watch limit), and Used false while there is none; the
//   caller then answers without the count.
// - Calls are serialised by the object's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class SimFolderUsage {
 public:
  SimFolderUsage() = default;
  ~SimFolderUsage();
  SimFolderUsage(const SimFolderUsage&) = delete;
  SimFolderUsage& operator=(const SimFolderUsage&) = delete;

  // 0, or -1 with nothing watched.
  int Start(const std::string& folder);
  const std::string& folder() const { return folder_; }
  // The bytes the folder's files take now: true with *bytes, false when
  // the folder is not watched (Start failed, or a count found no watch).
  bool Used(uint64_t* bytes);
  // How many times the folder was counted whole (1 after Start).
  uint64_t Counts() const;

 private:
  using InodeKey = std::pair<uint64_t, uint64_t>;  // device, inode
  struct Inode {
    uint64_t bytes = 0;
    unsigned names = 0;
  };

  bool count_locked();
  void watch_tree(const std::string& dir);
  void drop_tree(const std::string& dir);
  void note_file(const std::string& path);
  void forget_file(const std::string& path);
  void drain_locked();
  void clear_locked();

  mutable std::mutex mu_;
  std::string folder_;
  int ifd_ = -1;
  bool broken_ = false;  // a count that could not watch every folder
  uint64_t counts_ = 0;
  uint64_t used_ = 0;
  std::unordered_map<int, std::string> dirs_;  // watch -> folder
  std::map<std::string, int> dir_watch_;       // folder -> watch, for dropping a subtree
  std::map<std::string, InodeKey> names_;      // file -> inode, ordered to drop a subtree
  std::map<InodeKey, Inode> inodes_;
  std::set<std::string> dirty_;                // files to stat at the end of a drain
};
