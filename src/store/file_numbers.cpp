/*
 * Finds and keeps the newest normal and event file numbers, so that numbers already on a disk are
 * not given out again. get_system_cfg gathers them from folder names on the partitions, from
 * number files on the internal disks and from the flash record, and puts the reconciled results
 * into the shared counters. write_my_system_cfg goes the other way, from counters to flash, so the
 * counters must be set before it runs. STORE_ReconcileFileNo is the common rule: a number found on
 * disk is a floor, and the clock caps only what is claimed beyond it.
 */
#include "store/file_numbers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/file_copy.h"
#include "common/mnt_info.h"
#include "hal/root_path.h"
#include "store/store_fs.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

// Checked when the record file does not exist yet; without this folder no save is attempted.
constexpr const char* kFlashDir = "/mtd1";
// Bounds both the disk number put into the number-file paths and the bits tested in the mount
// mask, so the two must keep the same numbering.
constexpr int kInternalDisks = 4;
constexpr int kScanPartitions = 32;
constexpr int kTries = 3;
constexpr uint64_t kErasedNo = ~uint64_t{0};

// The clock as the unit keeps it: a signed 32-bit count of seconds.
int64_t now_seconds() { return static_cast<int32_t>(CLK_Time(nullptr)); }

uint32_t upper(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lower(uint64_t v) { return static_cast<uint32_t>(v); }
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Takes the largest number over the internal disks. Disks without a number file are passed over
// silently, and with none at all the result is 0, which loses every later comparison.
int read_disk_records(const char* fmt, uint64_t* file_no) {
  uint64_t best = 0;
  for (int i = 0; i < kInternalDisks; ++i) {
    char path[64];
    snprintf(path, sizeof(path), fmt, i);
    // Never through a link: the file must be the disk's own.
    int fd = STORE_OpenChecked(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        STORE_LOG("%s:%d open(%s) error(%d):%s\n", path, errno, strerror(errno));
      continue;
    }
    be64 v;
    // A file shorter than 8 bytes is ignored, so a half-written number cannot be mistaken for a
    // real one.
    if (pread(fd, &v, sizeof(v), 0) == static_cast<ssize_t>(sizeof(v))) best = std::max<uint64_t>(best, v);
    close(fd);
  }
  *file_no = best;
  return 0;
}

// Writes the same number to each mounted internal disk. A disk that fails is logged and skipped,
// and the result is still 0; -1 means the mount mask could not be read.
int write_disk_records(const char* fmt, uint64_t file_no) {
  uint32_t mask = 0;
  if (get_internal_mount_mask(&mask) != 0) return -1;
  const be64 v = file_no;
  for (int i = 0; i < kInternalDisks; ++i) {
    if (!(mask & (1u << i))) continue;
    char path[64];
    snprintf(path, sizeof(path), fmt, i);
    // O_NOFOLLOW: a link planted on the disk cannot send these bytes elsewhere.
    int fd = STORE_OpenChecked(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) {
      STORE_LOG("%s:%d open(%s) error(%d):%s\n", path, errno, strerror(errno));
      continue;
    }
    if (pwrite(fd, &v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v)))
      STORE_LOG("%s:%d write(%s) error(%d):%s\n", path, errno, strerror(errno));
    close(fd);
  }
  return 0;
}

