// Event lists over the PRE_INDEX tables of every disk.
#include "store/event_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "store/store_fs.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "common/store_log.h"

std::string STORE_MountPointText(int m);

namespace {

bool exists(const char* board) {
  struct stat st;
  return ROOT_LstatBeneath(board, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// One folder from every disk, merged by slot, channel-filtered, numbered.
// own_files_only: test the index file only of events with frames of their own.
void load_folder(int32_t dir, ent_slot* buf, uint32_t ch_filter, int32_t floor, bool own_files_only) {
  // buf is a pointer here, so the size comes from the array type; callers must pass all 256 slots.
  memset(buf, 0, sizeof(ent_buffer));
  for (int m = 0; m <= kStoreMaxMountNo; ++m) {
    char path[96];
    snprintf(path, sizeof path, "/ext_%03d/PRE_INDEX/DIR%08d/" STORE_ENT_LOCAL_DB_NAME, m, dir);
    if (!exists(path)) continue;
    ent_buffer mine{};
    if (playback_read_event_list(path, mine, static_cast<uint16_t>(m), floor) != 0) continue;
    for (unsigned i = 0; i < 256; ++i) {
      if (mine[i].event_time <= 0) continue;
      const uint64_t no = STORE_FileNo(dir, i);
      if (!(own_files_only && (mine[i].pre_alarm_word & kPreAlarmInNormal))) {
        char idx[96];
        snprintf(idx, sizeof idx, STORE_PRE_IDX_PATH_FMT, STORE_MountPointText(m).c_str(), dir,
                 static_cast<unsigned long long>(no));
        // An entry whose index file is gone does not take the slot, so a copy found on a lower
        // mount stays in place.
        if (!exists(idx)) continue;
      }
      // Mounts are read in rising order, so when two disks hold the same slot the higher mount
      // number wins.
      buf[i] = mine[i];
    }
  }
  for (unsigned i = 0; i < 256; ++i) {
    // The channel is tested against 31 first because shifting a 32-bit value by 32 or more is
    // undefined.
    if (buf[i].event_time > 0 && (buf[i].channel > 31 || !(ch_filter & (1u << buf[i].channel)))) buf[i] = {};
    if (buf[i].event_time != 0) buf[i].event_no = STORE_FileNo(dir, i);
  }
}

int live_count(const ent_slot* b) {
  int k = 0;
  for (int i = 0; i < 256; ++i) k += b[i].event_time > 0;
  return k;
}

// Reads the next folder number of the list, skipping repeats.
struct DirWalk {
  // Borrowed: the walk rewinds the descriptor but never closes it, so one list can be walked
  // again, as check_last_event does after a page is filled.
  int fd;
  int32_t buf[1024];
  int n = 0, pos = 0;
  bool have_prev = false;
  int32_t prev = 0;
  explicit DirWalk(int f) : fd(f) { lseek(fd, 0, SEEK_SET); }
  bool next(int32_t* out) {
    for (;;) {
      if (pos == n) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return false;
        n = static_cast<int>(r / 4);
        pos = 0;
      }
      int32_t v = buf[pos++];
      // Comparing with the previous number alone is enough because the list is sorted: a folder
      // present on two disks gives 7, 7, 8 and comes out as 7, 8.
      if (have_prev && v == prev) continue;
      have_prev = true;
      prev = v;
      *out = v;
      return true;
    }
  }
};

// mkstemp writes the chosen name into tmpl, which must hold 512 bytes. On success the caller owns
// both the descriptor and the file, and must close and unlink them.
int make_list(int bReverse, char* tmpl) {
  std::string host = ROOT_ResolveForWrite("/tmp/EVENT_LIST_XXXXXX");
  snprintf(tmpl, 512, "%s", host.c_str());
  int fd = mkstemp(tmpl);
  if (fd < 0) {
    STORE_LOG("%s:%d mkstemp %s error(%d):%s.", "/tmp/EVENT_LIST_XXXXXX", errno, strerror(errno));
    return -1;
  }
  if (sort_all_event_dir(fd, bReverse) != 0) {
    STORE_LOG("%s:%d sort_all_event_dir error.");
    close(fd);
    unlink(tmpl);
    return -1;
  }
  return fd;
}

// With no rows there is no last event number to search from, so the list is reported as finished.
// Searches with bCopy 0 come here with count 0, since their rows were never filled.
void decide_last(int fd, const ent_list_row* rows, int count, int bReverse, uint32_t ch, int* pb, int32_t floor) {
  if (!pb) {
    STORE_LOG("%s:%d pbLastEvent points to NULL.");
    return;
  }
  if (count == 0) {
    *pb = 1;
    STORE_LOG("%s:%d No more event after this search.");
    return;
  }
  check_last_event(fd, rows[count - 1].event_no, bReverse, ch, pb, floor);
  if (*pb) STORE_LOG("%s:%d No more event after this search.");
}

}  // namespace

// Looks at the prefix alone; sort_all_event_dir drops names whose number does not parse.
int dir_name_filter(const struct dirent* e) { return strncmp(e->d_name, "DIR", 3) == 0; }
// Comparing instead of subtracting gives the right sign even where the difference would overflow
// an int.
int compare_dir_no(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return (x > y) - (x < y);
}
int compare_dir_no_reverse(const void* a, const void* b) { return compare_dir_no(b, a); }

int sort_all_event_dir(int fd, int bReverse) {
  if (fd < 0) {
    STORE_LOG("%s:%d wrong fd to write sorted event dir.");
    return -1;
  }
  // Old content is cut off so that numbers from an earlier list cannot mix with the new ones.
  if (lseek(fd, 0, SEEK_SET) < 0 || ftruncate(fd, 0) != 0) {
    STORE_LOG("%s:%d lseek error(%d):%s.", errno, strerror(errno));
    return -1;
  }
  size_t n = 0;
  for (int m = 0; m <= kStoreMaxMountNo; ++m) {
    char tree[64];
    snprintf(tree, sizeof tree, "/ext_%03d/PRE_INDEX", m);
    if (!exists(tree)) continue;
    struct dirent** list = nullptr;
    int k = scandir(ROOT_Path(tree).c_str(), &list, dir_name_filter, alphasort);
    if (k < 0) {
      STORE_LOG("%s:%d scandir on %s error(%d):%s.", tree, errno, strerror(errno));
      continue;
    }
    for (int i = 0; i < k; ++i) {
      int32_t no = 0;
      if (STORE_ParseDirName(list[i]->d_name, &no) && no >= 0 && no != 2147483647) {
        // n counts the whole numbers in the file. After a short write the offset goes back to that
        // point, so the next number overwrites the fragment: with n at 3, from byte 12.
        if (write(fd, &no, 4) == 4) ++n;
        else lseek(fd, static_cast<off_t>(4 * n), SEEK_SET);
      }
      free(list[i]);
    }
    free(list);
  }
  // Mapping zero bytes fails, so an empty list returns success before it comes to that.
  if (n == 0) return 0;
  // The shared mapping makes qsort reorder the file itself, which DirWalk then reads through the
  // same descriptor.
  void* p = mmap(nullptr, 4 * n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    STORE_LOG("%s:%d mmap for psort_dir error(%d):%s.", errno, strerror(errno));
    return -1;
  }
  qsort(p, n, 4, bReverse ? compare_dir_no_reverse : compare_dir_no);
  munmap(p, 4 * n);
  return 0;
}

// Fills only the slots that hold a positive time and leaves the rest as they were, so the caller
// must pass a cleared buffer.
int playback_read_event_list(const char* path, ent_slot* buf, uint16_t mount_no, int32_t floor) {
  if (!path || !buf) {
    STORE_LOG("%s:%d filename or my_ent_local_db points to NULL.");
    return -1;
  }
  int fd = STORE_OpenChecked(path, O_RDONLY | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = STORE_OpenChecked(path, O_RDONLY);  // O_NOATIME needs ownership
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d):%s.", path, errno, strerror(errno));
    return -1;
  }
  static_assert(sizeof(ent_local_db_struct) * 256 == kEntLocalDbMaxBytes);
  ent_local_db_struct raw[256];
  ssize_t r = read(fd, raw, sizeof raw);
  close(fd);
  if (r < 0) {
    STORE_LOG("%s:%d read_count error(%d):%s.", errno, strerror(errno));
    return -1;
  }
  const size_t n = STORE_EntTableEntries(static_cast<size_t>(r));
  for (size_t i = 0; i < n; ++i) {
    // The low 32 bits are taken as signed, so a stored 0x80000001 becomes negative and is
    // discarded.
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(raw[i].event_time));
    if (floor > 0 && t < floor) continue;
    if (t > 0) {
      buf[i] = {t, raw[i].event_mask, raw[i].channel, mount_no, raw[i].pre_alarm_word, raw[i].event_no};
    } else if (t < 0) {
      STORE_Print("Discard invalid evt (%d, %ld)", static_cast<int>(i), static_cast<long>(t));
    }
  }
  return 0;
}

