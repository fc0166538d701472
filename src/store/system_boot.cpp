/*
 * Mounts the disks this unit was using at start-up, picks the one to record on, and takes the
 * record-file list down again. system_boot mounts internal disks first, then external ones if the
 * model allows them, then NAS shares, and finally looks through the refreshed mount table for a
 * LAST_REC_HD marker. External and NAS disks are accepted only if the mount record on them carries
 * this unit's MAC and a fitting state. Releasing for playback and shutting down share one routine
 * that empties the list under its locks before freeing the nodes.
 */
#include "store/system_boot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/model_traits.h"
#include "common/net_info.h"
#include "hal/root_path.h"
#include "store/store_fs.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"
#include "disk/nas.h"
#include "common/disk_space.h"
#include "common/mnt_info.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/record_node.h"
#include "store/record_writer.h"
#include "store/storage_change.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {

// The limit has a fraction, so sizes are compared as double: 5046586572 bytes is too small and
// 5046586573 is enough.
constexpr double kMinDiskBytes = 5046586572.8;  // 4.7 GiB

// A size that cannot be read counts as too small and is not logged here, even with log set.
bool big_enough(const char* name, bool log) {
  uint64_t size = 0;
  if (get_partition_block_size(name, &size) != 0) return false;
  if (static_cast<double>(size) >= kMinDiskBytes) return true;
  if (log) STORE_LOG("%s:%d %s is too small(=%lld bytes).\n", name, static_cast<long long>(size));
  return false;
}

// Frees a device from whatever path it is mounted on, so that the caller can mount it at its own.
// Does nothing when no mount point is found.
void umount_anywhere(const char* device) {
  char mp[256];
  if (get_mount_point_of_device(device, mp) == 0) MT_Umount(mp, 3);
}

// The directory goes only after a successful unmount; until then the path still leads into the
// mounted disk.
void umount_and_remove(const char* dir) {
  if (MT_Umount(dir, 3) == 0) ROOT_Rmdir(dir);
}

// Takes the whole list off head and tail, then frees it; walkers hold
// file_list_walk_lock, so none is left on a node being freed.
int detach_and_free_list() {
  // Lock order is file list, then walk. Head, tail and playback node are cleared in one walk
  // section, so a walker sees either the old list or none. The nodes are freed after both locks
  // are released, when only the local head still leads to them.
  file_list_lock();
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  file_list_walk_lock();
  set_file_list_head(nullptr);
  set_file_list_tail(nullptr);
  set_playback_node(nullptr);
  file_list_walk_unlock();
  file_list_unlock();
  RNODE_Forget();
  int n = 0;
  for (file_db_node* node = head; node;) {
    // The link is read before the free, because the node is gone afterwards.
    file_db_node* next = node->next;
    list_free_node(node);
    node = next;
    ++n;
  }
  return n;
}

