// Size estimates of an export: forward and backward over the normal list,
// and over the event list. Each counts what the generators would write and
// stops where the target's limit is passed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debug_print.h"
#include "export/avi_build.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "store/store_state.h"

namespace {

// Must be a multiple of the record size: a full read would otherwise end inside a record, and the
// next read would begin in its middle.
constexpr size_t kBlockBytes = 16384;
constexpr size_t kBlockRecs = kBlockBytes / sizeof(record_index);

// One estimate call's counters.
struct Counter {
  // Borrowed from the caller; the running total is written straight through its pTotalSize. A
  // Counter lives for one whole estimate, so its channel states carry over from file to file.
  tAviEstimate* est;
  uint64_t limit;
  // Set by a channel's first selected record of frame_type 1. Until then its video sizes are not
  // added.
  bool started[32] = {};
  // The time last charged for index entries on each channel, used only for ExpFormat 1.
  int32_t last_sec[32] = {};
  // How many flags in started are set; it scales the audio share and, in other formats, gates
  // audio.
  int started_n = 0;
  int vframes = 0;
  int aframes = 0;
  uint32_t audio_div = 1;  // the AVI audio term's divisor
};

// Keeps BufferSize in reserve and stops at 0 instead of wrapping: 100 less 30 gives 70, but 20
// less 30 gives 0, where the first byte counted passes the limit.
uint64_t limit_of(const tAviEstimate* est) {
  return est->bLimitSize > est->BufferSize ? est->bLimitSize - est->BufferSize : 0;
}

// Counts one record; true when the limit is passed (eRealTime set).
bool count_record(Counter& c, const record_index& r) {
  // The total is added to and not cleared in these functions, so whatever the caller puts in it
  // beforehand counts against the limit.
  tAviEstimate* est = c.est;
  uint64_t& total = *est->pTotalSize;
  const uint32_t ch = STORE_ChannelOfWord(r.channel_word);
  const uint32_t video = r.video_size;
  const bool avi = est->ExpFormat == 1;
  // The test against 32 must come before the shift, which is undefined for a count as wide as the
  // type.
  if (ch < 32 && ((est->sChannel >> ch) & 1) && video >= 1) {
    if (c.started[ch]) {
      // Once a channel has started, records of frame_type 3 add their size only when bFrame is 1.
      if (r.frame_type != 3 || est->bFrame == 1) total += video;
    } else if (r.frame_type == 1) {
      total += video;
      c.started[ch] = true;
      ++c.started_n;
    }
    if (avi) {
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(r.rec_time));
      // Index space is charged when the channel's time changes, not per record: at idx_per_second
      // 25, all the records of one second together add 25 * 32 = 800 bytes.
      if (t != c.last_sec[ch]) {
        total += static_cast<uint64_t>(est->idx_per_second) * 32;
        c.last_sec[ch] = t;
      }
    } else {
      total += kAviRecordOverhead;
      ++c.vframes;
    }
  }
  const uint32_t a = r.audio_size;
  // Audio is outside the channel test above, so it counts whichever channel its record names.
  if (est->bAudio && a > 0) {
    if (avi) {
      // A channel_count of 0 reaches here as the divisor, so 1 replaces it.
      const uint64_t div = c.audio_div ? c.audio_div : 1;
      // With 1000 audio bytes, 2 started channels and a divisor of 4, the share is 500. A share
      // that comes to 0 is counted as 32 bytes. The cast keeps the product in 64 bits.
      const uint64_t share = static_cast<uint64_t>(a) * static_cast<uint64_t>(c.started_n) / div;
      total += share ? share : 32;
    } else if (c.started_n > 0) {
      total += static_cast<uint64_t>(a) + 32;
      ++c.aframes;
    }
  }
  // A total equal to the limit still fits. When it is passed, the total already includes this
  // record.
  if (total > c.limit) {
    est->eRealTime = static_cast<uint32_t>(r.rec_time);
    return true;
  }
  return false;
}

