// Event deletions of the overwrite module: by time span, by event list, one
// event, and the check of old event folders against their tables.
//
// Every removal goes through a folder descriptor opened without following
// links and only on the disk's own device, so a planted link or a file
// system mounted inside a disk never loses anything outside the store.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "store/store_fs.h"
#include "store/event_search.h"
#include "store/purge.h"
#include "store/purge_internal.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

uint64_t current_event() {
  uint64_t n = 0;
  get_event_file_no(&n);
  return n;
}

std::string mount_point(int m) {
  char b[16];
  snprintf(b, sizeof b, STORE_MOUNT_POINT_FMT, m);
  return b;
}

std::string dir_path(int m, const char* tree, int32_t dir) {
  char b[96];
  snprintf(b, sizeof b, "%s/%s/DIR%08d", mount_point(m).c_str(), tree, dir);
  return b;
}

// Any lookup failure counts as absent here; check_event_dir makes its own stricter test before it
// frees an entry.
bool exists(const std::string& p) {
  struct stat st;
  return ROOT_LstatBeneath(p.c_str(), &st) == 0;
}

// The event folder as a descriptor: -1 (errno set) when it is missing, a
// link, or on another device than the disk.
int open_event_dir(int m, const char* tree, int32_t dir) {
  struct stat ms, ds;
  if (ROOT_Lstat(mount_point(m).c_str(), &ms) != 0) return -1;
  const std::string p = dir_path(m, tree, dir);
  int fd = STORE_OpenChecked(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -1;
  // The device is compared on the opened descriptor, so the result holds for the very folder the
  // caller will use, even if the path changes afterwards.
  if (fstat(fd, &ds) != 0 || ds.st_dev != ms.st_dev) {
    close(fd);
    // Set after close, which could change errno. Callers take ENOENT as proof that the folder is
    // missing, so a folder on another device must report something else.
    errno = EXDEV;
    return -1;
  }
  return fd;
}

std::string file_name(bool idx, uint64_t e) {
  char b[32];
  snprintf(b, sizeof b, "%s%010llu.%s", idx ? "IDX" : "IMG", static_cast<unsigned long long>(e),
           idx ? "idx" : "dvr");
  return b;
}

// Deletes an event's pair; the caller frees its slot.
void remove_event_files(int m, uint64_t e) {
  // The files go before the caller frees the slot. If work stops in between, the entry remains
  // without its files, and check_event_dir can free it once the folder is an old one.
  for (const bool idx : {true, false}) {
    int d = open_event_dir(m, idx ? "PRE_INDEX" : "PRE_IMAGE", STORE_DirNo(e));
    if (d < 0) continue;
    const std::string name = file_name(idx, e);
    struct stat st;
    if (fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      unlinkat(d, name.c_str(), 0);
    close(d);
  }
}

// Removes an event folder pair; a folder on another device is left alone.
void remove_event_dirs(int m, int32_t dir) {
  for (const char* tree : {"PRE_INDEX", "PRE_IMAGE"}) {
    const std::string p = dir_path(m, tree, dir);
    struct stat ms, st;
    if (ROOT_LstatBeneath(p.c_str(), &st) != 0) continue;
    // Only folders are held to the device test; a link or plain file in the folder's place goes to
    // purge_dir, which removes just that entry.
    if (S_ISDIR(st.st_mode) && (ROOT_Lstat(mount_point(m).c_str(), &ms) != 0 || ms.st_dev != st.st_dev)) continue;
    purge_dir(p.c_str(), nullptr);
  }
}

// Only the event time decides whether an entry is in use, and a count of 0 gives true.
bool table_empty(const ent_local_db_struct* e, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(e[i].event_time) != 0) return false;
  return true;
}

// The span deletion; drop_empty also removes old folders it emptied.
int delete_span(uint32_t s, uint32_t f, bool drop_empty) {
  // The limit of 32 deletions covers all mounts of one call, not each folder, so a long span can
  // need several calls.
  int deleted = 0;
  const uint64_t cur = current_event();
  for (int m = 0; m <= kStoreMaxMountNo && deleted < 32; ++m) {
    char tree[64];
    snprintf(tree, sizeof tree, "/ext_%03d/PRE_INDEX", m);
    if (!exists(tree)) continue;
    bool stop_mount = false;
    for (int32_t dir : PURGE_DirNumbers(tree)) {
      if (stop_mount || deleted >= 32) break;
      char path[96];
      snprintf(path, sizeof path, "%s/DIR%08d/" STORE_ENT_LOCAL_DB_NAME, tree, dir);
      int fd = STORE_OpenChecked(path, O_RDWR | O_NOFOLLOW);
      if (fd < 0) {
        STORE_LOG("%s:%d Open %s error(%d):%s.\n", path, errno, strerror(errno));
        continue;
      }
      ent_local_db_struct e[256];
      ssize_t r = pread(fd, e, sizeof e, 0);
      if (r <= 0) {
        close(fd);
        continue;
      }
      const size_t count = STORE_EntTableEntries(static_cast<size_t>(r));
      bool changed = false;
      for (size_t i = 0; i < count && deleted < 32; ++i) {
        const uint32_t t = e[i].event_time;
        // Both ends belong to the span: for 1000 to 2200, an event at 2200 goes and one at 2201
        // stays. A time of 0 is a free entry, so the span 0 to 0 matches nothing.
        if (t == 0 || t < s || t > f) continue;
        const uint64_t no = STORE_FileNo(dir, static_cast<unsigned>(i));
        if (no > cur) {
          // Folders and slots are visited in ascending order, so everything after this entry on
          // the mount is newer than the current event too.
          stop_mount = true;
          break;
        }
        remove_event_files(m, no);
        e[i] = {};
        changed = true;
        ++deleted;
        if (m >= 4) sched_yield();
      }
      // The table is written once per folder, after its files are gone. If that write fails, the
      // table on disk still lists the events, so the folder must not be dropped as empty.
      bool written = changed;
      if (changed && pwrite(fd, e, count * sizeof e[0], 0) < 0) {
        STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
        written = false;
      }
      close(fd);
      // The current event's folder and later ones stay even when emptied, since new events may
      // still go there.
      if (drop_empty && written && dir < STORE_DirNo(cur) && table_empty(e, count)) remove_event_dirs(m, dir);
    }
  }
  return deleted;
}

// One old folder: the pair goes when its table is missing; entries whose
// files are gone are freed. Only a confirmed absence (ENOENT) counts.
void check_event_dir(int m, int32_t dir) {
  int idx = open_event_dir(m, "PRE_INDEX", dir);
  if (idx < 0) return;
  int fd = openat(idx, STORE_ENT_LOCAL_DB_NAME, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved before close, which could overwrite it; the choice between removing the folder pair
    // and only logging depends on this value.
    const int err = errno;
    close(idx);
    if (err == ENOENT) {
      remove_event_dirs(m, dir);
    } else {
      STORE_LOG("%s:%d Open %s error(%d):%s.\n", dir_path(m, "PRE_INDEX", dir).c_str(), err, strerror(err));
    }
    return;
  }
  int img = open_event_dir(m, "PRE_IMAGE", dir);
  // errno must be read right after the failed open. If the image folder fails for another reason,
  // such as being on another device, the table is left unchanged.
  const bool no_images = img < 0 && errno == ENOENT;
  if (img >= 0 || no_images) {
    ent_local_db_struct e[256];
    const ssize_t r = pread(fd, e, sizeof e, 0);
    const size_t count = r > 0 ? STORE_EntTableEntries(static_cast<size_t>(r)) : 0;
    auto missing = [](int d, const std::string& name) {
      struct stat st;
      return fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
      if (STORE_EventSlotFree(e[i])) continue;
      const uint64_t no = STORE_FileNo(dir, static_cast<unsigned>(i));
      // The order matters: no_images is tested before the image lookup, because img is -1 then and
      // the lookup would fail with a bad descriptor error instead of ENOENT.
      if (missing(idx, file_name(true, no)) || no_images || missing(img, file_name(false, no))) {
        e[i] = {};
        changed = true;
      }
    }
    // Only the entries that were read are written back, so the table does not grow. A folder whose
    // entries all become free is kept here.
    if (changed && pwrite(fd, e, count * sizeof e[0], 0) < 0)
      STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
  }
  if (img >= 0) close(img);
  close(fd);
  close(idx);
}

}  // namespace

