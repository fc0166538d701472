/*
 * Looks up mounts in /proc/mounts and unmounts by device or directory. Both lookups read the table
 * afresh at each call and cut its lines up with parse_line; Dev_uMount uses the first lookup to
 * turn a device into the directory it is mounted on.
 */
#include "disk/dev_mount.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "common/root_path.h"
#include "hal/hal.h"

namespace {

// Splits one table line into its fields, each cut to its width.
int parse_line(char* line, MtabEntry* e) {
  char* fields[4] = {};
  int n = 0;
  char* save = nullptr;
  // strtok_r writes terminators into line, so the caller's text is used up. Fields beyond the
  // fourth are ignored.
  for (char* f = strtok_r(line, " \n", &save); f && n < 4; f = strtok_r(nullptr, " \n", &save))
    fields[n++] = f;
  memset(e, 0, sizeof(*e));
  if (n > 0) snprintf(e->device, sizeof(e->device), "%s", fields[0]);
  if (n > 1) snprintf(e->dir, sizeof(e->dir), "%s", fields[1]);
  if (n > 2) snprintf(e->type, sizeof(e->type), "%s", fields[2]);
  if (n > 3) snprintf(e->options, sizeof(e->options), "%s", fields[3]);
  return n;
}

FILE* open_table() {
  FILE* f = ROOT_Fopen("/proc/mounts", "r");
  if (!f) COM_DBG("fopen(%s) error : %s\n", "/proc/mounts", strerror(errno));
  return f;
}

}  // namespace

int Dev_GetEntryViaMtab(const char* key, MtabEntry* entry) {
  if (!key || !entry) {
    COM_DBG("(%p, %p) : Null ptr\n", key, entry);
    return -1;
  }
  FILE* f = open_table();
  if (!f) return -1;
  char line[256];
  int rc = -1;
  while (rc != 0 && fgets(line, sizeof(line), f)) {
    MtabEntry e;
    if (parse_line(line, &e) < 4) continue;
    // The first matching line ends the search, whichever of the two names matched.
    if (strcmp(e.device, key) == 0 || strcmp(e.dir, key) == 0) {
      *entry = e;
      rc = 0;
    }
  }
  fclose(f);
  return rc;
}

int Dev_GetDevViaMount(char* dev, const char* mount_point) {
  if (!dev || !mount_point) {
    COM_DBG("(%p, %p) : Null ptr\n", dev, mount_point);
    return -1;
  }
  FILE* f = open_table();
  if (!f) return -1;
  char line[256];
  int rc = -1;
  while (fgets(line, sizeof(line), f)) {
    MtabEntry e;
    if (parse_line(line, &e) < 2 || strcmp(e.dir, mount_point) != 0) continue;
    // Copies the whole field, not just the text, so dev must be at least as large as
    // MtabEntry::device.
    memcpy(dev, e.device, sizeof(e.device));
    rc = 0;  // the last line wins: a later mount hides an earlier one
  }
  fclose(f);
  return rc;
}

int Dev_uMount(const char* key) {
  if (!key) return -1;
  MtabEntry e = {};
  // An unlisted key, or one that is itself a directory, goes to umount unchanged.
  bool found = Dev_GetEntryViaMtab(key, &e) == 0;
  // A device is unmounted from where it is mounted.
  const char* target = found && strcmp(e.device, key) == 0 ? e.dir : key;
  int rc = hal_umount2(target, 0);
  if (rc != 0) {
    COM_DBG("umount(%s) failed : %s\n", key, strerror(errno));
    return rc;
  }
  return 0;
}