// Appends after the rows already counted, unless first is 1, which restarts at zero. With bCopy 0
// it counts and leaves rows alone; in reverse it goes from slot 255 down, to match folders sorted
// downwards.
int fill_ent_list(const ent_slot* b, ent_list_row* rows, int max, int* count, int bReverse, int first, int bCopy) {
  if (!b || !rows || !count) {
    STORE_LOG("%s:%d my_ent_local_db or ent_list or prest_count points to NULL.");
    return -1;
  }
  if (first == 1) *count = 0;
  for (int k = 0; k < 256 && *count < max; ++k) {
    const ent_slot& s = b[bReverse ? 255 - k : k];
    if (s.event_time > 0) {
      if (bCopy) rows[*count] = {s.event_time, s.event_mask, s.channel, s.mount_no, s.pre_alarm_word, s.event_no};
      ++*count;
    } else if (s.event_time < 0 && !bReverse) {
      STORE_Print("Discard Ch%02d (mount, evt_no) = (%d, %d) [%ld]", s.channel, s.mount_no,
                  static_cast<int>(s.event_no), static_cast<long>(s.event_time));
    }
  }
  return 0;
}

// start counts live events, not slots. With folders of 10 and 20 events and start 15, the first
// folder is passed over whole, five events are cleared from the second and its other 15 are
// listed.
int fill_events_forward(int fd, ent_list_row* rows, int max, int* count, int bReverse, int start, uint32_t ch,
                        int bCopy, int32_t floor) {
  *count = 0;
  int seen = 0;
  bool first = true;
  DirWalk w(fd);
  int32_t dir;
  // One 6 KB buffer per thread keeps parallel searches apart without putting it on the stack.
  static thread_local ent_buffer buf;
  while (*count < max && w.next(&dir)) {
    load_folder(dir, buf, ch, floor, false);
    const int k = live_count(buf);
    if (seen + k <= start) {
      seen += k;
      continue;
    }
    for (int skip = start - seen, j = 0; skip > 0 && j < 256; ++j) {
      ent_slot& s = buf[bReverse ? 255 - j : j];
      if (s.event_time > 0) {
        s = {};
        --skip;
      }
    }
    if (seen < start) seen = start;
    fill_ent_list(buf, rows, max, count, bReverse, first ? 1 : 0, bCopy);
    first = false;
    seen += k;
  }
  return 0;
}

