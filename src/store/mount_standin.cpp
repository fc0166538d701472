// Weak stand-ins for the neighbours declared in mount_standin.h. They do the
// least the mount table needs, through the same seams the owners use.
#include "store/mount_standin.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hal/hal.h"

#define WEAK __attribute__((weak))

namespace {
std::recursive_mutex g_nas_mu;
}  // namespace

WEAK int JMB393_GetDiskRaidLevel(const char*) { return -1; }

// Shares are folders "/nas/<host><path>" under the root.
WEAK int NAS_Mount(const char* mount_point, const char* source) {
  if (!mount_point || !source) return 1;
  const char* colon = strchr(source, ':');
  if (!colon) return 1;
  std::string folder = "/nas/" + std::string(source, colon) + (colon[1] == '/' ? "" : "/") +
                       std::string(colon + 1);
  return hal_mount(folder.c_str(), mount_point, "nfs", 0, nullptr) == 0 ? 0 : 1;
}

WEAK int NAS_Search_All_NAS(const char*, UnitInfo** units) {
  if (units) *units = nullptr;
  return 0;
}
WEAK int NAS_ALL_MD_IS_Ready(const UnitInfo*) { return 0; }
WEAK int NAS_Get_MD_Mount_Src(const UnitInfo*, int, char*, void*) { return -1; }
WEAK int NAS_Add_NAS_DB(const UnitInfo*, const char*, const char*) { return 1; }
WEAK int NAS_Del_NAS_DB(const UnitInfo*) { return 0; }
WEAK int NAS_SaveID(const char*, const UnitInfo*) { return 0; }
WEAK void NAS_Lock() { g_nas_mu.lock(); }
WEAK void NAS_Unlock() { g_nas_mu.unlock(); }
