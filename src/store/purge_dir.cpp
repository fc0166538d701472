// Folder removal that never follows a link and never leaves the device it
// started on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "store/purge.h"
#include "common/store_log.h"

namespace {

void remove_entry_at(int parent, const char* name, dev_t dev, const char* shown);

void empty_dir_fd(int fd, dev_t dev, const char* shown) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    ++n;
    std::string child = std::string(shown) + "/" + e->d_name;
    remove_entry_at(dirfd(d), e->d_name, dev, child.c_str());
  }
  COM_DBG("scandir(%s) = %d\n", shown, n);
  closedir(d);
}

void remove_entry_at(int parent, const char* name, dev_t dev, const char* shown) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    STORE_LOG("%s:%d stat on %s error(%d):%s.\n", shown, errno, strerror(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(parent, name, 0);
    return;
  }
  if (st.st_dev != dev) return;  // another file system mounted inside: not ours
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  empty_dir_fd(fd, dev, shown);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

int purge_dir(const char* path, void* /*unused*/) {
  if (!path) {
    STORE_LOG("%s:%d dirname points to NULL.\n");
    return -1;
  }
  struct stat st;
  if (ROOT_LstatBeneath(path, &st) != 0) {
    STORE_LOG("%s:%d stat on %s error(%d):%s.\n", path, errno, strerror(errno));
    return -1;
  }
  // A link in a folder's place goes itself; what it names is never touched.
  if (!S_ISDIR(st.st_mode)) return ROOT_UnlinkBeneath(path, false) == 0 ? 0 : -1;
  int fd = ROOT_OpenBeneath(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  empty_dir_fd(fd, st.st_dev, path);
  ROOT_UnlinkBeneath(path, true);
  return 0;
}