// The order is that of strings, which matches the order of numbers as long as the names have equal
// width. "." and ".." are included, so callers filter by prefix. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> names_descending(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ROOT_OpendirBeneath(dir.c_str());
  if (!d) return names;
  while (struct dirent* ent = readdir(d)) names.emplace_back(ent->d_name);
  closedir(d);
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// Mounts each candidate partition in turn and keeps the newest number found.
uint64_t scan_partitions(bool event) {
  // A scan cut short (power loss) may have left its partition mounted there.
  hal_umount2(STORE_SCAN_MOUNT_POINT, 0);
  if (ROOT_Mkdir(STORE_SCAN_MOUNT_POINT, 0755) != 0 && errno != EEXIST)
    STORE_LOG("%s:%d mkdir(%s) error(%d):%s\n", STORE_SCAN_MOUNT_POINT, errno, strerror(errno));
  const char first_ide = MODEL_Has(DVR_GetStateDesc()->model_id, kModelIdeFromA) ? 'a' : 'e';
  uint64_t best = 0;
  for (int k = 0; k < kScanPartitions; ++k) {
    // Steps 0 to 15 cover sixteen hd letters, starting from 'a' or 'e' by model. Steps 16 to 31
    // give sda1 to sdp1.
    char dev[16];
    if (k < 16)
      snprintf(dev, sizeof(dev), "/dev/hd%c1", first_ide + k);
    else
      snprintf(dev, sizeof(dev), "/dev/sd%c1", 'a' + k - 16);
    // ext2 is tried only after ext3 fails; a device that mounts as neither is passed over.
    if (hal_mount(dev, STORE_SCAN_MOUNT_POINT, "ext3", MS_NOATIME | kHalForeignMount, nullptr) != 0 &&
        hal_mount(dev, STORE_SCAN_MOUNT_POINT, "ext2", MS_NOATIME | kHalForeignMount, nullptr) != 0)
      continue;
    uint64_t n = 0;
    if (STORE_ScanNewestFileNo(STORE_SCAN_MOUNT_POINT, event, &n)) best = std::max(best, n);
    // The condition does the work: up to three tries to free the mount point for the next device.
    for (int t = 0; t < kTries && hal_umount2(STORE_SCAN_MOUNT_POINT, 0) != 0; ++t) {
    }
  }
  ROOT_Rmdir(STORE_SCAN_MOUNT_POINT);
  return best;
}

int disk_last_file_no(bool event, uint64_t* file_no) {
  if (!file_no) return -1;
  uint64_t disk = scan_partitions(event);
  uint64_t stamped = 0;
  if (event)
    read_file_record_event(&stamped);
  else
    read_file_record_normal(&stamped);
  // The number files may be ahead of the folders, for instance when the newest recordings are
  // gone, so the larger of the two counts.
  disk = std::max(disk, stamped);
  // Every number here stands for a file on a disk, which no cap may undercut.
  const int64_t now = now_seconds();
  *file_no = STORE_ReconcileFileNo(disk, disk, event ? STORE_EventNoCap(now) : STORE_NormalNoCap(now));
  return 0;
}

bool read_flash(my_system_cfg* cfg) {
  int fd = ROOT_Open(STORE_FILE_RECORD_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  for (int t = 0; t < kTries && !ok; ++t) {
    ssize_t n = pread(fd, cfg, sizeof(*cfg), 0);
    ok = n == static_cast<ssize_t>(sizeof(*cfg));
    // A short read does not set errno, so 0 is logged in place of a stale error.
    const int err = n < 0 ? errno : 0;
    if (!ok)
      STORE_LOG("%s:%d Fail to Read my_system_cfg on %s, errno(%d):%s.\n", STORE_FILE_RECORD_PATH,
                err, strerror(err));
  }
  if (!ok)
    STORE_LOG("%s:%d Fail to Read my_system_cfg on %s upto %d times.\n", STORE_FILE_RECORD_PATH,
              kTries);
  close(fd);
  return ok;
}

void log_cfg(const my_system_cfg& cfg) {
  STORE_LOG("%s:%d my_system_cfg.normal_file_no = %llu, my_system_cfg.event_file_no = %llu.\n",
            ull(cfg.normal_file_no), ull(cfg.event_file_no));
}

}  // namespace

uint64_t STORE_NormalNoCap(int64_t now) { return static_cast<uint64_t>(now); }
// The event cap grows 32 times as fast as the normal one: at 1,000 seconds the caps are 32,000 and
// 1,000.
uint64_t STORE_EventNoCap(int64_t now) { return static_cast<uint64_t>(now) * 32; }