void log_head_tail() {
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  STORE_LOG("%s:%d head = 0x%0x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(head)));
  STORE_LOG("%s:%d tail = 0x%0x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(tail)));
}

// Offers configured NAS entry 0 and disables the others.
void configured_nas(const StateDesc* sd) {
  if (!pCfg) return;
  for (int e = 0; e < kCfgNasEntries; ++e) {
    // Points into pCfg->raw itself, so clearing a flag below changes the shared configuration and
    // not a copy.
    auto* entry = reinterpret_cast<tNasEntry*>(pCfg->raw + CFG_NasEntryOff(e));
    uint32_t word = entry->flags;
    if (!(word & 1)) continue;
    // Bit 1 of eth1_present is needed even for entry 0: with a value of 1 each enabled entry is
    // switched off, with 2 or 3 entry 0 stays.
    if (e != 0 || !(sd->eth1_present & 2)) {
      entry->flags = word & ~1u;
      continue;
    }
    // The mount point fills its 32 bytes without a NUL when it is that long.
    const int path_len = static_cast<int>(strnlen(entry->mount_point, sizeof(entry->mount_point)));
    // An entry without a path keeps its enabled flag but is not offered.
    if (!path_len) continue;
    const uint8_t* a = entry->addr;
    UnitInfo u{};
    snprintf(u.ip, sizeof(u.ip), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    snprintf(u.trigger_port, sizeof(u.trigger_port), "80");
    char source[64];
    snprintf(source, sizeof(source), "%s:%.*s", u.ip, path_len, entry->mount_point);
    // The test is >= because the terminator needs a byte as well: a source exactly as long as
    // u.name is refused, and the memcpy below always fits.
    if (strlen(source) >= sizeof(u.name)) {
      STORE_LOG("%s:%d NAS source %s is too long.\n", source);
      continue;
    }
    memcpy(u.name, source, strlen(source) + 1);
    add_nas_to_mt(&u);
  }
}

}  // namespace

// A null descriptor counts as supported; otherwise the model's trait decides.
int is_external_storage_supported(const StateDesc* sd) {
  if (!sd) return 1;
  return MODEL_Has(sd->model_id, kModelNoExtStorage) ? 0 : 1;
}

// The loop index sets both the drive letter and the mount number: with a first letter of 'a',
// index 1 mounts /dev/hdb1 on /ext_001. A disk that fails a step is skipped and the result is
// still 0.
int mount_internal_hd() {
  for (int i = 0; i < kMtNasFirst; ++i) {
    char disk[8], part2[8], part1[16], mp[16];
    char letter = static_cast<char>(MT_FirstIdeLetter() + i);
    snprintf(disk, sizeof(disk), "hd%c", letter);
    snprintf(part2, sizeof(part2), "hd%c2", letter);
    snprintf(part1, sizeof(part1), "/dev/hd%c1", letter);
    if (!big_enough(disk, true)) continue;
    umount_anywhere(part1);
    // Checked after the first partition has been unmounted, so a disk refused here stays
    // unmounted. The refusal is not logged.
    if (!big_enough(part2, false)) continue;
    snprintf(mp, sizeof(mp), "/ext_%03d", i);
    ROOT_Mkdir(mp, 0755);
    if (MT_MountLocal(part1, mp, false) != 0) {
      STORE_LOG("%s:%d Unknown filesystem type for %s when mounting.\n", part1);
      continue;
    }
    // The validity check comes after the mount here, so a refused disk has to be unmounted again.
    if (mount_valid_check(part1, nullptr) != 0) {
      STORE_LOG("%s:%d Not valid disk for this model.\n");
      MT_Umount(mp, 3);
      continue;
    }
    STORE_Print("accept [%s]\n", part1);
    tMountRecord rec{};
    rec.state = kMrInUse;
    write_mount_record(mp, &rec);
  }
  return 0;
}

namespace {

// Mounts the partition twice: first on a temporary path to read its MOUNT_RECORD, then on its
// final path if the record fits. For k = 2 that is /dev/sdc1 on /ext_mp_02, then on number
// kMtScsiFirst + 2. Each exit after the first mount must undo the temporary one.
void mount_one_external(int k) {
  char part[16], block[16], tmp[32], mp[32], model[64] = {};
  snprintf(part, sizeof(part), "/dev/sd%c1", 'a' + k);
  int fd = hal_open(part, O_RDWR);
  if (fd < 0) {
    // These two errors just mean that no disk has this letter, which is normal when probing all
    // 16.
    if (errno != ENOENT && errno != ENXIO) STORE_LOG("%s:%d open %s error(%d):%s.\n", part, errno, strerror(errno));
    return;
  }
  hal_close(fd);
  snprintf(block, sizeof(block), "/dev/sd%c", 'a' + k);
  STORE_Print("block_device_name[%s]\n", block);
  if (MT_ScsiQuery(block, model, nullptr) < 0) {
    STORE_Print("sd_to_sg[%s] failed\n", block);
    return;
  }
  if (model[0] && MT_IsFlashModule(model, " 32MB ATA Flash Disk")) {
    STORE_Print("model_name[%s][%s] - skip\n", block, model);
    return;
  }
  umount_anywhere(part);
  if (mount_valid_check(part, nullptr) != 0) return;

  snprintf(tmp, sizeof(tmp), "/ext_mp_%02d", k);
  ROOT_Mkdir(tmp, 0755);
  if (MT_MountLocal(part, tmp, true) != 0) {
    ROOT_Rmdir(tmp);
    return;
  }
  std::string path = std::string(tmp) + "/MOUNT_RECORD";
  // O_NOFOLLOW makes the open fail if the disk carries a link in place of the record, so the later
  // write cannot land in another file.
  int rfd = STORE_OpenChecked(path.c_str(), O_RDWR | O_NOFOLLOW);
  if (rfd < 0) {
    // Saved at once, since the print may change errno before it is used again.
    int err = errno;
    STORE_Print("open(%s) fail : %s\n", path.c_str(), strerror(err));
    set_potential_damaged_disk(path.c_str(), err);
    umount_and_remove(tmp);
    return;
  }
  tMountRecord rec;
  // A short read means there is no whole record to judge, so the disk is left out.
  if (pread(rfd, &rec, sizeof(rec), 0) != static_cast<ssize_t>(sizeof(rec))) {
    close(rfd);
    umount_and_remove(tmp);
    return;
  }
  STORE_LOG("%s:%d read success.\n");
  uint64_t theirs = MT_RecordMac(rec), mine = 0;
  STORE_LOG("%s:%d MAC = %llx.\n", static_cast<unsigned long long>(theirs));
  get_mac_u64(&mine);
  bool ok = true;
  // Two separate refusals: the record names another unit, or it names this one but the disk is no
  // longer marked in use.
  if (compare_mac(theirs, mine) != 0) {
    STORE_LOG("%s:%d device %s was not on this DVR before.\n", part);
    ok = false;
  } else if (rec.state != kMrInUse) {
    STORE_LOG("%s:%d device %s was not mounted on the DVR since last remove.\n", part);
    ok = false;
  }
  if (ok) {
    snprintf(mp, sizeof(mp), "/ext_%03d", kMtScsiFirst + k);
    ROOT_Mkdir(mp, 0755);
    if (MT_MountLocal(part, mp, false) != 0) {
      STORE_LOG("%s:%d mount %s on %s error(%d):%s.\n", part, mp, errno, strerror(errno));
    } else {
      uint32_t type = 0;
      get_system_type(&type);
      rec.write_time = static_cast<uint32_t>(CLK_Time(nullptr));
      rec.state = kMrInUse;
      rec.storage_class = 1;
      rec.system_type = type;
      // Stamped only once the final mount has succeeded. The write goes through the file opened on
      // the temporary mount, so that mount must last until here.
      if (pwrite(rfd, &rec, sizeof(rec), 0) != static_cast<ssize_t>(sizeof(rec)))
        STORE_LOG("%s:%d Write %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    }
  }
  // Must come before the unmount, because an open file keeps the file system busy.
  close(rfd);
  umount_and_remove(tmp);
}

}  // namespace

int mount_external_hd() {
  for (int k = 0; k < 16; ++k) mount_one_external(k);
  return 0;
}

// Handles each ready unit as a whole: up to four storages are mounted or registered, and one that
// fails makes the loop at the end take out those before it.
int mount_nas() {
  uint32_t attach = 0, mt = 0;
  int32_t mount_no[kMtRows];
  check_hd_in_proc_mounts(&attach, &mt, mount_no);
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  STORE_Print("b4 NAS_Search()");
  UnitInfo* units = nullptr;
  int found = NAS_Search_All_NAS("eth1", &units);
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  STORE_Print("found %d devices\n", found);
  int mounted = 0;
  for (int u = 0; u < found && units; ++u) {
    const UnitInfo* unit = &units[u];
    if (NAS_ALL_MD_IS_Ready(unit) != 0) continue;  // 0: every storage ready
    int j = 0;
    bool failed = false;
    for (; j < 4 && !failed; ++j) {
      char src[256] = {}, mp[256] = {};
      if (NAS_Get_MD_Mount_Src(unit, j, src, nullptr) <= 0) {
        STORE_Print("[%s() %d] UNABLE TO RETRIEVE NAS MPT or NAS status != Running)\n", __func__, __LINE__);
        // A storage without a usable source is passed over and does not fail the unit, though j
        // still counts it.
        continue;
      }
      int where = get_mount_point_by_dev(src, mp, nullptr);
      if (where != 0) {
        STORE_Print("[%s() %d] PREVIOUSLY MOUNTED %s on %s\n", __func__, __LINE__, src, mp);
        // Already mounted storage is not mounted again. It enters the NAS database only if its
        // record carries this unit's MAC, and a mismatch does not fail the unit.
        if (where == 1) {
          int owner = read_mount_record_mac(src, nullptr);
          if (owner == 0) {
            NAS_Lock();
            int total = NAS_Add_NAS_DB(unit, src, mp);
            NAS_Unlock();
            NAS_SaveID(mp, unit);
            STORE_Print("[%s() %d] TOTAL %d NAS In DB\n", __func__, __LINE__, total);
          } else {
            STORE_Print(owner == 1 ? "[%s() %d] MOUNT_RECORD of NAS is MISSING!!" : "[%s() %d] MAC CHECKING FAILED!!!",
                        __func__, __LINE__);
          }
        }
        continue;
      }
      tMountRecord rec{};
      int owner = read_mount_record_mac(src, &rec);
      if (owner == 0) {
        if (mount_valid_check(src, nullptr) == 0 && rec.state != kMrRemoved) {
          int m = -1;
          // Takes the lowest NAS number whose bit in mt is clear: if only the bit of kMtNasFirst
          // is set, the result is kMtNasFirst + 1.
          for (int c = kMtNasFirst; c < kMtScsiFirst && m < 0; ++c)
            if (!(mt & (1u << c))) m = c;
          if (m < 0) {
            STORE_Print("[%s() %d] NO MORE AVAILABLE SPACE\n", __func__, __LINE__);
            failed = true;
            break;
          }
          snprintf(mp, sizeof(mp), "/ext_%03d", m);
          ROOT_Mkdir(mp, 0755);
          if (NAS_Mount(mp, src) != 0) {
            STORE_Print("[%s() %d] FAILED TO MOUNT %s to %s\n", __func__, __LINE__, src, mp);
            failed = true;
            break;
          }
          NAS_Lock();
          int total = NAS_Add_NAS_DB(unit, src, mp);
          NAS_Unlock();
          STORE_Print("[%s() %d] TOTAL %d NAS In DB\n", __func__, __LINE__, total);
          NAS_SaveID(mp, unit);
          // mt was read once before the loops, so the number must be marked here or the next
          // storage would be given the same one.
          mt |= 1u << m;
          tMountRecord stamp{};
          stamp.state = kMrInUse;
          write_mount_record_ext(mp, &stamp);
          for (int c = kMtNasFirst; c < kMtScsiFirst; ++c)
            if (!(attach & (1u << c))) {
              attach |= 1u << c;
              break;
            }
          ++mounted;
          continue;
        }
        STORE_Print("[%s() %d] PREVIOULY NOT MOUNTED\n", __func__, __LINE__);
      } else if (owner == 1) {
        STORE_Print("[%s() %d] NO MOUNT_RECORD\n", __func__, __LINE__);
      } else {
        STORE_Print("[%s() %d] ERROR WHEN CHECKING MAC ADDR\n", __func__, __LINE__);
      }
      failed = true;
      break;
    }
    if (!failed) continue;
    // One bad storage takes the whole unit out again.
    STORE_Print("------- %d storage has been added -----\n", j);
    // The failing storage left the loop by break, so j is still its own index and is excluded: a
    // failure at j = 2 undoes 0 and 1.
    for (int i = 0; i < j; ++i) {
      char src[256] = {}, mp[256];
      if (NAS_Get_MD_Mount_Src(unit, i, src, nullptr) <= 0) continue;
      rm_dev_from_mt(src);
      if (get_mount_point_by_dev(src, mp, nullptr) != 1) {
        NAS_Lock();
        NAS_Del_NAS_DB(unit);
        NAS_Unlock();
      }
    }
  }
  free(units);
  return mounted;
}

int system_boot(int has_eth1) {
  StateDesc* sd = DVR_GetStateDesc();
  // Cleared before any mounting, because mount_one_external adds to this list when a record cannot
  // be opened.
  clear_all_potential_damaged_disks();
  mount_internal_hd();
  int count = 0;
  system_hd_list(sd->disk_list, &count);
  swap_on_hd();
  bool external = is_external_storage_supported(sd) != 0;
  if (external)
    mount_external_hd();
  else
    STORE_LOG("%s:%d This model does not support external storage yet.\n");
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  STORE_Print("\n");
  if (has_eth1) {
    mount_nas();
    configured_nas(sd);
  }
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  STORE_Print("\n");

  hd_mt_entry rows[kMtRows];
  int n = MT_Refresh(true, false, external ? kMtRows - 1 : kMtNasFirst - 1, rows, nullptr, nullptr, nullptr);
  file_list_walk_lock();
  set_file_list_head(nullptr);
  set_file_list_tail(nullptr);
  set_playback_node(nullptr);
  file_list_walk_unlock();
  // The first row with a marker wins and ends the boot; later rows are not looked at.
  for (int i = 0; i < n; ++i) {
    std::string marker = std::string(rows[i].mount_point) + "/LAST_REC_HD";
    if (ROOT_Access(marker.c_str(), F_OK) == 0) {
      set_cur_mp(rows[i].mount_point);
      STORE_LOG("%s:%d set current mp as %s.\n", rows[i].mount_point);
      return 0;
    }
  }
  STORE_LOG("%s:%d No previous mounted disk, try any available disk \n");
  // Finding no marker is not an error: the current mount point is set to "NONE" and the boot still
  // returns 0.
  set_cur_mp("NONE");
  return 0;
}

// Leaves the list empty; it stays so until something builds it again.
int release_playback_nodes() {
  STORE_LOG("%s:%d release nodes for playback to rebuild\n");
  log_head_tail();
  detach_and_free_list();
  return 0;
}

int system_hd_shutdown() {
  STORE_LOG("%s:%d system is shutting down\n");
  log_head_tail();
  shutdown_word_lock();
  // Set before the list is detached, so a thread that sees the word still clear under its lock
  // knows the list has not yet been taken down by this call.
  set_system_shutting_down(1);
  shutdown_word_unlock();
  int n = detach_and_free_list();
  STORE_LOG("%s:%d %d nodes freed\n", n);
  // The table is saved before the flush, and only the save's result is reported.
  int rc = save_hd_mt();
  MT_Flush();
  return rc;
}