void mount_point(char* mp, size_t cap, unsigned disk) { snprintf(mp, cap, STORE_MOUNT_POINT_FMT, disk); }

int32_t rec_time(const record_index& r) { return static_cast<int32_t>(static_cast<uint32_t>(r.rec_time)); }

// Forward over one index file: 1 limit passed, else 0.
int count_file(Counter& c, const char* idx) {
  // A file that cannot be opened counts as nothing and returns 0, so the estimate goes on with the
  // next one.
  const int fd = ROOT_Open(idx, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("Open(%s) error(%d):%s.\n", idx, errno, strerror(errno));
    return 0;
  }
  const int32_t s = static_cast<int32_t>(c.est->sTime), e = c.est->eTime;
  std::vector<record_index> block(kBlockRecs);
  off_t at = 0;
  int rc = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.data(), kBlockBytes, at);
    if (got <= 0) {
      COM_DBG("read(%s) finished (offset = %ld).\n", idx, static_cast<long>(at));
      break;
    }
    // Whole records only; a torn one at the end of the file is ignored.
    const size_t n = static_cast<size_t>(got) / sizeof(record_index);
    if (n == 0) {
      COM_DBG("read(%s) = %d/%d  error.\n", idx, static_cast<int>(got), static_cast<int>(sizeof(record_index)));
      break;
    }
    at += got;
    // Both tests look at one end of the block and so rely on times rising within a file. A block
    // wholly before the span is skipped unread, and one that begins after it ends the file.
    if (rec_time(block[n - 1]) < s) continue;
    if (rec_time(block[0]) > e) break;
    bool past = false;
    for (size_t i = 0; i < n; ++i) {
      const int32_t t = rec_time(block[i]);
      if (t < s) continue;
      if (t > e) {
        past = true;
        break;
      }
      if (count_record(c, block[i])) {
        rc = 1;
        break;
      }
    }
    // A short block is taken as the end of the file, which saves a further read.
    if (rc || past || static_cast<size_t>(got) < kBlockBytes) break;
  }
  close(fd);
  return rc;
}

// Reads the whole normal list; false when it cannot be opened.
bool read_list(const char* path, std::vector<avi_list>* out, int* bytes) {
  // Bytes are collected first and cut into records afterwards, so a short read cannot split one.
  // The true byte count is passed back so the caller can log a remainder. On failure errno is
  // still that of the open.
  const int fd = avi_build_open_list(path, O_RDONLY);
  if (fd < 0) return false;
  std::vector<uint8_t> raw;
  uint8_t buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.insert(raw.end(), buf, buf + n);
  close(fd);
  *bytes = static_cast<int>(raw.size());
  out->resize(raw.size() / sizeof(avi_list));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!out->empty()) memcpy(out->data(), raw.data(), out->size() * sizeof(avi_list));
  return true;
}

}  // namespace

// Walks the list in order with one Counter, so a channel started in one file goes on counting in
// the next. eRealTime is set only when 1 is returned. Files that cannot be opened are passed over.
int avi_build_estimate_size(tAviEstimate* est, const char* list_path) {
  if (!est) return -1;
  if (!est->pTotalSize) {
    COM_DBG("pAvi->pTotalSize points to NULL.\n");
    return 0;
  }
  std::vector<avi_list> list;
  int bytes = 0;
  if (!read_list(list_path, &list, &bytes)) {
    COM_DBG("open(%s) error(%d):%s.\n", list_path ? list_path : "(null)", errno, strerror(errno));
    return -1;
  }
  COM_DBG("Total %d avi_list found! [%d/%d] bytes\n", static_cast<int>(list.size()), bytes,
          bytes % static_cast<int>(sizeof(avi_list)));
  // Positional initialisation: the values must follow the order of the fields in Counter.
  Counter c{est, limit_of(est), {}, {}, 0, 0, 0, 1};
  c.audio_div = est->channel_count;
  int rc = 0;
  for (const avi_list& rec : list) {
    char mp[16];
    mount_point(mp, sizeof mp, rec.disk);
    for (unsigned i = 0; i < rec.files_amount && rc == 0; ++i) {
      char idx[160];
      STORE_IndexPath(idx, sizeof idx, mp, false, rec.start_no + i);
      rc = count_file(c, idx);
    }
    if (rc) break;
  }
  const uint64_t total = *est->pTotalSize;
  if (est->ExpFormat == 1)
    COM_DBG("Estimate size = %llu bytes(%llu MB, CH=%X)\n", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(total >> 20), est->sChannel);
  else
    COM_DBG("Estimate size = %llu bytes(%llu MB, CH=%X, Vframes=%d, Aframes=%d)\n",
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(total >> 20), est->sChannel,
            c.vframes, c.aframes);
  return rc;
}

