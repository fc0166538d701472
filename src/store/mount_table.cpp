/*
 * Keeps the table of mounted recording storages and the mount helpers around it. A refresh scans
 * the mount list, drops mounts whose device no longer answers, and packs what is left into rows
 * that replace the shared table. Ports number the devices in three ranges, IDE, then network
 * shares, then SCSI, while the number in "/ext_NNN" is counted separately; the attach flags go by
 * port and the mt flags by mount number. The table and its count change together under one mutex,
 * and readers take copies. The table is also saved to flash and loaded back from there.
 */
#include "store/mount_table.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "common/mnt_info.h"
#include "common/state/state_desc.h"
#include "disk/dev_mount.h"
#include "disk/nas.h"
#include "hal/hal.h"
#include "store/disk_discovery.h"
#include "store/record_writer.h"
#include "common/store_log.h"

hd_mt_entry my_hd_mt_value[kMtRows];

namespace {

// Also covers g_hd_quantity. It is not recursive, so code that holds it must not call MT_SetTable,
// MT_CopyTable or get_hd_quantity.
std::mutex g_table_mu;  // rebuild-and-copy of my_hd_mt_value
int g_hd_quantity = 0;

constexpr const char* kHdMtFile = "/mtd1/HD_MT";
constexpr size_t kRowBytes = sizeof(hd_mt_entry);

// Gives the first partition of a port: kMtScsiFirst + 2 is "/dev/sdc1". Ports in the share range
// have no device letter and must not be passed in.
void port_device(int p, char* out, size_t cap) {
  if (p < kMtNasFirst)
    snprintf(out, cap, "/dev/hd%c1", MT_FirstIdeLetter() + p);
  else
    snprintf(out, cap, "/dev/sd%c1", 'a' + p - kMtScsiFirst);
}

bool node_opens(const char* dev) {
  int fd = hal_open(dev, O_RDWR);
  if (fd < 0) return false;
  hal_close(fd);
  return true;
}

// Unmounts port p and clears its traces. The mount number is needed for the path and the mt bit,
// so it is reset to -1 last.
void drop_stale(int p, uint32_t* attach, uint32_t* mt, int32_t* mount_no, const char* dev,
                const char* open_fmt, const char* kind) {
  char mp[32];
  snprintf(mp, sizeof(mp), "/ext_%03d", mount_no[p]);
  // errno still comes from the caller's failed open, so this has to be logged before the unmount
  // can change it.
  if (open_fmt) STORE_LOG(open_fmt, dev, mp, errno, strerror(errno));
  STORE_LOG("%s:%d (%s) I will umount %s.\n", kind, mp);
  Dev_uMount(mp);
  *attach &= ~(1u << p);
  if (mount_no[p] >= 0 && mount_no[p] < kMtRows) *mt &= ~(1u << mount_no[p]);
  mount_no[p] = -1;
}

}  // namespace

char MT_FirstIdeLetter() {
  uint8_t c = DVR_GetStateDesc()->first_ide_letter;
  return c ? static_cast<char>(c) : 'a';
}

// Reads the decimal number after the 5 characters of "/ext_": "/ext_003" gives 3. Too short a path
// gives 0, the same as "/ext_000", so callers check the prefix first.
int MT_MountNumber(const char* mount_point) {
  if (!mount_point || strlen(mount_point) < 5) return 0;
  return atoi(mount_point + 5);
}

// Tries ext3, then ext2. With stop_on_damage, a failure that is reported as damage ends the
// attempts.
int MT_MountLocal(const char* device, const char* dir, bool stop_on_damage) {
  static const char* const kTypes[] = {"ext3", "ext2"};
  int err = 0;
  for (const char* type : kTypes) {
    if (hal_mount(device, dir, type, MS_NOATIME | kHalForeignMount, nullptr) == 0) return 0;
    err = errno;
    if (stop_on_damage && set_potential_damaged_disk(device, err) == 1) break;
  }
  // The error of the last mount tried is put back, since the damage call may have changed errno
  // and callers log it.
  errno = err;
  return -1;
}