int fill_events_backward(int fd, ent_list_row* rows, int max, int* count, int bReverse, uint64_t last, uint32_t ch,
                         int bCopy, int32_t floor) {
  *count = 0;
  bool first = true;
  // Dropping the low eight bits gives the folder: 0x205 lies in folder 2. Folders that come before
  // it in list order are skipped unread.
  const int64_t last_dir = static_cast<int64_t>(last >> 8);
  DirWalk w(fd);
  int32_t dir;
  static thread_local ent_buffer buf;
  // The kEventPageRows limit is tested only between folders; within one, fill_ent_list stops at
  // max alone.
  while (*count < max && *count < kEventPageRows && w.next(&dir)) {
    if (!bReverse && dir < last_dir) continue;
    if (bReverse && dir > last_dir) continue;
    load_folder(dir, buf, ch, floor, true);
    for (int i = 0; i < 256; ++i) {
      if (buf[i].event_time <= 0) continue;
      const uint64_t stored = STORE_FileNo(dir, static_cast<unsigned>(i));
      // last itself is cleared too, so a page never repeats the row it continues from.
      if (bReverse ? stored >= last : stored <= last) buf[i] = {};
    }
    if (live_count(buf) == 0) continue;
    fill_ent_list(buf, rows, max, count, bReverse, first ? 1 : 0, bCopy);
    first = false;
  }
  return 0;
}

