#include "hal/root_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_root_mu;
std::string g_root;
bool g_loaded = false;

std::string clean_root(const char* dir) {
  std::string r = dir ? dir : "";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Prefix match on whole path components: "/proc" matches "/proc" and "/proc/x".
bool under(const char* path, const char* dir) {
  size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool is_kernel_path(const char* p) { return under(p, "/proc") || under(p, "/sys"); }

bool is_host_path(const char* p) {
  static const char* const kHostFiles[] = {"/dev/null", "/dev/zero", "/dev/urandom",
                                           "/dev/random", "/dev/tty"};
  for (const char* f : kHostFiles)
    if (strcmp(p, f) == 0) return true;
  static const char* const kHostDirs[] = {"/bin", "/sbin", "/usr", "/lib", "/lib64",
                                          "/lib32", "/etc/alternatives"};
  for (const char* d : kHostDirs)
    if (under(p, d)) return true;
  return false;
}

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

std::string resolve(const char* path, bool for_write) {
  const std::string& root = ROOT_Dir();
  if (!path || path[0] != '/' || root.empty()) return path ? path : "";
  if (under(path, root.c_str())) return path;
  std::string mine = root + path;
  // The host's kernel messages are never read in the board's place.
  if (under(path, "/proc/sys") || under(path, "/proc/kmsg")) return mine;
  if (is_kernel_path(path)) {
    if (for_write || exists(mine)) return mine;
    return path;
  }
  if (is_host_path(path)) return exists(mine) ? mine : std::string(path);
  return mine;
}

}  // namespace

const std::string& ROOT_Dir() {
  std::lock_guard<std::mutex> lk(g_root_mu);
  if (!g_loaded) {
    g_root = clean_root(getenv("DVR_ROOT"));
    g_loaded = true;
  }
  return g_root;
}

void ROOT_Reload() {
  std::lock_guard<std::mutex> lk(g_root_mu);
  g_root = clean_root(getenv("DVR_ROOT"));
  g_loaded = true;
}

void ROOT_Set(const std::string& dir) {
  std::lock_guard<std::mutex> lk(g_root_mu);
  g_root = clean_root(dir.c_str());
  g_loaded = true;
}

std::string ROOT_Path(const char* board_path) { return resolve(board_path, false); }
std::string ROOT_ResolveForWrite(const char* board_path) { return resolve(board_path, true); }

int ROOT_Resolve(const char* board_path, char* out, size_t cap) {
  std::string r = resolve(board_path, false);
  if (!out || r.size() + 1 > cap) return -1;
  memcpy(out, r.c_str(), r.size() + 1);
  return 0;
}

std::string ROOT_BoardPath(const char* host_path) {
  const std::string& root = ROOT_Dir();
  if (!host_path) return "";
  if (!root.empty() && under(host_path, root.c_str())) {
    std::string rest = host_path + root.size();
    return rest.empty() ? "/" : rest;
  }
  return host_path;
}

int ROOT_Open(const char* path, int flags, mode_t mode) {
  bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
  return open(resolve(path, writes).c_str(), flags | O_CLOEXEC, mode);
}

FILE* ROOT_Fopen(const char* path, const char* mode) {
  bool writes = mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
  return fopen(resolve(path, writes).c_str(), mode);
}

int ROOT_Stat(const char* path, struct stat* st) { return stat(ROOT_Path(path).c_str(), st); }
int ROOT_Lstat(const char* path, struct stat* st) { return lstat(ROOT_Path(path).c_str(), st); }
int ROOT_Access(const char* path, int mode) { return access(ROOT_Path(path).c_str(), mode); }
int ROOT_Unlink(const char* path) { return unlink(resolve(path, true).c_str()); }
int ROOT_Mkdir(const char* path, mode_t mode) { return mkdir(resolve(path, true).c_str(), mode); }
int ROOT_Rmdir(const char* path) { return rmdir(resolve(path, true).c_str()); }
int ROOT_Rename(const char* from, const char* to) {
  return rename(resolve(from, true).c_str(), resolve(to, true).c_str());
}
int ROOT_Truncate(const char* path, off_t len) { return truncate(resolve(path, true).c_str(), len); }
int ROOT_Chmod(const char* path, mode_t mode) { return chmod(resolve(path, true).c_str(), mode); }
int ROOT_Symlink(const char* target, const char* link) {
  // The target is stored as given: links inside the root use board paths
  // only when they are resolved by this module again.
  return symlink(target, resolve(link, true).c_str());
}
ssize_t ROOT_Readlink(const char* path, char* buf, size_t cap) {
  return readlink(ROOT_Path(path).c_str(), buf, cap);
}
DIR* ROOT_Opendir(const char* path) { return opendir(ROOT_Path(path).c_str()); }
int ROOT_Remove(const char* path) { return remove(resolve(path, true).c_str()); }
