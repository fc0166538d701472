/*
 * Answers calendar and playback questions from the in-memory list of folders, each node describing
 * a run of record files. The two marking queries walk the list under the walk lock, judge a folder
 * by its time span first, and read its table from disk only when the span does not settle the
 * answer. The node query copies matching nodes out under the list lock. The file search instead
 * holds one node at a time by a flag, so that it can read from disk without the list lock.
 */
#include "store/calendar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hal/root_path.h"
#include "store/playback_frame.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "common/local_time.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {

struct local_moment {
  int mday;  // 1..31
  int slot;  // 10-minute slot of the month
  bool repeated;
};

// The daylight-saving test uses standard local time, before the shift is added. gmtime_r then only
// splits the result into fields, so the process's own time zone plays no part. Example: the 3rd at
// 14:37 gives slot 2 * 144 + 14 * 6 + 3 = 375.
local_moment to_local(int32_t t, const calendar_window& w) {
  const DstPeriod period{true, w.dst_start, w.dst_end, w.dst_shift};
  int64_t l = static_cast<int64_t>(t) + w.tz_offset;
  const bool dst = period.contains(static_cast<time_t>(l));
  const bool repeated = period.repeated(static_cast<time_t>(l));
  if (dst) l += w.dst_shift;
  time_t tt = static_cast<time_t>(l);
  struct tm tm;
  gmtime_r(&tt, &tm);
  int slot = (tm.tm_mday - 1) * kCalendarSlotsPerDay + tm.tm_hour * 6 + tm.tm_min / 10;
  return {tm.tm_mday, slot, repeated};
}

bool shown(int32_t t, const calendar_window& w) { return t >= w.start && t < w.end && t >= w.floor; }

// The result carries no month, so callers must first make sure that t lies inside the window.
void mark_day(uint8_t* days, int32_t t, const calendar_window& w) {
  local_moment m = to_local(t, w);
  days[m.mday - 1] = 1;
}

void mark_slot(uint8_t* slots, int32_t t, uint32_t flags, const calendar_window& w) {
  local_moment m = to_local(t, w);
  if (m.slot < 0 || m.slot >= kCalendarDays * kCalendarSlotsPerDay) return;
  // Exactly kLocalDbUsed means plain; any further flag bit makes the slot marked.
  uint8_t value = flags == kLocalDbUsed ? kSlotPlain : kSlotMarked;
  if (m.repeated) value = flags == kLocalDbUsed ? kSlotPlainRepeated : kSlotMarkedRepeated;
  // Values are combined, not replaced: a plain and a marked file in one slot give 1 | 2 = 3, so
  // readers of the table have to test bits.
  slots[m.slot] |= value;
}

// The node's folder table; false when it cannot be read.
bool read_table(const main_db& m, local_db_struct* table) {
  char mp[16], path[128];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m.mount_no);
  STORE_TablePath(path, sizeof path, mp, false, static_cast<int32_t>(m.dir_no));
  int fd = PB_OpenRead(path);
  if (fd < 0) return false;
  // Cleared first, so entries beyond the end of a short table file read as zero flags and times.
  memset(table, 0, kLocalDbTableBytes);
  bool ok = read(fd, table, kLocalDbTableBytes) > 0;
  close(fd);
  return ok;
}

// Calls fn(entry) for each of the node's files, within the 256 slots.
template <typename Fn>
void for_each_entry(const main_db& m, const local_db_struct* table, Fn fn) {
  unsigned first = STORE_Slot(m.start_file_no);
  for (unsigned k = 0; k < m.files_amount && first + k < FILE_LIMIT_FOR_DIR; ++k) fn(table[first + k]);
}

