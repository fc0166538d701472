#include "hal/root_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hal/hal.h"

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

bool is_host_device(const char* p) {
  static const char* const kHostFiles[] = {"/dev/null", "/dev/zero", "/dev/urandom",
                                           "/dev/random", "/dev/tty"};
  for (const char* f : kHostFiles)
    if (strcmp(p, f) == 0) return true;
  return false;
}

bool is_host_program(const char* p) {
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

// The path with ".", ".." and repeated slashes folded away, read from
// start (an absolute path, or the root when start is empty); false when a
// ".." would climb above start.
bool normalize(const std::string& start, const char* path, std::string* out) {
  std::string r = start;
  const char* p = path;
  while (*p) {
    while (*p == '/') ++p;
    const char* e = p;
    while (*e && *e != '/') ++e;
    std::string c(p, e);
    if (c == "..") {
      if (r.size() <= start.size()) return false;
      r.resize(r.find_last_of('/'));
    } else if (!c.empty() && c != ".") {
      r += "/" + c;
    }
    p = e;
  }
  // A trailing "/" or "/." keeps its meaning ("cp -a dir/. to" copies the
  // folder's contents).
  size_t n = strlen(path);
  const bool dot = (n == 1 && path[0] == '.') || (n >= 2 && path[n - 1] == '.' && path[n - 2] == '/');
  if (r.size() == start.size() || (n > 0 && path[n - 1] == '/') || dot) r += "/";
  if (dot) r += ".";
  *out = r;
  return true;
}

// A path that fails every call: what a path leaving the root resolves to.
const char kRefusedPath[] = "";

// What a call does with the path: reads it, opens it for writing, or
// changes the name itself (create a folder, unlink, rename, link, chmod).
enum class Use { kRead, kWrite, kName };

std::string resolve(const char* path, Use use) {
  const std::string& root = ROOT_Dir();
  if (!path || !*path) return path ? path : "";
  if (root.empty()) {
    // Without a root (a tool run by hand) paths are the host's, but never
    // its programs to change.
    std::string host;
    if (use != Use::kRead && normalize("", path, &host) && is_host_program(host.c_str())) return kRefusedPath;
    return path;
  }
  std::string board;
  if (path[0] != '/') {
    // The board's programs and ours work in the root's own "/".
    if (!normalize("", path, &board)) return kRefusedPath;
  } else if (under(path, root.c_str())) {
    if (!normalize(root, path + root.size(), &board)) return kRefusedPath;
    return board;
  } else if (!normalize("", path, &board)) {
    return kRefusedPath;
  }
  const char* b = board.c_str();
  std::string mine = root + board;
  // The host's kernel messages are never read in the board's place.
  if (under(b, "/proc/sys") || under(b, "/proc/kmsg")) return mine;
  if (is_kernel_path(b)) {
    if (use != Use::kRead || exists(mine)) return mine;
    return board;
  }
  // The host's programs are read and run, never written; its device files
  // take writes (/dev/null) but their names are never changed.
  if (is_host_program(b)) return use == Use::kRead && !exists(mine) ? board : mine;
  if (is_host_device(b)) return use == Use::kName || exists(mine) ? mine : board;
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
  HAL_MountChanged();
}

void ROOT_Set(const std::string& dir) {
  std::lock_guard<std::mutex> lk(g_root_mu);
  g_root = clean_root(dir.c_str());
  g_loaded = true;
  HAL_MountChanged();
}

std::string ROOT_Path(const char* board_path) { return resolve(board_path, Use::kRead); }
std::string ROOT_ResolveForWrite(const char* board_path) { return resolve(board_path, Use::kWrite); }

int ROOT_Resolve(const char* board_path, char* out, size_t cap) {
  std::string r = resolve(board_path, Use::kRead);
  if (!out || r.size() + 1 > cap || (r.empty() && board_path && *board_path)) return -1;
  memcpy(out, r.c_str(), r.size() + 1);
  return 0;
}

bool ROOT_Inside(const char* board_path) {
  std::string out;
  if (!board_path) return false;
  const std::string& root = ROOT_Dir();
  if (!root.empty() && under(board_path, root.c_str())) return normalize(root, board_path + root.size(), &out);
  return normalize("", board_path, &out);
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
  return open(resolve(path, writes ? Use::kWrite : Use::kRead).c_str(), flags | O_CLOEXEC, mode);
}

FILE* ROOT_Fopen(const char* path, const char* mode) {
  bool writes = mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
  return fopen(resolve(path, writes ? Use::kWrite : Use::kRead).c_str(), mode);
}

int ROOT_Stat(const char* path, struct stat* st) { return stat(ROOT_Path(path).c_str(), st); }
int ROOT_Lstat(const char* path, struct stat* st) { return lstat(ROOT_Path(path).c_str(), st); }
int ROOT_Access(const char* path, int mode) { return access(ROOT_Path(path).c_str(), mode); }
int ROOT_Unlink(const char* path) { return unlink(resolve(path, Use::kName).c_str()); }
int ROOT_Mkdir(const char* path, mode_t mode) { return mkdir(resolve(path, Use::kName).c_str(), mode); }
int ROOT_Rmdir(const char* path) { return rmdir(resolve(path, Use::kName).c_str()); }
int ROOT_Rename(const char* from, const char* to) {
  return rename(resolve(from, Use::kName).c_str(), resolve(to, Use::kName).c_str());
}
int ROOT_Truncate(const char* path, off_t len) { return truncate(resolve(path, Use::kName).c_str(), len); }
int ROOT_Chmod(const char* path, mode_t mode) { return chmod(resolve(path, Use::kName).c_str(), mode); }
int ROOT_Symlink(const char* target, const char* link) {
  // The target is stored as given: links inside the root use board paths
  // only when they are resolved by this module again.
  return symlink(target, resolve(link, Use::kName).c_str());
}
ssize_t ROOT_Readlink(const char* path, char* buf, size_t cap) {
  return readlink(ROOT_Path(path).c_str(), buf, cap);
}
DIR* ROOT_Opendir(const char* path) { return opendir(ROOT_Path(path).c_str()); }
int ROOT_Remove(const char* path) { return remove(resolve(path, Use::kName).c_str()); }

int ROOT_Mkstemp(char* templ) {
  const size_t n = templ ? strlen(templ) : 0;
  std::string host = resolve(templ ? templ : "", Use::kWrite);
  if (n < 6 || host.size() < 6) {
    errno = EINVAL;
    return -1;
  }
  const int fd = mkostemp(host.data(), O_CLOEXEC);
  if (fd >= 0) memcpy(templ + n - 6, host.data() + host.size() - 6, 6);
  return fd;
}
