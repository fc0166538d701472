/*
 * Moves a playback cursor through one alarm event, which runs from an optional pre-alarm file pair
 * into a range of normal recording files. EV_Open must come first: it reads the event's table
 * entry, opens the pairs and finds where the post-alarm part starts. EV_Change then crosses file
 * borders, using EV_Step to open the neighbour and pointing the current descriptors at it. The pre
 * and normal descriptors own the open files, while the current ones are copies of one of those
 * pairs and are not closed themselves.
 */
#include "store/event_cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "store/calendar.h"
#include "store/file_list.h"
#include "store/playback_frame.h"
#include "store/store_layout.h"
#include "store/store_state.h"
#include "common/store_log.h"

namespace {

constexpr int kJoinWindow = 60;  // records either side of the trigger

std::string mount_point(unsigned mount) {
  char mp[16];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, mount);
  return mp;
}

int open_logged(const char* path) {
  int fd = PB_OpenRead(path);
  if (fd < 0) STORE_LOG("%s:%d Open file %s error(%d):%s.\n", path, errno, strerror(errno));
  return fd;
}

// Opens the pair of a file in the INDEX/IMAGE (event false) or PRE trees.
bool open_pair(unsigned mount, bool event, uint64_t no, int* idx, int* img) {
  std::string mp = mount_point(mount);
  char ip[128], gp[128];
  STORE_IndexPath(ip, sizeof ip, mp.c_str(), event, no);
  STORE_ImagePath(gp, sizeof gp, mp.c_str(), event, no);
  *idx = open_logged(ip);
  if (*idx < 0) return false;
  *img = open_logged(gp);
  // A pair is all or nothing: without the image the index is closed again.
  if (*img < 0) {
    COM_CloseFd(idx);
    return false;
  }
  STORE_LOG("%s:%d Open file %s successfully.\n", ip);
  return true;
}

// The normal pair of a number: the row's disk first, then (local only) any disk.
bool open_normal(const event_cursor& c, uint64_t no) {
  unsigned mount = c.row->mount_no;
  if (!c.web) {
    std::string mp = mount_point(mount);
    char ip[128];
    STORE_IndexPath(ip, sizeof ip, mp.c_str(), false, no);
    struct stat st;
    uint16_t found;
    // The search over other disks runs when the index is missing on the row's own disk. If it
    // finds nothing, mount keeps the row's number and the open below reports the failure.
    if (ROOT_LstatBeneath(ip, &st) != 0 && find_mount_of_file_no(no, &found) == 0) mount = found;
  }
  return open_pair(mount, false, no, c.nor_idx, c.nor_img);
}

// The nearest file number after n (forward) or before it that the file list
// holds, or kNoFileNo. An event's range comes from its disk's table and may
// span any numbers; only numbers that exist are worth an open.
uint64_t listed_next(uint64_t n, bool forward) {
  // Each node covers a run of numbers, and the closest candidate over the whole list wins. Going
  // forward from 10, a run 20 to 29 offers 20 and a run 5 to 14 offers 11, so 11 is returned. The
  // list stays locked during the walk because its nodes are read in place.
  uint64_t best = kNoFileNo;
  file_db_node* head = nullptr;
  file_list_lock();
  get_file_list_head(&head);
  for (file_db_node* p = head; p; p = p->next) {
    const main_db& m = p->main_db;
    // An empty node must be skipped before last is computed, since first + 0 - 1 would give a
    // number outside the run.
    if (m.files_amount == 0 || (p->flags & kNodeRemoved)) continue;
    const uint64_t first = m.start_file_no, last = first + m.files_amount - 1;
    if (forward && last > n) {
      const uint64_t k = first > n ? first : n + 1;
      if (best == kNoFileNo || k < best) best = k;
    } else if (!forward && first < n) {
      const uint64_t k = last < n ? last : n - 1;
      if (best == kNoFileNo || k > best) best = k;
    }
  }
  file_list_unlock();
  return best;
}

// The current descriptors are compared before the close, so they do not keep a number that the
// system may hand out again. If they point at the pre-alarm pair they stay as they are.
void close_normal(const event_cursor& c) {
  if (*c.cur_idx == *c.nor_idx) *c.cur_idx = -1;
  if (*c.cur_img == *c.nor_img) *c.cur_img = -1;
  COM_CloseFd(c.nor_idx);
  COM_CloseFd(c.nor_img);
}

