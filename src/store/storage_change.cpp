/*
 * Brings a storage into use on the running unit and takes it out again, keeping the mounts, the
 * mount table and the mount record on the storage in step. Adding works out a slot index from the
 * device name, mounts unless that slot's attach bit is set, stamps the storage as in use and
 * rebuilds the table. Removing goes the other way: unmount, drop the table row, then mount the
 * storage briefly elsewhere to stamp it as removed. The NAS entry point wraps the add in ownership
 * and validity checks and a stop and restart of the disk sequence, and registers the unit only
 * once its source shows up as mounted.
 */
#include "store/storage_change.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/mnt_info.h"
#include "common/net_info.h"
#include "common/partition_check.h"
#include "hal/root_path.h"
#include "common/shell_runner.h"
#include "disk/dev_mount.h"
#include "disk/nas.h"
#include "hal/hal.h"
#include "store/disk_discovery.h"
#include "disk/nas_ops.h"
#include "store/mount_table.h"
#include "store/record_writer.h"
#include "common/store_log.h"

namespace {

constexpr const char* kRemoveDir = "/ext_ext_mp";

// Both ends count: mask 0b1011 with from 0 and to 3 gives 2, and a range with every bit set gives
// -1.
int first_free(uint32_t mask, int from, int to) {
  for (int m = from; m <= to; ++m)
    if (!(mask & (1u << m))) return m;
  return -1;
}

// ext3, then ext2; a device already mounted there counts as mounted.
bool mount_disk(const char* device, const char* mp) {
  for (const char* type : {"ext3", "ext2"}) {
    if (hal_mount(device, mp, type, MS_NOATIME | kHalForeignMount, nullptr) == 0) {
      STORE_Print("I will mount %s on %s.\n", device, mp);
      return true;
    }
    if (errno == EBUSY) {
      STORE_Print("%s has been mounted on %s.\n", device, mp);
      return true;
    }
    // A result of 1 ends the attempts, so ext2 is not tried on that device.
    if (set_potential_damaged_disk(device, errno) == 1) break;
  }
  STORE_Print("Mount %s on %s fail.\n", device, mp);
  return false;
}

// The record starts zeroed, so every field other than the time and the state is written as zero.
// ext chooses which of the two record writers is used.
void stamp(const char* mp, uint32_t removal_time, uint32_t state, bool ext) {
  tMountRecord rec{};
  rec.removal_time = removal_time;
  rec.state = state;
  if (ext)
    write_mount_record_ext(mp, &rec);
  else
    write_mount_record(mp, &rec);
}

// Descriptors of ours below the mount point are let go (pointed at
// /dev/null) so the unmount can go on; their owners' writes then fail.
void release_files_below(const char* mp) {
  // The closing slash keeps the prefix to this mount point: "/ext_016/" does not match a path such
  // as "/ext_0160/a".
  std::string below = std::string(mp) + "/";
  force_close_fd_from_proc(below.c_str(), 1, static_cast<int>(below.size()));
  // A board mount may be a link: descriptors name the folder behind it.
  char real[PATH_MAX];
  // If the path cannot be resolved, only the descriptors found under the mount point's own name
  // are released.
  if (realpath(ROOT_Path(mp).c_str(), real)) {
    std::string target = ROOT_BoardPath(real) + "/";
    if (target != below) force_close_fd_from_proc(target.c_str(), 1, static_cast<int>(target.size()));
  }
}

}  // namespace

