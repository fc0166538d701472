/*
 * Brings each index folder's slot table into line with the index files found beside it. The disk
 * check goes folder by folder, fills empty slots from the first and last record of their files,
 * and looks up the event tables for matching flags. The rebuild instead composes a whole new table
 * and takes only lock bits from the old one. A result of -5 marks a device error and ends the work
 * early, while other failures cost only the file or folder concerned. A slot's place follows from
 * the file number in the name, so the listing order does not matter.
 */
#include "store/list_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/disk_discovery.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"

namespace {

// Reports the failing path and its errno, and turns the answer into the two error codes used here.
// Callers must save errno before logging or closing, since those calls may change it.
int dev_err(const char* path, int err) { return set_potential_damaged_disk(path, err) ? -5 : -1; }

// Takes the first 8 characters, so it relies on mount points of the form "/ext_NNN":
// "/ext_001/INDEX/DIR00000002" gives "/ext_001".
std::string mount_of(const char* dir) { return std::string(dir).substr(0, 8); }

// First and last whole records of an open index file of the given size.
bool first_last(int fd, off_t size, record_index* first, record_index* last) {
  // Fails for a file shorter than one record, so an empty index file never fills a slot.
  if (STORE_FsPread(fd, first, sizeof(*first), 0) != static_cast<ssize_t>(sizeof(*first))) return false;
  *last = *first;
  // A partly written record at the end is ignored: for 1000 bytes, whole is 768 and the last
  // record is read at 512. With a single record, or if the second read fails, last stays equal to
  // first.
  const off_t whole = size - size % 256;
  if (whole > 256 && STORE_FsPread(fd, last, sizeof(*last), whole - 256) != static_cast<ssize_t>(sizeof(*last)))
    *last = *first;
  return true;
}

}  // namespace

int list_check_disk(const char* mount_point) {
  if (!mount_point) return -1;
  const std::string index = std::string(mount_point) + "/" STORE_INDEX_DIR;
  struct stat st;
  if (STORE_FsStat(index.c_str(), &st) != 0) {
    int e = errno;
    STORE_LOG("%s:%d stat on dir %s error(%d):%s.\n", index.c_str(), e, strerror(e));
    return dev_err(index.c_str(), e);
  }
  std::vector<std::string> names;
  if (STORE_FsListDir(index.c_str(), &names) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir error(%d):%s.\n", e, strerror(e));
    return dev_err(index.c_str(), e);
  }
  int result = 0;
  for (const std::string& name : names) {
    if (name.compare(0, 3, "DIR") != 0) continue;
    result = list_check_local_db((index + "/" + name).c_str());
    // Only a device error stops the loop; a -1 from one folder is replaced by the result of the
    // next.
    if (result == -5) return -5;
  }
  return result;
}

