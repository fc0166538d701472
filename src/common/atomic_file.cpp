/*
 * Replaces files by writing a temporary sibling and renaming it over the target, and sweeps up
 * such siblings when they were left behind. Both entry points for writing end in
 * COM_AtomicWriteHostFile; the board-path one only resolves the path first. The cleanup recognises
 * files purely by the name pattern that mkostemp produces here, so the template and is_leftover
 * must change together.
 */
#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

// Follows links to the file that really holds the bytes; a missing final
// file is fine (it is about to be created).
std::string real_target(const std::string& path) {
  std::string cur = path;
  for (int depth = 0; depth < 16; ++depth) {
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof(buf) - 1);
    // readlink fails on a regular or absent file, which ends the chain. At most 16 links are
    // followed, so a loop of links ends too.
    if (n < 0) return cur;
    buf[n] = '\0';
    if (buf[0] == '/') {
      cur = ROOT_ResolveForWrite(buf);  // link texts name board paths
    } else {
      size_t slash = cur.rfind('/');
      // A relative link counts from the link's own folder: "/a/b/c" holding "d" becomes "/a/b/d".
      cur = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + buf;
    }
  }
  return cur;
}

// Goes on after a short write or a signal; -1 leaves errno from the failed write.
int write_all(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int COM_AtomicWriteHostFile(const char* host_path, const void* buf, size_t len, mode_t mode) {
  if (!host_path || (!buf && len)) {
    errno = EINVAL;
    return -1;
  }
  // Renaming over a link would replace the link itself, so the real file is looked up first.
  std::string target = real_target(host_path);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  // Beside the target, because rename works only within one file system.
  std::string tmpl = target + ".tmpXXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("mkostemp(%s) failed: %s\n", tmpl.c_str(), strerror(errno));
    return -1;
  }
  int err = 0;
  // mkostemp creates the file as 0600, hence the fchmod. The fsync comes before the rename, or a
  // power cut could leave the new name on incomplete data. The first error is kept, and later
  // steps do not overwrite it.
  if (fchmod(fd, mode) != 0 || write_all(fd, buf, len) != 0 || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    COM_DBG("replace %s failed: %s\n", target.c_str(), strerror(err));
    unlink(tmpl.c_str());
    // Set again because the debug print and unlink may have changed errno.
    errno = err;
    return -1;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a folder that cannot be opened or synced does not
  // turn the result into a failure.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

int COM_AtomicWriteFile(const char* path, const void* buf, size_t len, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return COM_AtomicWriteHostFile(ROOT_ResolveForWrite(path).c_str(), buf, len, mode);
}

// A name the replacement gives its temporary file: "<name>.tmp" and six
// characters of mkostemp's alphabet.
static bool is_leftover(const char* name) {
  const size_t n = strlen(name);
  // Ten characters of suffix plus at least one of a name: "a.tmpAb3xYz" has 11 and just passes.
  if (n < 11 || memcmp(name + n - 10, ".tmp", 4) != 0) return false;
  for (size_t i = n - 6; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int COM_RemoveAtomicLeftovers(const char* dir) {
  if (!dir) return -1;
  const std::string host = ROOT_ResolveForWrite(dir);
  DIR* d = host.empty() ? nullptr : opendir(host.c_str());
  if (!d) return -1;
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    if (!is_leftover(e->d_name)) continue;
    const std::string path = host + "/" + e->d_name;
    struct stat st;
    // lstat does not follow links, so links and folders with a matching name stay.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) {
      COM_DBG("removed %s, left by a replacement that never finished\n", path.c_str());
      ++removed;
    }
  }
  closedir(d);
  return removed;
}
