// The overwrite pass and the delete operations of the setup menus.
#include "store/purge.h"
#include "store/purge_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/disk_space.h"
#include "store/disk_totals.h"
#include "hal/root_path.h"
#include "store/store_fs.h"
#include "store/record_writer.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {

// Share of the disk space to keep free, in percent; reserve_of combines it with g_cap_mb, and the
// two defaults equal what purge_set_normal_threshold stores.
std::atomic<uint32_t> g_percent{10};
std::atomic<uint64_t> g_cap_mb{8192};
// Nonzero while overwriting is suspended. Both purge_suspend callers and the stop mark in
// delete_from_node set it, and it stays set until purge_resume or PURGE_ResetCounters, so long
// passes test it again between steps.
std::atomic<uint32_t> g_skip{0};
// Passes since the last housekeeping; like g_quiet and g_boundary it is a plain integer, not an
// atomic, so two passes must not run at the same time.
uint32_t g_passes;
uint32_t g_quiet;
// The number just below the first listed file, or 0 when there is none, which also switches the
// orphan removal off.
uint64_t g_boundary;
std::atomic<uint64_t> g_stop_mark{0};

}  // namespace

int set_purge_stop_file_no(uint32_t hi, uint32_t lo) {
  // An upper half of 1 and a lower half of 2 give 4294967298. The upper half is widened first
  // because shifting a 32-bit value by 32 bits is undefined.
  g_stop_mark = (uint64_t{hi} << 32) | lo;
  return 0;
}
uint64_t get_purge_stop_file_no() { return g_stop_mark; }

