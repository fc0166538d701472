// The store's record-file list: build, rebuild, time range and lookups.
#include "store/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "store/file_list_internal.h"
#include "store/mount_table.h"
#include "store/system_boot.h"
#include "store/file_numbers.h"
#include "store/fix_order.h"
#include "store/list_check.h"
#include "store/purge.h"
#include "store/record_node.h"
#include "store/store_setaside.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

// Marks a counter that was never set. Being all ones, it is larger than any real number and has to
// be replaced before counters are compared.
constexpr uint64_t kUnsetNo = ~uint64_t{0};
// Atomic because playback_list_complete reads it without taking a list lock.
std::atomic<int> g_complete{0};
// Mount number of the last find_mount_of_file_no hit; only an ordering hint.
std::atomic<uint16_t> g_last_mount{0};

// One snapshot of the mount table, taken per build, so that loading the list and scanning for the
// newest number work on the same set of disks.
struct Disks {
  hd_mt_entry rows[kMtRows];
  int count = 0;
};

bool get_disks(Disks* d) {
  uint32_t mask = 0;
  get_hd_mt_list(d->rows, &d->count, &mask);
  if (d->count <= 0) {
    STORE_LOG("%s:%d No hard disk mounted on this system.\n");
    return false;
  }
  return true;
}

// A run starting at 512 with 10 files ends at 521. A node with no files gives its start number,
// and an empty list gives 0.
uint64_t list_last_file(file_db_node* tail) {
  if (!tail) return 0;
  const uint64_t n = tail->main_db.files_amount;
  return tail->main_db.start_file_no + (n ? n - 1 : 0);
}

// A disk on which no file is found adds nothing, so the result is 0 when no disk has a numbered
// file.
uint64_t newest_on_disks(const Disks& d, bool event) {
  uint64_t best = 0;
  for (int i = 0; i < d.count; ++i) {
    uint64_t n = 0;
    if (STORE_ScanNewestFileNo(d.rows[i].mount_point, event, &n)) best = std::max(best, n);
  }
  return best;
}

int64_t now_seconds() { return static_cast<int32_t>(CLK_Time(nullptr)); }

