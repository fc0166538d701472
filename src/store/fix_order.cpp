// The numbering repair of one disk.
#include "store/fix_order.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/file_copy.h"
#include "store/disk_discovery.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"

namespace {

using ull = unsigned long long;

// Turns the errno of a failed call into this module's result: -5 when set_potential_damaged_disk
// reports the disk as marked, else -1. Callers mostly keep errno in a local first, because a log
// or close in between may overwrite it.
int dev_err(const char* path, int err) { return set_potential_damaged_disk(path, err) ? -5 : -1; }
uint32_t u(be32 v) { return static_cast<uint32_t>(v); }
// Record times pass through signed 32 bits before widening, so 0xFFFFFFFF becomes -1 rather than
// 4294967295 and fails the callers' sign tests.
int64_t s32(be32 v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The last renumbering step: src is the old number, dst the one it was sent to. If 5000 went to
// 3000, a misplaced 5001 goes to 3001, so consecutive files stay consecutive.
struct Cursor {
  uint64_t src = 0;
  uint64_t dst = 0;
};

// State of one pass over one disk. The cursors outlive a single folder, so a run of misplaced
// files that crosses into the next folder continues where it stopped. Normal and event files are
// numbered separately and need a cursor each.
struct Run {
  std::string mp;
  Cursor normal, event;
  bool renumbered = false;
  // Lower bound for the event search. It never goes down, and starting at 0 it keeps folders with
  // negative numbers out of the search.
  int32_t search_dir = 0;
  std::map<int32_t, std::vector<local_db_struct>> tables;  // INDEX tables read by the event search
};

// Number 12 gives "DIR00000012". move_file compares this with the folder name to tell whether a
// slot lies in the table it holds in memory.
std::string dir_name(int32_t d) {
  char b[24];
  snprintf(b, sizeof(b), "DIR%08d", d);
  return b;
}

// "DIR" folders in numeric order, negative numbers after all others.
int list_dirs(const std::string& tree, std::vector<std::pair<int32_t, std::string>>* out) {
  std::vector<std::string> names;
  // On failure *out is left as it was and errno is for the caller to read.
  if (STORE_FsListDir(tree.c_str(), &names) != 0) return -1;
  out->clear();
  for (const std::string& n : names) {
    int32_t d;
    if (STORE_ParseDirName(n.c_str(), &d)) out->push_back({d, n});
  }
  // Folders 7, -1, 0, -3 come out as 0, 7, -3, -1, so the last element need not be the highest
  // number.
  std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
    if ((a.first < 0) != (b.first < 0)) return a.first >= 0;
    return a.first < b.first;
  });
  return 0;
}

// Collects the record files by their IDX names, in the order the listing gives them. The table
// file in the same folder is passed over, so an empty result means that no record file is left,
// which renumber uses to decide on removing the folder.
int list_files(const std::string& dir, std::vector<std::pair<uint64_t, std::string>>* out) {
  std::vector<std::string> names;
  if (STORE_FsListDir(dir.c_str(), &names) != 0) return -1;
  out->clear();
  for (const std::string& n : names) {
    uint64_t x;
    if (n.compare(0, 3, "IDX") == 0 && STORE_ParseFileName(n.c_str(), &x)) out->push_back({x, n});
  }
  return 0;
}

// False has two meanings: with *err 0 the name is free, with *err set its state is unknown. A
// caller must look at *err before it takes the name as free.
bool exists(const std::string& path, int* err) {
  struct stat st;
  *err = 0;
  if (STORE_FsLstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) *err = errno;
  return false;
}

