/*
 * Finds the stored file and record where a remote playback begins, and moves a running playback
 * from file to file. An open takes a slot, walks the rows of its list copy and the file table of
 * each row, and keeps the first index that has a record at or after the wanted time. Later the
 * frame loop closes the pair and asks for the next file, and the list is rescanned once when it
 * runs out. The slot's file_no and index_pos carry the place between calls. A reader that reaches
 * the end frees its slot itself, so an owner's later close must be matched by generation.
 */
#include "store/web_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/debug_print.h"
#include "common/file_copy.h"
#include "hal/root_path.h"
#include "store/calendar.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/web_file_list.h"
#include "store/web_reader_internal.h"

ent_list_row pb_web_event_row[kWebSlots];

namespace {

void slot_list_path(char* out, size_t cap, int h) { snprintf(out, cap, "%s_%02d", WEB_FILELIST_PATH, h); }

// The current pair only repeats the pre-alarm or the normal pair, so it is
// never closed itself.
void reset_record(int h, bool close_fds) {
  // in_use and generation are left alone, since pb_web_alloc and pb_web_free look after them. With
  // close_fds false the descriptors are only overwritten, so they must be closed already.
  web_pb_slot& w = my_web[h];
  if (close_fds)
    for (int* fd : {&w.list_fd, &w.local_db_fd, &w.index_fd, &w.image_fd, &w.ent_local_db_fd, &w.pre_index_fd,
                    &w.pre_image_fd})
      COM_CloseFd(fd);
  w.list_fd = w.local_db_fd = w.index_fd = w.image_fd = w.ent_local_db_fd = -1;
  w.pre_index_fd = w.pre_image_fd = w.cur_index_fd = w.cur_image_fd = -1;
  w.index_pos = w.pre_index_pos = w.cur_index_pos = 0;
  w.normal_part = w.in_pre_alarm = 0;
  w.handle = h;
  w.speed = 1;
  w.event_row = nullptr;
  w.file_no = w.normal_no = kWebNoFile;
  memset(w.frame_count, 0, sizeof w.frame_count);
  my_web_pos_index_pos[h] = 0;
}

// The slot's copy of the file list, whole rows only.
std::vector<main_db> read_rows(int h) {
  std::vector<main_db> rows;
  int fd = my_web[h].list_fd;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) {
    STORE_LOG("%s:%d fstat error(%d):%s.\n", errno, strerror(errno));
    return rows;
  }
  rows.resize(size / sizeof(main_db));
  ssize_t want = rows.size() * sizeof(main_db);
  // A short read drops all the rows, so the callers then see an empty list.
  if (pread(fd, rows.data(), want, 0) != want) rows.clear();
  return rows;
}

bool read_table(const main_db& m, local_db_struct* table) {
  char mp[16], path[128];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m.mount_no);
  STORE_TablePath(path, sizeof path, mp, false, static_cast<int32_t>(m.dir_no));
  int fd = PB_OpenRead(path);
  if (fd < 0) {
    STORE_LOG("%s:%d Open LOCAL_DB (%s) error(%d):%s.\n", path, errno, strerror(errno));
    return false;
  }
  bool ok = read(fd, table, kLocalDbTableBytes) == static_cast<ssize_t>(kLocalDbTableBytes);
  close(fd);
  return ok;
}

// Opens file n of the row into the slot's normal pair when its entry is valid.
bool open_file(int h, const main_db& m, const local_db_struct* table, uint64_t n, int32_t q, bool check_end) {
  // On false both descriptors are -1: the old pair is closed first, and an index whose image will
  // not open is closed again.
  pb_web_close_pair(h);
  const local_db_struct& e = table[STORE_Slot(n)];
  if (!(static_cast<uint32_t>(e.flags) & kLocalDbUsed)) return false;
  if (check_end && static_cast<int32_t>(static_cast<uint32_t>(e.end_time)) < q) return false;
  char mp[16], idx[128], img[128];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m.mount_no);
  STORE_IndexPath(idx, sizeof idx, mp, false, n);
  STORE_ImagePath(img, sizeof img, mp, false, n);
  web_pb_slot& w = my_web[h];
  w.index_fd = PB_OpenRead(idx);
  if (w.index_fd < 0) {
    STORE_LOG("%s:%d open index file %s for web playback error(%d):%s.\n", idx, errno, strerror(errno));
    return false;
  }
  w.image_fd = PB_OpenRead(img);
  if (w.image_fd < 0) {
    STORE_LOG("%s:%d Open image file %s for web playback error(%d):%s.\n", img, errno, strerror(errno));
    COM_CloseFd(&w.index_fd);
    return false;
  }
  STORE_LOG("%s:%d Open file %s for web playback.\n", idx);
  return true;
}

