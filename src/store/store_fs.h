// The store's file calls: one thin layer over the system calls on board paths,
// so that tests can fault any file or folder of a disk.
//
// Contract:
// - Each call behaves as its system call on ROOT_Path(path): same result,
//   same errno -- except that a path on a disk ("/ext_*", "/tmp_mp*") is
//   resolved beneath its mount point with no link or ".." followed (stat
//   is lstat there), and an open keeps only a regular file (a folder with
//   O_DIRECTORY), as STORE_OpenChecked. Descriptors are plain descriptors (close with STORE_FsClose so
//   the layer forgets the path; other calls on them are fine).
// - With no fault armed the cost is one relaxed atomic load per call.
// - A fault matches a call when its op bit is in the mask and the call's
//   board path equals the fault's path or lies beneath it (path + "/...").
//   Reads and writes match by the path their descriptor was opened with.
//   The first `skip` matching calls pass; the fault then fires `times` times
//   (-1: for ever):
//   kErrno  the call fails with -1 and errno = err, doing nothing;
//   kShort  a transfer moves at most `bytes` bytes (other calls pass);
//   kStop   a transfer moves at most `bytes` bytes, then the process ends at
//           once with _exit(kStoreFsStopExit): a kill or power cut in the
//           middle of a write (tests run it in a child process).
// - Faults are process-wide; STORE_FsClearFaults disarms all of them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum StoreFsOp : unsigned {
  kFsOpen = 1u << 0,
  kFsRead = 1u << 1,
  kFsWrite = 1u << 2,
  kFsStat = 1u << 3,  // stat, lstat, fstat
  kFsList = 1u << 4,  // folder listings
  kFsLink = 1u << 5,
  kFsUnlink = 1u << 6,  // unlink and rmdir
  kFsTruncate = 1u << 7,
  kFsMkdir = 1u << 8,
  kFsRename = 1u << 9,
  kFsAllOps = ~0u,
};

enum class StoreFsFaultKind { kErrno, kShort, kStop };

constexpr int kStoreFsStopExit = 86;

struct StoreFsFault {
  std::string path;  // board path: a file, or a folder covering all beneath it
  unsigned ops = kFsAllOps;
  StoreFsFaultKind kind = StoreFsFaultKind::kErrno;
  int err = 5;       // EIO
  size_t bytes = 0;  // kShort / kStop
  int skip = 0;
  int times = -1;
};

// Arms a fault; returns its id.
int STORE_FsAddFault(const StoreFsFault& fault);
void STORE_FsClearFaults();
// How many times fault id has fired.
int STORE_FsFaultHits(int id);

// Opens a path as STORE_FsOpen does, without the fault layer: a disk's path
// is resolved beneath its mount point (a link or ".." on the way fails with
// ELOOP or EXDEV), and only a regular file (a folder with O_DIRECTORY) is
// kept -- a device node or FIFO fails with EINVAL, unwritten and unblocked.
int STORE_OpenChecked(const char* path, int flags, mode_t mode = 0);
// A folder resolved as STORE_OpenChecked resolves a path, held to open
// several files in it with one resolution: an O_PATH descriptor, or -1.
int STORE_OpenFolder(const char* path);
// STORE_OpenChecked of one name (no '/') in a folder from STORE_OpenFolder:
// a link is not followed, and only a regular file is kept (its stat in *st
// when given).
int STORE_OpenCheckedAt(int folder_fd, const char* name, int flags, mode_t mode = 0, struct stat* st = nullptr);
// STORE_OpenChecked of an existing file (its stat in *st when given)
// through its folder, which stays open between calls: playback opens files
// of the same few folders again and again. Kept folders are let go before
// any unmount and dropped after any mount change; a name gone from a kept
// folder is looked for once more from a fresh resolution.
int STORE_OpenKept(const char* path, int flags, struct stat* st = nullptr);
// pread of an existing file through a descriptor kept open between calls,
// beside the folders STORE_OpenKept keeps: playback reads a folder's table
// at every open. What is read is the file now at the path: a kept file that
// was removed or replaced is opened again.
ssize_t STORE_PreadKept(const char* path, void* buf, size_t n, off_t off);
// Closes the kept folders and files (the hal's row before an unmount).
void STORE_ReleaseKeptFolders();
int STORE_FsOpen(const char* path, int flags, mode_t mode = 0);
int STORE_FsClose(int fd);
ssize_t STORE_FsRead(int fd, void* buf, size_t n);
ssize_t STORE_FsPread(int fd, void* buf, size_t n, off_t off);
ssize_t STORE_FsWrite(int fd, const void* buf, size_t n);
ssize_t STORE_FsPwrite(int fd, const void* buf, size_t n, off_t off);
// One gathered write: a fault counts it as one write of the summed length.
ssize_t STORE_FsWritev(int fd, const struct iovec* iov, int count);
int STORE_FsFtruncate(int fd, off_t len);
int STORE_FsFstat(int fd, struct stat* st);
int STORE_FsStat(const char* path, struct stat* st);
int STORE_FsLstat(const char* path, struct stat* st);
int STORE_FsLink(const char* from, const char* to);
int STORE_FsUnlink(const char* path);
int STORE_FsRmdir(const char* path);
int STORE_FsMkdir(const char* path, mode_t mode);
int STORE_FsRename(const char* from, const char* to);

// The names in a folder except "." and "..", sorted by strcmp; never
// follows a link at the last component. 0, or -1 with errno.
int STORE_FsListDir(const char* path, std::vector<std::string>* names);

// Removal that stays on one device and never follows links, from a folder
// descriptor opened with O_NOFOLLOW. dir_path is the folder's board path
// (for fault matching only).
int STORE_FsOpenDirAt(int dirfd, const char* dir_path, const char* name);  // -1 on a link
int STORE_FsStatAt(int dirfd, const char* dir_path, const char* name, struct stat* st);  // lstat
int STORE_FsUnlinkAt(int dirfd, const char* dir_path, const char* name, int flags);
int STORE_FsListDirFd(int dirfd, const char* dir_path, std::vector<std::string>* names);