// With disk 100 and flash 500, a cap of 300 gives 300, while a cap of 50 gives 100, since the disk
// number is never undercut. A flash value of 0 returns the disk number whatever the cap. An
// all-ones flash value comes out as the larger of disk and cap.
uint64_t STORE_ReconcileFileNo(uint64_t disk, uint64_t flash, uint64_t cap) {
  return std::max(disk, std::min(std::max(flash, disk), cap));
}

// Because names come in descending order, the first one that parses is the newest and the search
// stops there. A folder without a usable index file falls through to the next older one. Returns 1
// when a number was found and 0 otherwise, null arguments included.
int STORE_ScanNewestFileNo(const char* mount_point, bool event, uint64_t* file_no) {
  if (!mount_point || !file_no) return 0;
  const std::string tree =
      std::string(mount_point) + "/" + (event ? STORE_PRE_INDEX_DIR : STORE_INDEX_DIR);
  for (const std::string& dir : names_descending(tree)) {
    if (dir.compare(0, 3, "DIR") != 0) continue;
    for (const std::string& name : names_descending(tree + "/" + dir)) {
      if (name.compare(0, 3, "IDX") == 0 && STORE_ParseFileName(name.c_str(), file_no)) return 1;
    }
  }
  return 0;
}

int get_internal_mount_mask(uint32_t* mask) {
  if (!mask) {
    STORE_LOG("%s:%d pint_mt_flag points to NULL.\n");
    return -1;
  }
  uint32_t bits = 0;
  const bool read = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.empty()) return false;
    const char* dev = w[0];
    // Accepts exactly the first partition of an hd device: "/dev/hda1" is nine characters, with
    // the letter at index 7 and the '1' at index 8.
    if (strlen(dev) != 9 || strncmp(dev, "/dev/hd", 7) != 0 || dev[8] != '1') return false;
    const char letter = dev[7];
    if (letter >= 'a' && letter <= 'd') bits |= 1u << (letter - 'a');
    // Letters e to h share bits 0 to 3 with a to d, so "/dev/hdf1" and "/dev/hdb1" both set bit 1.
    // The mask therefore numbers disks, not device letters.
    if (letter >= 'e' && letter <= 'h') bits |= 1u << (letter - 'e');
    return false;
  });
  if (!read) {
    STORE_LOG("%s:%d fopen error(%d):%s\n", errno, strerror(errno));
    return -1;
  }
  *mask = bits;
  return 0;
}

int read_file_record_normal(uint64_t* file_no) {
  if (!file_no) {
    STORE_LOG("%s:%d prec_file_no points to NULL.\n");
    return -1;
  }
  return read_disk_records(STORE_FILE_RECORD_NORMAL_FMT, file_no);
}

int read_file_record_event(uint64_t* file_no) {
  if (!file_no) {
    STORE_LOG("%s:%d pent_file_no points to NULL.\n");
    return -1;
  }
  return read_disk_records(STORE_FILE_RECORD_EVENT_FMT, file_no);
}

int write_file_record_normal(uint32_t hi, uint32_t lo) {
  // The halves are joined into one 64-bit number: hi 1 and lo 2 give 4294967298.
  return write_disk_records(STORE_FILE_RECORD_NORMAL_FMT, (uint64_t{hi} << 32) | lo);
}

int write_file_record_event(uint32_t hi, uint32_t lo) {
  return write_disk_records(STORE_FILE_RECORD_EVENT_FMT, (uint64_t{hi} << 32) | lo);
}

int get_disk_last_normal_fileno(uint64_t* file_no) { return disk_last_file_no(false, file_no); }
int get_disk_last_event_fileno(uint64_t* file_no) { return disk_last_file_no(true, file_no); }