int MT_MountStorage(const char* device, const char* dir, bool stop_on_damage) {
  // A colon marks a network source such as "host:/path"; device nodes here have none.
  if (strchr(device, ':')) return NAS_Mount(dir, device) == 0 ? 0 : -1;
  return MT_MountLocal(device, dir, stop_on_damage);
}

int MT_Umount(const char* mount_point, int tries) {
  for (int i = 0; i < tries; ++i)
    if (Dev_uMount(mount_point) == 0) return 0;
  return -1;
}

// Returns the folder's own mutex, made on first use. map_mu guards the lookup alone; the caller
// locks the result, so work on different folders doesn't wait on each other.
std::mutex& MT_FolderLock(const char* folder) {
  static std::mutex map_mu;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard<std::mutex> lk(map_mu);
  return locks[folder];  // nodes never move, so the reference stays valid
}

// Replaces the whole table, zeroing the rows past count. Null rows or a count below 1 empty it;
// count must not exceed kMtRows.
void MT_SetTable(const hd_mt_entry* rows, int count) {
  std::lock_guard<std::mutex> lk(g_table_mu);
  memset(my_hd_mt_value, 0, sizeof(my_hd_mt_value));
  if (rows && count > 0) memcpy(my_hd_mt_value, rows, kRowBytes * count);
  else count = 0;
  g_hd_quantity = count;
}

int get_hd_quantity() {
  std::lock_guard<std::mutex> lk(g_table_mu);
  return g_hd_quantity;
}

