/*
 * Lists configuration files on removable disks a page at a time and later loads one of them. A
 * search mounts the media, collects its matches in a local array, unmounts, and replaces the kept
 * page only if it listed something, so an empty search leaves the former page loadable. A load
 * finds its entry in that page and mounts the entry's device again. One mutex guards the page.
 */
#include "board/cfg_import.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/ext_media.h"
#include "board/upgrade_info.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/mnt_info.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

struct CfgEntry {
  char path[kCfgPathField];
  int dev_index;
  tExtMedia media;  // the device and where it was mounted
};

std::mutex g_mu;
CfgEntry g_list[kCfgListMax];
int g_first = 0, g_count = 0;

bool has_cfg_suffix(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cfg") == 0;
}

}  // namespace

int SearchCfgFile(int first, int max, char* names) {
  if (!names || first < 0) return 0;
  const int limit = std::min(max, kCfgListMax);
  if (limit <= 0) return 0;
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  const std::string prefix = info.model_prefix;
  const int n = MountExtDevice();
  if (n <= 0) return 0;
  std::lock_guard<std::mutex> lk(g_mu);
  CfgEntry found[kCfgListMax];
  int count = 0, match = 0;
  for (int i = 0; i < n && count < limit; ++i) {
    const tExtMedia* m = UPG_Media(i);
    if (!m) break;
    COM_DBG("[%s() %d] Searching for config file in %s:\n", __func__, __LINE__, m->mnt);
    DIR* d = ROOT_Opendir(m->mnt);
    if (!d) continue;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) files.push_back(e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
      if (count >= limit) break;
      // The length test keeps prefix and suffix from overlapping: with prefix "A.cfg", the name
      // "A.cfg" passes the first two tests, and the length 5 - 5 - 4 below would wrap.
      if (name.compare(0, prefix.size(), prefix) != 0 || !has_cfg_suffix(name) || name.size() < prefix.size() + 4)
        continue;
      const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
      CfgEntry e{};
      if (middle.size() >= static_cast<size_t>(kCfgNameSlot) ||
          snprintf(e.path, sizeof(e.path), "%s/%s", m->mnt, name.c_str()) >= static_cast<int>(sizeof(e.path))) {
        COM_DBG("[%s() %d] name too long, skipped: %s/%s\n", __func__, __LINE__, m->mnt, name.c_str());
        continue;
      }
      // Only names that fit are numbered, across all devices: with first 16, matches 0 to 15 are
      // passed over.
      if (match++ < first) continue;
      e.dev_index = i;
      // A copy, because the next MountExtDevice refills the table m points into.
      e.media = *m;
      found[count] = e;
      snprintf(names + count * kCfgNameSlot, kCfgNameSlot, "%s", middle.c_str());
      ++count;
    }
  }
  UmountExtDevice(n);
  if (count > 0) {
    std::copy(found, found + count, g_list);
    g_first = first;
    g_count = count;
  }
  return count;
}

int LoadCfgFile(int index) {
  std::lock_guard<std::mutex> lk(g_mu);
  // The index counts over all matches, not within the page: after a listing from 16, index 18 is
  // entry 2.
  const int i = index - g_first;
  if (i < 0 || i >= g_count || g_list[i].dev_index > kExtMediaMax - 1) return -1;
  const CfgEntry& e = g_list[i];
  char dev[16];
  snprintf(dev, sizeof(dev), "/dev/%s", e.media.dev);
  if (mount_device(dev, e.media.mnt, nullptr) != 0) return -1;
  const int rc = LoadAllSpecifiedConfig(e.path);
  hal_umount(e.media.mnt);
  return rc;
}
