#include "store/playback_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hal/root_path.h"
#include "store/store_fs.h"
#include "store/file_list.h"
#include "store/record_node.h"
#include "store/event_search.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_state.h"

playback_func_table_t playback_func_table = {playback_open_file, playback_get_time_range,
                                             playback_close_file, playback_read_frame};

namespace {
// How long a read at the end of the writer's open file waits for more.
constexpr int64_t kPbFollowMs = 500;
// Sizes of a pass without a frame: the playback thread reads again.
constexpr uint32_t kPbNoFrameSize = 0xFFFFFFFFu;

// One local playback at a time; only the playback thread touches this.
int pb_index_fd = -1;
int pb_image_fd = -1;
int32_t pb_direction[2] = {1, 1};
int32_t pb_index_pos = 0;
uint64_t pb_file_no = 0;
file_db_node* pb_node = nullptr;

void set_pb_node(file_db_node* n) {
  pb_node = n;
  set_playback_node(n);
}

// Moves the held flag from *cursor to its neighbour, then past removed nodes.
void step_node(file_db_node** cursor, int direction) {
  file_list_lock();
  (*cursor)->flags &= ~kNodeHeld;
  *cursor = direction == 1 ? (*cursor)->next : (*cursor)->prev;
  if (*cursor) (*cursor)->flags |= kNodeHeld;
  file_list_unlock();
  playback_skip_removed_nodes(cursor, direction);
}

void mount_point(char* out, size_t cap, unsigned mount_no) { snprintf(out, cap, STORE_MOUNT_POINT_FMT, mount_no); }

// What an index file showed when its pair was opened.
struct IndexSpan {
  int64_t size = -1;  // whole records, as PB_IndexWholeSize
  int32_t first = 1, last = 0;  // its first and last record times; first > last when unread
};

int refresh_entry(int index_fd, const struct stat& st, const char* mount_path, int32_t dir_no,
                  uint64_t file_no, const local_db_struct* known = nullptr, IndexSpan* span = nullptr);

// Opens the pair of a file of the node and refreshes its table entry (known:
// the entry as the caller read it, when it did).
int open_pair(const main_db& m, uint64_t file_no, int* idx_fd, int* img_fd, const local_db_struct* known = nullptr,
              IndexSpan* span = nullptr) {
  char mp[16], idx[128], img[128];
  mount_point(mp, sizeof mp, m.mount_no);
  STORE_IndexPath(idx, sizeof idx, mp, false, file_no);
  STORE_ImagePath(img, sizeof img, mp, false, file_no);
  struct stat st;
  *idx_fd = STORE_OpenKept(idx, O_RDONLY | O_NOATIME, &st);
  if (*idx_fd < 0) {
    STORE_LOG("%s:%d open index file (%s) for PB error(%d):%s.\n", idx, errno, strerror(errno));
    return -1;
  }
  refresh_entry(*idx_fd, st, mp, STORE_DirNo(file_no), file_no, known, span);
  *img_fd = STORE_OpenKept(img, O_RDONLY | O_NOATIME);
  if (*img_fd < 0) {
    STORE_LOG("%s:%d Open image file (%s) for PB error(%d):%s.\n", img, errno, strerror(errno));
    COM_CloseFd(idx_fd);
    return -1;
  }
  return 0;
}

// Looks in the node's files (the writer's open one included) for the first
// record at or after q.
bool search_node(const file_db_node* node, int32_t q) {
  const main_db& m = node->main_db;
  const uint64_t end = m.start_file_no + RNODE_Files(node);
  char mp[16], path[128];
  mount_point(mp, sizeof mp, m.mount_no);
  STORE_TablePath(path, sizeof path, mp, false, static_cast<int32_t>(m.dir_no));
  // A table shorter than its 256 slots has only what it holds. Read at once
  // (mapping 3 KB costs more than copying it), through a descriptor kept
  // between calls.
  local_db_struct table[kLocalDbTableBytes / sizeof(local_db_struct)];
  const ssize_t got = STORE_PreadKept(path, table, sizeof table, 0);
  if (got < 0) {
    STORE_LOG("%s:%d Read LOCAL_DB.db (%s) error(%d):%s.\n", path, errno, strerror(errno));
    return false;
  }
  const size_t usable = static_cast<size_t>(got);
  bool found = false;
  pb_file_no = m.start_file_no;
  for (size_t cursor = STORE_LocalDbOffset(STORE_Slot(pb_file_no));
       cursor + sizeof(local_db_struct) <= usable && pb_file_no < end;
       cursor += sizeof(local_db_struct), ++pb_file_no) {
    const local_db_struct& e = table[cursor / sizeof(local_db_struct)];
    if (!(static_cast<uint32_t>(e.flags) & kLocalDbUsed) || static_cast<int32_t>(static_cast<uint32_t>(e.end_time)) < q)
      continue;
    IndexSpan span;
    if (open_pair(m, pb_file_no, &pb_index_fd, &pb_image_fd, &e, &span) != 0) continue;
    int32_t pos = 0;
    int r = span.size < 0 ? PB_FindFirstAtOrAfter(pb_index_fd, q, &pos)
                          : PB_FindFirstAtOrAfterIn(pb_index_fd, span.size, q, span.first, span.last, &pos);
    if (r == 1) {
      pb_index_pos = pos;
      STORE_LOG("%s:%d pb_file_no = %llu.\n", (unsigned long long)pb_file_no);
      found = true;
      break;
    }
    COM_CloseFd(&pb_index_fd);
    COM_CloseFd(&pb_image_fd);
  }
  return found;
}

}  // namespace

