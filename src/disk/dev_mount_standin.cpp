// Weak stand-ins for the two lookups the utilities provide; their own
// definitions replace these at link time.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "common/root_path.h"
#include "disk/disk_mount.h"
#include "hal/hal.h"

__attribute__((weak)) int Dev_GetDevViaMount(char* dev, const char* mpt) {
  if (!dev || !mpt) {
    COM_DBG("(%p, %p) : Null ptr\n", static_cast<void*>(dev), static_cast<const void*>(mpt));
    return -1;
  }
  FILE* f = ROOT_Fopen("/proc/mounts", "r");
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", "/proc/mounts", strerror(errno));
    return -1;
  }
  char line[256], d[256], m[256];
  int rc = -1;
  while (fgets(line, sizeof(line), f))  // the last line of the point wins
    if (sscanf(line, "%255s %255s", d, m) == 2 && strcmp(m, mpt) == 0) {
      strcpy(dev, d);
      rc = 0;
    }
  fclose(f);
  return rc;
}

__attribute__((weak)) int Dev_uMount(const char* key) {
  if (!key) return -1;
  MtabEntry e;
  memset(&e, 0, sizeof(e));
  int found = Dev_GetEntryViaMtab(key, &e);
  int rc = hal_umount(key);
  if (rc != 0) {
    COM_DBG("umount(%s) failed : %s\n", key, strerror(errno));
    return rc;
  }
  if (found == 0 && strcmp(e.type, "nfs") == 0) Dev_NfsUmountRpc(e.dev, e.opts);
  return 0;
}