int open_slot_list(int h) {
  char path[64];
  slot_list_path(path, sizeof path, h);
  COM_CloseFd(&my_web[h].list_fd);
  my_web[h].list_fd = ROOT_Open(path, O_RDONLY);
  if (my_web[h].list_fd < 0) STORE_LOG("%s:%d Open file %s error(%d):%s.\n", path, errno, strerror(errno));
  return my_web[h].list_fd;
}

}  // namespace

bool WEB_ValidHandle(int h) { return h >= 0 && h < kWebSlots; }

void WEB_FreeSlotLocked(int h) {
  // Files are closed and fields reset before in_use drops, since pb_web_alloc can hand the record
  // out from that moment.
  reset_record(h, true);
  pb_web_free(h);
}

// The slot mutex is not recursive, so code that already holds it calls WEB_FreeSlotLocked instead.
void WEB_EndSlot(int h) {
  pb_web_slot_lock();
  WEB_FreeSlotLocked(h);
  pb_web_slot_unlock();
}

int WEB_PrepareSlot(const char* what) {
  int h = -1;
  pb_web_slot_lock();
  int rc = pb_web_filelist_init(&h);
  if (rc != 0 || !WEB_ValidHandle(h)) {
    STORE_LOG("%s:%d Web playback for (handle=%d) init error(init_result=%d)\n", h, rc);
    // A valid handle here means a slot was taken but its list failed; without the free it would
    // stay in use.
    if (WEB_ValidHandle(h)) WEB_FreeSlotLocked(h);
    pb_web_slot_unlock();
    return -1;
  }
  reset_record(h, false);
  pb_web_slot_unlock();
  COM_DBG("%s slot %d\n", what, h);
  return h;
}

uint32_t pb_web_handle_generation(int h) {
  return WEB_ValidHandle(h) ? __atomic_load_n(&my_web[h].generation, __ATOMIC_ACQUIRE) : 0;
}

int pb_web_open(int* handle, int32_t q) { return pb_web_open_file(handle, q); }

int pb_web_open_file(int* handle, int32_t q) {
  int h = WEB_PrepareSlot("web playback");
  if (h < 0) return -1;
  if (open_slot_list(h) < 0) {
    WEB_EndSlot(h);
    return -1;
  }
  static thread_local local_db_struct table[FILE_LIMIT_FOR_DIR];
  for (const main_db& m : read_rows(h)) {
    // Rows run from oldest to newest, so the search begins at the first one that does not end
    // before q. With q 1000, a row of 900 to 950 is skipped, and a following row of 1200 to 1300
    // is played from its first usable record.
    if (m.final_time < q) continue;
    STORE_LOG(q < m.start_time ? "%s:%d main_db_entry[i].start_time > query_time.\n"
                               : "%s:%d start_time<=query_time<=final_time.\n");
    if (!read_table(m, table)) continue;
    for (uint64_t n = m.start_file_no; n < m.start_file_no + m.files_amount; ++n) {
      if (!open_file(h, m, table, n, q, true)) continue;
      int32_t pos = 0;
      if (PB_FindFirstAtOrAfter(my_web[h].index_fd, q, &pos) == 1) {
        my_web[h].index_pos = pos;
        my_web[h].file_no = n;
        STORE_LOG("%s:%d Web playback startting from file_no =%llu.\n", (unsigned long long)n);
        *handle = h;
        return 0;
      }
      pb_web_close_pair(h);
    }
  }
  WEB_EndSlot(h);
  return -2;
}