// Adds whole files from the newest backwards until the limit is passed, then drops records from
// the front of the file that passed it. Unlike the forward count, it uses image sizes, so the
// channel, audio and format choices do not reduce the result. sRealTime is left alone when
// everything fits.
int avi_build_estimate_size_reverse(tAviEstimate* est, const char* list_path) {
  if (!est) return -1;
  if (!est->pTotalSize) {
    COM_DBG("pAvi->pTotalSize points to NULL.\n");
    return 0;
  }
  std::vector<avi_list> list;
  int bytes = 0;
  if (!read_list(list_path, &list, &bytes)) {
    COM_DBG("open(%s) error(%d):%s.\n", list_path ? list_path : "(null)", errno, strerror(errno));
    return -1;
  }
  const uint64_t limit = limit_of(est);
  uint64_t& total = *est->pTotalSize;
  bool cut = false;
  for (size_t k = list.size(); k-- > 0 && !cut;) {
    const avi_list& rec = list[k];
    COM_DBG("(start_no, files_amount) = (%llu, %d)\n", static_cast<unsigned long long>(rec.start_no),
            rec.files_amount);
    char mp[16];
    mount_point(mp, sizeof mp, rec.disk);
    // Counting down with the test before the decrement suits an unsigned index: an amount of 3
    // visits 2, 1 and 0, and an amount of 0 visits none.
    for (unsigned i = rec.files_amount; i-- > 0;) {
      const uint64_t no = rec.start_no + i;
      char idx[160], img[160];
      STORE_IndexPath(idx, sizeof idx, mp, false, no);
      STORE_ImagePath(img, sizeof img, mp, false, no);
      struct stat st;
      if (ROOT_Stat(img, &st) != 0) {
        COM_DBG("stat(%s) error : %s\n", img, strerror(errno));
        continue;
      }
      total += static_cast<uint64_t>(st.st_size);
      // The index size gives the number of records: 1000 bytes are 3 whole ones, adding 3 * 148 =
      // 444. Without the index only the image is counted.
      if (ROOT_Stat(idx, &st) != 0)
        COM_DBG("stat(%s) error : %s\n", idx, strerror(errno));
      else
        total += static_cast<uint64_t>(st.st_size) / 256 * kAviRecordOverhead;
      if (total <= limit) continue;
      const uint64_t excess = total - limit;
      const int fd = ROOT_Open(idx, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        COM_DBG("Open(%s) error(%d):%s.\n", idx, errno, strerror(errno));
        continue;
      }
      // Sums records from the file's start until they exceed the excess. For an excess of 300 and
      // records of 300 bytes each, the first only equals it, so the second ends the loop and
      // supplies the time.
      uint64_t sum = 0;
      record_index r{};
      bool have = false;
      bool over = false;
      int32_t at_time = 0;
      while (read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        have = true;
        at_time = rec_time(r);
        sum += static_cast<uint64_t>(static_cast<uint32_t>(r.video_size)) +
               static_cast<uint32_t>(r.audio_size) + kAviRecordOverhead;
        if (sum > excess) {
          over = true;
          break;
        }
      }
      close(fd);
      if (!over) COM_DBG("Woops! (total_sz, redundancy) = (%llu, %llu)\n", static_cast<unsigned long long>(sum),
                         static_cast<unsigned long long>(excess));
      // A file without one whole record: the export starts after it, at
      // the next file, whose start is unknown here; the span's own start.
      if (!have) at_time = static_cast<int32_t>(est->sTime);
      // The sum comes from sizes stored in the records and may exceed the total, so the
      // subtraction stops at 0.
      total = total > sum ? total - sum : 0;
      COM_DBG("(pTotalSize, redundancy, total_sz) = (%llu, %llu, %llu)\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(excess), static_cast<unsigned long long>(sum));
      COM_DBG("Orig [%d]sTime = %u\n", static_cast<int>(k), est->sTime);
      COM_DBG("     [%d]eTime = %d\n", static_cast<int>(k), est->eTime);
      COM_DBG("Set sRealTime = %d\n", at_time);
      est->sRealTime = static_cast<uint32_t>(at_time);
      // Ends the outer loop, while the break leaves only the files of this run.
      cut = true;
      break;
    }
  }
  COM_DBG("Estimate size = %llu bytes(%llu MB, CH=%X)\n", static_cast<unsigned long long>(total),
          static_cast<unsigned long long>(total >> 20), est->sChannel);
  return 0;
}

namespace {

// The normal file that holds time t: 0 when none is found.
uint64_t file_no_at(int32_t t) {
  // Finds the list node whose times enclose t, then the file inside it. The loops have no early
  // return, so the unlock is reached on every path; the walk lock is held while index files are
  // read.
  uint64_t found = 0;
  file_list_walk_lock();
  file_db_node* n = nullptr;
  get_file_list_head(&n);
  for (; n && !found; n = n->next) {
    const main_db& m = n->main_db;
    if (t < m.start_time || t > m.final_time) continue;
    char mp[16];
    mount_point(mp, sizeof mp, m.mount_no);
    // The node's first file is the fallback when no index proves to hold t, as when t falls
    // between two files or an index is unreadable.
    found = m.start_file_no;
    for (unsigned i = 0; i < m.files_amount; ++i) {
      char idx[160];
      int32_t s, f;
      STORE_IndexPath(idx, sizeof idx, mp, false, m.start_file_no + i);
      if (avi_build_get_idx_time(idx, &s, &f) == 0 && s <= t && t <= f) {
        found = m.start_file_no + i;
        break;
      }
    }
  }
  file_list_walk_unlock();
  return found;
}

// Counts every record of an index file at or after from: 1 limit passed.
int count_event_file(Counter& c, const char* idx, int32_t from, bool pre) {
  // Has no upper time bound and tests each record, so a file is counted to its end unless the
  // limit is passed. The pre flag changes only the wording of the message.
  const int fd = ROOT_Open(idx, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (pre)
      COM_DBG("Open %s error(%d):%s.\n", idx, errno, strerror(errno));
    else
      COM_DBG("open(%s) error(%d):%s.\n", idx, errno, strerror(errno));
    return 0;
  }
  std::vector<record_index> block(kBlockRecs);
  int rc = 0;
  for (ssize_t got; rc == 0 && (got = read(fd, block.data(), kBlockBytes)) > 0;) {
    if (got % static_cast<ssize_t>(sizeof(record_index))) COM_DBG("read_count may be problematic.\n");
    const size_t n = static_cast<size_t>(got) / sizeof(record_index);
    for (size_t i = 0; i < n; ++i) {
      if (rec_time(block[i]) < from) continue;
      if (count_record(c, block[i])) {
        rc = 1;
        break;
      }
    }
  }
  close(fd);
  return rc;
}

}  // namespace

// For each event, counts its own recording, if it has one, and then the normal files it refers to,
// until the limit is passed. A null pTotalSize returns 0, the same value as a limit not passed.
int avi_build_event_estimate_size(tAviEstimate* est, const char* list_path, int location) {
  if (!est) return -1;
  if (!est->pTotalSize) {
    COM_DBG("pTotalSize points to NULL.\n");
    return 0;
  }
  const int fd = avi_build_open_list(list_path, O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s.\n", list_path ? list_path : "(null)", errno, strerror(errno));
    return -1;
  }
  // One Counter serves the whole list, so a channel started by one event counts from its first
  // selected record in the next.
  Counter c{est, limit_of(est), {}, {}, 0, 0, 0, 1};
  int rc = 0;
  avi_event_rec rec;
  for (;;) {
    const ssize_t got = read(fd, &rec, sizeof rec);
    if (got == 0) {
      COM_DBG("read_count = 0\n");
      break;
    }
    if (got != static_cast<ssize_t>(sizeof rec)) {
      COM_DBG("Read error.\n");
      break;
    }
    const uint16_t pre_word = rec.entry.pre_alarm_word;
    int32_t start = static_cast<int32_t>(static_cast<uint32_t>(rec.entry.event_time));
    // With the flag set, the word also holds how many seconds before the event to begin: an event
    // at 5000 with 10 seconds starts at 4990. Without it the start is the event time itself.
    if (pre_word & kPreAlarmInNormal) start -= pre_word & kPreAlarmSecondsMask;
    char mp[16];
    if (!(pre_word & kPreAlarmInNormal)) {
      // The event's own recording: only its channel, unless asked for all.
      const uint32_t keep = est->sChannel;
      // Narrows the caller's mask for this one file: channel 5 gives 0x20. A channel of 32 or more
      // gives 0, so no video is counted.
      if (location != 2) est->sChannel = rec.row.channel < 32 ? 1u << rec.row.channel : 0;
      // Set anew for each event, because the normal files further down change the divisor.
      c.audio_div = est->channel_count;
      char idx[160];
      mount_point(mp, sizeof mp, rec.row.mount_no);
      STORE_IndexPath(idx, sizeof idx, mp, true, rec.row.event_no);
      // INT32_MIN as the lower bound lets every record of the event's own file count.
      rc = count_event_file(c, idx, INT32_MIN, true);
      // Restored before the result is tested, so the caller gets its mask back even when the limit
      // ends the loop.
      est->sChannel = keep;
      if (rc) break;
    }
    uint64_t first = rec.entry.start_normal_no;
    const uint64_t last = rec.entry.end_normal_no;
    // A first number of 0 stands for an unknown start, so the file is looked up by time.
    if (first == 0) {
      first = file_no_at(start);
      COM_DBG("Recover : Evt @ [%ld] is located @ [%llu]\n", static_cast<long>(start),
              static_cast<unsigned long long>(first));
    }
    COM_DBG("Search from [%llu] to [%llu]\n", static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(last));
    c.audio_div = 32;
    // A hostile entry may name a huge range: the files that exist are few.
    for (uint64_t no = first; no <= last && no - first < 65536 && rc == 0; ++no) {
      uint16_t mount = 0;
      // Numbers found on no disk are passed over, so gaps in the range do no harm.
      if (find_mount_of_file_no(no, &mount) != 0) continue;
      char idx[160];
      mount_point(mp, sizeof mp, mount);
      STORE_IndexPath(idx, sizeof idx, mp, false, no);
      COM_DBG("Calc [%s]\n", idx);
      // Records before the start are left out of each file, but the last file is counted to its
      // end.
      rc = count_event_file(c, idx, start, false);
    }
    if (rc) break;
  }
  close(fd);
  const uint64_t total = *est->pTotalSize;
  if (est->ExpFormat == 1)
    COM_DBG("Event Estimate size = %llu bytes(%llu MB)\n", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(total >> 20));
  else
    COM_DBG("Event Estimate size = %llu bytes(%llu MB, Vframes=%d, Aframes=%d)\n",
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(total >> 20), c.vframes,
            c.aframes);
  return rc;
}
