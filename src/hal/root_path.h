// The root folder: every absolute path of the board's own files is resolved
// against DVR_ROOT, the folder that stands in for the board's file system.
//
// Contract (ROOT_Resolve):
// - ".", ".." and repeated slashes are folded away first; a path whose ".."
//   would climb above "/" (or above the root, for a path inside it) leaves
//   the root and resolves to "", which every call refuses.
// - A relative path is read from the board's "/" (the root), never from the
//   process's working folder; a path already inside the root stays there.
// - A file under the root always wins.
// - "/proc/..." and "/sys/..." fall through to the host's kernel when the
//   root has no such file (so /proc/self, /proc/meminfo stay real). Writes
//   never fall through (ROOT_ResolveForWrite): they land under the root.
//   "/proc/sys/..." and "/proc/kmsg" are always the root's.
// - "/dev/null", "/dev/zero", "/dev/urandom", "/dev/random", "/dev/tty" and
//   the host's programs ("/bin", "/sbin", "/usr", "/lib", "/lib64", "/etc/alternatives")
//   are the host's unless the root holds a file of that name. That holds for
//   reading only: a write to a program's path (ROOT_ResolveForWrite), or a
//   change of a device file's name (unlink, rename, mkdir, chmod), lands
//   under the root, and with no root at all it is refused.
// - Everything else ("/tmp", "/var", "/mtd0", "/dev/ttyS1", "/ext_000" ...)
//   lies under the root, whether it exists or not.
// Code keeps board paths in its fixed-size buffers and resolves them at the
// system call, through the ROOT_* wrappers below or ROOT_Path.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The root folder, without a trailing slash; empty when DVR_ROOT is unset.
const std::string& ROOT_Dir();
// Re-reads DVR_ROOT (tests that change it call this).
void ROOT_Reload();
// For tests and tools: use this root instead of DVR_ROOT.
void ROOT_Set(const std::string& dir);

std::string ROOT_Path(const char* board_path);
std::string ROOT_ResolveForWrite(const char* board_path);
// False when the path, folded, would leave the root.
bool ROOT_Inside(const char* board_path);
// Writes the resolved path into out; -1 when it does not fit or leaves the root.
int ROOT_Resolve(const char* board_path, char* out, size_t cap);
// The board path of a resolved path (the root prefix removed), or the path
// itself when it is not under the root.
std::string ROOT_BoardPath(const char* host_path);

int ROOT_Open(const char* path, int flags, mode_t mode = 0);
FILE* ROOT_Fopen(const char* path, const char* mode);
int ROOT_Stat(const char* path, struct stat* st);
int ROOT_Lstat(const char* path, struct stat* st);
int ROOT_Access(const char* path, int mode);
int ROOT_Unlink(const char* path);
int ROOT_Mkdir(const char* path, mode_t mode);
int ROOT_Rmdir(const char* path);
int ROOT_Rename(const char* from, const char* to);
int ROOT_Truncate(const char* path, off_t len);
int ROOT_Chmod(const char* path, mode_t mode);
int ROOT_Symlink(const char* target, const char* link);
// mkostemp under the root: templ is a board path ending in "XXXXXX", which
// comes back as the name made; the descriptor is close-on-exec.
int ROOT_Mkstemp(char* templ);
ssize_t ROOT_Readlink(const char* path, char* buf, size_t cap);
DIR* ROOT_Opendir(const char* path);
int ROOT_Remove(const char* path);

// Paths on a disk: every component after the first (the mount point, or
// base where given) is resolved beneath it; "..", links on the way and a
// link as the last component are refused (EXDEV, ELOOP) -- openat2 where
// the kernel has it, else one O_NOFOLLOW component at a time. Paths not
// under the root (or not beneath base) take the plain calls above.
int ROOT_OpenBeneath(const char* path, int flags, mode_t mode = 0);
int ROOT_LstatBeneath(const char* path, struct stat* st);
int ROOT_UnlinkBeneath(const char* path, bool folder, const char* base = nullptr);
int ROOT_MkdirBeneath(const char* path, mode_t mode, const char* base = nullptr);
int ROOT_RenameBeneath(const char* from, const char* to);
int ROOT_LinkBeneath(const char* from, const char* to);
DIR* ROOT_OpendirBeneath(const char* path);
// The folder rel (relative, no "..") resolved as above beneath anchor, an
// O_PATH folder the caller holds (a mount point kept open): an O_PATH
// descriptor, or -1.
int ROOT_OpenFolderBeneath(int anchor, const char* rel);
