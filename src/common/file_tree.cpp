/*
 * Creates folder chains, deletes folder trees, and makes, replaces or resolves symbolic links on
 * board paths. Deletion works on open folder descriptors: empty_folder and remove_tree call each
 * other, opening each level relative to its parent, so a link inside the tree is never entered.
 * Removing a link's target walks down from the link's own folder in a similar way. The
 * persistent-copy routine secures the copy first and then relies on the link replacement.
 */
#include "common/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/root_path.h"

namespace {

constexpr size_t kPathMax = 256;       // prefixes and link targets
constexpr size_t kEntryPathMax = 336;  // "%s/%s" while walking a tree

std::string parent_of(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The host path a link's text names: absolute texts are board paths,
// relative ones are relative to the link's own folder.
std::string link_target_host(const std::string& link_host, const char* text) {
  if (text[0] == '/') return ROOT_ResolveForWrite(text);
  return parent_of(link_host) + "/" + text;
}

// Unlinks what a link's text names, only when it lies in the link's own
// folder or beneath it: a link on a disk from another unit may name any
// file of the host. The walk opens each folder without following links.
int unlink_beneath(const std::string& folder, const std::string& folder_host, const char* text) {
  std::string rel = text;
  if (rel[0] == '/') {
    // The prefix ends in a slash so that only whole folder names match: with folder "/a/b",
    // "/a/b/c/d" leaves "c/d", while "/a/bc/x" is refused.
    std::string prefix = folder == "/" ? "/" : folder + "/";
    if (rel.compare(0, prefix.size(), prefix) != 0) {
      COM_DBG("%s names a file outside %s: not removed\n", text, folder.c_str());
      return -1;
    }
    rel = rel.substr(prefix.size());
  }
  std::vector<std::string> parts;
  for (size_t at = 0; at <= rel.size();) {
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    std::string part = rel.substr(at, slash - at);
    // Any ".." is refused, even one that would come back inside, such as "c/../d"; empty and "."
    // parts are dropped, so "c//./d" becomes c, d.
    if (part == "..") {
      COM_DBG("%s leaves %s: not removed\n", text, folder.c_str());
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  if (parts.empty()) return -1;
  int dfd = open(folder_host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opens every part but the last, holding one descriptor at a time. O_NOFOLLOW makes a part that
  // is itself a link fail, which leaves dfd at -1 and ends the loop. For "c/d" it opens c and
  // leaves d to unlinkat.
  for (size_t i = 0; dfd >= 0 && i + 1 < parts.size(); ++i) {
    int next = openat(dfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dfd);
    dfd = next;
  }
  if (dfd < 0) {
    COM_DBG("open(%s) failed : %s\n", text, strerror(errno));
    return -1;
  }
  int rc = unlinkat(dfd, parts.back().c_str(), 0);
  if (rc != 0) COM_DBG("unlink(%s) failed : %s\n", text, strerror(errno));
  close(dfd);
  return rc;
}

int remove_tree(int parent_fd, const char* name, const std::string& shown, int recursive);

// Removes the entries of the open folder dfd; the number of failures.
int empty_folder(int dfd, const std::string& shown, int recursive) {
  // On success the stream owns dfd and closedir closes it, so callers must not use or close the
  // descriptor afterwards; on failure it is closed here.
  DIR* d = fdopendir(dfd);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", shown.c_str(), strerror(errno));
    close(dfd);
    return 0;
  }
  int failures = 0;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (!strcmp(n, ".") || !strcmp(n, "..") || !strcmp(n, "lost+found")) continue;
    std::string child = shown + "/" + n;
    if (child.size() >= kEntryPathMax) {
      COM_DBG("stat(%s) error : %s\n", child.c_str(), strerror(ENAMETOOLONG));
      ++failures;
      continue;
    }
    struct stat st;
    // lstat: a link to a USB disk or NAS share is removed, never descended.
    if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      COM_DBG("stat(%s) error : %s\n", child.c_str(), strerror(errno));
      ++failures;
    } else if (S_ISDIR(st.st_mode)) {
      // With recursive other than 1, subfolders stay and are not counted; the rmdir of the folder
      // around them then fails and is only logged.
      if (recursive == 1) failures += remove_tree(dirfd(d), n, child, recursive);
    } else if (unlinkat(dirfd(d), n, 0) != 0) {
      COM_DBG("unlink(%s) error : %s\n", child.c_str(), strerror(errno));
      ++failures;
    }
  }
  closedir(d);
  return failures;
}

int remove_tree(int parent_fd, const char* name, const std::string& shown, int recursive) {
  int dfd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    COM_DBG("opendir(%s) error : %s\n", shown.c_str(), strerror(errno));
    return 0;
  }
  int failures = empty_folder(dfd, shown, recursive);
  // Goes through the parent's descriptor, since empty_folder has closed dfd. A failure here is
  // logged but not added to the count.
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0)
    COM_DBG("rmdir(%s) error : %s\n", shown.c_str(), strerror(errno));
  return failures;
}

}  // namespace