// Adds bits to both flags without clearing them, so the caller starts them at 0. mount_no is
// indexed by port and holds the mount number, or -1 for none. It takes no lock itself, so
// MT_Refresh can call it while holding the table's.
int check_hd_in_proc_mounts(uint32_t* attach_flag, uint32_t* mt_flag, int32_t* mount_no) {
  if (!attach_flag || !mt_flag || !mount_no) {
    STORE_LOG("%s:%d attach_flag/mt_flag points to NULL.\n");
    return -1;
  }
  for (int p = 0; p < kMtRows; ++p) mount_no[p] = -1;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.empty()) return false;
    const char* dev = w[0];
    const char* mp = w.size() > 1 ? w[1] : nullptr;
    bool ide = strncmp(dev, "/dev/hd", 7) == 0, scsi = strncmp(dev, "/dev/sd", 7) == 0;
    if (ide || scsi) {
      int first = ide ? 0 : kMtScsiFirst, last = ide ? kMtNasFirst : kMtRows;
      for (int p = first; p < last; ++p) {
        char want[16];
        port_device(p, want, sizeof(want));
        // The device must match in full, so other partitions of the disk are passed over.
        // "/dev/sda1" on "/ext_003" sets attach bit kMtScsiFirst and mt bit 3, and stores 3 for
        // that port.
        if (strcmp(dev, want) != 0 || !mp || strncmp(mp, "/ext_", 5) != 0) continue;
        int m = MT_MountNumber(mp);
        if (m < 0 || m >= kMtRows) continue;
        *attach_flag |= 1u << p;
        *mt_flag |= 1u << m;
        mount_no[p] = m;
      }
    } else if (strchr(dev, ':')) {
      if (!mp) {
        STORE_Print("pMPT == NULL\n");
        return false;
      }
      if (strncmp(mp, "/nfs70", 6) == 0 || strncmp(mp, "/ext_", 5) != 0) return false;
      int m = MT_MountNumber(mp);
      // A share has no letter to derive a port from, so its mount number serves as its port and
      // must lie in the share range.
      if (m < kMtNasFirst || m >= kMtScsiFirst) return false;
      *attach_flag |= 1u << m;
      *mt_flag |= 1u << m;
      mount_no[m] = m;
    }
    return false;
  });
  if (!read) {
    STORE_LOG("%s:%d fopen /proc/mounts error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }

  // A mount whose device went away is dropped before anyone writes to it.
  for (int p = 0; p < kMtRows; ++p) {
    if (mount_no[p] < 0) continue;
    char dev[256];
    if (p >= kMtNasFirst && p < kMtScsiFirst) {
      char mp[32];
      snprintf(mp, sizeof(mp), "/ext_%03d", mount_no[p]);
      // A share has no node to open; it counts as gone when its source can't be found from the
      // mount point.
      if (Dev_GetDevViaMount(dev, mp) != 0) drop_stale(p, attach_flag, mt_flag, mount_no, mp, nullptr, "I");
      continue;
    }
    port_device(p, dev, sizeof(dev));
    if (node_opens(dev)) continue;
    if (p < kMtNasFirst)
      drop_stale(p, attach_flag, mt_flag, mount_no, dev,
                 "%s:%d open device %s (mp = %s) error(%d):%s .\n", "I");
    else
      drop_stale(p, attach_flag, mt_flag, mount_no, dev,
                 "%s:%d open device %s (mp=%s) error(%d):%s .\n", "S");
  }
  return 0;
}

// Packs the attached ports into consecutive rows in port order: ports 0 and kMtScsiFirst alone
// become rows 0 and 1. rows must hold kMtRows entries, and max_port is itself included.
int MT_BuildRows(uint32_t attach_flag, const int32_t* mount_no, hd_mt_entry* rows, bool new_uuid,
                 bool nas_only, int max_port) {
  int n = 0;
  memset(rows, 0, kRowBytes * kMtRows);
  for (int p = 0; p <= max_port && p < kMtRows; ++p) {
    if (!(attach_flag & (1u << p))) continue;
    hd_mt_entry& r = rows[n++];
    char mp[32];
    snprintf(mp, sizeof(mp), "/ext_%03d", mount_no[p]);
    bool nas = p >= kMtNasFirst && p < kMtScsiFirst;
    if (nas) {
      char dev[128] = {};
      Dev_GetDevViaMount(dev, mp);
      snprintf(r.hd_partition, sizeof(r.hd_partition), "%s", dev);
    } else {
      port_device(p, r.hd_partition, sizeof(r.hd_partition));
    }
    snprintf(r.mount_point, sizeof(r.mount_point), "%s", mp);
    // nas_only limits which rows get a fresh UUID, not which rows are built; the others keep the
    // zeros set above. A time-based UUID normally ends in the hardware address, the part
    // check_uuid_mac tests.
    if (new_uuid && (!nas_only || nas)) uuid_generate_time(r.uuid);
  }
  return n;
}

// The lock spans scan, rebuild and copy, so rows and count belong together. If the scan fails, the
// old table stays and is what the caller receives. attach_flag is overwritten, but mt_flag is
// added to.
int MT_Refresh(bool new_uuid, bool nas_only, int max_port, hd_mt_entry* table, int* count,
               uint32_t* attach_flag, uint32_t* mt_flag) {
  uint32_t attach = 0, mt = 0;
  int32_t mount_no[kMtRows];
  std::lock_guard<std::mutex> lk(g_table_mu);
  if (check_hd_in_proc_mounts(&attach, &mt, mount_no) == 0) {
    hd_mt_entry rows[kMtRows];
    g_hd_quantity = MT_BuildRows(attach, mount_no, rows, new_uuid, nas_only, max_port);
    memcpy(my_hd_mt_value, rows, sizeof(rows));
  }
  if (table) memcpy(table, my_hd_mt_value, sizeof(my_hd_mt_value));
  if (count) *count = g_hd_quantity;
  if (attach_flag) *attach_flag = attach;
  if (mt_flag) *mt_flag |= mt;
  return g_hd_quantity;
}

int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag) {
  MT_Refresh(false, false, kMtRows - 1, table, count, nullptr, mt_flag);
  return 0;
}

void MT_Flush() {
  // Only the board's own files need to reach the disk.
  int fd = ROOT_Dir().empty() ? -1 : open(ROOT_Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // With no root folder set there is no descriptor, and nothing is flushed.
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// Returns 1 when the device is mounted on an "/ext_" folder, 0 when it isn't listed, and -1 for
// another mount point or an error. mount_point must have room for 256 bytes.
int get_mount_point_by_dev(const char* device, char* mount_point, uint32_t* mt_flag) {
  if (!device) {
    STORE_LOG("%s:%d device_name points to NULL\n");
    return -1;
  }
  if (!mount_point) {
    STORE_LOG("%s:%d mount_point points to NULL\n");
    return -1;
  }
  int rc = 0;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.empty() || strcmp(w[0], device) != 0) return false;
    const char* mp = w.size() > 1 ? w[1] : nullptr;
    if (!mp) {
      STORE_LOG("%s:%d mount error\n");
      rc = -1;
    } else if (strncmp(mp, "/ext_", 5) != 0) {
      rc = -1;
    } else {
      snprintf(mount_point, 256, "%s", mp);
      int m = MT_MountNumber(mp);
      if (mt_flag && m >= 0 && m < kMtRows) *mt_flag |= 1u << m;
      rc = 1;
    }
    return true;
  });
  return read ? rc : -1;
}

