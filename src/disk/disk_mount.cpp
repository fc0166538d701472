/*
 * Turns a source name and a file-system index into a mount, undoes mounts, and answers lookups in
 * the kernel's mount table. Dev_Mount is the way in: a source with a colon is a share and goes to
 * the mount program through Dev_MountNfs, while a local one goes through hal_mount with the flags
 * of a Dev_FsArray row. The enabled column of that table is filled by Dev_InitFsArray and matters
 * only when the type is left open. Unmounts look the entry up first, because its type and options
 * are needed afterwards for the NFS notice.
 */
#include "disk/disk_mount.h"

#include <sys/mount.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "common/mnt_info.h"
#include "hal/root_path.h"
#include "common/runner_policy.h"
#include "hal/hal.h"

// Disks, shares and media come from elsewhere: nothing on them runs, is a
// device or grants privileges.
tFsRow Dev_FsArray[kFsRows] = {
    {1, "ext3", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "ext2", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "vfat", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "fat", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "xfs", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "jffs2", MS_NOATIME, nullptr},
    {1, "iso9660", MS_RDONLY | kHalForeignMount, nullptr},
    {1, "smbfs", MS_NOATIME | kHalForeignMount, nullptr},
    {1, "nfs", kHalForeignMount, "rw,rsize=16384,wsize=16384,soft,tcp,nolock,noatime"},
    {1, "tmpfs", MS_NOATIME, nullptr},
};

namespace {

// The magic that old kernels demanded in the upper 16 bits of the mount(2) flags; it is OR-ed onto
// the flags of the row.
constexpr unsigned long kMgcVal = 0xC0ED0000UL;

// The options column is not passed on: only the NFS row has one, and Dev_MountNfs reads it. The
// row is not checked here, so it must be below kFsRows.
int mount_row(const char* src, const char* dst, unsigned row) {
  return hal_mount(src, dst, Dev_FsArray[row].fstype, Dev_FsArray[row].flags | kMgcVal, nullptr);
}

// Tells a partition from a whole disk: "/dev/sda1" gives true, "/dev/sda" false. The length is
// tested first, so an empty name never reads s[-1].
bool ends_in_digit(const char* s) {
  size_t n = strlen(s);
  return n && isdigit(static_cast<unsigned char>(s[n - 1]));
}

// The source with each partition suffix in turn, then the bare source.
int mount_parts(const char* src, const char* dst, unsigned row, char first, char last) {
  char name[256];
  for (char c = first; c <= last; ++c) {
    snprintf(name, sizeof(name), "%s%c", src, c);
    // The first suffix that mounts wins, so the lowest partition holding this type is taken.
    if (mount_row(name, dst, row) == 0) return 0;
  }
  // Tried last for media that carry a file system on the whole device, with no partition table.
  return mount_row(src, dst, row);
}

// Words that reach the mount program must not bring options of their own.
bool safe_word(const char* s) {
  // A leading dash would be read as an option, not as a path.
  if (!s || !*s || s[0] == '-') return false;
  // The bytes are compared unsigned, so those of UTF-8 names above 0x7f pass instead of counting
  // as negative control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    if (*p <= ' ' || *p == 0x7f) return false;
  return true;
}

// Reads errno, so it has to run straight after the failed walk, before another call changes it.
void no_table() { COM_DBG("fopen(%s) error : %s\n", "/proc/mounts", strerror(errno)); }

}  // namespace