int COM_CreateSymbolLink(int force, const char* target, const char* link) {
  if (!target || !link || strlen(target) >= kPathMax) return -1;
  std::string link_host = ROOT_ResolveForWrite(link);
  // Absolute targets are stored resolved, so the host's own lookups agree.
  std::string stored = target[0] == '/' ? ROOT_Path(target) : std::string(target);
  int rc;
  // The existence test uses the path the link would resolve to, because a relative target counts
  // from the link's folder, not the working folder. Without force and with a missing target, the
  // plain symlink below fails if the link path is already taken.
  if (force || access(link_target_host(link_host, target).c_str(), F_OK) == 0) {
    // A fresh link renamed over the old one: the path never goes missing.
    std::string tmp;
    rc = -1;
    // symlink never overwrites, so a leftover temporary name gives EEXIST and the next suffix, 0
    // to 7, is tried; another error ends the search.
    for (int i = 0; i < 8 && rc != 0; ++i) {
      tmp = link_host + ".lnk" + std::to_string(getpid()) + "_" + std::to_string(i);
      rc = symlink(stored.c_str(), tmp.c_str());
      if (rc != 0 && errno != EEXIST) break;
    }
    if (rc == 0 && rename(tmp.c_str(), link_host.c_str()) != 0) {
      int err = errno;
      unlink(tmp.c_str());
      errno = err;
      rc = -1;
    }
  } else {
    rc = symlink(stored.c_str(), link_host.c_str());
  }
  if (rc != 0) COM_DBG("symlink(%s, %s) fail : %s\n", target, link, strerror(errno));
  return rc;
}

// Three cases lead to the link. A missing file gets only the copy's folder, so the link may dangle
// until something writes through it. With file present and copy missing, the content is copied
// first, and a failure returns before file is replaced. With both present, the existing copy wins
// and file's own content is given up.
int COM_LinkFileToCopy(const char* copy, const char* file) {
  if (!copy || !file || strlen(copy) >= kPathMax) return -1;
  std::string copy_dir = parent_of(copy);
  struct stat st;
  if (ROOT_Stat(file, &st) != 0) {
    if (errno != ENOENT) return -1;
    COM_Mkdir(copy_dir.c_str(), 0755);
  } else {
    struct stat cst;
    if (ROOT_Stat(copy, &cst) != 0) {
      if (errno != ENOENT) return -1;
      COM_Mkdir(copy_dir.c_str(), 0755);
      if (!S_ISREG(st.st_mode) || COM_CopyFile(copy, file) != 0) return -1;
    }
  }
  return COM_CreateSymbolLink(1, copy, file);
}

int COM_RemoveRealFile(const char* path) {
  if (!path) return -1;
  struct stat st;
  if (ROOT_Stat(path, &st) != 0) {
    COM_DBG("stat(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  std::string host = ROOT_ResolveForWrite(path);
  char text[kPathMax];
  ssize_t n = readlink(host.c_str(), text, sizeof(text));
  if (n >= static_cast<ssize_t>(sizeof(text))) return -1;  // refused, never cut
  if (n <= 0) {
    if (errno != EINVAL) COM_DBG("realpath(%s) failed : %s\n", path, strerror(errno));
    int rc = unlink(host.c_str());
    if (rc != 0) COM_DBG("unlink(%s) failed : %s\n", host.c_str(), strerror(errno));
    return rc;
  }
  text[n] = '\0';
  return unlink_beneath(parent_of(path), parent_of(host), text);
}

int COM_RemoveFileInDir(int recursive, const char* dir) {
  if (!dir) return 0;
  if (strlen(dir) >= kPathMax) return -1;
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/" || trimmed.empty()) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(EPERM));
    return 0;
  }
  // The folder the caller names is followed (mount points may be links);
  // nothing inside it is.
  int dfd = ROOT_Open(trimmed.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return 0;
  }
  int failures = empty_folder(dfd, trimmed, recursive);
  if (ROOT_Rmdir(trimmed.c_str()) != 0) COM_DBG("rmdir(%s) error : %s\n", dir, strerror(errno));
  return failures;
}

int COM_Mkdir(const char* path, mode_t mode) {
  if (!path) return -1;
  size_t len = strlen(path);
  if (len == 0 || len >= kPathMax) return -1;
  char prefix[kPathMax];
  // Starts at 1 to skip a leading slash: "/a/b/c" makes "/a/", then "/a/b/", and the call after
  // the loop makes the whole path. With i at most 254, the terminator still fits in prefix.
  for (size_t i = 1; i < len; ++i) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i + 1);
    prefix[i + 1] = '\0';
    if (ROOT_Mkdir(prefix, mode) != 0 && errno != EEXIST) {
      COM_DBG("mkdir(%s) error : %s\n", prefix, strerror(errno));
      return -1;
    }
  }
  if (ROOT_Mkdir(path, mode) != 0) {
    struct stat st;
    // An existing name passes only if it is a folder. "/a/b/" relies on this, since the loop has
    // already made that folder.
    if (errno == EEXIST && ROOT_Stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    COM_DBG("mkdir(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  return 0;
}