// Event numbers split into a table file and a slot within it. A short read counts as failure, so
// true means the complete entry was read.
bool read_entry(const event_cursor& c) {
  std::string mp = mount_point(c.row->mount_no);
  char path[128];
  STORE_TablePath(path, sizeof path, mp.c_str(), true, STORE_DirNo(c.row->event_no));
  int fd = open_logged(path);
  if (fd < 0) return false;
  off_t off = STORE_EntLocalDbOffset(STORE_Slot(c.row->event_no));
  bool ok = pread(fd, c.entry, sizeof *c.entry, off) == sizeof *c.entry;
  if (!ok) STORE_LOG("%s:%d Read file %s error(%d):%s.\n", path, errno, strerror(errno));
  close(fd);
  return ok;
}

}  // namespace

// Bit 15 of the pre-alarm word selects the label: 0x0005 prints "Old" and 0x8005 prints "New".
void EV_PrintEntry(const ent_local_db_struct& e) {
  char when[32];
  COM_FormatTime(when, static_cast<uint32_t>(e.event_time));
  uint16_t pre = e.pre_alarm_word;
  COM_DBG("============================\nCh%02d - Alarm[%d] trigger @ [%s][%ld]\n%s Pre-alarm behavior[0x%04X] : %d sec\n"
          "Normal range from %llu to %llu\n============================\n",
          (int)static_cast<uint32_t>(e.channel), (int)static_cast<uint32_t>(e.event_mask), when,
          (long)static_cast<uint32_t>(e.event_time), pre < 0x8000 ? "Old" : "New", pre, pre & kPreAlarmSecondsMask,
          (unsigned long long)static_cast<uint64_t>(e.start_normal_no),
          (unsigned long long)static_cast<uint64_t>(e.end_normal_no));
}


// After EV_Open this may be the number recovered from the event time rather than the one stored in
// the table.
uint64_t EV_FirstNormal(const event_cursor& c) { return c.entry->start_normal_no; }

// Closes the normal files only while the cursor is on them, and leaves the pre-alarm pair open.
// close_normal, by contrast, closes them wherever the cursor is.
void EV_CloseNormalPair(const event_cursor& c) {
  if (*c.cur_idx >= 0 && *c.cur_idx != *c.pre_idx && *c.cur_idx == *c.nor_idx) {
    COM_CloseFd(c.nor_idx);
    *c.cur_idx = -1;
  }
  if (*c.cur_img >= 0 && *c.cur_img != *c.pre_img && *c.cur_img == *c.nor_img) {
    COM_CloseFd(c.nor_img);
    *c.cur_img = -1;
  }
}

void EV_CloseAll(const event_cursor& c) {
  COM_CloseFd(c.pre_idx);
  COM_CloseFd(c.pre_img);
  COM_CloseFd(c.nor_idx);
  COM_CloseFd(c.nor_img);
  *c.cur_idx = *c.cur_img = -1;
  *c.pos_pos = 0;
}