int add_dev_to_mt(const char* device, int /*unused*/) {
  if (!device) return -1;
  STORE_LOG("%s:%d add_dev_to_mt(%s)\n", device);
  uint32_t attach = 0, mt = 0;
  int32_t mount_no[kMtRows];
  check_hd_in_proc_mounts(&attach, &mt, mount_no);
  bool nfs = strchr(device, ':') != nullptr;
  char kind = 'n';
  int index;
  if (!nfs) {
    if (check_linux_partition(device) != 0) return -1;
    int len = static_cast<int>(strlen(device));
    // The letters are read at fixed positions: in "/dev/sdb1", device[5] is 's' and device[7] is
    // 'b', which gives index kMtScsiFirst + 1.
    if (len != 9) {
      STORE_LOG("%s:%d strlen of %s is %d.\n", device, len);
      STORE_LOG("%s:%d strlen of %s is %d.\n", "/dev/hda1", len);
      return -1;
    }
    kind = device[5];
    STORE_LOG("%s:%d device_type = %c.\n", kind);
    if (kind == 's') {
      int owner = read_mount_record_mac(device, nullptr);
      if (owner != 0 && owner != 1) return -1;
      index = kMtScsiFirst + (device[7] - 'a');
    } else if (kind == 'h') {
      index = device[7] - MT_FirstIdeLetter();
    } else {
      STORE_LOG("%s:%d unknow device type.\n");
      return -1;
    }
    // Each kind has its own upper bound, so an 'h' device cannot run into the NAS rows. The bound
    // also keeps the shift by index below within the mask.
    if (index > (kind == 's' ? kMtRows - 1 : kMtNasFirst - 1) || index < 0) {
      STORE_LOG("%s:%d device_no is exceeding limit.\n");
      return -1;
    }
  } else {
    char mp[256];
    int k;
    // A source that is already mounted gets the index of its present mount number, so the attach
    // test below can recognise it. Otherwise the first of the 12 NAS slots with a clear attach bit
    // is taken, and k ends at 12 when there is none.
    if (get_mount_point_by_dev(device, mp, nullptr) == 1) {
      k = MT_MountNumber(mp) - kMtNasFirst;
    } else {
      for (k = 0; k < 12 && (attach & (1u << (k + kMtNasFirst))); ++k) {
      }
    }
    STORE_Print("[%s() %d] local_mpt[%s] = %d\n", __func__, __LINE__, device, k);
    if (k >= 12) STORE_Print("No free slot for NAS!\n");
    index = k + kMtNasFirst;
  }
  if (mt == 0xFFFFFFFFu) {
    STORE_LOG("%s:%d Exceeding DVR limit.\n");
    return -1;
  }
  STORE_LOG("%s:%d attach_flag = %d.\n", static_cast<int>(attach));
  STORE_LOG("%s:%d device_no+attach_offset = %d.\n", index);

  bool failed = false;
  // The port's own attach bit says whether this storage is mounted: its
  // mount number may differ from its port (USB disks take the first free one).
  if (index >= 0 && index < kMtRows && (attach & (1u << index))) {
    STORE_LOG("%s:%d This device has been mounted on DVR.\n");
  } else {
    char mp[256];
    if (nfs) {
      if (get_mount_point_by_dev(device, mp, nullptr) != 1) {
        // The search stops just below kMtScsiFirst, so a NAS never takes a number from the SCSI
        // range.
        int m = first_free(mt, kMtNasFirst, kMtScsiFirst - 1);
        if (m < 0) {
          STORE_LOG("%s:%d Exceeds DVR limit.\n");
          return -1;
        }
        snprintf(mp, sizeof(mp), "/ext_%03d", m);
        ROOT_Mkdir(mp, 0755);
      }
      if (NAS_Mount(mp, device) == 0) {
        stamp(mp, 0, kMrInUse, true);
      } else {
        STORE_Print("Mount %s on %s fail.\n", device, mp);
        failed = true;
      }
    } else {
      // An 'h' disk is mounted under its port index, while an 's' disk takes the first free
      // number: "/dev/sdb1" gets kMtScsiFirst itself if that is free.
      int m = index;
      if (kind == 's') {
        m = first_free(mt, kMtScsiFirst, kMtRows - 1);
        if (m < 0) {
          STORE_LOG("%s:%d Exceeds DVR limit.\n");
          return -1;
        }
      }
      snprintf(mp, sizeof(mp), "/ext_%03d", m);
      ROOT_Mkdir(mp, 0755);
      if (mount_disk(device, mp))
        stamp(mp, 0, kMrInUse, kind == 's');
      else
        failed = true;
    }
  }

  MT_Flush();
  hd_mt_entry rows[kMtRows];
  uint32_t new_attach = 0, new_mt = 0;
  int n = MT_Refresh(true, true, kMtRows - 1, rows, nullptr, &new_attach, &new_mt);
  STORE_Print("(attach_flag, mt_flag) = (0x%08X, 0x%08X)\n", new_attach, new_mt);
  STORE_Print("hd_quantity_value = %d.\n", n);
  // Only a lone row settles the current mount point; with several rows the choice is left as it
  // was.
  if (n == 1) set_cur_mp(rows[0].mount_point);
  return failed ? -1 : n;
}