int save_hd_mt() {
  hd_mt_entry rows[kMtRows];
  int count;
  {
    // Copied out so that the slow file work below runs without the lock.
    std::lock_guard<std::mutex> lk(g_table_mu);
    memcpy(rows, my_hd_mt_value, sizeof(rows));
    count = g_hd_quantity;
  }
  int rc = 0;
  int fd = ROOT_Open(kHdMtFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d): %s\n", kHdMtFile, errno, strerror(errno));
    rc = -1;
  } else {
    for (int i = 0; i < count; ++i) {
      if (write(fd, &rows[i], kRowBytes) != static_cast<ssize_t>(kRowBytes)) {
        STORE_LOG("%s:%d write to /HD_MT error(%d):%s\n", errno, strerror(errno));
        rc = -1;
      }
    }
    close(fd);
  }
  // The old markers go before the new one is made, because the current disk is usually among these
  // rows; the other order would delete the new marker. A marker that fails is logged and doesn't
  // change rc.
  for (int i = 0; i < count; ++i) {
    std::string marker = std::string(rows[i].mount_point) + "/LAST_REC_HD";
    ROOT_Unlink(marker.c_str());
  }
  char cur[256];
  get_cur_mp(cur);
  std::string marker = std::string(cur) + "/LAST_REC_HD";
  // "NONE" and other relative names must not land in the working folder.
  int m = cur[0] == '/' ? ROOT_Open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                        : (errno = ENOENT, -1);
  if (m < 0)
    STORE_LOG("%s:%d open file %s error(%d):%s.\n", marker.c_str(), errno, strerror(errno));
  else
    close(m);
  STORE_LOG("%s:%d There is/are %d disk(s)(mounted) when system shuts down\n", count);
  return rc;
}

// A missing file means an empty table and success. Any other open error returns -1 and leaves the
// table as it was. Reading stops at the first incomplete row, so a cut-off tail is dropped.
int load_hd_mt() {
  int fd = ROOT_Open(kHdMtFile, O_RDONLY | O_CLOEXEC);
  hd_mt_entry rows[kMtRows] = {};
  int n = 0;
  if (fd < 0) {
    if (errno != ENOENT) {
      STORE_LOG("%s:%d open %s error(%d): %s\n", kHdMtFile, errno, strerror(errno));
      return -1;
    }
  } else {
    while (n < kMtRows && read(fd, &rows[n], kRowBytes) == static_cast<ssize_t>(kRowBytes)) ++n;
    close(fd);
  }
  MT_SetTable(rows, n);
  STORE_LOG("%s:%d There is/are %d disk(s)(mounted) when system starts\n", n);
  return 0;
}

void display_my_hd_mt_value() {
  hd_mt_entry rows[kMtRows];
  {
    std::lock_guard<std::mutex> lk(g_table_mu);
    memcpy(rows, my_hd_mt_value, sizeof(rows));
  }
  STORE_Print("[%s() %d] ==============================\n", __func__, __LINE__);
  for (int i = 0; i < kMtRows; ++i) {
    char text[37];
    uuid_unparse(rows[i].uuid, text);
    STORE_Print("\tmy_hd_mt_value[%d] = [%s][%s][%s]\n", i, rows[i].hd_partition, rows[i].mount_point,
                text);
  }
  STORE_Print("[%s() %d] ==============================\n", __func__, __LINE__);
}

void MT_CopyTable(hd_mt_entry* rows, int* count) {
  std::lock_guard<std::mutex> lk(g_table_mu);
  if (rows) memcpy(rows, my_hd_mt_value, sizeof(my_hd_mt_value));
  if (count) *count = g_hd_quantity;
}