int list_check_local_db(const char* dir) {
  if (!dir) return -1;
  const std::string db = std::string(dir) + "/" STORE_LOCAL_DB_NAME;
  struct stat st;
  int fd;
  if (STORE_FsLstat(db.c_str(), &st) != 0) {
    int e = errno;
    STORE_LOG("%s:%d stat on %s error(%d):%s.\n", db.c_str(), e, strerror(e));
    // Only a missing table is made anew: an unreadable one may still hold
    // every slot of the folder.
    if (e != ENOENT) return dev_err(db.c_str(), e);
    // O_EXCL makes the open fail if something has appeared under the name since the lstat, and
    // O_NOFOLLOW keeps both opens from going through a symbolic link.
    fd = STORE_FsOpen(db.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  } else {
    fd = STORE_FsOpen(db.c_str(), O_RDWR | O_NOFOLLOW);
  }
  if (fd < 0) {
    int e = errno;
    STORE_LOG("%s:%d open file local_db_fd (%s) error(%d):%s .\n", db.c_str(), e, strerror(e));
    return dev_err(db.c_str(), e);
  }
  // Starts zeroed, so a new table, or one shorter than full size, shows its missing slots as
  // empty. Only a negative read counts as an error here.
  local_db_struct t[FILE_LIMIT_FOR_DIR] = {};
  if (STORE_FsRead(fd, t, kLocalDbTableBytes) < 0) {
    int e = errno;
    STORE_LOG("%s:%d read error(%d):%s.\n", e, strerror(e));
    STORE_FsClose(fd);
    return dev_err(db.c_str(), e);
  }
  std::vector<std::string> names;
  if (STORE_FsListDir(dir, &names) != 0) {
    STORE_LOG("%s:%d scandir(%s) error : %s\n", dir, strerror(errno));
    STORE_FsClose(fd);
    return -1;
  }
  const std::string mp = mount_of(dir);
  bool dirty = false;
  int result = 0;
  const int count = static_cast<int>(names.size());
  for (int i = 0; i < count && result == 0; ++i) {
    const std::string& name = names[i];
    uint64_t n = 0;
    if (name.compare(0, 3, "IDX") != 0 || !STORE_ParseFileName(name.c_str(), &n)) continue;
    local_db_struct& slot = t[STORE_Slot(n)];
    // A slot with any flag set is left as it stands, so its file is neither opened nor measured.
    // Only slots without flags are filled from the files.
    if (static_cast<uint32_t>(slot.flags) != 0) continue;
    // Set before the file is examined, so the table is written back even if this file turns out to
    // be unusable.
    dirty = true;
    const std::string idx = std::string(dir) + "/" + name;
    if (STORE_FsLstat(idx.c_str(), &st) != 0) {
      STORE_LOG("%s:%d [%d/%d] stat(%s) error : %s.\n", i, count, idx.c_str(), strerror(errno));
      continue;
    }
    // Sizes only: a share that maps root to another user owns every file.
    if (!S_ISREG(st.st_mode) || st.st_size > kIndexFileMaxBytes) {
      char img[320];
      STORE_ImagePath(img, sizeof(img), mp.c_str(), false, n);
      STORE_LOG("%s:%d Delete corrupted - [%d/%d][%s] (uid, gid, sz) = (%d, %d, %d)\n", i, count, idx.c_str(),
                static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<int>(st.st_size));
      STORE_FsUnlink(idx.c_str());
      STORE_FsUnlink(img);
      continue;
    }
    int ifd = STORE_FsOpen(idx.c_str(), O_RDONLY | O_NOFOLLOW);
    if (ifd < 0) {
      int e = errno;
      STORE_LOG("%s:%d open index_filename(%s) error(%d):%s.\n", idx.c_str(), e, strerror(e));
      if (dev_err(idx.c_str(), e) == -5) result = -5;
      continue;
    }
    record_index first, last;
    if (first_last(ifd, st.st_size, &first, &last) && static_cast<uint32_t>(first.rec_time) > 0 &&
        static_cast<uint32_t>(last.rec_time) > 0) {
      slot.start_time = static_cast<uint32_t>(first.rec_time);
      slot.end_time = static_cast<uint32_t>(last.rec_time);
      uint32_t flags = kLocalDbUsed;
      uint32_t mask = 0;
      // Only a result of 1 adds event flags; with 0 or -1 the slot is still entered as used. On -5
      // the slot is kept too, and the loop ends after this file.
      int r = list_find_event_mask(dir, 0, n, &mask);
      if (r == 1) flags |= STORE_LocalDbEventFlags(mask);
      slot.flags = flags;
      if (r == -5) result = -5;
    }
    STORE_FsClose(ifd);
    STORE_LOG("%s:%d aft open(%s)\n", idx.c_str());
  }
  if (dirty) {
    // Writes at offset 0 explicitly, because the read above has moved the descriptor's position.
    // Slots filled before a device error are saved as well.
    if (STORE_FsPwrite(fd, t, kLocalDbTableBytes, 0) != static_cast<ssize_t>(kLocalDbTableBytes)) {
      int e = errno;
      STORE_LOG("%s:%d write on %s error(%d):%s.\n", db.c_str(), e, strerror(e));
      // An earlier -5 is not overwritten by the outcome of the write.
      if (result == 0) result = e ? dev_err(db.c_str(), e) : -1;
    } else {
      STORE_LOG("%s:%d Fixed corrupt database for %s.\n", dir);
    }
  }
  STORE_FsClose(fd);
  // The folder was listed after the table was opened or created, so a folder without other files
  // shows exactly this one name. Its table is then removed again.
  if (names.size() == 1 && names[0] == STORE_LOCAL_DB_NAME) STORE_FsUnlink(db.c_str());
  return result;
}

// Goes through the event tables of all PRE_INDEX folders and returns the mask of the first range
// that contains file_no; masks of further ranges are not combined. A table that cannot be opened
// or read is passed over unless the device is reported damaged.
int list_find_event_mask(const char* dir, int, uint64_t file_no, uint32_t* mask) {
  if (!dir || !mask) return -1;
  const std::string pre = mount_of(dir) + "/" STORE_PRE_INDEX_DIR;
  struct stat st;
  if (STORE_FsStat(pre.c_str(), &st) != 0) {
    STORE_LOG("%s:%d stat on %s error(%d):%s.\n", pre.c_str(), errno, strerror(errno));
    return -1;
  }
  std::vector<std::string> names;
  if (STORE_FsListDir(pre.c_str(), &names) != 0) {
    STORE_LOG("%s:%d scandir error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  // One buffer serves every folder. The entry count comes from the bytes just read, so leftovers
  // of a longer table before it are not looked at. The read limit must not exceed this buffer.
  std::vector<ent_local_db_struct> e(FILE_LIMIT_FOR_DIR);
  for (const std::string& name : names) {
    if (name.compare(0, 3, "DIR") != 0) continue;
    const std::string db = pre + "/" + name + "/" STORE_ENT_LOCAL_DB_NAME;
    if (STORE_FsLstat(db.c_str(), &st) != 0) {
      STORE_LOG("%s:%d stat on %s error(%d):%s.\n", db.c_str(), errno, strerror(errno));
      continue;
    }
    int fd = STORE_FsOpen(db.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
      int err = errno;
      STORE_LOG("%s:%d open %s error(%d):%s.\n", db.c_str(), err, strerror(err));
      if (dev_err(db.c_str(), err) == -5) return -5;
      continue;
    }
    ssize_t n = STORE_FsRead(fd, e.data(), kEntLocalDbMaxBytes);
    STORE_FsClose(fd);
    const size_t entries = n > 0 ? STORE_EntTableEntries(static_cast<size_t>(n)) : 0;
    for (size_t i = 0; i < entries; ++i) {
      // Relies on entries sorted by start number. With ranges 10-14 and 20-25, file 17 passes the
      // first, as 14 is below 17, and stops at the second, as 20 is above it.
      if (static_cast<uint64_t>(e[i].start_normal_no) > file_no) break;
      if (static_cast<uint64_t>(e[i].end_normal_no) >= file_no) {
        *mask = e[i].event_mask;
        return 1;
      }
    }
  }
  return 0;
}

int list_rebuild_local_db(const char* dir) {
  if (!dir) return 0;
  const std::string db = std::string(dir) + "/" STORE_LOCAL_DB_NAME;
  std::vector<std::string> names;
  if (STORE_FsListDir(dir, &names) != 0) {
    STORE_LOG("%s:%d opendir(%s) error : %s\n", dir, strerror(errno));
    STORE_LOG("%s:%d rebuild [%s] local_db with %d valid items\n", dir, 0);
    return 0;
  }
  int fd = STORE_FsOpen(db.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d rebuild [%s] local_db with %d valid items\n", dir, 0);
    return 0;
  }
  local_db_struct old[FILE_LIMIT_FOR_DIR] = {};
  // Built from nothing: a slot without a usable index file ends up all zero, whatever the old
  // table held.
  local_db_struct t[FILE_LIMIT_FOR_DIR] = {};
  STORE_FsPread(fd, old, kLocalDbTableBytes, 0);
  int count = 0;
  for (const std::string& name : names) {
    uint64_t n = 0;
    // Accepts "IDX" anywhere in the name and parses from there, whereas list_check_local_db wants
    // it at the start.
    if (name.find("IDX") == std::string::npos || !STORE_ParseFileName(name.c_str() + name.find("IDX"), &n)) continue;
    const std::string idx = std::string(dir) + "/" + name;
    int ifd = STORE_FsOpen(idx.c_str(), O_RDONLY | O_NOFOLLOW);
    if (ifd < 0) continue;
    struct stat st;
    // The signed test matches the one by which list_load_local_db declares a table corrupt, so an
    // entry written here does not trigger another rebuild.
    record_index first, last;
    if (STORE_FsFstat(ifd, &st) == 0 && first_last(ifd, st.st_size, &first, &last) &&
        static_cast<int32_t>(static_cast<uint32_t>(first.rec_time)) > 0 &&
        static_cast<int32_t>(static_cast<uint32_t>(last.rec_time)) > 0) {
      local_db_struct& s = t[STORE_Slot(n)];
      s.start_time = static_cast<uint32_t>(first.rec_time);
      s.end_time = static_cast<uint32_t>(last.rec_time);
      // A protected recording stays protected through the rebuild.
      const uint32_t lock = static_cast<uint32_t>(old[STORE_Slot(n)].flags) & kLocalDbReadOnly;
      // The event flags come from the first and last record only; events in between are not seen,
      // and the PRE_INDEX tables are not consulted.
      s.flags = STORE_LocalDbEventFlags(static_cast<uint32_t>(first.event_bits) |
                                        static_cast<uint32_t>(last.event_bits)) |
                kLocalDbUsed | lock;
      ++count;
    }
    STORE_FsClose(ifd);
  }
  if (STORE_FsPwrite(fd, t, kLocalDbTableBytes, 0) != static_cast<ssize_t>(kLocalDbTableBytes))
    STORE_LOG("%s:%d write on %s error(%d):%s.\n", db.c_str(), errno, strerror(errno));
  STORE_FsClose(fd);
  STORE_LOG("%s:%d rebuild [%s] local_db with %d valid items\n", dir, count);
  return count;
}