// Marks each row by whether the kernel lists its type. If the list cannot be opened the text stays
// empty and every row ends up disabled.
void Dev_InitFsArray() {
  std::string text;
  if (FILE* f = ROOT_Fopen("/proc/filesystems", "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), f)) text += buf;
    fclose(f);
  }
  for (int i = 0; i < kFsRows; ++i) {
    // The tab in front of each name in the list belongs to the key: it keeps "fat" from being
    // found inside "vfat".
    std::string key = std::string("\t") + Dev_FsArray[i].fstype;
    Dev_FsArray[i].enabled = text.find(key) != std::string::npos ? 1 : 0;
    COM_DBG("[%d] %s - %s\n", i, Dev_FsArray[i].fstype, Dev_FsArray[i].enabled ? "Enable" : "Disable");
  }
}

int Dev_MountNfs(const char* src, const char* dst) {
  // The source comes from a NAS reply or the settings: only "host:/path" with
  // no blanks, and nothing that the mount program could take as an option.
  const char* colon = src ? strchr(src, ':') : nullptr;
  // "nas:/vol" passes; ":/vol" has no host and "nas:vol" no absolute path, so both are refused. A
  // null src fails in safe_word before colon is looked at.
  if (!safe_word(src) || !safe_word(dst) || !colon || colon == src || colon[1] != '/') {
    COM_DBG("refused nfs mount (%s, %s)\n", src ? src : "(null)", dst ? dst : "(null)");
    return -1;
  }
  // A share is another machine's: the mount program gets the same guard as a disk.
  std::string opts = std::string(Dev_FsArray[kFsIndexNfs].options) + ",nosuid,nodev,noexec";
  std::vector<std::string> argv = {"/bin/mount", "-t", "nfs", "-o", opts, src, dst};
  return RUN_Argv(argv, nullptr);
}

// An index above 9 means the type is unknown and the rows are tried in turn; any other index picks
// exactly one row, whether or not it is marked enabled. The result is 0 or -1 for local sources,
// and what the mount program's runner returns for NFS.
int Dev_Mount(const char* src, const char* dst, unsigned index) {
  if (!src) {
    COM_DBG("pSrc == NULL\n");
    return -1;
  }
  if (!*src) {
    COM_DBG("strlen(pSrc) == 0\n");
    return -1;
  }
  if (!dst) {
    COM_DBG("pDst == NULL\n");
    return -1;
  }
  bool share = strchr(src, ':') != nullptr;
  if (index > 9) {
    static std::once_flag once;
    // The kernel is asked at the first open-type mount only, and concurrent first callers wait
    // until the table is filled.
    std::call_once(once, Dev_InitFsArray);
    if (share) return Dev_MountNfs(src, dst);
    // A local source never falls through to nfs or tmpfs: tmpfs would
    // "mount" a blank or unreadable disk as empty memory.
    for (unsigned row = 0; row < kFsIndexNfs; ++row) {
      // Row order is the order of trial. ext3 stands before ext2 because a cleanly unmounted ext3
      // volume also mounts as ext2, without its journal.
      if (!Dev_FsArray[row].enabled) continue;
      int rc = ends_in_digit(src) ? mount_row(src, dst, row) : mount_parts(src, dst, row, '1', '9');
      if (rc == 0) return 0;
    }
    return -1;
  }
  if (index == kFsIndexNfs) {
    if (share) return Dev_MountNfs(src, dst);
    COM_DBG("Try mount pSrc(%s) with wrong fs type(NFS)\n", src);
    return -1;
  }
  if (ends_in_digit(src)) return mount_row(src, dst, index) == 0 ? 0 : -1;
  return mount_parts(src, dst, index, '0', '8') == 0 ? 0 : -1;
}

int Dev_uMount_Force(const char* key) {
  if (!key) return -1;
  MtabEntry e;
  memset(&e, 0, sizeof(e));
  // Read before the unmount, since the line is gone from the table afterwards.
  int found = Dev_GetEntryViaMtab(key, &e);
  int rc = hal_umount2(key, MNT_FORCE);
  if (rc != 0) {
    COM_DBG("umount2(forced umount)(%s) failed : %s\n", key, strerror(errno));
    return rc;
  }
  if (found == 0 && strcmp(e.type, Dev_FsArray[kFsIndexNfs].fstype) == 0) Dev_NfsUmountRpc(e.dev, e.opts);
  return 0;
}

// With len 0 dev is a prefix, so "/dev/sda" finds a mounted "/dev/sda1". Otherwise the first len
// characters must agree and the table's name may not be longer: "/dev/sda" with len 8 passes over
// "/dev/sda1".
int Dev_nGetMPT(const char* dev, char* mpt, int len) {
  if (!dev || !mpt) {
    COM_DBG("(%p, %p, %d) : Null ptr\n", static_cast<const void*>(dev), static_cast<void*>(mpt), len);
    return -1;
  }
  int rc = -1;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& fld) {
    if (fld.size() < 2) return false;
    bool match = len == 0 ? strncmp(fld[0], dev, strlen(dev)) == 0
                          : strncmp(fld[0], dev, static_cast<size_t>(len)) == 0 &&
                                strlen(fld[0]) <= static_cast<size_t>(len);
    if (!match) return false;
    if (strlen(fld[1]) >= kDevMptBytes) {
      COM_DBG("mount point of %s too long, passed over\n", fld[0]);
      return false;
    }
    memcpy(mpt, fld[1], strlen(fld[1]) + 1);
    rc = 0;
    // True ends the walk, so the first usable line wins.
    return true;
  });
  if (!read) no_table();
  return rc;
}

