/*
 * Makes sure that the store's trees on a mount point, and the DIR folders in them, are real
 * folders. Each tree is checked first and its entries only if it is one; whatever else holds such
 * a name is renamed aside and replaced by an empty folder.
 */
#include "store/store_setaside.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/store_log.h"
#include "hal/root_path.h"
#include "store/store_layout.h"

namespace {

const char* const kTrees[] = {STORE_INDEX_DIR, STORE_IMAGE_DIR, STORE_PRE_INDEX_DIR, STORE_PRE_IMAGE_DIR};

// A link to a folder fails this test too, since lstat describes the link itself; so does an entry
// that cannot be examined.
bool real_folder(const std::string& path) {
  struct stat st;
  return ROOT_LstatBeneath(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames the entry to a free "ASIDE-<name>-<N>" beside it (never followed:
// the rename moves the link itself; no scanner takes the name for a store
// folder) and makes a real folder in its place.
bool set_aside(const std::string& mp, const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  for (int n = 0; n < 100; ++n) {
    const std::string aside = parent + "/ASIDE-" + name + "-" + std::to_string(n);
    struct stat st;
    // A rename onto an existing file would replace it, so a taken name moves on to the next
    // number, up to 99.
    if (ROOT_LstatBeneath(aside.c_str(), &st) == 0) continue;
    if (ROOT_RenameBeneath(path.c_str(), aside.c_str()) != 0) {
      STORE_LOG("%s:%d %s: cannot be set aside: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    // EEXIST is accepted: the name is already occupied again after the rename.
    if (ROOT_MkdirBeneath(path.c_str(), 0755, mp.c_str()) != 0 && errno != EEXIST)
      STORE_LOG("%s:%d mkdir(%s) failed: %s\n", path.c_str(), strerror(errno));
    STORE_LOG("%s:%d %s is not a folder: set aside as %s, a new folder made\n", path.c_str(), aside.c_str());
    return true;
  }
  return false;
}

}  // namespace

int STORE_SetAsideStoreLinks(const char* mount_point) {
  if (!mount_point) return -1;
  const std::string mp = mount_point;
  int count = 0;
  for (const char* tree : kTrees) {
    const std::string path = mp + "/" + tree;
    struct stat st;
    if (ROOT_LstatBeneath(path.c_str(), &st) != 0) continue;  // absent: made when needed
    if (!S_ISDIR(st.st_mode)) {
      if (set_aside(mp, mp, tree)) ++count;
      continue;
    }
    // Names are gathered first and renamed after closedir, because changing a folder during
    // readdir leaves open which entries are still returned.
    std::vector<std::string> bad;
    if (DIR* d = ROOT_OpendirBeneath(path.c_str())) {
      while (dirent* e = readdir(d)) {
        int32_t no = 0;
        if (!STORE_ParseDirName(e->d_name, &no)) continue;
        if (!real_folder(path + "/" + e->d_name)) bad.push_back(e->d_name);
      }
      closedir(d);
    }
    for (const std::string& name : bad)
      if (set_aside(mp, path, name)) ++count;
  }
  return count;
}
