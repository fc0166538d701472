/*
 * Moves files on a background thread and, independently of that, adds up recording sizes across
 * the mounted disks. Callers put requests into a ring under the queue's lock, and the worker takes
 * them out in order and does the disk work with the lock released. The run flag, guarded by the
 * same lock, ties starting, clearing and stopping together. The size scan shares nothing with the
 * queue; it walks each disk's folders and polls the suspend flag as it goes.
 */
#include "store/record_cache.h"

#include <sys/stat.h>

#include <cstring>
#include <system_error>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_tree.h"
#include "common/file_util.h"
#include "store/fix_order.h"
#include "store/mount_table.h"
#include "store/record_writer.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"

namespace {

RecCache g_module;

void serve(RecCache* q) {
  std::unique_lock<std::mutex> hold(q->lock);
  while (q->run) {
    q->wake.wait(hold, [q] { return !q->run || q->read != q->write; });
    // Stopping is tested before the ring, so a stop wins over waiting requests.
    if (!q->run) break;
    // The request is copied out before the lock is released, because a producer may refill the
    // slot once read has moved on.
    RecCacheRequest req = q->slot[q->read];
    q->read = (q->read + 1) % kRecCacheSlots;
    hold.unlock();
    // Forces an end on both names, as nothing checks them when they are queued; at most 63
    // characters count.
    req.target[sizeof req.target - 1] = req.source[sizeof req.source - 1] = '\0';
    if (COM_CopyFile(req.target, req.source) != 0)
      STORE_Print("failed to move [%s] to [%s]\n", req.source, req.target);
    else
      COM_RemoveRealFile(req.source);
    // The pause runs without the lock, so producers are not held up, but RecCache_Destroy may have
    // to wait for it and for a copy under way.
    CLK_SleepMs(1000);
    hold.lock();
  }
}

// A missing file, or one that is not regular, counts as 0, so one bad entry does not end the scan.
off_t size_of(const char* path) {
  struct stat st;
  return STORE_FsLstat(path, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// Totals of one disk; -1 when the scan was stopped.
int scan_disk(const char* mp, uint64_t* event_total, uint64_t* normal_total) {
  char path[320];
  std::vector<std::string> dirs, names;
  snprintf(path, sizeof path, "%s/" STORE_PRE_INDEX_DIR, mp);
  STORE_FsListDir(path, &dirs);
  for (const auto& d : dirs) {
    int32_t dir_no;
    if (!STORE_ParseDirName(d.c_str(), &dir_no) || dir_no < 0) continue;
    snprintf(path, sizeof path, "%s/" STORE_PRE_INDEX_DIR "/%s", mp, d.c_str());
    names.clear();
    STORE_FsListDir(path, &names);
    for (const auto& n : names) {
      if (record_scan_suspended()) return -1;
      uint64_t no;
      // The index name only supplies the number; the size added is that of the matching image.
      if (n.compare(0, 3, "IDX") != 0 || !STORE_ParseFileName(n.c_str(), &no)) continue;
      STORE_ImagePath(path, sizeof path, mp, true, no);
      *event_total += static_cast<uint64_t>(size_of(path));
    }
  }
  dirs.clear();
  snprintf(path, sizeof path, "%s/" STORE_INDEX_DIR, mp);
  STORE_FsListDir(path, &dirs);
  for (const auto& d : dirs) {
    int32_t dir_no;
    if (!STORE_ParseDirName(d.c_str(), &dir_no) || dir_no < 0) continue;
    local_db_struct table[256];
    STORE_TablePath(path, sizeof path, mp, false, dir_no);
    if (read_local_db(path, table) != 0) continue;
    for (unsigned s = 0; s < 256; ++s) {
      if (record_scan_suspended()) return -1;
      // Skips slots that are empty or carry only the used bit.
      if ((uint32_t{table[s].flags} & ~kLocalDbUsed) == 0) continue;
      STORE_IndexPath(path, sizeof path, mp, false, STORE_FileNo(dir_no, s));
      *normal_total += static_cast<uint64_t>(size_of(path));
      STORE_ImagePath(path, sizeof path, mp, false, STORE_FileNo(dir_no, s));
      *normal_total += static_cast<uint64_t>(size_of(path));
    }
  }
  return 0;
}

}  // namespace

RecCache* RecCache_Module() { return &g_module; }

void RecCache_Clear(RecCache* q) {
  std::lock_guard<std::mutex> hold(q->lock);
  // The indexes belong to a running worker, so a clear is then ignored.
  if (q->run) return;
  memset(q->slot, 0, sizeof q->slot);
  q->read = q->write = 0;
}

int RecCache_Create(RecCache* q) {
  if (!q) return -1;
  {
    std::lock_guard<std::mutex> hold(q->lock);
    if (q->run) return 0;
    // Set before the thread exists; serve would otherwise find run false and leave at once. A
    // second call sees it and starts no second worker.
    q->run = true;
  }
  try {
    q->worker = std::thread(serve, q);
  } catch (const std::system_error& e) {
    STORE_Print("pthread_create() failed : %s\n", e.what());
    std::lock_guard<std::mutex> hold(q->lock);
    // Taken back so that a later call can try again.
    q->run = false;
    return e.code().value();
  }
  return 0;
}

int RecCache_AddQueue(RecCache* q, const RecCacheRequest* req) {
  if (!q || !req) return -1;
  int r = 0;
  {
    std::lock_guard<std::mutex> hold(q->lock);
    // With read at 0 and write at 15, (15 + 1) % 16 equals read: 15 requests wait and the ring is
    // full.
    if ((q->write + 1) % kRecCacheSlots == q->read) {
      STORE_Print("ring buffer full\n");
      r = -1;
    } else {
      q->slot[q->write] = *req;
      q->write = (q->write + 1) % kRecCacheSlots;
    }
  }
  q->wake.notify_one();
  return r;
}

int RecCache_Destroy(RecCache* q) {
  if (!q) return -1;
  {
    std::lock_guard<std::mutex> hold(q->lock);
    // Changed under the lock so the worker cannot miss it between testing its condition and going
    // to sleep.
    q->run = false;
  }
  q->wake.notify_all();
  if (q->worker.joinable()) q->worker.join();
  return 0;
}

int record_scan_store_size(uint64_t* event_total, uint64_t* normal_total) {
  if (!event_total || !normal_total) {
    STORE_LOG("%s:%d ppos_alarm_size or ppos_alarm_size point(s) to NULL.\n");
    return -1;
  }
  hd_mt_entry table[kMtRows];
  int count = 0;
  get_hd_mt_list(table, &count, nullptr);
  if (count < 1 || count > kMtRows) {
    STORE_LOG("%s:%d Wrong hd_quantity = %d.\n", count);
    return -1;
  }
  // Summed locally, so the caller's totals stay untouched when a disk's scan is stopped.
  uint64_t ev = 0, normal = 0;
  for (int i = 0; i < count; ++i)
    if (scan_disk(table[i].mount_point, &ev, &normal) != 0) return -1;
  *event_total = ev;
  *normal_total = normal;
  return 0;
}