int playback_set_func_table() {
  playback_func_table = {playback_open_file, playback_get_time_range, playback_close_file, playback_read_frame};
  return 0;
}

int playback_init() {
  STORE_LOG("%s:%d Inintialize for playback.\n");
  pb_direction[0] = pb_direction[1] = 1;
  pb_index_pos = 0;
  pb_index_fd = pb_image_fd = -1;
  return 0;
}

int playback_open_file(int32_t query_time) {
  int r = playback_open_at_time(query_time);
  set_playback_open(r == 0 ? 1 : 0);
  return r;
}

int playback_open_at_time(int32_t q) {
  int init_result = playback_init();
  if (init_result != 0) {
    STORE_LOG("%s:%d init_result = %d\n", init_result);
    return -1;
  }
  file_db_node *head = nullptr, *tail = nullptr, *cursor = nullptr;
  file_list_lock();
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  cursor = head;
  // Folders that end before q, with more after them, are passed under one
  // hold of the list: the walk below would only step over them, letting go
  // of each as it leaves it.
  while (cursor && cursor->next &&
         ((cursor->flags & kNodeRemoved) ||
          (cursor->main_db.final_time >= cursor->main_db.start_time && cursor->main_db.final_time < q))) {
    cursor->flags &= ~kNodeHeld;
    cursor = cursor->next;
  }
  if (cursor) cursor->flags |= kNodeHeld;
  file_list_unlock();
  COM_DBG("head \t= 0X%0lX\ntail \t= 0X%0lX\ncurrent\t= 0X%0lX\n", (unsigned long)head, (unsigned long)tail,
          (unsigned long)cursor);
  playback_skip_removed_nodes(&cursor, 1);
  while (cursor) {
    const main_db& m = cursor->main_db;
    bool search = false;
    if (m.final_time < m.start_time) {
      STORE_LOG("%s:%d Final time is smaller than start time.\n");
    } else if (m.start_time >= q) {
      STORE_LOG("%s:%d Query is before the start time.\n");
      search = true;
    } else if (m.final_time < q) {
      if (!cursor->next) STORE_LOG("%s:%d The Querytime is larger than the \"last\" final time.\n");
    } else {
      STORE_LOG("%s:%d query_time between start and final time.\n");
      search = true;
    }
    if (search && search_node(cursor, q)) {
      set_pb_node(cursor);
      STORE_LOG("%s:%d playback startting from file no = %llu.\n", (unsigned long long)pb_file_no);
      return 0;
    }
    step_node(&cursor, 1);
  }
  set_pb_node(nullptr);
  STORE_LOG("%s:%d Can not find file to PB.\n");
  return -2;
}