void store_no(bool event, uint64_t v) {
  if (event)
    set_event_file_no(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
  else
    set_normal_file_no(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

// The clock may lower a counter that no file confirms, never below the
// newest number on the disks or in the list: a clock behind the recordings
// would otherwise hand out numbers of existing files.
void reconcile_no(bool event, uint64_t found) {
  // An unset counter takes the number found. Left at all ones, it would win the comparison with
  // the disks and come out at the clock's cap instead, skipping the numbers in between.
  uint64_t stored = 0;
  if (event)
    get_event_file_no(&stored);
  else
    get_normal_file_no(&stored);
  if (stored == kUnsetNo) stored = found;
  const int64_t now = now_seconds();
  store_no(event, STORE_ReconcileFileNo(found, stored, event ? STORE_EventNoCap(now) : STORE_NormalNoCap(now)));
}

// Loads the usable disks into per-disk lists and merges them. false when a
// disk or folder reported a device error.
bool load_all(const Disks& d, file_db_node** head, file_db_node** tail, bool repair) {
  // Slots are indexed by mount number, not by table row, so the merge sees the same slot for a
  // disk whatever order the mount table has.
  file_db_node* heads[32] = {};
  file_db_node* tails[32] = {};
  bool full = true;
  for (int i = 0; i < d.count; ++i) {
    const char* mp = d.rows[i].mount_point;
    const int m = STORE_MountNo(mp);
    // A mount without a number from 0 to 31 has no slot. It is passed over before anything on it
    // is touched.
    if (m < 0 || m >= 32) continue;
    PURGE_NoteSmallDisk(mp);
    STORE_SetAsideStoreLinks(mp);
    bool partial = false;
    int r = 0;
    // The load comes after both repair steps so that it reads the folders as they left them. Of
    // the results only -5, a device error, stops the sequence for this disk; any other value lets
    // the next step run.
    if (repair) {
      r = fix_order_check_disk(mp);
      if (r != -5) r = list_check_disk(mp);
    }
    if (r != -5) r = STORE_LoadDisk(mp, &heads[m], &tails[m], &partial);
    if (r == -5) {
      // A failed disk stays out; the others still make the list.
      STORE_FreeList(&heads[m], &tails[m]);
      full = false;
    }
    // A disk cut short keeps the nodes that did load, but the list no longer counts as complete,
    // which holds back the deletion of orphans.
    if (partial) full = false;
  }
  playback_merge_list(head, tail, heads, tails);
  // Frees whatever the merge left in the slots; an empty slot costs nothing.
  for (int m = 0; m < 32; ++m) STORE_FreeList(&heads[m], &tails[m]);
  return full;
}

}  // namespace

// Takes the head off each round and relies on list_remove_node to advance *head, which is what
// ends the loop. No lock is taken, so the list must not be reachable by other threads.
void STORE_FreeList(file_db_node** head, file_db_node** tail) {
  while (*head) {
    file_db_node* n = *head;
    list_remove_node(head, tail, n);
    list_free_node(n);
  }
  *tail = nullptr;
}

int playback_list_complete() { return g_complete.load(); }

int playback_build_list() {
  const int64_t t0 = CLK_MonoNs();
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  // The build starts from the store's current ends, so the loaded nodes are merged into whatever
  // list is already there. The rebuild starts from an empty one instead.
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  Disks d;
  if (!get_disks(&d)) {
    g_complete = 0;
    return -1;
  }
  const bool full = load_all(d, &head, &tail, true);
  STORE_LOG("%s:%d duration = %f ms\n", static_cast<double>(CLK_MonoNs() - t0) / 1e6);
  // Both ends are published in one hold, so a reader that takes the lock cannot see the new head
  // with the old tail.
  file_list_lock();
  set_file_list_head(head);
  set_file_list_tail(tail);
  file_list_unlock();
  g_complete = full ? 1 : 0;
  // The normal counter has two witnesses, the list's last file and the folder scan, and the larger
  // counts. Events are not in this list, so their number rests on the scan alone.
  reconcile_no(false, std::max(list_last_file(tail), newest_on_disks(d, false)));
  reconcile_no(true, newest_on_disks(d, true));
  return full ? 0 : -5;
}

// The old nodes are released first, so a return of -1 leaves the list empty. A failed disk still
// gives 0; playback_list_complete tells a full rebuild from a partial one. Unlike the build, this
// runs no repair steps.
int playback_rebuild_file_list() {
  release_playback_nodes();
  Disks d;
  if (!get_disks(&d)) {
    g_complete = 0;
    return -1;
  }
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  const bool full = load_all(d, &head, &tail, false);
  file_list_lock();
  set_file_list_head(head);
  set_file_list_tail(tail);
  // Adds numbers the mounted disks may not show: those on partitions outside the mount table and
  // those in the internal disks' number files.
  uint64_t disk = 0;
  get_disk_last_normal_fileno(&disk);
  reconcile_no(false, std::max({disk, list_last_file(tail), newest_on_disks(d, false)}));
  disk = 0;
  get_disk_last_event_fileno(&disk);
  reconcile_no(true, std::max(disk, newest_on_disks(d, true)));
  set_store_start_time(head ? head->main_db.start_time : kTime2000);
  set_store_final_time(tail ? tail->main_db.final_time : kTime2000);
  g_complete = full ? 1 : 0;
  file_list_unlock();
  playback_update_time_range();
  return 0;
}

namespace {

// First time of a node whose start_time is 0, from its folder's table.
// 1 found, 0 not in the table, -1 the table cannot be opened.
int first_time_from_table(const file_db_node* n, int32_t* t) {
  char path[512], mp[16];
  snprintf(mp, sizeof(mp), STORE_MOUNT_POINT_FMT, n->main_db.mount_no);
  STORE_TablePath(path, sizeof(path), mp, false, static_cast<int32_t>(n->main_db.dir_no));
  int fd = STORE_FsOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return -1;
  local_db_struct tab[FILE_LIMIT_FOR_DIR];
  ssize_t got = STORE_FsPread(fd, tab, kLocalDbTableBytes, 0);
  STORE_FsClose(fd);
  // A short table counts as holding no time, so the caller moves on to the next node. The -1 above
  // makes it try the same node again.
  if (got != static_cast<ssize_t>(kLocalDbTableBytes)) return 0;
  const unsigned first = STORE_Slot(n->main_db.start_file_no);
  // The node's files sit in consecutive slots, and the bound of 256 keeps the walk inside the
  // table: a run of 10 from slot 250 ends at slot 255.
  for (unsigned i = first; i < first + n->main_db.files_amount && i < 256; ++i) {
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(tab[i].start_time));
    const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(tab[i].end_time));
    // A file with no start time but with an end time still gives a usable value; the end time is
    // taken only then.
    if (s || e) {
      *t = s ? s : e;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Both times go back to kTime2000 first, so that value stays whenever no better one is found. The
// walk lock is held throughout, index file reads included, so the nodes cannot be released under
// the walk.
int playback_update_time_range() {
  file_list_walk_lock();
  set_store_start_time(kTime2000);
  set_store_final_time(kTime2000);
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  uint32_t clearing = 0;
  get_store_clearing(&clearing);
  // While the store is being cleared the list is treated as empty: both times stay at kTime2000
  // and the result is 0.
  if (clearing == 1) head = tail = nullptr;
  while (head && head != tail && head->main_db.files_amount == 0) head = head->next;
  if (!head) {
    STORE_LOG("%s:%d head point to NULL, set starttime to zero\n");
  } else if (head->main_db.start_time != 0) {
    set_store_start_time(head->main_db.start_time);
  } else {
    STORE_LOG("%s:%d Warning (tmp_head->main_db).start_time == 0.\n");
    file_db_node* n = head;
    // At most three table reads in all. A table that cannot be opened uses up an attempt on the
    // same node, while one without a time moves on to the next newer node.
    for (int attempt = 0; attempt < 3 && n; ++attempt) {
      int32_t t = 0;
      int r = first_time_from_table(n, &t);
      if (r == 1) {
        set_store_start_time(t);
        break;
      }
      if (r == 0) n = n->next;
    }
  }
  if (!tail) {
    STORE_LOG("%s:%d head point to NULL, set finaltime to zero\n");
    file_list_walk_unlock();
    return 0;
  }
  // The newest frame on the disks: the file being written counts, so what
  // was recorded a moment ago can be played and exported.
  bool found = false;
  // Searches from the newest file backwards and stops at the first that yields a time. If none
  // does, the final time stays at kTime2000 and the result is still 2.
  for (file_db_node* n = tail; n && !found; n = n->prev) {
    const main_db& m = n->main_db;
    const int files = static_cast<int>(RNODE_Files(n));
    if (files == 0) continue;
    char mp[16];
    snprintf(mp, sizeof(mp), STORE_MOUNT_POINT_FMT, m.mount_no);
    // With first file 1000 and 5 files, this tries 1004, then 1003, down to 1000. Files that are
    // missing or have no valid time are passed over.
    for (int k = files - 1, tries = 0; k >= 0 && tries < 256; --k, ++tries) {
      char path[512];
      STORE_IndexPath(path, sizeof(path), mp, false, m.start_file_no + k);
      int32_t t = 0;
      struct stat st;
      if (STORE_FsStat(path, &st) == 0 && get_index_file_final_time(path, &t) == 0) {
        set_store_final_time(t);
        found = true;
        break;
      }
    }
    // The head may have been moved past leading empty nodes above, so the walk ends there and not
    // at the list's true start.
    if (n == head) break;
  }
  file_list_walk_unlock();
  return 2;
}

int playback_get_time_range(int32_t* start_time, int32_t* final_time) {
  shutdown_word_lock();
  const uint32_t down = get_system_shutting_down(nullptr);
  shutdown_word_unlock();
  if (down == 1) return -1;
  if (!start_time) {
    STORE_LOG("%s:%d pstart_time points to NULL\n");
    return -1;
  }
  if (!final_time) {
    STORE_LOG("%s:%d pfinal_time points to NULL\n");
    return -1;
  }
  // Recomputed on every call, so frames written since the last one are included.
  playback_update_time_range();
  get_store_start_time(start_time);
  get_store_final_time(final_time);
  char a[32], b[32];
  COM_FormatTime(a, *start_time);
  COM_FormatTime(b, *final_time);
  printf("Time From : %s\n     To   : %s\n", a, b);
  return 0;
}

int get_index_file_timestamp(const char* path, int32_t* t) {
  if (!path || !t) return -1;
  int fd = STORE_FsOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    STORE_LOG("%s:%d Open file %s to check timestamp error(%d):%s.\n", path, errno, strerror(errno));
    return -1;
  }
  record_index r;
  ssize_t n = STORE_FsPread(fd, &r, sizeof(r), 0);
  // Saved before the close, which may overwrite errno.
  int e = errno;
  STORE_FsClose(fd);
  if (n != static_cast<ssize_t>(sizeof(r))) {
    STORE_LOG("%s:%d Read %s error(%d):%s.\n", path, e, strerror(e));
    return -1;
  }
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(r.rec_time));
  // Rejects zero and also values with the top bit set, which are negative after the cast.
  if (v < 1) {
    STORE_LOG("%s:%d Incorrect timestamp(=%d).\n", v);
    return -1;
  }
  *t = v;
  return 0;
}

int get_index_file_final_time(const char* path, int32_t* t) {
  if (!path || !t) return -1;
  int fd = STORE_FsOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  int32_t v = 0;
  // The last whole record: one being appended is not read.
  if (STORE_FsFstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(record_index))) {
    record_index r;
    // The division drops an incomplete record: a file of three and a half records gives 3, less 1
    // is 2, so the third record is read.
    const off_t at = (st.st_size / sizeof(record_index) - 1) * sizeof(record_index);
    if (STORE_FsPread(fd, &r, sizeof(r), at) == static_cast<ssize_t>(sizeof(r)))
      v = static_cast<int32_t>(static_cast<uint32_t>(r.rec_time));
  }
  STORE_FsClose(fd);
  if (v >= 1) {
    *t = v;
    return 0;
  }
  // Reached when the last record cannot be read or has no valid time; *t has not been written up
  // to here.
  return get_index_file_timestamp(path, t);
}

int find_mount_of_file_no(uint64_t file_no, uint16_t* mount_no) {
  if (mount_no) *mount_no = 65535;
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &count, &mask);
  if (count <= 0) {
    STORE_LOG("%s:%d No hard disk has been added to DVR.\n");
    return -1;
  }
  // The hint is a mount number used as a starting row. With 3 rows and a hint of 4 the order is
  // rows 1, 2, 0, so a stale hint costs time but every row is still checked.
  const unsigned last = g_last_mount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    const hd_mt_entry& row = rows[(last + i) % count];
    char path[512];
    STORE_IndexPath(path, sizeof(path), row.mount_point, false, file_no);
    struct stat st;
    if (STORE_FsStat(path, &st) != 0) continue;
    const uint16_t m = static_cast<uint16_t>(STORE_MountNo(row.mount_point));
    g_last_mount.store(m, std::memory_order_relaxed);
    if (mount_no) *mount_no = m;
    return 0;
  }
  return -1;
}