int32_t i32(be32 v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Walks the list under the walk lock; 1 when it is empty.
template <typename Fn>
int walk_list(Fn fn) {
  file_list_walk_lock();
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  // The tail is fetched once at the start and ends the walk, so nodes appended behind it are not
  // visited.
  for (file_db_node* n = head; n; n = n == tail ? nullptr : n->next) {
    if (n->main_db.start_time == 0) {
      STORE_LOG("%s:%d Warning (tmp_head->main_db).start_time == 0.\n");
      continue;
    }
    fn(n->main_db);
  }
  file_list_walk_unlock();
  // Only a list without nodes gives 1; a list whose nodes were all skipped still gives 0.
  return head ? 0 : 1;
}

// The file the walk over the node's index files would choose, from the
// folder table's times in one read: the first file that holds q, else the
// last one starting by then (the node's first when none does). kNoFileNo
// when the table cannot tell (unreadable, or a slot unlike the writer's).
uint64_t pick_from_table(const main_db& m, int32_t q) {
  local_db_struct table[FILE_LIMIT_FOR_DIR];
  const unsigned first = STORE_Slot(m.start_file_no);
  if (m.files_amount == 0 || first + m.files_amount > FILE_LIMIT_FOR_DIR || !read_table(m, table))
    return kNoFileNo;
  uint64_t result = m.start_file_no;
  for (unsigned k = 0; k < m.files_amount; ++k) {
    const local_db_struct& e = table[first + k];
    const int32_t start = i32(e.start_time), end = i32(e.end_time);
    if (!(uint32_t{e.flags} & kLocalDbUsed) || end < start) return kNoFileNo;
    if (start == 0 || start > q) continue;  // no frame yet, or later
    result = m.start_file_no + k;
    if (end >= q) break;
  }
  return result;
}

}  // namespace

int playback_mark_record_days(int32_t month_start, int32_t month_end, int32_t tz_offset, int32_t floor,
                              int32_t dst_start, int32_t dst_end, int32_t dst_shift, uint8_t* days) {
  const calendar_window w{month_start, month_end, tz_offset, floor, dst_start, dst_end, dst_shift};
  // One static buffer serves every folder; it is touched only inside the callback, while walk_list
  // holds the walk lock.
  static local_db_struct table[FILE_LIMIT_FOR_DIR];
  return walk_list([&](const main_db& m) {
    if (m.start_time >= w.end || m.final_time <= w.start || m.final_time <= w.floor) return;
    // A folder spanning less than 24 hours is marked from its own two times, without a disk read.
    // One that starts before the floor needs the table, since files after the floor may begin on a
    // day that neither end of the folder shows.
    if (m.final_time - m.start_time <= 86399 && m.start_time >= w.floor) {
      // The checks above already ensure a start before w.end and not below the floor, so only the
      // lower bound is left to test.
      if (m.start_time >= w.start) mark_day(days, m.start_time, w);
      if (shown(m.final_time, w)) mark_day(days, m.final_time, w);
      return;
    }
    if (!read_table(m, table)) return;
    for_each_entry(m, table, [&](const local_db_struct& e) {
      if (shown(i32(e.start_time), w)) mark_day(days, i32(e.start_time), w);
      if (shown(i32(e.end_time), w)) mark_day(days, i32(e.end_time), w);
    });
  });
}

int playback_mark_record_times(int32_t start, int32_t end, int32_t tz_offset, int32_t floor, int32_t dst_start,
                               int32_t dst_end, int32_t dst_shift, uint8_t* slots) {
  const calendar_window w{start, end, tz_offset, floor, dst_start, dst_end, dst_shift};
  static local_db_struct table[FILE_LIMIT_FOR_DIR];
  return walk_list([&](const main_db& m) {
    if (!(m.start_time < w.end && m.final_time > w.start && m.final_time > w.floor)) return;
    if (!read_table(m, table)) return;
    for_each_entry(m, table, [&](const local_db_struct& e) {
      uint32_t flags = e.flags;
      // Zero flags mean that the slot holds no file.
      if (flags == 0) return;
      // Only the slots of a file's first and last moments are marked: 10:05 to 10:25 on the 1st
      // marks slots 60 and 62.
      if (shown(i32(e.start_time), w)) mark_slot(slots, i32(e.start_time), flags, w);
      if (shown(i32(e.end_time), w)) mark_slot(slots, i32(e.end_time), flags, w);
    });
  });
}

// A bound of 0 or less is open. Both bounds compare start times and include equality, so a folder
// that starts before `from` is left out even if it runs past it. Stopping at the first start after
// `to` relies on the list being in start order.
int playback_get_file_nodes(int32_t from, int32_t to, int kind, file_db_node** nodes) {
  if (!nodes) return 0;
  *nodes = nullptr;
  int count = 0, cap = 0;
  file_list_lock();
  file_db_node* n = nullptr;
  get_file_list_head(&n);
  while (n && from > 0 && from > n->main_db.start_time) n = n->next;
  for (; n; n = n->next) {
    if (to > 0 && to < n->main_db.start_time) break;
    if (kind == 8 && !(n->flags & kNodeLocked)) continue;
    if (n->flags & (kNodeRemoved | kNodeRecording) || n->main_db.files_amount == 0) continue;
    if (count == cap) {
      // Capacity goes 16, 32, 64 and so on. If realloc fails, the old block stays valid and the
      // copies made so far are returned.
      int want = cap ? cap * 2 : 16;
      auto* grown = static_cast<file_db_node*>(realloc(*nodes, want * sizeof(file_db_node)));
      if (!grown) {
        STORE_LOG("%s:%d REALLOC(%d*%d) failed!\n", want, (int)sizeof(file_db_node));
        break;
      }
      *nodes = grown;
      cap = want;
    }
    (*nodes)[count++] = *n;
  }
  // The copies' next pointers still lead into the live list, so they must not be followed after
  // this unlock.
  file_list_unlock();
  return count;
}