int rm_dev_from_mt(const char* device) {
  if (!device) {
    STORE_LOG("%s:%d device_name points to NULL\n");
    return -1;
  }
  STORE_LOG("%s:%d I will try to remove %s from harddisk database\n", device);
  char mp[256];
  if (get_mount_point_of_device(device, mp) != 0) {
    STORE_Print("This device can not be umount!\n");
    return -1;
  }
  STORE_LOG("%s:%d [%s] mount on [%s].\n", device, mp);
  MT_Flush();
  bool unmounted = false;
  // Descriptors are released again before each try, so one opened since the last attempt does not
  // hold up the next.
  for (int i = 0; i < 3 && !unmounted; ++i) {
    release_files_below(mp);
    unmounted = Dev_uMount(mp) == 0;
    if (!unmounted) STORE_Print("This device can not be umount!(%d):%s\n", errno, strerror(errno));
  }
  // The table is changed only after a successful unmount, so a storage that stays mounted keeps
  // its row.
  if (!unmounted) return -1;

  hd_mt_entry rows[kMtRows], kept[kMtRows] = {};
  int count = 0, n = 0, remove_no = -1;
  MT_CopyTable(rows, &count);
  size_t len = strlen(device);
  // Compares only the length of device and stops at the first match. With no match remove_no stays
  // -1 and the copy below keeps every row.
  for (int i = 0; i < count && remove_no < 0; ++i)
    if (strncmp(rows[i].hd_partition, device, len) == 0) remove_no = i;
  STORE_Print("remove_no = %d.\n", remove_no);
  for (int i = 0; i < count; ++i)
    if (i != remove_no) kept[n++] = rows[i];
  MT_SetTable(kept, n);
  STORE_Print("umount [%s][%s] successfully.\n", device, mp);

  // The removal record tells the next start-up and other units it was taken out.
  std::lock_guard<std::mutex> lk(MT_FolderLock(kRemoveDir));
  // The folder lock is held until the function returns, covering the mount, the stamp, the unmount
  // and the rmdir of this shared folder.
  ROOT_Mkdir(kRemoveDir, 0755);
  bool nfs = strchr(device, ':') != nullptr;
  // The storage is already unmounted here, so it has to be mounted once more to take the record. A
  // failure is only logged: the row is gone and the new count is still returned.
  if (MT_MountStorage(device, kRemoveDir, false) != 0) {
    STORE_LOG("%s:%d mount %s on %s error(%d):%s.\n", device, kRemoveDir, errno, strerror(errno));
  } else {
    stamp(kRemoveDir, static_cast<uint32_t>(CLK_Time(nullptr)), kMrRemoved, true);
    bool done = false;
    for (int i = 0; i < 3 && !done; ++i) {
      // An NFS source gets a second's pause before each unmount try; a local disk is retried at
      // once.
      if (nfs) CLK_SleepMs(1000);
      done = Dev_uMount(kRemoveDir) == 0;
      if (!done && nfs) STORE_Print("umount(%s)[%d/%d]\n", kRemoveDir, i + 1, 3);
    }
    if (!done && nfs) STORE_Print("umount error(%d):%s.\n", errno, strerror(errno));
    if (!done && !nfs) STORE_Print("umount [%s] error(%d):%s.\n", kRemoveDir, errno, strerror(errno));
  }
  ROOT_Rmdir(kRemoveDir);
  return n;
}

int add_nas_to_mt(const UnitInfo* unit) {
  if (!unit) return -1;
  // One byte longer than the field and zeroed, so a name that fills the whole field still ends in
  // a null.
  char source[sizeof(unit->name) + 1] = {};
  memcpy(source, unit->name, sizeof(unit->name));
  char mp[256];
  if (get_mount_point_by_dev(source, mp, nullptr) == -1) return -1;
  tMountRecord rec{};
  // A failed check alone does not refuse the NAS: the state in the record decides, and anything
  // but kMrInUse lets the add go on.
  if (read_mount_record_mac(source, &rec) == -1) {
    if (rec.state == kMrInUse) {
      STORE_Print("MAC checking failed and the NAS is mounted by someone else\n");
      return -2;
    }
    STORE_Print("MAC checking failed but the NAS is already removed");
  }
  // Nothing returns between the stop and the start below, so the sequence is started again
  // whatever the check or the mount gives.
  NAS_Ops()->DVR_HdStopSequence(0, -2);
  int valid = mount_valid_check(source, nullptr);
  if (valid == 0)
    add_dev_to_mt(source, 0);
  else
    STORE_Print(valid == -1 ? "error happens while mount valid checking" : "Model doesn't match!!");
  NAS_Ops()->DVR_HdStartSequence(2);
  // Success is judged by looking the source up again, not by the result of add_dev_to_mt. The
  // lookup also fills mp for the registration below.
  if (get_mount_point_by_dev(source, mp, nullptr) != 1) return valid == -1 ? -3 : -4;
  NAS_Lock();
  NAS_Add_NAS_DB(unit, source, mp);
  NAS_Unlock();
  NAS_SaveID(mp, unit);
  STORE_Print("[%s] mounted on [%s]\n", source, mp);
  return 0;
}