// On return the cursor is null or stands on a node marked held. The hold moves from the old node
// to its neighbour within one lock, and the neighbour is then tested in turn. Walking off the end
// leaves a null cursor and no hold.
void playback_skip_removed_nodes(file_db_node** cursor, int direction) {
  if (!cursor) return;
  while (*cursor) {
    if (!((*cursor)->flags & kNodeRemoved)) {
      (*cursor)->flags |= kNodeHeld;
      return;
    }
    file_list_lock();
    (*cursor)->flags &= ~kNodeHeld;
    *cursor = direction == 1 ? (*cursor)->next : (*cursor)->prev;
    if (*cursor) (*cursor)->flags |= kNodeHeld;
    file_list_unlock();
  }
}

int playback_print_file_list() {
  file_db_node* n = nullptr;
  get_file_list_head(&n);
  int i = 0;
  for (; n; n = n->next, ++i) {
    const main_db& m = n->main_db;
    char a[32], b[32];
    COM_FormatTime(a, m.start_time);
    COM_FormatTime(b, m.final_time);
    printf("[%04d] [/ext_%03d/.../DIR%08d] [0x%X]\n", i, m.mount_no, static_cast<int>(m.dir_no), n->flags);
    printf("       [%s] => [%s]\n", a, b);
    printf("       (files_amount, start_file_no) = (%d, %llu)\n", m.files_amount,
           static_cast<unsigned long long>(m.start_file_no));
  }
  return i;
}