int Dev_GetMPT(const char* dev, char* mpt) { return Dev_nGetMPT(dev, mpt, 0); }

// Matches the key against device and mount point alike, exactly, and takes the first such line.
// Fields longer than the record's arrays are cut but stay terminated.
int Dev_GetEntryViaMtab(const char* key, MtabEntry* entry) {
  if (!key || !entry) {
    COM_DBG("(%p, %p) : Null ptr\n", static_cast<const void*>(key), static_cast<void*>(entry));
    return -1;
  }
  int rc = -1;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& fld) {
    if (fld.size() < 4) return false;
    if (strcmp(fld[0], key) != 0 && strcmp(fld[1], key) != 0) return false;
    snprintf(entry->dev, sizeof(entry->dev), "%s", fld[0]);
    snprintf(entry->dir, sizeof(entry->dir), "%s", fld[1]);
    snprintf(entry->type, sizeof(entry->type), "%s", fld[2]);
    snprintf(entry->opts, sizeof(entry->opts), "%s", fld[3]);
    rc = 0;
    return true;
  });
  if (!read) no_table();
  return rc;
}

int Dev_GetDevViaMount(char* dev, const char* mpt) {
  if (!dev || !mpt) {
    COM_DBG("(%p, %p) : Null ptr\n", static_cast<void*>(dev), static_cast<const void*>(mpt));
    return -1;
  }
  int rc = -1;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& fld) {
    if (fld.size() < 2 || strcmp(fld[1], mpt) != 0) return false;
    // dev is a bare pointer here, so the room is taken from the record's field; callers must bring
    // that many bytes.
    snprintf(dev, sizeof(MtabEntry::dev), "%s", fld[0]);
    rc = 0;  // the last line wins: a later mount hides an earlier one
    return false;
  });
  if (!read) no_table();
  return rc;
}

int Dev_uMount(const char* key) {
  if (!key) return -1;
  MtabEntry e;
  memset(&e, 0, sizeof(e));
  bool found = Dev_GetEntryViaMtab(key, &e) == 0;
  // A device is unmounted from where it is mounted.
  const char* target = found && strcmp(e.dev, key) == 0 ? e.dir : key;
  // A key missing from the table is still tried as given, so the kernel decides and supplies the
  // error.
  int rc = hal_umount(target);
  if (rc != 0) {
    COM_DBG("umount(%s) failed : %s\n", key, strerror(errno));
    return rc;
  }
  if (found && strcmp(e.type, "nfs") == 0) Dev_NfsUmountRpc(e.dev, e.opts);
  return 0;
}

int COM_Rmdir(const char* dir) {
  if (!dir) return -1;
  char dev[128];
  if (Dev_GetDevViaMount(dev, dir) == 0) {
    COM_DBG("\"%s\" mounted on \"%s\"\n", dev, dir);
    // A mounted folder cannot be removed, so a failed unmount returns before the removal is tried.
    int rc = Dev_uMount(dir);
    if (rc != 0) {
      COM_DBG("Dev_uMount(%s) failed\n", dir);
      return rc;
    }
  }
  if (ROOT_Rmdir(dir) != 0) {
    COM_DBG("rmdir(%s) failed : %s\n", dir, strerror(errno));
    return -1;
  }
  return 0;
}