// Returns -1 when the table entry or the event's own pre-alarm pair cannot be opened. A missing
// normal part is no error: the result is 0 with normal_part left at 0, and EV_Step will then
// refuse to move.
int EV_Open(const event_cursor& c) {
  const ent_list_row& r = *c.row;
  *c.pre_idx = *c.pre_img = *c.nor_idx = *c.nor_img = *c.cur_idx = *c.cur_img = -1;
  *c.cur_pos = *c.pos_pos = *c.pre_pos = 0;
  *c.normal_part = 0;
  if (!read_entry(c)) return -1;
  // A zero start means the entry has no first normal file, so one is looked up by event time. The
  // found number goes into the entry in memory, where the later steps read it.
  if (static_cast<uint64_t>(c.entry->start_normal_no) == 0) {
    uint64_t n = playback_find_file_no(r.event_time);
    if (n != kNoFileNo) {
      COM_DBG("Recover : [0] to [%llu]\n", (unsigned long long)n);
      c.entry->start_normal_no = n;
    }
  }
  // With the flag set, the pre-alarm seconds lie inside the normal files and there is no separate
  // pair to open.
  const bool own_pre = !(r.pre_alarm_word & kPreAlarmInNormal);
  bool have_serial = false;
  uint32_t serial = 0;
  if (own_pre) {
    if (!open_pair(r.mount_no, true, r.event_no, c.pre_idx, c.pre_img)) return -1;
    *c.cur_idx = *c.pre_idx;
    *c.cur_img = *c.pre_img;
    // The last pre-alarm frame of the event's channel; record 0 is not looked at.
    int64_t s = PB_IndexWholeSize(*c.pre_idx);
    record_index rec;
    for (int64_t pos = s - 256; pos >= 256 && !have_serial; pos -= 256)
      if (PB_ReadRecord(*c.pre_idx, pos, &rec) && PB_Channel(rec) == r.channel) {
        serial = rec.live_serial;
        have_serial = true;
      }
  }
  const uint64_t first = c.entry->start_normal_no;
  if (open_pair(r.mount_no, false, first, c.nor_idx, c.nor_img)) {
    int32_t start = static_cast<int32_t>(static_cast<uint32_t>(c.entry->event_time));
    if (!own_pre) {
      *c.cur_idx = *c.nor_idx;
      *c.cur_img = *c.nor_img;
      // Starts the search early enough to include the pre-alarm: a trigger at 1000 with 10 seconds
      // gives 990.
      start -= r.pre_alarm_word & kPreAlarmSecondsMask;
    }
    int32_t p = 0;
    // Without a frame at or after the start time the normal pair is given up, and normal_part
    // stays 0.
    if (PB_FindFirstAtOrAfter(*c.nor_idx, start, &p) != 1) {
      close_normal(c);
      *c.pos_pos = 0;
      COM_DBG("Cannot find Pos event (normal file part).\n");
      EV_PrintEntry(*c.entry);
    } else {
      STORE_LOG("%s:%d Found pos-alarm part.\n");
      if (have_serial) {
        // Continue with the frame that follows the last pre-alarm frame, when
        // it lies close to the trigger.
        int32_t last = static_cast<int32_t>(PB_IndexWholeSize(*c.nor_idx) / 256) - 1;
        // Records are 256 bytes, so byte positions become record numbers here. For k = 100 and
        // last = 500 the window is 40 to 159, or 120 records; near either end of the file it is
        // cut to 0 or last.
        int32_t k = p / 256;
        int32_t lo = k < kJoinWindow ? 0 : k - kJoinWindow;
        int32_t hi = last - k < kJoinWindow ? last : k + kJoinWindow - 1;
        STORE_LOG("%s:%d test from %d to %d.\n", lo * 256, hi * 256);
        record_index rec;
        if (lo >= 0 && hi >= lo && hi - lo < 2 * kJoinWindow)
          for (int32_t i = lo; i <= hi; ++i)
            if (PB_ReadRecord(*c.nor_idx, 256 * static_cast<int64_t>(i), &rec) && PB_Channel(rec) == r.channel &&
                static_cast<uint32_t>(rec.live_serial) > serial) {
              // The first frame of this channel with a higher serial wins. If the window holds
              // none, p keeps the position found by time.
              p = i * 256;
              break;
            }
      }
      // With an own pre-alarm part normal_no starts one below the first file, so a forward step
      // opens that file next: 499 for a first file of 500. pos_pos is kept for that moment.
      STORE_LOG("%s:%d pos_index_pos = %d.\n", p);
      *c.pos_pos = p;
      *c.normal_part = 1;
      *c.normal_no = own_pre ? first - 1 : first;
      if (!own_pre) *c.cur_pos = p;
    }
  }
  *c.in_pre = 1;
  return 0;
}