// Cuts a regular file; never through a link, never blocking on a FIFO.
int truncate_file(const std::string& path, off_t len) {
  int fd = STORE_FsOpen(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The type is tested on the open descriptor, so the file checked is the file that gets cut.
  int r = STORE_FsFstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? STORE_FsFtruncate(fd, len) : -1;
  STORE_FsClose(fd);
  return r;
}

// First image byte after the record's frame, e.g. offset 100,000 with 4,000 video and 160 audio
// bytes gives 104,160. Casting the first term makes the sum run in off_t instead of uint32_t.
off_t image_end(const record_index& r) {
  return static_cast<off_t>(u(r.image_offset)) + u(r.video_size) + u(r.audio_size);
}

// Start of the last of the first `size` bytes of index records whose image
// range ends within `img_size`, or -1 when none does.
off_t last_inside(int fd, off_t size, off_t img_size) {
  constexpr off_t kChunk = 64 * 256;
  std::vector<record_index> buf(kChunk / 256);
  // Walks backwards in chunks of 64 records, newest record first, so the first fit is the answer.
  // With size 40,960 the chunks start at 24,576, 8,192 and 0; size must be a multiple of 256 for
  // the records to line up.
  for (off_t hi = size; hi > 0;) {
    const off_t lo = std::max<off_t>(0, hi - kChunk);
    if (STORE_FsPread(fd, buf.data(), static_cast<size_t>(hi - lo), lo) != hi - lo) return -1;
    for (off_t i = (hi - lo) / 256; i-- > 0;)
      if (image_end(buf[static_cast<size_t>(i)]) <= img_size) return lo + i * 256;
    hi = lo;
  }
  return -1;
}

// What a stop left of one record file, once brought in line.
struct Tail {
  off_t size = 0;  // index bytes kept
  // Set when either file was shortened, also when only a partial index record was dropped. An
  // event slot gets new times only if this is set.
  bool cut = false;
  record_index first, last;
};

// Brings a record file left open by a stop in line, both ways: the index
// (already whole records) back to the last record whose frame the image
// holds in full, then the image to the end of that record (to nothing when
// no record is left). false when the index cannot be read.
bool fix_tail(const std::string& idx, const std::string& img, off_t size, Tail* t) {
  t->size = size;
  struct stat st;
  // Without a regular image file there is nothing to compare with, so both cuts are skipped and
  // the index stays as it is.
  const bool have_img = STORE_FsLstat(img.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (size > 0) {
    int fd = STORE_FsOpen(idx.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = STORE_FsPread(fd, &t->first, 256, 0) == 256 && STORE_FsPread(fd, &t->last, 256, size - 256) == 256;
    // Example: four records (1,024 bytes) whose frames end at 30,000, 60,000, 88,000 and 120,000,
    // with an image of 90,000 bytes. The last record does not fit, the search returns 512, 768
    // index bytes are kept, and the image is then cut to 88,000.
    if (ok && have_img && st.st_size < image_end(t->last)) {
      // The record went down before its frame did.
      const off_t pos = last_inside(fd, size - 256, st.st_size);
      t->size = pos < 0 ? 0 : pos + 256;
      if (pos >= 0) ok = STORE_FsPread(fd, &t->last, 256, pos) == 256;
    }
    STORE_FsClose(fd);
    if (!ok) return false;
  }
  if (t->size < size) {
    STORE_LOG("%s:%d truncate INDEX file %s from pos=%d.\n", idx.c_str(), static_cast<int>(t->size));
    // The index is cut first. If that fails, the image is not touched, so no frame disappears
    // while a record for it may remain.
    if (truncate_file(idx, t->size) != 0) return false;
    t->cut = true;
  }
  // The frame went down before its record did.
  const off_t end = t->size ? image_end(t->last) : 0;
  if (have_img && st.st_size > end) {
    STORE_LOG("%s:%d truncate IMAGE file %s from pos=%d.\n", img.c_str(), static_cast<int>(end));
    // A failed image cut is no error for the caller: the kept records still have their frames, and
    // only surplus bytes stay behind the last one.
    if (truncate_file(img, end) == 0) t->cut = true;
  }
  return true;
}

// Cuts an index file to whole records; returns the new size, or -1.
off_t whole_records(const std::string& idx, off_t size) {
  if (size % 256 == 0) return size;
  // 1,000 bytes are cut to 768; anything shorter than one record is cut to 0.
  const off_t whole = size - size % 256;
  STORE_LOG("%s:%d truncate INDEX file %s from pos=%d.\n", idx.c_str(), static_cast<int>(whole));
  return truncate_file(idx, whole) == 0 ? whole : -1;
}

// Cuts the record files of folder d back to their last complete record to
// make room for a table on a full disk.
void trim_folder(const std::string& mp, int32_t d) {
  // Goes through the 256 possible numbers of the folder instead of listing it; numbers without a
  // regular index file are skipped.
  for (unsigned i = 0; i < 256; ++i) {
    char idx[512], img[512];
    STORE_IndexPath(idx, sizeof(idx), mp.c_str(), false, STORE_FileNo(d, i));
    STORE_ImagePath(img, sizeof(img), mp.c_str(), false, STORE_FileNo(d, i));
    struct stat st;
    if (STORE_FsLstat(idx, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Finds the start of the last whole record: 1,000 bytes give 768, then 512. A file shorter
    // than one record gives 0, the read below comes up short, and the file is left alone.
    off_t pos = st.st_size - st.st_size % 256;
    if (pos > 255) pos -= 256;
    int fd = STORE_FsOpen(idx, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    record_index r;
    bool ok = STORE_FsPread(fd, &r, 256, pos) == 256;
    STORE_FsClose(fd);
    if (!ok) continue;
    STORE_LOG("%s:%d truncate INDEX file %s from pos=%d.\n", idx, static_cast<int>(pos));
    // The record at pos is itself dropped, together with its frame, so both files end after the
    // record before it. It has to be read before this cut because its image_offset says where the
    // image is cut.
    truncate_file(idx, pos);
    STORE_LOG("%s:%d truncate IMAGE file %s from pos=%d.\n", img, static_cast<int>(u(r.image_offset)));
    truncate_file(img, u(r.image_offset));
  }
}

// Creates a missing table with `zeros` zero bytes, never over an existing one.
int create_table(const std::string& path, size_t zeros, const std::string& mp, int32_t trim_dir) {
  STORE_LOG("%s:%d create the file with full feather.\n");
  if (make_parent_dir(path.c_str(), "/") != 0) return -1;
  // At most two attempts: the second runs only after a full disk was met and trim_folder has
  // released some space.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = STORE_FsOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    int e = errno;
    if (fd >= 0) {
      std::vector<char> z(zeros, 0);
      ssize_t n = zeros ? STORE_FsPwrite(fd, z.data(), zeros, 0) : 0;
      e = errno;
      // The open descriptor passes to the caller, who must close it.
      if (n == static_cast<ssize_t>(zeros)) return fd;
      STORE_FsClose(fd);
      // A partly written table must go, or the O_EXCL of the second attempt would fail on it.
      STORE_FsUnlink(path.c_str());
      // A short write sets no errno, so it is treated as a full disk.
      if (n >= 0) e = ENOSPC;
    }
    // A negative trim_dir means that nothing may be cut to make room; event tables are created
    // that way.
    if (e == ENOSPC && attempt == 0 && trim_dir >= 0) {
      trim_folder(mp, trim_dir);
      continue;
    }
    STORE_LOG("%s:%d Open(%s) error(%d):%s.\n", path.c_str(), e, strerror(e));
    return dev_err(path.c_str(), e) == -5 ? -5 : -1;
  }
  return -1;
}

// Moves record a (slot in `table`, folder dname) to number b: both target
// names and the target slot must be free; link, write the slot, then drop
// the old names. 0 moved, 2 left in place (busy target), -1, -5.
int move_file(Run& run, bool event, const std::string& dname, void* table, int* ent_len, uint64_t a,
              uint64_t b) {
  const std::string& mp = run.mp;
  const size_t rec = event ? 56 : 12;
  char si[512], sg[512], di[512], dg[512];
  STORE_IndexPath(si, sizeof(si), mp.c_str(), event, a);
  STORE_ImagePath(sg, sizeof(sg), mp.c_str(), event, a);
  STORE_IndexPath(di, sizeof(di), mp.c_str(), event, b);
  STORE_ImagePath(dg, sizeof(dg), mp.c_str(), event, b);
  // Must come before the busy test, which would otherwise find the file's own names and report the
  // target as taken.
  if (a == b) return 0;
  if (dir_name(STORE_DirNo(a)) != dname) return -1;  // the source slot is not in this table
  auto* slots = static_cast<uint8_t*>(table);
  // When both numbers share a folder, the slot is changed only in the caller's table, and renumber
  // writes it to disk later. Otherwise the other folder's table file is opened and written here.
  const bool same = dir_name(STORE_DirNo(b)) == dname;
  int err = 0;
  bool busy = exists(di, &err) || exists(dg, &err);
  if (err) return dev_err(di, err);
  int tfd = -1;
  char tp[512];
  STORE_TablePath(tp, sizeof(tp), mp.c_str(), event, STORE_DirNo(b));
  // Starts as zeros because an event table may end before the target slot. The read then returns
  // nothing, and the slot counts as free.
  std::vector<uint8_t> cur(rec, 0);
  if (same) {
    memcpy(cur.data(), slots + rec * STORE_Slot(b), rec);
  } else if (!busy) {
    if (!exists(tp, &err)) {
      if (err) return dev_err(tp, err);
      // A normal table is created at full size, since read_local_db refuses a shorter one. An
      // event table gets only the slots before the target, 168 zero bytes for slot 3, and the
      // entry written later extends it.
      tfd = create_table(tp, event ? 56 * STORE_Slot(b) : kLocalDbTableBytes, mp,
                         event ? -1 : STORE_DirNo(a));
    } else {
      tfd = STORE_FsOpen(tp, O_RDWR | O_NOFOLLOW);
      if (tfd < 0) {
        int e = errno;
        STORE_LOG("%s:%d open on %s error(%d):%s.\n", tp, e, strerror(e));
        tfd = dev_err(tp, e);
      }
    }
    if (tfd < 0) return tfd;
    STORE_FsPread(tfd, cur.data(), rec, static_cast<off_t>(rec * STORE_Slot(b)));
  }
  // A single non-zero byte marks the slot as used, even when no file has that number, so an
  // existing entry is not overwritten.
  if (!busy) busy = std::any_of(cur.begin(), cur.end(), [](uint8_t c) { return c != 0; });
  if (busy) {
    STORE_LOG("%s:%d target %llu of %llu is taken, the file keeps its number.\n", static_cast<ull>(b),
              static_cast<ull>(a));
    STORE_FsClose(tfd);
    return 2;
  }
  make_parent_dir(di, "/");
  // Linking the new name while the old one still exists keeps the file reachable if the work stops
  // anywhere before the unlinks. Unlike a rename, a link also fails on an existing target instead
  // of replacing it.
  if (STORE_FsLink(si, di) != 0) {
    int e = errno;
    STORE_LOG("%s:%d link(%s, %s) error(%d):%s.\n", si, di, e, strerror(e));
    STORE_FsClose(tfd);
    return dev_err(si, e);
  }
  // The image may be missing; the index file is then moved alone.
  bool img = exists(sg, &err);
  if (img) {
    make_parent_dir(dg, "/");
    if (STORE_FsLink(sg, dg) != 0) {
      int e = errno;
      STORE_LOG("%s:%d link(%s, %s) error(%d):%s.\n", sg, dg, e, strerror(e));
      STORE_FsUnlink(di);
      STORE_FsClose(tfd);
      return dev_err(sg, e);
    }
  }
  uint8_t* src = slots + rec * STORE_Slot(a);
  // An event entry carries its own number, so it is changed before the entry is copied. A normal
  // slot has no such field; its position gives the number.
  if (event) reinterpret_cast<ent_local_db_struct*>(src)->event_no = b;
  int r = 0;
  if (same) {
    memcpy(slots + rec * STORE_Slot(b), src, rec);
    // The table grows when the target lies past its end: slot 9 needs 56 x 10 = 560 bytes.
    if (event && ent_len) *ent_len = std::max<int>(*ent_len, static_cast<int>(rec * (STORE_Slot(b) + 1)));
  } else if (STORE_FsPwrite(tfd, src, rec, static_cast<off_t>(rec * STORE_Slot(b))) != static_cast<ssize_t>(rec)) {
    int e = errno;
    STORE_LOG("%s:%d write on %s error(%d):%s.\n", tp, e, strerror(e));
    r = dev_err(tp, e);
  }
  STORE_FsClose(tfd);
  if (r) {  // the old names still hold the file
    STORE_FsUnlink(di);
    if (img) STORE_FsUnlink(dg);
    return r;
  }
  STORE_FsUnlink(si);
  if (img) STORE_FsUnlink(sg);
  // Cleared last, since the copy to the target was taken from here.
  memset(src, 0, rec);
  return 0;
}

// Renumbers the files of one folder. 1 moved, 0 none, -1, -5.
int renumber(Run& run, bool event, const std::string& dname, void* table, int* ent_len, bool newest) {
  const std::string tree = run.mp + (event ? "/" STORE_PRE_INDEX_DIR "/" : "/" STORE_INDEX_DIR "/");
  const std::string dir = tree + dname;
  std::vector<std::pair<uint64_t, std::string>> files;
  if (list_files(dir, &files) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir %s error(%d):%s.\n", dir.c_str(), e, strerror(e));
    return dev_err(dir.c_str(), e);
  }
  const size_t rec = event ? 56 : 12;
  auto* slots = static_cast<uint8_t*>(table);
  Cursor& c = event ? run.event : run.normal;
  bool moved = false;
  for (size_t k = 0; k < files.size(); ++k) {
    const uint64_t x = files[k].first;
    const std::string idx = dir + "/" + files[k].second;
    char img[512];
    STORE_ImagePath(img, sizeof(img), run.mp.c_str(), event, x);
    struct stat st;
    if (STORE_FsLstat(idx.c_str(), &st) != 0) {
      // errno decides: a possibly damaged disk ends the repair, while another error only skips
      // this file.
      int e = errno;
      if (dev_err(idx.c_str(), e) == -5) {
        STORE_LOG("%s:%d stat %s error(%d):%s.\n", idx.c_str(), e, strerror(e));
        return -5;
      }
      continue;
    }
    uint8_t* slot = slots + rec * STORE_Slot(x);
    // An event table holds just the entries read from its file, so slot 4 counts only when at
    // least 280 bytes were read. A normal table always has its 256 slots.
    const bool in_table = !event || rec * (STORE_Slot(x) + 1) <= static_cast<size_t>(*ent_len);
    if (!S_ISREG(st.st_mode) || st.st_size > kStoreFileMaxBytes) {
      // Not a record file of ours (a link, a folder): drop the names only.
      STORE_LOG("%s:%d Corrupted file: [%s] (uid, gid, sz) = (%d, %d, %d)\n", idx.c_str(), static_cast<int>(st.st_uid),
                static_cast<int>(st.st_gid), static_cast<int>(st.st_size));
      STORE_FsUnlink(idx.c_str());
      STORE_FsUnlink(img);
      if (in_table) memset(slot, 0, rec);
      continue;
    }
    off_t size = whole_records(idx, st.st_size);
    Tail tail;
    tail.cut = size != st.st_size;
    // Only the files a writer held open can carry a tail (a closed file was
    // flushed whole first): reading every file's last record at each mount
    // would cost a seek per file.
    const bool open_at_stop = (newest && k + 1 == files.size()) || (event && newest && k + 2 >= files.size());
    bool have_tail = false;
    if (size >= 0 && (tail.cut || open_at_stop)) {
      have_tail = fix_tail(idx, img, size, &tail);
      if (have_tail) size = tail.size;
    }
    if (size <= 0) {
      // No whole record is left, so the slot is emptied as well, and the searches take a zero
      // start time as an unused slot.
      if (in_table) memset(slot, 0, rec);
      continue;
    }
    // The slot follows the whole records left, keeping its flags.
    const int64_t t0 = s32(tail.first.rec_time), t1 = s32(tail.last.rec_time);
    // Times are taken over only when the tail check read real records and both times are positive,
    // so a garbled record cannot spoil the slot.
    if (have_tail && in_table && t0 > 0 && t1 > 0) {
      if (!event) {
        auto* s = reinterpret_cast<local_db_struct*>(slot);
        // A slot with zero flags is left alone, so fixing times never brings an unused slot to
        // life.
        if (u(s->flags) != 0) {
          s->start_time = static_cast<uint32_t>(t0);
          s->end_time = static_cast<uint32_t>(t1);
        }
      } else if (tail.cut) {
        auto* s = reinterpret_cast<ent_local_db_struct*>(slot);
        if (u(s->event_time) != 0) {
          s->start_time = static_cast<uint32_t>(t0);
          s->end_time = static_cast<uint32_t>(t1);
        }
      }
    }
    bool out_of_order;
    if (event) {
      // With no event time in reach there is nothing to measure the number against, and the file
      // keeps it.
      const uint32_t t = in_table ? u(reinterpret_cast<ent_local_db_struct*>(slot)->event_time) : 0;
      // The event number is bounded by 32 per second; in 64 bits so that no
      // time wraps.
      out_of_order = t != 0 && x > static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(t)) * 32);
    } else {
      // A normal number must not exceed its start time: number 1,000,000,005 with start
      // 1,000,000,000 is out of order. A start of 0, as in an empty slot, flags any number above
      // 0, and check_time_by_idx_file can then supply the time from the file itself.
      const int64_t start = s32(reinterpret_cast<local_db_struct*>(slot)->start_time);
      out_of_order = start < 0 ? false : x > static_cast<uint64_t>(start);
    }
    if (!out_of_order) continue;
    int r;
    // The file directly after the last one handled continues the run: both cursor halves go up by
    // one, and no time is looked up.
    if (x <= c.src + 1) {
      ++c.src;
      ++c.dst;
      STORE_LOG("%s:%d I'll update the fileno from %llu to %llu.\n", static_cast<ull>(c.src), static_cast<ull>(c.dst));
      r = move_file(run, event, dname, table, ent_len, c.src, c.dst);
    } else {
      int64_t t;
      if (event) {
        t = static_cast<int32_t>(u(reinterpret_cast<ent_local_db_struct*>(slot)->event_time));
      } else {
        // Fills the slot's start_time from the first index record, so the slot must be read after
        // this call. A result of -1 also covers a number that turns out to fit, and the file then
        // stays.
        r = check_time_by_idx_file(x, run.mp.c_str(), dname.c_str(), reinterpret_cast<local_db_struct*>(table));
        if (r == -5) return -5;
        if (r != 0) continue;
        t = s32(reinterpret_cast<local_db_struct*>(slot)->start_time);
      }
      STORE_LOG("%s:%d ()I'll update the fileno from %llu to %llu.\n", static_cast<ull>(x), static_cast<ull>(t));
      // The cursor is set before the move and stays set when the target is taken, so the files
      // after this one are still counted on from here.
      c.src = x;
      c.dst = static_cast<uint64_t>(t);
      r = move_file(run, event, dname, table, ent_len, x, c.dst);
    }
    if (r == -5) return -5;
    if (r == 0) moved = true;
  }
  // The folder is listed again because moves and removals may have emptied it. If so, the index
  // folder and its image counterpart both go, and no table needs writing.
  if (list_files(dir, &files) == 0 && files.empty()) {
    const std::string other = run.mp + (event ? "/" STORE_PRE_IMAGE_DIR "/" : "/" STORE_IMAGE_DIR "/") + dname;
    STORE_LOG("%s:%d I'll remove folder %s.\n", dir.c_str());
    STORE_LOG("%s:%d I'll remove folder %s.\n", other.c_str());
    if (fix_order::purge_dir(dir.c_str()) == -5 || fix_order::purge_dir(other.c_str()) == -5) return -5;
  } else if (!event) {
    // Written even when no file moved, because tail repairs and cleared slots change the table
    // too. Results other than -5 are not passed on.
    if (update_local_db((dir + "/" STORE_LOCAL_DB_NAME).c_str(), static_cast<local_db_struct*>(table)) == -5)
      return -5;
  } else {
    int err;
    const std::string db = dir + "/" STORE_ENT_LOCAL_DB_NAME;
    // The event table is updated only where it still exists, with *ent_len covering entries added
    // by moves.
    if (exists(db, &err) &&
        update_ent_local_db(db.c_str(), static_cast<ent_local_db_struct*>(table), *ent_len) == -5)
      return -5;
  }
  return moved ? 1 : 0;
}

// Reads a folder's table once and keeps it for later events. A missing table stays all zero, which
// the search skips. The pointer stays valid as more folders are added, since std::map does not
// relocate its elements. The tables are first loaded after the normal folders were repaired, so
// they show the new numbers.
const std::vector<local_db_struct>* index_table(Run& run, int32_t d) {
  auto it = run.tables.find(d);
  if (it != run.tables.end()) return &it->second;
  std::vector<local_db_struct> t(FILE_LIMIT_FOR_DIR);
  char path[512];
  STORE_TablePath(path, sizeof(path), run.mp.c_str(), false, d);
  int fd = STORE_FsOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd >= 0) {
    STORE_FsPread(fd, t.data(), kLocalDbTableBytes, 0);
    STORE_FsClose(fd);
  }
  return &run.tables.emplace(d, std::move(t)).first->second;
}

// Normal files holding an event's start and end, searched from the folder
// where the previous search found its start.
void find_normal_files(Run& run, const std::vector<std::pair<int32_t, std::string>>& dirs,
                       ent_local_db_struct* ev) {
  const int64_t et = u(ev->event_time), end = u(ev->end_time);
  bool have_start = false, have_end = false;
  uint64_t start_no = 0, end_no = 0;
  int32_t start_dir = run.search_dir;
  for (const auto& [d, name] : dirs) {
    // Events searched earlier already started at or after this folder, so lower ones are not read
    // again.
    if (d < run.search_dir) continue;
    const std::vector<local_db_struct>& t = *index_table(run, d);
    for (unsigned i = 0; i < 256 && !have_end; ++i) {
      const int64_t s = u(t[i].start_time), e = u(t[i].end_time);
      if (s == 0) continue;
      if (!have_start) {
        // Takes the first used slot that ends at or after the event time, or starts after it when
        // the event falls into a gap. For an event from 100 to 130 and files 60-90, 95-125 and
        // 125-160, the start is the second file and the end the third.
        if (s > et || e >= et) {
          have_start = true;
          start_no = STORE_FileNo(d, i);
          start_dir = d;
        }
      } else if (s > end || e >= end) {
        have_end = true;
        end_no = STORE_FileNo(d, i);
      }
    }
    if (have_end) break;
  }
  if (have_start) run.search_dir = start_dir;
  ev->start_normal_no = start_no;
  // Without a later file for the end, the start file serves for both; with no match at all both
  // numbers become 0.
  ev->end_normal_no = have_end ? end_no : start_no;
}

// Rewrites the normal-file references in one event folder's table. It works from the tables on
// disk, so the normal folders must be finished before it runs.
int recompute_references(Run& run, const std::string& dname) {
  const std::string db = run.mp + "/" STORE_PRE_INDEX_DIR "/" + dname + "/" STORE_ENT_LOCAL_DB_NAME;
  std::vector<ent_local_db_struct> e(FILE_LIMIT_FOR_DIR);
  int len = 0;
  int r = read_ent_local_db(db.c_str(), e.data(), &len);
  if (r) return r;
  std::vector<std::pair<int32_t, std::string>> dirs;
  const std::string index = run.mp + "/" STORE_INDEX_DIR;
  if (list_dirs(index, &dirs) != 0) {
    int err = errno;
    STORE_LOG("%s:%d scandir on %s error(%d):%s.\n", index.c_str(), err, strerror(err));
    return dev_err(index.c_str(), err);
  }
  int32_t d;
  STORE_ParseDirName(dname.c_str(), &d);
  for (int i = 0; i < len / 56; ++i) {
    char idx[512];
    STORE_IndexPath(idx, sizeof(idx), run.mp.c_str(), true, STORE_FileNo(d, i));
    int err;
    // An entry whose index file is gone keeps its old references; the table is still written back
    // in full length.
    if (!exists(idx, &err)) {
      if (err && dev_err(idx, err) == -5) return -5;
      continue;
    }
    find_normal_files(run, dirs, &e[i]);
  }
  return update_ent_local_db(db.c_str(), e.data(), len);
}

}  // namespace

int fix_order_check_disk(const char* mount_point) {
  if (!mount_point) {
    STORE_LOG("%s:%d tmp_dir points to NULL.\n");
    return -1;
  }
  printf("This function is used to fix error normal/event file number.\n");
  Run run;
  run.mp = mount_point;
  std::vector<std::pair<int32_t, std::string>> dirs;
  // A tree the disk never got (no event yet) holds nothing to repair.
  bool present[2] = {true, true};
  for (int k = 0; k < 2; ++k) {
    const std::string path = run.mp + "/" + (k ? STORE_PRE_INDEX_DIR : STORE_INDEX_DIR);
    struct stat st;
    if (STORE_FsStat(path.c_str(), &st) != 0) {
      int e = errno;
      STORE_LOG("%s:%d stat on %s error(%d):%s.\n", path.c_str(), e, strerror(e));
      // Only a tree that is not there may be passed over; any other error ends the repair of this
      // disk.
      if (e == ENOENT) {
        present[k] = false;
        continue;
      }
      return dev_err(path.c_str(), e);
    }
  }
  const std::string index = run.mp + "/" STORE_INDEX_DIR;
  if (!present[0]) {
    dirs.clear();
  } else if (list_dirs(index, &dirs) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir on %s error(%d):%s.\n", index.c_str(), e, strerror(e));
    return dev_err(index.c_str(), e);
  }
  int32_t newest = -1;
  // Taken as a maximum because list_dirs puts negative folders last. The newest folder is the one
  // where a writer may have left open files, so only there are tails examined without another sign
  // of damage.
  for (const auto& dn : dirs) newest = std::max(newest, dn.first);
  for (const auto& [d, name] : dirs) {
    std::vector<local_db_struct> t(FILE_LIMIT_FOR_DIR);
    int r = read_local_db((index + "/" + name + "/" STORE_LOCAL_DB_NAME).c_str(), t.data());
    if (r == -5) return -5;
    // A folder whose table cannot be read is skipped, so one bad table does not stop the repair of
    // the others.
    if (r) continue;
    r = renumber(run, false, name, t.data(), nullptr, d == newest);
    if (r == -5) return -5;
    if (r == 1) run.renumbered = true;
  }
  const std::string pre = run.mp + "/" STORE_PRE_INDEX_DIR;
  // Without an event tree no table refers to normal files, so their new numbers need no follow-up.
  if (!present[1]) return 0;
  if (list_dirs(pre, &dirs) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir on %s error(%d):%s.\n", pre.c_str(), e, strerror(e));
    return dev_err(pre.c_str(), e);
  }
  newest = -1;
  for (const auto& dn : dirs) newest = std::max(newest, dn.first);
  for (const auto& [d, name] : dirs) {
    std::vector<ent_local_db_struct> e(FILE_LIMIT_FOR_DIR);
    int len = 0;
    int r = read_ent_local_db((pre + "/" + name + "/" STORE_ENT_LOCAL_DB_NAME).c_str(), e.data(), &len);
    if (r == -5) return -5;
    if (r) continue;
    if (renumber(run, true, name, e.data(), &len, d == newest) == -5) return -5;
  }
  // References are recomputed only if a normal file moved. The event folders are listed afresh
  // because the event pass may have removed some or created others.
  if (run.renumbered) {
    if (list_dirs(pre, &dirs) != 0) return dev_err(pre.c_str(), errno);
    for (const auto& dn : dirs)
      if (recompute_references(run, dn.second) == -5) return -5;
  }
  return 0;
}