// Keeps its own cursor: a query never disturbs a running local playback. A
// node some reader already holds keeps its held flag when the query leaves it.
uint64_t playback_find_file_no(int32_t q) {
  file_db_node* cursor = nullptr;
  bool was_held = false;
  // hold and release run under the list lock, and release needs a non-null cursor. was_held
  // describes the current node only, so each release must come before the cursor moves.
  auto hold = [&]() {
    was_held = cursor && (cursor->flags & kNodeHeld);
    if (cursor) cursor->flags |= kNodeHeld;
  };
  auto release = [&]() {
    if (!was_held) cursor->flags &= ~kNodeHeld;
  };
  file_list_lock();
  get_file_list_head(&cursor);
  // Folders that end before q are passed under one hold of the list.
  while (cursor && ((cursor->flags & kNodeRemoved) || (cursor->main_db.final_time >= cursor->main_db.start_time &&
                                                        cursor->main_db.final_time < q)))
    cursor = cursor->next;
  // Folders with reversed times are not passed above; they reach the loop below, which logs them.
  hold();
  file_list_unlock();
  if (cursor && (cursor->flags & kNodeRemoved)) playback_skip_removed_nodes(&cursor, 1);
  while (cursor) {
    const main_db& m = cursor->main_db;
    if (m.final_time < m.start_time) {
      STORE_LOG("%s:%d Abnormal [/ext_%03d/INDEX/DIR%08d] (start, end) = (%ld, %ld)\n", m.mount_no, (int)m.dir_no,
                (long)m.start_time, (long)m.final_time);
    } else if (m.final_time >= q) {
      // The first folder ending at or after q is taken even if it starts later: with folders
      // 100-199 and 300-399, q = 250 leads to the second folder and its first file.
      break;
    }
    // Release, step and hold form one locked action, so the cursor is never on an unheld node
    // while the list is unlocked.
    file_list_lock();
    release();
    cursor = cursor->next;
    hold();
    file_list_unlock();
    if (cursor && (cursor->flags & kNodeRemoved)) playback_skip_removed_nodes(&cursor, 1);
  }
  if (!cursor) {
    STORE_LOG("%s:%d Woops! no more node available : query = %ld\n", (long)q);
    return kNoFileNo;
  }
  // A copy taken while the node is held; the disk reads below work from it.
  const main_db m = cursor->main_db;
  uint64_t result = pick_from_table(m, q);
  if (result != kNoFileNo) {
    file_list_lock();
    release();
    file_list_unlock();
    return result;
  }
  // Fallback with the same choice rule, using the first and last record of each index file. Files
  // that cannot be opened are passed over.
  result = m.start_file_no;
  char mp[16], path[128];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m.mount_no);
  for (uint64_t n = m.start_file_no; n < m.start_file_no + m.files_amount; ++n) {
    STORE_IndexPath(path, sizeof path, mp, false, n);
    int fd = PB_OpenRead(path);
    if (fd < 0) {
      STORE_LOG("%s:%d open(%s) error : %s\n", path, strerror(errno));
      continue;
    }
    record_index first, last;
    bool holds = false;
    if (PB_ReadRecord(fd, 0, &first) && i32(first.rec_time) <= q) {
      result = n;
      int64_t s = PB_IndexWholeSize(fd);
      // Records are 256 bytes, so a size of 1024 puts the last one at 768; the size check keeps
      // the offset from going negative.
      holds = s >= 256 && PB_ReadRecord(fd, s - 256, &last) && i32(last.rec_time) >= q;
    }
    close(fd);
    if (holds) break;
  }
  // The node stays held through all the disk reads and is released only now.
  file_list_lock();
  release();
  file_list_unlock();
  return result;
}
