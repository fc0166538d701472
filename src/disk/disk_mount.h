// Mounting: the table of file-system types, the mount routine that tries
// them and a disk's partitions, NFS mounts through the mount program, the
// unmounts (with the NFS unmount notice) and lookups in "/proc/mounts".
#pragma once

#include <cstddef>
#include <cstdint>

struct tFsRow {
  int32_t enabled;
  const char* fstype;
  uint32_t flags;
  const char* options;
};
constexpr int kFsRows = 10;
constexpr unsigned kFsIndexNfs = 8;
constexpr unsigned kFsIndexTmpfs = 9;
constexpr unsigned kFsIndexAny = 10;
extern tFsRow Dev_FsArray[kFsRows];

struct MtabEntry {
  char dev[128];
  char dir[128];
  char type[16];
  char opts[240];
};

void Dev_InitFsArray();
int Dev_Mount(const char* src, const char* dst, unsigned index);
int Dev_MountNfs(const char* src, const char* dst);
int Dev_uMount_Force(const char* key);
// mpt holds kDevMptBytes (a device's mount_point); a longer mount point in
// the table is passed over rather than cut to another folder's name.
constexpr size_t kDevMptBytes = 80;
int Dev_nGetMPT(const char* dev, char* mpt, int len);
int Dev_GetMPT(const char* dev, char* mpt);
int Dev_GetEntryViaMtab(const char* key, MtabEntry* entry);
// 0 when the server took the notice, 1 otherwise.
int Dev_NfsUmountRpc(const char* src, const char* opts);

// The device of the last line mounted exactly on mpt (dev: 128 bytes); 0, or -1.
int Dev_GetDevViaMount(char* dev, const char* mpt);
// Unmounts a mount point or device (a device from where it is mounted), with
// the NFS server's notice for a share; 0, or the failing result.
int Dev_uMount(const char* key);
// Unmounts whatever is mounted on dir, then removes it.
int COM_Rmdir(const char* dir);