// Folders are kept even when emptied, and the result is 0 whatever the number of events deleted.
int purge_old_events(uint32_t s, uint32_t f) {
  delete_span(s, f, false);
  return 0;
}

int purge_old_events_by_list(uint32_t s, uint32_t f) {
  if (s != 0 || f != 0) return delete_span(s, f, true);
  ent_list_row rows[16];
  int last = 0;
  const int n = search_event_forward(rows, 16, 0, 0, ~0u, 1, &last, 0);
  // More than 16 would make the loop below read past rows, so it is treated like a failed search.
  if (n < 0 || n > 16) {
    STORE_LOG("%s:%d Unpredicable case happened.\n");
    return -1;
  }
  const uint64_t cur = current_event();
  int deleted = 0;
  // The loop ends at the first event newer than the current one. A failed deletion is not counted
  // and does not stop the rest.
  for (int i = 0; i < n && rows[i].event_no <= cur; ++i) {
    STORE_LOG("%s:%d (%d) delete_event.\n", i);
    if (delete_event(&rows[i]) == 0) ++deleted;
  }
  return deleted;
}

int purge_check_event_dirs() {
  const int32_t cur_dir = STORE_DirNo(current_event());
  for (int m = 0; m <= kStoreMaxMountNo; ++m) {
    const std::string tree = mount_point(m) + "/PRE_INDEX";
    if (!exists(tree)) continue;
    for (int32_t dir : PURGE_DirNumbers(tree)) {
      // The numbers ascend, so the first folder that is not older than the current event's ends
      // this mount.
      if (dir >= cur_dir) break;
      check_event_dir(m, dir);
    }
  }
  return 0;
}