int get_system_cfg() {
  my_system_cfg flash{};
  const bool have_flash = read_flash(&flash);

  uint64_t disk_normal = 0, disk_event = 0;
  get_disk_last_normal_fileno(&disk_normal);
  get_disk_last_event_fileno(&disk_event);
  STORE_LOG("%s:%d tmp_normal_fileno = %llu.\n", ull(disk_normal));
  STORE_LOG("%s:%d tmp_event_fileno = %llu.\n", ull(disk_event));

  const int64_t now = now_seconds();
  // An unreadable flash record counts as 0, so the disk number then stands alone. Otherwise flash
  // can raise the counter above the disks, but no further than the clock allows.
  const uint64_t normal = STORE_ReconcileFileNo(disk_normal, have_flash ? uint64_t{flash.normal_file_no} : 0,
                                                STORE_NormalNoCap(now));
  const uint64_t event = STORE_ReconcileFileNo(disk_event, have_flash ? uint64_t{flash.event_file_no} : 0,
                                               STORE_EventNoCap(now));
  set_normal_file_no(upper(normal), lower(normal));
  set_event_file_no(upper(event), lower(event));
  STORE_LOG("%s:%d rec_file_no_value = %llu.\n", ull(normal));
  STORE_LOG("%s:%d ent_file_no_value = %llu.\n", ull(event));
  return 0;
}

// Returns -1 when the existing record cannot be opened, or when neither it nor the flash folder
// exists. Failed writes are logged and still give 0. A higher stored number changes what is saved,
// not the counters in memory.
int write_my_system_cfg() {
  uint64_t normal = 0, event = 0;
  get_normal_file_no(&normal);
  get_event_file_no(&event);
  my_system_cfg cfg{};
  cfg.normal_file_no = normal;
  cfg.event_file_no = event;
  log_cfg(cfg);

  struct stat st;
  if (ROOT_Stat(STORE_FILE_RECORD_PATH, &st) == 0) {
    int fd = ROOT_Open(STORE_FILE_RECORD_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      STORE_LOG("%s:%d Open record file error.\n");
      return -1;
    }
    my_system_cfg stored;
    // If fewer than 16 bytes can be read, the stored numbers are disregarded and the counters are
    // saved as they are.
    if (pread(fd, &stored, 16, 0) == 16) {
      // A stored number still below the clock was given out this run or an
      // earlier one; saving a smaller one would hand it out again.
      const int64_t now = now_seconds();
      const uint64_t old_normal = stored.normal_file_no, old_event = stored.event_file_no;
      // With a counter of 700 and a cap of 1000, a stored 900 is kept, but a stored 1200 is not
      // below the cap and 700 replaces it. This is how a number that ran ahead of the clock gets
      // lowered.
      if (old_normal < STORE_NormalNoCap(now) && old_normal > normal) normal = old_normal;
      if (old_event < STORE_EventNoCap(now) && old_event > event) event = old_event;
    }
    close(fd);
  } else if (ROOT_Stat(kFlashDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    STORE_LOG("%s:%d Open record file error.\n");
    return -1;
  }
  // All ones is erased flash, not a number.
  if (normal == kErasedNo) normal = 0;
  if (event == kErasedNo) event = 0;
  cfg.normal_file_no = normal;
  cfg.event_file_no = event;
  log_cfg(cfg);

  bool saved = false;
  for (int t = 0; t < kTries && !saved; ++t) {
    // Replaced whole: a power cut leaves the old counters or the new ones.
    saved = COM_AtomicWriteFile(STORE_FILE_RECORD_PATH, &cfg, sizeof(cfg), 0644) == 0;
    if (!saved)
      STORE_LOG("%s:%d write my_system_cfg on %s error(%d):%s. \n", STORE_FILE_RECORD_PATH, errno,
                strerror(errno));
  }
  // The backup is refreshed only after a successful save, so a failed one leaves the previous
  // backup in place.
  if (saved) {
    log_cfg(cfg);
    copy_move_file(STORE_FILE_RECORD_PATH, STORE_FILE_RECORD_PATH ".bak", 0);
  } else {
    STORE_LOG("%s:%d Fail to write my_system_cfg on %s upto %d times.\n", STORE_FILE_RECORD_PATH,
              kTries);
  }
  return 0;
}