// Stops at the first event that lies beyond last in list order and clears *pb; a walk that finds
// none sets it to 1.
int check_last_event(int fd, uint64_t last, int bReverse, uint32_t ch, int* pb, int32_t floor) {
  if (!pb) {
    STORE_LOG("%s:%d pbLastEvent points to NULL.");
    return -1;
  }
  const int64_t last_dir = static_cast<int64_t>(last >> 8);
  DirWalk w(fd);
  int32_t dir;
  static thread_local ent_buffer buf;
  while (w.next(&dir)) {
    if (!bReverse && dir < last_dir) continue;
    if (bReverse && dir > last_dir) continue;
    load_folder(dir, buf, ch, floor, false);
    for (int k = 0; k < 256; ++k) {
      const int i = bReverse ? 255 - k : k;
      if (buf[i].event_time <= 0) continue;
      const uint64_t no = STORE_FileNo(dir, static_cast<unsigned>(i));
      if (bReverse ? no < last : no > last) {
        *pb = 0;
        return 0;
      }
    }
  }
  *pb = 1;
  return 0;
}

int search_event_forward(ent_list_row* rows, int max, int bReverse, int start, uint32_t ch, int bCopy, int* pb,
                         int32_t floor) {
  STORE_LOG("%s:%d bReverse=%d, start_event_list_no=%d, ch_filter=%d, bCopy=%d.", bReverse, start,
            static_cast<int>(ch), bCopy);
  // This return and the one for a negative start leave *pb as the caller had it.
  if (ch == 0) {
    STORE_LOG("%s:%d No channel has been selected.");
    return 0;
  }
  if (start < 0) return 0;
  char tmpl[512];
  int fd = make_list(bReverse, tmpl);
  if (fd < 0) return -1;
  int count = 0;
  fill_events_forward(fd, rows, max, &count, bReverse, start, ch, bCopy, floor);
  decide_last(fd, rows, bCopy ? count : 0, bReverse, ch, pb, floor);
  close(fd);
  unlink(tmpl);
  STORE_LOG("%s:%d total_count = %d.", count);
  return count;
}

// Continues a list from a known event number rather than from a row count, so events added or
// removed before it do not shift the page.
int search_event_backward(ent_list_row* rows, int max, int bReverse, int /*ignored*/, uint64_t last, uint32_t ch,
                          int bCopy, int* pb, int32_t floor) {
  STORE_LOG("%s:%d bReverse=%d, last_event_file_no=0x%llX, ch_filter=%d, bCopy=%d.", bReverse,
            static_cast<unsigned long long>(last), static_cast<int>(ch), bCopy);
  if (ch == 0) {
    STORE_LOG("%s:%d No channel has been selected.");
    return 0;
  }
  char tmpl[512];
  int fd = make_list(bReverse, tmpl);
  if (fd < 0) return -1;
  STORE_LOG("%s:%d last event file number is 0x%llX.", static_cast<unsigned long long>(last));
  int count = 0;
  fill_events_backward(fd, rows, max, &count, bReverse, last, ch, bCopy, floor);
  decide_last(fd, rows, bCopy ? count : 0, bReverse, ch, pb, floor);
  close(fd);
  unlink(tmpl);
  return count;
}

int find_mount_of_event_no(uint64_t event_no, uint16_t* mount_no) {
  static uint16_t last_hit = 0;
  if (mount_no) *mount_no = 65535;
  hd_mt_entry rows[kMtRows];
  int n = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &n, &mask);
  if (n <= 0) {
    STORE_LOG("%s:%d No hard disk has been added to DVR.");
    return -1;
  }
  auto try_mount = [&](int m) {
    char p[96];
    snprintf(p, sizeof p, STORE_PRE_IDX_PATH_FMT, STORE_MountPointText(m).c_str(), STORE_DirNo(event_no),
             static_cast<unsigned long long>(event_no));
    STORE_LOG("%s:%d stat on %s.", p);
    return exists(p);
  };
  int found = -1;
  // The mount of the last success is tried first, provided its bit is still set in mask, so
  // repeated lookups on one disk take a single stat.
  if (last_hit < 32 && (mask & (1u << last_hit)) && try_mount(last_hit)) found = last_hit;
  for (int i = 0; i < n && found < 0; ++i) {
    int m = STORE_MountNo(rows[i].mount_point);
    if (m >= 0 && m < 32 && try_mount(m)) found = m;
  }
  if (found < 0) {
    STORE_LOG("%s:%d no available file_no!!");
    return -1;
  }
  last_hit = static_cast<uint16_t>(found);
  if (mount_no) *mount_no = last_hit;
  STORE_LOG("%s:%d *pmount_order = %d.", found);
  return 0;
}

std::string STORE_MountPointText(int m) {
  char b[16];
  snprintf(b, sizeof b, STORE_MOUNT_POINT_FMT, m);
  return b;
}
