// Lookups in the mount table and unmounting, through hal (the host's
// mounts are never touched).
#pragma once

struct MtabEntry {
  char device[128];
  char dir[128];
  char type[16];
  char options[240];
};

// The first "/proc/mounts" line whose device or folder equals key; 0, or -1.
int Dev_GetEntryViaMtab(const char* key, MtabEntry* entry);
// The device of the last line mounted exactly on mount_point (dev: 128 bytes); 0, or -1.
int Dev_GetDevViaMount(char* dev, const char* mount_point);
// Unmounts a mount point or device; 0, or the failing result (-1).
int Dev_uMount(const char* key);