int playback_close_pair() {
  if (pb_image_fd >= 0 && COM_CloseFd(&pb_image_fd) != 0)
    STORE_LOG("%s:%d close pb_image_fd error(%d):%s.\n", errno, strerror(errno));
  pb_image_fd = -1;
  COM_CloseFd(&pb_index_fd);
  return 0;
}

int playback_close_file() {
  playback_close_pair();
  set_playback_open(0);
  return 0;
}

int playback_refresh_local_db_entry(int index_fd, const char* mount_path, int32_t dir_no, uint64_t file_no) {
  struct stat st;
  if (fstat(index_fd, &st) != 0) {
    STORE_LOG("%s:%d fstat on index_fd(file_no = %llu) error(%d):%s\n", (unsigned long long)file_no, errno,
              strerror(errno));
    return -1;
  }
  return refresh_entry(index_fd, st, mount_path, dir_no, file_no);
}

namespace {

int refresh_entry(int index_fd, const struct stat& st, const char* mount_path, int32_t dir_no,
                  uint64_t file_no, const local_db_struct* known, IndexSpan* span) {
  // The last whole record: a torn tail is not a record.
  int64_t last = (st.st_size & ~static_cast<int64_t>(255)) - 256;
  if (last <= 0) {
    STORE_LOG("%s:%d final_pos <= 0\n");
    return -1;
  }
  record_index first, final;
  if (!PB_ReadRecord(index_fd, 0, &first) || !PB_ReadRecord(index_fd, last, &final)) {
    STORE_LOG("%s:%d start_time and/or final_time == -1\n");
    return -1;
  }
  if (span && last + 256 <= kPbMaxIndexBytes) {
    span->size = last + 256;
    span->first = static_cast<int32_t>(static_cast<uint32_t>(first.rec_time));
    span->last = static_cast<int32_t>(static_cast<uint32_t>(final.rec_time));
  }
  // The writer keeps the entry of the file it writes, flags and all.
  if (file_no == RNODE_OpenFile()) return 0;
  char path[128];
  STORE_TablePath(path, sizeof path, mount_path, false, dir_no);
  // Most opens find the entry the caller read right: the table is left alone.
  if (known && uint32_t{known->start_time} == uint32_t{first.rec_time} &&
      uint32_t{known->end_time} == uint32_t{final.rec_time})
    return 0;
  int fd = STORE_OpenKept(path, O_RDWR);
  if (fd < 0) return 0;  // a folder without its table is not an error here
  local_db_struct e;
  off_t off = STORE_LocalDbOffset(STORE_Slot(file_no));
  // Written only when the index says otherwise: most opens find it right.
  if (pread(fd, &e, sizeof e, off) == sizeof e &&
      (uint32_t{e.start_time} != uint32_t{first.rec_time} || uint32_t{e.end_time} != uint32_t{final.rec_time})) {
    e.start_time = static_cast<uint32_t>(first.rec_time);
    e.end_time = static_cast<uint32_t>(final.rec_time);
    if (pwrite(fd, &e, sizeof e, off) != sizeof e) STORE_LOG("%s:%d write %s error(%d):%s.\n", path, errno, strerror(errno));
  }
  close(fd);
  return 0;
}

}  // namespace

int playback_open_adjacent_file(int d) {
  while (pb_node) {
    const main_db* m = &pb_node->main_db;
    uint64_t first = m->start_file_no, last = first + RNODE_Files(pb_node) - 1;
    if (d == 1) {
      if (pb_file_no >= last) {
        file_db_node* n = pb_node;
        step_node(&n, 1);
        set_pb_node(n);
        if (!n) break;
        pb_file_no = n->main_db.start_file_no;
      } else {
        pb_file_no = pb_file_no < first ? first : pb_file_no + 1;
      }
    } else {
      if (pb_file_no <= first) {
        file_db_node* n = pb_node;
        step_node(&n, 0);
        set_pb_node(n);
        if (!n) break;
        pb_file_no = n->main_db.start_file_no + RNODE_Files(n) - 1;
      } else {
        pb_file_no = pb_file_no > last ? last : pb_file_no - 1;
      }
    }
    if (RNODE_Files(pb_node) == 0) continue;
    if (open_pair(pb_node->main_db, pb_file_no, &pb_index_fd, &pb_image_fd) == 0) {
      STORE_LOG("%s:%d open(IDX%010llu) to PB\n", (unsigned long long)pb_file_no);
      return 0;
    }
  }
  STORE_LOG("%s:%d No more available A/V for playback.\n");
  return -1;
}

