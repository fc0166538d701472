// Disk health marks: disks that showed an I/O error, and file systems that
// e2fsck failed to repair.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "common/system_log.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "common/store_log.h"

namespace {

// Bit m: the disk on mount number m. Keyed by mount number rather than row
// position, so a rebuild that moves rows keeps each mark on its disk.
std::atomic<uint32_t> g_damaged{0};

constexpr off_t kMaxRecordFile = 41943040;  // 40 MiB
constexpr uint32_t kLogScanFailed = 0x0400000D;

// The mount number of the first row whose device or mount point matches the
// name in its first 8 characters; -1 when none.
int matching_mount_no(const char* name) {
  if (!name) return -1;
  hd_mt_entry rows[kMtRows];
  int n = 0;
  MT_CopyTable(rows, &n);
  for (int i = 0; i < kMtRows; ++i) {
    if (!rows[i].mount_point[0]) continue;
    if (strncmp(rows[i].hd_partition, name, 8) == 0 || strncmp(rows[i].mount_point, name, 8) == 0) {
      int m = MT_MountNumber(rows[i].mount_point);
      return m >= 0 && m < kMtRows ? m : -1;
    }
  }
  return -1;
}

}  // namespace

int set_potential_damaged_disk(const char* name, int err) {
  switch (err) {
    case EACCES: case EBADF: case EBADFD: case EIO: case EPERM: case EROFS: break;
    default: return 0;
  }
  int m = matching_mount_no(name);
  if (m < 0) return 0;
  g_damaged |= 1u << m;
  STORE_Print("[%s() %d] %s is detected potential error (%d:%s)!\n", "set_potential_damaged_disk",
              __LINE__, name, err, strerror(err));
  return 1;
}

int clear_potential_damaged_disk(const char* name) {
  int m = matching_mount_no(name);
  if (m < 0) return -1;
  g_damaged &= ~(1u << m);
  return 0;
}

int is_potential_damaged_disk(const char* name) {
  int m = matching_mount_no(name);
  return m >= 0 && (g_damaged.load() & (1u << m)) ? 1 : 0;
}

void clear_all_potential_damaged_disks() { g_damaged = 0; }
uint32_t get_potential_damaged_mask() { return g_damaged.load(); }

int mark_fsck_fail(const char* device) {
  if (!device) return -1;
  std::lock_guard<std::mutex> lk(MT_FolderLock("/mnt"));
  ROOT_Mkdir("/mnt", 0755);
  if (MT_MountLocal(device, "/mnt", false) != 0) {
    STORE_Print("unable to mount %s (%s) for 'fsckfail.log'\n", device, strerror(errno));
    return -1;
  }
  STORE_Print("mount [%s] on /mnt => ", device);
  int rc = 0;
  int fd = ROOT_Open("/mnt/fsckfail.log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "0", 1) != 1) {
    STORE_Print("unable to write 'fsckfail.log' (%s)\n", strerror(errno));
    rc = -1;
  } else {
    STORE_Print("write 'fsckfail.log' to mark this e2fsck-failed FS");
  }
  if (fd >= 0) close(fd);
  MT_Umount("/mnt", 3);
  return rc;
}

int MT_FsckFailInLog(const char* device) {
  int port = find_disk_port_by_devname(device);
  if (port < 0) return 0;
  uint32_t code = static_cast<uint32_t>(
      system_log_dev_code(strncmp(device, "/dev/hd", 7) == 0 ? 1 : 2, port));
  for (int i = 0;; ++i) {
    tSysLogEntry e;
    if (system_log_get(i, &e) != 0) return 0;  // end of the log, or unreadable
    if (e.value != code) continue;
    switch (static_cast<uint32_t>(e.code)) {
      case kLogScanFailed:
        STORE_Print("Find e2fsck-failed log for %s (port %d)! formatting is must!\n", device, port);
        clear_potential_damaged_disk(device);
        return 1;
      case 0x04000003: case 0x04000004: case 0x04000009: case 0x0400000A:
        return 0;
      default:
        break;
    }
  }
}

int check_fsck_fail_log(const char* mount_point, const char* device) {
  if (!mount_point || !device) return 0;
  std::string path = std::string(mount_point) + "/fsckfail.log";
  int fd = ROOT_Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    STORE_LOG("%s:%d %s found on %s => e2fsck-failed FS => DONT mount it\n", "fsckfail.log", device);
    return 1;
  }
  int err = errno;
  if (set_potential_damaged_disk(device, err) != 1) return 0;
  STORE_LOG("%s:%d Fail to check fsckfail.log (%s). This filesystem should be corrupted!\n", strerror(err));
  return MT_FsckFailInLog(device);
}

int check_corrupted_file(const char* path) {
  if (!path) return -1;
  struct stat st;
  if (ROOT_Stat(path, &st) != 0) {
    int err = errno;
    STORE_Print("stat(%s) error(%d):%s.\n", path, err, strerror(err));
    return set_potential_damaged_disk(path, err) == 1 ? -5 : -1;
  }
  // Shares may map root to another user: an odd owner is worth a line, not a deletion.
  if (st.st_uid != 0 || st.st_gid != 0)
    STORE_Print("Unexpected owner: [%s] (uid, gid) = (%d, %d)\n", path, static_cast<int>(st.st_uid),
                static_cast<int>(st.st_gid));
  if (st.st_size < 0 || st.st_size > kMaxRecordFile) {
    STORE_Print("Corrupted file: [%s] (uid, gid, sz) = (%d, %d, %d)\n", path, static_cast<int>(st.st_uid),
                static_cast<int>(st.st_gid), static_cast<int>(st.st_size));
    return -1;
  }
  return 0;
}