// The files go first, then the slot is zeroed, then an old folder left empty is removed. A result
// of -1 can therefore come after the files are already gone, when the table cannot be opened,
// written or read back.
int delete_event(const ent_list_row* r) {
  STORE_LOG("%s:%d delete_event.\n");
  if (!r) {
    STORE_LOG("%s:%d my_pre_alarm_list points to null.\n");
    return -1;
  }
  const int m = r->mount_no;
  const uint64_t e = r->event_no;
  const int32_t dir = STORE_DirNo(e);
  remove_event_files(m, e);
  const std::string path = dir_path(m, "PRE_INDEX", dir) + "/" STORE_ENT_LOCAL_DB_NAME;
  int fd = STORE_OpenChecked(path.c_str(), O_RDWR | O_NOFOLLOW);
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    return -1;
  }
  const ent_local_db_struct zero{};
  if (pwrite(fd, &zero, sizeof zero, static_cast<off_t>(STORE_EntLocalDbOffset(STORE_Slot(e)))) !=
      static_cast<ssize_t>(sizeof zero)) {
    STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
    close(fd);
    return -1;
  }
  // The current event's folder is never removed here, so whether its table is empty does not
  // matter.
  if (dir >= STORE_DirNo(current_event())) {
    close(fd);
    return 0;
  }
  ent_local_db_struct all[256];
  // Read back after the zero entry was written, so the event just deleted already counts as free.
  ssize_t r2 = pread(fd, all, sizeof all, 0);
  close(fd);
  if (r2 < 0) {
    STORE_LOG("%s:%d read error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  if (!table_empty(all, STORE_EntTableEntries(static_cast<size_t>(r2)))) return 0;
  remove_event_dirs(m, dir);
  return 0;
}