int playback_changefile_open_file(int d) {
  for (;;) {
    if (playback_open_adjacent_file(d) != 0) {
      STORE_LOG(d == 1 ? "%s:%d Playback exceed record files' end\n" : "%s:%d Playback exceed record files' head\n");
      playback_close_file();
      return -1;
    }
    int64_t s = PB_IndexWholeSize(pb_index_fd);
    if (s < 0) {
      STORE_LOG("%s:%d Calling fstat error(%d):%s.\n", errno, strerror(errno));
      playback_close_file();
      return -1;
    }
    if (d == 1) {
      // The writer's open file is kept however little it holds yet.
      if (s > pb_index_pos || pb_file_no == RNODE_OpenFile()) return 0;
      pb_index_pos -= static_cast<int32_t>(s);
    } else {
      pb_index_pos += static_cast<int32_t>(s);
      if (pb_index_pos >= 0) return 0;
    }
    playback_close_pair();
  }
}

int playback_read_frame(sram_struct* d, uint8_t* audio, int direction, uint32_t type_mask, uint32_t ch_mask) {
  uint32_t skip = d->skip_mask;
  d->skip_mask = 0;
  bool fwd = direction >= 0;
  pb_direction[1] = pb_direction[0];
  pb_direction[0] = fwd ? 1 : -1;
  if (pb_index_fd < 0 || pb_image_fd < 0) {
    STORE_LOG("%s:%d IDX or/and IMG FD is not opened correctly \n");
    set_playback_open(0);
    return -1;
  }
  if (pb_direction[0] != pb_direction[1]) pb_index_pos += fwd ? 512 : -512;
  const int32_t step = fwd ? 256 : -256;
  auto change_file = [&]() {
    playback_close_pair();
    if (playback_changefile_open_file(fwd ? 1 : 0) == 0) return true;
    STORE_LOG("%s:%d playback_changefile_open_file fails.\n");
    set_playback_open(0);
    return false;
  };
  int refused = 0;
  for (;;) {
    if (fwd) {
      int64_t s = PB_IndexWholeSize(pb_index_fd);
      if (s < 0) {
        STORE_LOG("%s:%d Function fstat error(%d):%s\n", errno, strerror(errno));
        pb_index_pos = 0;
        if (!change_file()) return -1;
        continue;
      }
      if (pb_index_pos >= s && pb_file_no == RNODE_OpenFile()) {
        // The end of what the writer has written so far, not of the
        // recordings: wait a moment for its next frames.
        if (RNODE_WaitWritten(pb_file_no, kPbFollowMs)) continue;
        d->video_size = d->audio_size = kPbNoFrameSize;
        return PB_FRAME_NONE;
      }
      if (pb_index_pos >= s) {
        pb_index_pos = static_cast<int32_t>((pb_index_pos - s) & ~static_cast<int64_t>(255));
        if (!change_file()) return -1;
        continue;
      }
    } else if (pb_index_pos < 0) {
      if (!change_file()) return -1;
      continue;
    }
    record_index r;
    if (!PB_ReadRecord(pb_index_fd, pb_index_pos, &r)) {
      pb_index_pos = fwd ? 0 : -256;
      if (!change_file()) return -1;
      d->video_size = d->audio_size = 0;
      return PB_FRAME_NONE;
    }
    // Handed on, each refused record would stand for a frame the thread
    // paces and the decoder never shows: the picture and clock would stop.
    if (PB_RecordRefused(r) && ++refused < kPbRefusedRun) {
      pb_index_pos += step;
      continue;
    }
    bool move = false;
    int out = PB_LocalFrame(pb_image_fd, r, d, audio, skip, type_mask, ch_mask, &move);
    if (out == kFrameAbandon) {
      pb_index_pos = fwd ? 0 : -256;
      if (!change_file()) return -1;
      continue;
    }
    if (move) pb_index_pos += step;
    return out;
  }
}

pb_reader_position playback_reader_position() {
  return {pb_index_fd, pb_image_fd, pb_index_pos, pb_file_no, pb_node};
}