namespace {

std::string STORE_MountPoint(int m) {
  char b[16];
  snprintf(b, sizeof b, STORE_MOUNT_POINT_FMT, m);
  return b;
}

// If the result is 0, the test F < cur in delete_from_node fails for every F, so nothing is
// deleted.
uint64_t current_normal() {
  uint64_t n = 0;
  get_normal_file_no(&n);
  return n;
}

// With 10 percent and a cap of 8192 MiB, a total of 40 GiB gives 4 GiB, while 200 GiB would give
// 20 GiB and is cut to 8 GiB. The cap takes over above 80 GiB.
uint64_t reserve_of(uint64_t total) {
  double r = static_cast<double>(total) * g_percent / 100.0;
  const double cap = static_cast<double>(g_cap_mb) * 1048576.0;
  return r > cap ? g_cap_mb * 1048576ull : static_cast<uint64_t>(r);
}

std::string fmt(const char* f, int m, int32_t dir, uint64_t n = 0) {
  char b[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(b, sizeof b, f, m, dir, static_cast<unsigned long long>(n));
#pragma GCC diagnostic pop
  return b;
}

// Any failure of the lookup counts as absent, not only a missing entry.
bool exists(const std::string& p) {
  struct stat st;
  return ROOT_LstatBeneath(p.c_str(), &st) == 0;
}

// Reads and frees the file's slot: start and end time out.
void clear_slot(int m, uint64_t x, uint32_t* s, uint32_t* f) {
  std::string path = fmt("/ext_%03d/INDEX/DIR%08d/LOCAL_DB.db", m, STORE_DirNo(x));
  int fd = STORE_OpenChecked(path.c_str(), O_RDWR | O_NOFOLLOW);
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    return;
  }
  local_db_struct slot{};
  const off_t off = static_cast<off_t>(STORE_LocalDbOffset(STORE_Slot(x)));
  if (pread(fd, &slot, sizeof slot, off) != static_cast<ssize_t>(sizeof slot)) {
    STORE_LOG("%s:%d read error(%d):%s.\n", errno, strerror(errno));
  } else {
    // Over a run of files, s keeps the first nonzero start and f takes the end of the latest slot
    // read: files spanning 1000 to 1600 and 1600 to 2200 leave s = 1000 and f = 2200. That span
    // later selects the events to delete.
    if (*s == 0 && static_cast<uint32_t>(slot.start_time) != 0) *s = slot.start_time;
    *f = slot.end_time;
    // An all-zero entry marks the slot as free. It is written only after a full read, because the
    // times are lost once it is overwritten.
    const local_db_struct zero{};
    if (pwrite(fd, &zero, sizeof zero, off) != static_cast<ssize_t>(sizeof zero))
      STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
  }
  close(fd);
}

// Removes x's INDEX and IMAGE folders when they hold nothing newer than x.
void remove_empty_dirs(int m, uint64_t x) {
  // The two trees are judged separately, so one folder may go while its counterpart stays. Only
  // names with the tree's prefix and a valid number count; a folder holding nothing but other
  // names is removed with its contents.
  const int32_t dir = STORE_DirNo(x);
  for (const char* tree : {"INDEX", "IMAGE"}) {
    char path[96];
    snprintf(path, sizeof path, "/ext_%03d/%s/DIR%08d", m, tree, dir);
    const char* prefix = strcmp(tree, "INDEX") == 0 ? "IDX" : "IMG";
    DIR* d = ROOT_OpendirBeneath(path);
    if (!d) {
      STORE_LOG("%s:%d scandir error(%d):%s.\n", errno, strerror(errno));
      continue;
    }
    bool any = false;
    uint64_t highest = 0;
    while (dirent* e = readdir(d)) {
      uint64_t no = 0;
      if (strncmp(e->d_name, prefix, 3) != 0 || !STORE_ParseFileName(e->d_name, &no)) continue;
      any = true;
      highest = std::max(highest, no);
    }
    closedir(d);
    if (!any || highest <= x) purge_dir(path, nullptr);
  }
}

// Empty nodes leave the list unless a writer or reader still holds them.
void purge_empty_nodes() {
  // Each round unlinks at most one node and then scans again from the head, since the lock is
  // released in between and the list may have changed.
  const uint64_t cur = current_normal();
  for (;;) {
    file_list_lock();
    file_db_node *head = nullptr, *tail = nullptr;
    get_file_list_head(&head);
    get_file_list_tail(&tail);
    file_db_node* victim = nullptr;
    for (file_db_node* p = head; p; p = p->next) {
      if (p->main_db.files_amount != 0) continue;
      if (!(p->flags & (kNodeRecording | kNodeHeld))) {
        victim = p;
        break;
      }
      // Recording has moved on to a later folder, so the recording flag on this empty node is
      // stale. Clearing it lets a later scan unlink the node, provided nothing holds it.
      if (STORE_DirNo(cur) > STORE_DirNo(p->main_db.start_file_no)) {
        p->flags &= ~kNodeRecording;
        p->flags |= kNodeRemoved;
      } else if (!(p->flags & kNodeRecording)) {
        // A node that is merely held stays linked and is only marked; it becomes a victim in a
        // scan after the hold is gone.
        p->flags |= kNodeRemoved;
      }
    }
    if (victim) {
      victim->flags |= kNodeRemoved;
      list_remove_node(&head, &tail, victim);
      // The removal worked on local copies of the ends, so they must be stored back before the
      // lock is released, or the list could still start or end at the unlinked node.
      set_file_list_head(head);
      set_file_list_tail(tail);
    }
    file_list_unlock();
    if (!victim) return;
    // Freed only after the node was unlinked under the lock, so a walk started from the head can
    // no longer reach it.
    list_free_node(victim);
  }
}

void purge_orphan_files(uint64_t b) {
  const int32_t bdir = STORE_DirNo(b);
  for (int m = 0; m <= kStoreMaxMountNo && !g_skip; ++m) {
    for (const char* tree : {"INDEX", "IMAGE"}) {
      char root[64];
      snprintf(root, sizeof root, "/ext_%03d/%s", m, tree);
      if (!exists(root)) continue;
      for (int32_t dir : PURGE_DirNumbers(root)) {
        // The folder numbers come in ascending order, so the first one past the boundary ends the
        // tree. Testing g_skip here lets a suspension take effect between folders.
        if (g_skip || dir > bdir) break;
        char path[96];
        snprintf(path, sizeof path, "%s/DIR%08d", root, dir);
        // Folders wholly below the boundary go in one piece. The boundary's own folder may also
        // hold listed files, so there the files are unlinked one by one.
        if (dir < bdir) {
          purge_dir(path, nullptr);
          continue;
        }
        const bool idx = strcmp(tree, "INDEX") == 0;
        for (unsigned slot = 0; slot < (b & 255); ++slot) {
          char f[128];
          snprintf(f, sizeof f, "%s/%s%010llu.%s", path, idx ? "IDX" : "IMG",
                   static_cast<unsigned long long>(STORE_FileNo(dir, slot)), idx ? "idx" : "dvr");
          ROOT_UnlinkBeneath(f, false);
        }
        if (idx) {
          std::string t = std::string(path) + "/" STORE_LOCAL_DB_NAME;
          int fd = STORE_OpenChecked(t.c_str(), O_WRONLY | O_NOFOLLOW);
          if (fd >= 0) {
            std::vector<uint8_t> zero(12 * (b & 255), 0);
            if (!zero.empty() && pwrite(fd, zero.data(), zero.size(), 0) < 0)
              STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
            close(fd);
          }
        }
      }
    }
  }
}

// The boundary is taken from the first node that has files, and locked nodes count too, which
// keeps their recordings out of the orphan removal. If that node starts at file 500, the boundary
// is 499; with no such node it stays 0 and no orphans are looked for.
void housekeeping() {
  g_boundary = 0;
  file_list_lock();
  file_db_node* head = nullptr;
  get_file_list_head(&head);
  for (file_db_node* p = head; p; p = p->next)
    if (p->main_db.files_amount != 0 && p->main_db.start_file_no != 0) {
      g_boundary = p->main_db.start_file_no - 1;
      break;
    }
  file_list_unlock();
  purge_empty_nodes();
  // Orphans are files the list does not know; a list that missed a disk
  // would make live recordings look like orphans.
  if (g_boundary && playback_list_complete()) purge_orphan_files(g_boundary);
}

}  // namespace