int pb_web_open_adjacent_file(int h, int d) {
  web_pb_slot& w = my_web[h];
  if (w.list_fd < 0) return -1;
  std::vector<main_db> rows = read_rows(h);
  static thread_local local_db_struct table[FILE_LIMIT_FOR_DIR];
  // The number moves even when no file can be opened; pb_web_changefile_open_file moves it back
  // before trying again.
  uint64_t fno = d == 1 ? ++w.file_no : --w.file_no;
  if (d == 1) {
    for (const main_db& m : rows) {
      if (m.start_file_no + m.files_amount <= fno) continue;
      // Numbers can have gaps between rows: with rows 10 to 19 and 30 to 39, a search for 20 goes
      // on at 30.
      if (m.start_file_no > fno) fno = m.start_file_no;
      if (!read_table(m, table)) continue;
      for (uint64_t n = fno; n < m.start_file_no + m.files_amount; ++n)
        if (open_file(h, m, table, n, 0, false)) {
          w.file_no = n;
          return 0;
        }
    }
  } else {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const main_db& m = *it;
      // Without the test for 0 files, last would land before the row's first number, or wrap
      // around when that number is 0.
      if (m.start_file_no > fno || m.files_amount == 0) continue;
      uint64_t last = m.start_file_no + m.files_amount - 1;
      if (fno > last) fno = last;
      if (!read_table(m, table)) continue;
      // Counts from fno down to start_file_no inclusive without passing below 0: from 2 with a
      // start of 0 it tries 2, 1 and 0.
      for (uint64_t n = fno + 1; n-- > m.start_file_no;)
        if (open_file(h, m, table, n, 0, false)) {
          w.file_no = n;
          return 0;
        }
    }
  }
  STORE_LOG("%s:%d No more available A/V for web playback.\n");
  return -1;
}

int pb_web_changefile_open_file(int h, int d) {
  web_pb_slot& w = my_web[h];
  bool rescanned = false;
  for (;;) {
    if (pb_web_open_adjacent_file(h, d) != 0) {
      // The copy may be older than the recording: rescan once, unless another
      // slot is rescanning right now.
      bool ok = !rescanned && pb_web_build_trylock() == 0;
      if (ok) {
        rescanned = true;
        char path[64];
        slot_list_path(path, sizeof path, h);
        ok = pb_web_scan_filelist() == 0 && copy_move_file(WEB_FILELIST_PATH, path, 0) == 0;
        pb_web_build_unlock();
        ok = ok && open_slot_list(h) >= 0;
        // Undoes the step of the failed call, so that the retry looks for the same number in the
        // new list.
        w.file_no += d == 1 ? -1 : 1;
        ok = ok && pb_web_open_adjacent_file(h, d) == 0;
      }
      if (!ok) {
        STORE_LOG("%s:%d Web playback exceed record files' end.\n");
        WEB_EndSlot(h);
        return -1;
      }
      STORE_LOG("%s:%d Find next file for web playback.\n");
    }
    int64_t s = PB_IndexWholeSize(w.index_fd);
    if (s < 0) {
      STORE_LOG("%s:%d Function fstat error(%d):%s.\n", errno, strerror(errno));
      WEB_EndSlot(h);
      return -1;
    }
    if (d == 1) {
      // A position past this file is carried on: 512 with an index of 256 bytes leaves 256 for the
      // file after it. An empty index is passed over the same way.
      if (w.index_pos < s) return 0;
      w.index_pos -= static_cast<int32_t>(s);
    } else {
      // The negative distance becomes an offset from this file's head: -256 with 2560 bytes gives
      // 2304, the last record. A sum still below 0 goes back one more file.
      w.index_pos += static_cast<int32_t>(s);
      if (w.index_pos >= 0) return 0;
    }
    pb_web_close_pair(h);
  }
}

// index_pos and file_no stay as they are, since the move to the next file is worked out from both.
int pb_web_close_pair(int h) {
  if (!WEB_ValidHandle(h)) return -1;
  for (int* fd : {&my_web[h].index_fd, &my_web[h].image_fd}) {
    for (int attempt = 0; *fd >= 0 && attempt < 3; ++attempt)
      if (close(*fd) == 0 || errno != EINTR) break;
    *fd = -1;
  }
  return 0;
}

int pb_web_close(int h) {
  if (h == -1) {
    STORE_LOG("%s:%d handle == -1, need not free resource.\n");
    return 0;
  }
  if (!WEB_ValidHandle(h)) {
    STORE_LOG("%s:%d Wrong handle.\n");
    return 0;
  }
  WEB_EndSlot(h);
  return 0;
}

int pb_web_close_if_current(int h, uint32_t generation) {
  if (!WEB_ValidHandle(h)) return pb_web_close(h);
  pb_web_slot_lock();
  // Compared under the slot lock, which WEB_PrepareSlot also holds, so the handle cannot change
  // hands between the test and the free. If a slot was opened at generation 5 and has been taken
  // again at 6, a late close with 5 does nothing.
  if (pb_web_handle_generation(h) == generation) WEB_FreeSlotLocked(h);
  pb_web_slot_unlock();
  return 0;
}

int pb_web_close_all() {
  for (int h = 0; h < kWebSlots; ++h) pb_web_close(h);
  return 0;
}
