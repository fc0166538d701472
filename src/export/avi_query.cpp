// Queries over the store's record-file list by slot: the rows of the nodes
// between two times and the heads of their folders' tables.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/debug_print.h"
#include "export/avi_build.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "store/store_state.h"

namespace {

// The cursor is the first file number still to visit, so a list rebuilt
// between two calls never leaves it pointing at a freed node.
struct QuerySlot {
  uint64_t next_file = 0;
  // Atomic because a stop is set without g_slots_mu, which a running query holds for its whole
  // walk. Only a reset clears it; until then each query on the slot returns 0 rows.
  std::atomic<bool> stop{false};
};
QuerySlot g_slots[kAviQuerySlots];
std::mutex g_slots_mu;

bool bad_slot(int slot) { return slot < 0 || slot >= kAviQuerySlots; }

}  // namespace

// Taking the mutex makes a reset wait for a running query, so the cursor is never rewound in
// mid-walk.
int avi_build_query_reset(int slot) {
  if (bad_slot(slot)) return -1;
  std::lock_guard<std::mutex> lk(g_slots_mu);
  g_slots[slot].next_file = 0;
  g_slots[slot].stop = false;
  return 0;
}

int avi_build_query_stop(int slot) {
  if (bad_slot(slot)) return -1;
  COM_DBG("%s:%d User has chosen to stop.\n", __FILE__, __LINE__);
  g_slots[slot].stop = true;
  return 0;
}

// Fills up to kAviQueryRows rows and as many blocks, and returns the count, or -1 on bad
// arguments. The times may come in either order. Repeated calls carry on from the slot's cursor,
// so a new search needs a reset first.
int avi_build_query(int slot, int32_t t1, int32_t t2, void* rows, uint8_t (*blocks)[kAviQueryBlock]) {
  if (bad_slot(slot) || !rows || !blocks) return -1;
  const int32_t start = std::min(t1, t2), final_t = std::max(t1, t2);
  QuerySlot& q = g_slots[slot];
  std::lock_guard<std::mutex> lk(g_slots_mu);
  auto* out = static_cast<main_db*>(rows);
  int n = 0;
  file_list_walk_lock();
  file_db_node* node = nullptr;
  get_file_list_head(&node);
  for (; node && !q.stop; node = node->next) {
    const main_db& m = node->main_db;
    if (m.start_file_no < q.next_file) continue;
    // Tested before the cursor moves, so the node that did not fit is the first one the next call
    // looks at.
    if (n == kAviQueryRows) {
      COM_DBG("%s:%d May Try again to get Full list.\n", __FILE__, __LINE__);
      break;
    }
    // With a query for 100 to 200, a node starting at 250 ends the walk, which relies on the list
    // being in time order. A node whose end precedes its start is let through, to be skipped below
    // instead of cutting the walk short.
    if (m.start_time > final_t && m.final_time >= m.start_time) {
      COM_DBG("%s:%d current start_time is larger than query_final_time.\n", __FILE__, __LINE__);
      break;  // a later query may still want it
    }
    q.next_file = m.start_file_no + 1;
    if (m.final_time < start) {
      COM_DBG("%s:%d current final time is smaller than query_start_time.\n", __FILE__, __LINE__);
      continue;
    }
    if (m.final_time < m.start_time) {
      COM_DBG("%s:%d Oh My God! Final time is smaller than start time\n", __FILE__, __LINE__);
      continue;
    }
    out[n] = m;
    // Zeroed first, since the row still counts when its table can't be opened or read; the block
    // then stays zero.
    memset(blocks[n], 0, kAviQueryBlock);
    char mp[16], db[128];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m.mount_no);
    snprintf(db, sizeof db, "%s/INDEX/DIR%08d/" STORE_LOCAL_DB_NAME, mp, static_cast<int32_t>(m.dir_no));
    const int fd = ROOT_Open(db, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      COM_DBG("%s:%d Open LOCAL_DB error(%d):%s.\n", __FILE__, __LINE__, errno, strerror(errno));
    } else {
      if (pread(fd, blocks[n], 256, 0) < 0) COM_DBG("read(%s) error : %s\n", db, strerror(errno));
      close(fd);
    }
    ++n;
  }
  file_list_walk_unlock();
  return n;
}

// Both buffers hold cap bytes. On -1 index_name may already have been written.
int avi_build_file_names(int disk, uint64_t file_no, char* index_name, char* image_name, size_t cap) {
  if (!index_name) {
    COM_DBG("%s:%d index_filename points to NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  if (!image_name) {
    COM_DBG("%s:%d image_filename points to NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  if (disk < 0 || disk >= 32) {
    COM_DBG("%s:%d mount_order error.\n", __FILE__, __LINE__);
    return -1;
  }
  char mp[16];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, disk);
  if (STORE_IndexPath(index_name, cap, mp, false, file_no) < 0) return -1;
  return STORE_ImagePath(image_name, cap, mp, false, file_no) < 0 ? -1 : 0;
}
