// Which device an export without a menu writes to: the quick export takes
// removable media before the unit's own drives and a disc before a disk;
// the event log takes disks only.
#include <cstring>

#include "common/debug_print.h"
#include "disk/disc_info.h"
#include "export/quick_export.h"
#include "store/disk_discovery.h"

namespace {

// A disk-on-module that holds the system is never written to.
bool system_module(const tDevInfo& d) {
  return MT_IsFlashModule(d.model, " 32MB ATA Flash Disk") && strncmp(d.dev_path, "/dev/sd", 7) == 0;
}

int disk_exportable(const tDevInfo& d) {
  if (system_module(d)) {
    COM_DBG("[%s] on [%s] not exportable\n", d.model, d.dev_path);
    return 0;
  }
  return d.mount_point[0] == '\0' ? 1 : -1;
}

bool external(const tDevInfo& d) { return d.host_type == kHostTypeUsb || d.host_type == kHostType1394; }

// Whether candidate d replaces choice c: an external optical drive beats an
// external disk, which beats an internal optical drive, which beats an
// internal disk; among internal optical drives the last wins.
bool better(const tDevInfo& c, const tDevInfo& d) {
  if (!external(c) && external(d)) return true;
  if (!external(c) && !external(d) && d.optical) return true;
  return external(c) && !c.optical && external(d) && d.optical;
}

int choose(tDevInfo* list, int count, tDevInfo* out, int (*usable)(tDevInfo*), const char* caller) {
  if (!list) {
    COM_DBG("[%s() %d] ERROR DEVICE LIST PTR PARAMETER IS NULL\n", caller, __LINE__);
    return -1;
  }
  int pick = -1;
  for (int i = 0; i < count; ++i) {
    if (usable(&list[i]) != 1) continue;
    if (pick < 0) {
      pick = i;
      COM_DBG("[%s() %d] [%d]OK>>> First possibility(%s)\n", caller, __LINE__, i, list[i].model);
    } else if (better(list[pick], list[i])) {
      pick = i;
    }
  }
  if (pick >= 0 && out) *out = list[pick];
  return pick;
}

}  // namespace

int FastBurn_Dev_Is_Exportable(tDevInfo* dev) {
  if (!dev) return -1;
  if (!dev->optical) return disk_exportable(*dev);
  Dev_GetDiscInfo(dev);
  return dev->disc.type1 != 0 && dev->disc.type2 != 1 ? 1 : -1;
}

int SyslogExport_Dev_Is_Exportable(tDevInfo* dev) {
  if (!dev) return -1;
  return dev->optical ? 0 : disk_exportable(*dev);
}

int FastBurn_Get_FB_Dev(tDevInfo* list, int count, tDevInfo* out) {
  return choose(list, count, out, FastBurn_Dev_Is_Exportable, __func__);
}

int SyslogExport_Get_SS_Dev(tDevInfo* list, int count, tDevInfo* out) {
  const int pick = choose(list, count, out, SyslogExport_Dev_Is_Exportable, __func__);
  if (!list) return pick;
  for (int i = 0; i < count; ++i)
    COM_DBG("[%s() %d] \tDev[%d] = %s mntpt=[%s]\n", __func__, __LINE__, i, list[i].dev_path, list[i].mount_point);
  if (pick >= 0)
    COM_DBG("[%s() %d] Selected FastBurn Device(%s)\n", __func__, __LINE__, list[pick].dev_path);
  else
    COM_DBG("[%s() %d] FastBurn No Device Selected(total=%d)\n", __func__, __LINE__, count);
  return pick;
}
