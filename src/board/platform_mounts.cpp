/*
 * Collects the matching folder names from the root first, closes the directory, and only then
 * unmounts them one by one.
 */
#include "board/platform_mounts.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "disk/disk_mount.h"
#include "hal/root_path.h"

int platform_umount_ext_all() {
  DIR* d = ROOT_Opendir("/");
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strncmp(e->d_name, "ext_", 4) == 0) names.push_back(e->d_name);
  closedir(d);
  int rc = 0;
  for (const std::string& n : names) {
    const std::string mp = "/" + n;
    char dev[128] = {};
    // A folder with no device found for it is skipped and does not count as a failure.
    if (Dev_GetDevViaMount(dev, mp.c_str()) != 0) continue;
    if (Dev_uMount(mp.c_str()) != 0) {
      COM_DBG("Woops! Failed to umount [%s][%s]!\n", dev, mp.c_str());
      rc = -1;
      continue;
    }
    COM_DBG("umount [%s][%s] ok!\n", dev, mp.c_str());
  }
  return rc;
}