// Opens the neighbouring file: d == 1 goes forward, other values go backward. Returns 129 with a
// normal pair open, 128 when playback goes back into the pre-alarm part, and -1 at either end. The
// current descriptors are left for EV_Change to set.
int EV_Step(const event_cursor& c, int d) {
  const uint64_t f = c.entry->start_normal_no, l = c.entry->end_normal_no;
  uint64_t& n = *c.normal_no;
  if (!*c.normal_part) {
    STORE_LOG(d == 1 ? "%s:%d PB exceeds the end of post-alarm part.\n" : "%s:%d PB beyond the head of pre-alarm part.\n");
    return -1;
  }
  if (d == 1) {
    bool tried = false;
    // The direct successor is tried without asking the file list; after a failed open the list
    // supplies the next number, so gaps are jumped rather than counted through.
    for (uint64_t next = n + 1; next >= f && next <= l && next != kNoFileNo; next = listed_next(n, true)) {
      STORE_LOG("%s:%d Next file no = %llu.\n", (unsigned long long)next);
      close_normal(c);
      tried = true;
      n = next;
      if (open_normal(c, n)) {
        *c.in_pre = 0;
        return 129;
      }
    }
    // Leaves n past the end. With l = 105, a step that failed on 104 and found nothing more listed
    // sets 106.
    n = tried && n < l ? l + 1 : n + 1;
    STORE_LOG("%s:%d PB exceeds the end of post-alarm part.\n");
    return -1;
  }
  // True when the cursor is already in the pre-alarm part, where n is f - 1. Adding to n keeps
  // this right for f = 0, where f - 1 wraps around.
  if (n + 1 <= f) {
    STORE_LOG("%s:%d PB beyond the head of pre-alarm part.\n");
    return -1;
  }
  close_normal(c);
  // Numbers below f, or none at all, are replaced by f, so the first file is the last one tried.
  // With f = 100, n = 105 and 100 and 101 listed, failed opens go 104, 101, 100.
  for (uint64_t prev = n - 1; n > f; prev = listed_next(n, false)) {
    n = prev == kNoFileNo || prev < f ? f : prev;
    if (open_normal(c, n)) return 129;
  }
  // n == f: back into the pre-alarm part.
  --n;
  STORE_LOG("%s:%d going to open pre-alrm part(BACKWARD).\n");
  // An event whose pre-alarm lies in the normal files has no pre-alarm index, so going backward
  // ends here with -1.
  const int64_t whole = *c.pre_idx < 0 ? -1 : PB_IndexWholeSize(*c.pre_idx);
  if (whole < 0) {
    STORE_LOG("%s:%d stat on file %s error(%d):%s.\n", "pre-alarm index", errno, strerror(errno));
    return -1;
  }
  *c.pre_pos = static_cast<int32_t>(whole - 256);
  // Negative when the index is shorter than one 256-byte record, so there is no last frame to
  // show.
  if (*c.pre_pos < 0) {
    STORE_LOG("%s:%d pre_index_pos < 0 .\n");
    STORE_LOG("%s:%d No more available video for this event(BACKWARD).\n");
    return -1;
  }
  *c.in_pre = 1;
  return 128;
}

// Makes the file chosen by EV_Step current and sets the position in it. At either end of the event
// all files are closed, so the cursor needs EV_Open before further use.
int EV_Change(const event_cursor& c, int d) {
  int r = EV_Step(c, d);
  if (r == -1) {
    STORE_LOG(d == 1 ? "%s:%d PB exceeds event end.\n" : "%s:%d PB exceeds event head.\n");
    EV_CloseAll(c);
    return -1;
  }
  if (r == 129) {
    *c.cur_idx = *c.nor_idx;
    *c.cur_img = *c.nor_img;
    // Going forward a file starts at record 0, except the event's first normal file, which starts
    // at pos_pos to skip what precedes the post-alarm part. Going backward, playback enters at the
    // last record.
    if (d == 1) {
      *c.cur_pos = *c.normal_no == c.entry->start_normal_no ? *c.pos_pos : 0;
    } else {
      int64_t s = PB_IndexWholeSize(*c.cur_idx);
      if (s < 0) {
        STORE_LOG("%s:%d fstat on cur_event_index_fd error(%d):%s.\n", errno, strerror(errno));
        EV_CloseAll(c);
        return -1;
      }
      *c.cur_pos = static_cast<int32_t>(s - 256);
    }
    return 0;
  }
  *c.cur_idx = *c.pre_idx;
  *c.cur_img = *c.pre_img;
  *c.cur_pos = *c.pre_pos;
  return 0;
}