// "DIR" folders of a tree, in name order; negative and 2147483647 skipped.
std::vector<int32_t> PURGE_DirNumbers(const std::string& tree) {
  std::vector<std::pair<std::string, int32_t>> v;
  if (DIR* d = ROOT_OpendirBeneath(tree.c_str())) {
    while (dirent* e = readdir(d)) {
      int32_t no = 0;
      if (STORE_ParseDirName(e->d_name, &no) && no >= 0 && no != 2147483647) v.emplace_back(e->d_name, no);
    }
    closedir(d);
  }
  // Callers stop at the first folder past their limit and so depend on this order. The eight-digit
  // zero padding makes name order match number order: DIR00000009 sorts before DIR00000010.
  std::sort(v.begin(), v.end());
  std::vector<int32_t> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

void PURGE_ResetCounters() {
  g_passes = g_quiet = 0;
  g_boundary = 0;
  g_skip = 0;
}
uint64_t PURGE_OrphanBoundary() { return g_boundary; }

// A null path, a failed query or a size of 0 returns silently. At 10 percent, a 1 GiB disk has
// about 102 MiB taken by reserve_of, so the message appears only if get_record_reserve_size
// exceeds the remaining 922 MiB or so.
void PURGE_NoteSmallDisk(const char* mount_point) {
  disk_space_info info{};
  if (!mount_point || harddisk_info(mount_point, &info) != 0 || info.total_size == 0) return;
  const uint64_t reserve = reserve_of(info.total_size) + static_cast<uint64_t>(get_record_reserve_size());
  if (info.total_size >= reserve) return;
  static std::mutex mu;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> lk(mu);
  // The key joins mount point and size, so a disk of another size at the same mount point is
  // reported again.
  if (!told.insert(std::string(mount_point) + "/" + std::to_string(info.total_size)).second) return;
  STORE_LOG("%s:%d %s: %llu MiB is below the overwrite reserve of %llu MiB: with overwrite on, only the file "
            "being recorded is kept.\n",
            mount_point, static_cast<unsigned long long>(info.total_size >> 20),
            static_cast<unsigned long long>(reserve >> 20));
}

// The percentage and the cap apply to the sum over the disks, not to each disk.
uint64_t get_purge_reserve_size() {
  uint64_t total = 0, free_b = 0;
  get_total_harddisk_info(&total, &free_b);
  return reserve_of(total);
}

// At 5 percent the 512 MiB cap is reached at a total of 10 GiB, so larger storage keeps just 512
// MiB free.
int purge_set_export_threshold() {
  g_percent = 5;
  g_cap_mb = 512;
  return 0;
}
int purge_set_normal_threshold() {
  g_percent = 10;
  g_cap_mb = 8192;
  return 0;
}
int purge_suspend() {
  g_skip = 1;
  return 0;
}
int purge_resume() {
  g_skip = 0;
  return 0;
}

// Other values are refused before the file is truncated. A failed write is only logged and still
// returns 0; -1 means a bad value or a failed open.
int purge_set_circular_flag(int v) {
  if (v != CIRCULAR_SET && v != CIRCULAR_UNSET) {
    STORE_LOG("%s:%d bSet is neither CIRCULAR_SET nor CIRCULAR_UNSET.\n");
    return -1;
  }
  int fd = ROOT_Open(PURGE_CIRCULAR_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d Open %s error(%d):%s.\n", PURGE_CIRCULAR_PATH, errno, strerror(errno));
    return -1;
  }
  char b[8];
  int n = snprintf(b, sizeof b, "%d\n", v);
  if (write(fd, b, n) != n) STORE_LOG("%s:%d write error(%d):%s.\n", errno, strerror(errno));
  close(fd);
  return 0;
}

// The totals are handed out before the suspension test, so a suspended pass still reports them.
// Every return goes through done, which sets the circular flag file back to CIRCULAR_UNSET.
int purge_routine(uint64_t* total_out, uint64_t* free_out) {
  purge_set_circular_flag(CIRCULAR_SET);
  uint64_t total = 0, free_b = 0;
  const int n = get_total_harddisk_info(&total, &free_b);
  if (total_out) *total_out = total;
  if (free_out) *free_out = free_b;
  auto done = [&] {
    purge_set_circular_flag(CIRCULAR_UNSET);
    return n;
  };
  if (g_skip) return done();
  if (++g_passes >= 100) {
    g_passes = 0;
    housekeeping();
    // Housekeeping can take long, and a suspension that arrived meanwhile must stop the pass
    // before it deletes recordings.
    if (g_skip) return done();
  }
  // Besides the percentage reserve, room is kept for n times the record reserve. The values are
  // signed so that the shortfall below can be computed as a plain difference.
  const int64_t need = static_cast<int64_t>(reserve_of(total)) + int64_t{n} * get_record_reserve_size();
  if (static_cast<int64_t>(free_b) > need) {
    if (++g_quiet % 10 == 0) {
      COM_PrintTimestamp("purge.c", __LINE__);
      STORE_Print("Need not circular.\n");
    }
    g_boundary = 0;
    return done();
  }
  // A shortfall of 600 MiB with a size limit of 256 MiB gives 2 + 1 = 3 files, and a shortfall of
  // 0 still gives 1. The limit of 32 bounds the work requested from one pass.
  int64_t count = (need - static_cast<int64_t>(free_b)) / static_cast<int64_t>(record_size_limit()) + 1;
  count = std::min<int64_t>(count, 32);
  uint32_t s = 0, f = 0;
  purge_delete_files(static_cast<int>(count), &s, &f);
  // Reaching the stop mark suspends overwriting inside purge_delete_files, so this test also ends
  // that pass before its events are touched.
  if (g_skip) return done();
  purge_old_events(s, f);
  return done();
}

namespace {

// The oldest node with files that the pass may delete, from `from` on.
file_db_node* deletable_node(file_db_node* from) {
  file_db_node* node = from;
  while (node) {
    // Empty nodes are passed over because purge_empty_nodes unlinks them later; locked ones are
    // passed over with all their files.
    if (node->main_db.files_amount != 0 && !(node->flags & kNodeLocked)) break;
    file_list_lock();
    node = node->next;
    file_list_unlock();
  }
  return node;
}

// Deletes up to k of the node's oldest files; the number processed. Sets
// *stopped when the stop mark ended the run.
int delete_from_node(file_db_node* node, int k, uint32_t* s, uint32_t* f, bool* stopped) {
  const int m = node->main_db.mount_no;
  const uint64_t F = node->main_db.start_file_no;
  const uint64_t node_last = F + node->main_db.files_amount - 1;
  const int n = std::min<int>(k, node->main_db.files_amount);
  uint64_t L = F + n - 1;
  const uint64_t M = get_purge_stop_file_no();
  // With files 100 to 104 planned and a mark at 103, L becomes 102. The mark works once:
  // overwriting is suspended, and the mark is cleared here and in the configuration block.
  if (M != 0 && M <= L) {
    L = M - 1;
    purge_suspend();
    set_purge_stop_file_no(0, 0);
    if (pCfg) memset(pCfg->raw + kCfgReactFileNo, 0, 8);
    *stopped = true;
  }
  const uint64_t cur = current_normal();
  STORE_LOG("%s:%d delete files from %llu to %llu(%llu), files_to_delete = %d.\n",
            static_cast<unsigned long long>(F), static_cast<unsigned long long>(L),
            static_cast<unsigned long long>(cur), n);
  uint32_t processed = 0;
  // The file being recorded and newer ones are left alone: with cur = 103, a run planned from 100
  // to 104 ends after 102, through this test and the one at the end of the loop.
  if (F <= L && F < cur) {
    for (uint64_t x = F;; ++x) {
      const int32_t dir = STORE_DirNo(x);
      std::string idx = fmt("/ext_%03d/INDEX/DIR%08d/IDX%010llu.idx", m, dir, x);
      ROOT_UnlinkBeneath(idx.c_str(), false);
      STORE_LOG("%s:%d remove %s.\n", idx.c_str());
      std::string img = fmt("/ext_%03d/IMAGE/DIR%08d/IMG%010llu.dvr", m, dir, x);
      struct stat st{};
      const bool had = ROOT_LstatBeneath(img.c_str(), &st) == 0;
      ROOT_UnlinkBeneath(img.c_str(), false);
      STORE_LOG("%s:%d remove %s (%dKB).\n", img.c_str(), static_cast<int>(st.st_size / 1024));
      clear_slot(m, x, s, f);
      ++processed;
      // Near-empty files do not count towards the space asked for.
      if (had && st.st_size / 1024 < 2 && L < node_last) ++L;
      // This comes after L may have grown, so a near-empty last file puts the folder check off to
      // the file that follows it.
      if (x == L && STORE_DirNo(cur) > dir) remove_empty_dirs(m, x);
      if (!(x + 1 <= L && x + 1 < cur)) break;
      if (m >= 4) sched_yield();
    }
  }
  // The count and the first file number must change together, so both are updated under the node
  // lock. Near-empty files are included in processed because they have left the disk as well.
  record_node_lock();
  node->main_db.files_amount = static_cast<uint16_t>(node->main_db.files_amount - processed);
  if (node->main_db.files_amount == 0) {
    STORE_LOG("%s:%d this node %p will be removed.\n", static_cast<void*>(node));
  } else {
    node->main_db.start_file_no += processed;
    node->main_db.start_time = static_cast<int32_t>(*f);
  }
  record_node_unlock();
  return static_cast<int>(processed);
}

}  // namespace

// Null outputs give -1. With nothing to delete the result is 0 and both times stay 0, a span in
// which purge_old_events matches no event.
int purge_delete_files(int k, uint32_t* s_out, uint32_t* f_out) {
  if (!s_out || !f_out) {
    STORE_Print("%s,%d: (pCirStart, pCirFinal) = (%p, %p)\n", COM_FILE_TAG, __LINE__, static_cast<void*>(s_out),
                static_cast<void*>(f_out));
    return -1;
  }
  *s_out = *f_out = 0;
  file_db_node* head = nullptr;
  file_list_lock();
  get_file_list_head(&head);
  file_list_unlock();
  file_db_node* node = deletable_node(head);
  if (!node) {
    STORE_LOG("%s:%d No more files to delete.\n");
    return 0;
  }
  uint32_t s = 0, f = 0;
  // The count is the shortfall in files: a node that runs out before it is
  // met hands the rest to the next one. On a small disk every file can be
  // its own node, and one file a pass falls behind any fast writer.
  for (int left = k; node && left > 0;) {
    bool stopped = false;
    const int done = delete_from_node(node, left, &s, &f, &stopped);
    left -= done;
    // The next node is tried only when this one was emptied. Files left over mean that the count
    // was met or the file being recorded was reached.
    if (stopped || done == 0 || node->main_db.files_amount != 0) break;
    file_list_lock();
    file_db_node* next = node->next;
    file_list_unlock();
    node = deletable_node(next);
  }
  char a[32] = "", b[32] = "";
  COM_FormatTime(a, s);
  COM_FormatTime(b, f);
  STORE_Print("Event between (%ld, %ld) will be deleted.\n", static_cast<long>(s), static_cast<long>(f));
  STORE_Print("      [%s] ~ [%s]\n", a, b);
  *s_out = s;
  *f_out = f;
  return 0;
}

int purge_all_event() {
  for (int m = 0; m <= kStoreMaxMountNo; ++m)
    for (const char* t : {"PRE_INDEX", "PRE_IMAGE"}) {
      std::string p = STORE_MountPoint(m) + "/" + t;
      if (exists(p)) purge_dir(p.c_str(), nullptr);
    }
  return 0;
}

int purge_all_record() {
  // The clearing state covers the whole removal and must be reset at the end; no return lies
  // between the two calls.
  set_store_clearing(1);
  for (int m = 0; m <= kStoreMaxMountNo; ++m)
    for (const char* t : {"INDEX", "IMAGE", "PRE_INDEX", "PRE_IMAGE"}) {
      std::string p = STORE_MountPoint(m) + "/" + t;
      // The existence test avoids the error that purge_dir logs for a missing path; its result is
      // ignored, so one failed tree does not stop the others.
      if (exists(p)) purge_dir(p.c_str(), nullptr);
    }
  set_store_clearing(0);
  return 0;
}
