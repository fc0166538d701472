// Least form of the NAS client until it is built: a share "host:/path" is
// the folder "/nas/<host>/<path>" under the root, no NAS answers a search,
// and the NAS table keeps nothing.
#include "disk/nas.h"

#include <cstring>
#include <mutex>
#include <string>

#include "hal/hal.h"

namespace {
std::recursive_mutex g_nas_mu;
}  // namespace

int NAS_Mount(const char* mount_point, const char* source) {
  if (!mount_point || !source) return 1;
  const char* colon = strchr(source, ':');
  if (!colon) return 1;
  std::string folder = "/nas/" + std::string(source, colon) + (colon[1] == '/' ? "" : "/") +
                       std::string(colon + 1);
  return hal_mount(folder.c_str(), mount_point, "nfs", kHalForeignMount, nullptr) == 0 ? 0 : 1;
}

int NAS_Search_All_NAS(const char*, UnitInfo** units) {
  if (units) *units = nullptr;
  return 0;
}
int NAS_ALL_MD_IS_Ready(const UnitInfo*) { return 0; }
int NAS_Get_MD_Mount_Src(const UnitInfo*, int, char*, void*) { return -1; }
int NAS_Add_NAS_DB(const UnitInfo*, const char*, const char*) { return 1; }
int NAS_Del_NAS_DB(const UnitInfo*) { return 0; }
int NAS_SaveID(const char*, const UnitInfo*) { return 0; }
void NAS_Lock() { g_nas_mu.lock(); }
void NAS_Unlock() { g_nas_mu.unlock(); }
