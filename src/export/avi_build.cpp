// The export lists: the normal list of record files that overlap a span on
// every mounted disk, and the event list of the chosen events.
#include "export/avi_build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "store/store_state.h"

// An empty name sets errno itself, because callers print strerror(errno) after a failure. The mode
// matters only when flags contain O_CREAT.
int avi_build_open_list(const char* path, int flags, int mode) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  if (path[0] == '/') return ROOT_Open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

void avi_build_remove_list(const char* path) {
  if (!path || !*path) return;
  if (path[0] == '/')
    ROOT_Unlink(path);
  else
    unlink(path);
}

// Reads the leading big-endian time of the first and of the last whole record, without reading
// what lies between. The two results may be used only after a 0: start_time is already written
// when the second read fails.
int avi_build_get_idx_time(const char* path, int32_t* start_time, int32_t* final_time) {
  if (!path) {
    COM_DBG("%s:%d pfilename == NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  if (!start_time) {
    COM_DBG("%s:%d pstart_time == NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  if (!final_time) {
    COM_DBG("%s:%d pfinal_time == NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  const int fd = ROOT_Open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The size is taken from the open descriptor, so it belongs to the same file as the reads below.
  if (fd < 0 || fstat(fd, &st) != 0) {
    COM_DBG("%s:%d stat on %s error(%d):%s.\n", __FILE__, __LINE__, path, errno, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  if (st.st_size == 0) {
    COM_DBG("%s:%d %s size equals zero.\n", __FILE__, __LINE__, path);
    close(fd);
    return -1;
  }
  if (st.st_size < static_cast<off_t>(sizeof(record_index))) {
    COM_DBG("%s:%d %s size error.\n", __FILE__, __LINE__, path);
    close(fd);
    return -1;
  }
  be32 t;
  if (pread(fd, &t, sizeof t, 0) != sizeof t) {
    COM_DBG("%s:%d read start time index error(%d):%s.\n", __FILE__, __LINE__, errno, strerror(errno));
    close(fd);
    return -1;
  }
  *start_time = static_cast<int32_t>(static_cast<uint32_t>(t));
  // Integer division drops an incomplete record at the end: a 1000-byte file has 3 whole records,
  // so the last one starts at (3 - 1) * 256 = 512.
  const off_t last = (st.st_size / 256 - 1) * 256;
  if (pread(fd, &t, sizeof t, last) != sizeof t) {
    COM_DBG("%s:%d read final time index error(%d):%s.\n", __FILE__, __LINE__, errno, strerror(errno));
    close(fd);
    return -1;
  }
  *final_time = static_cast<int32_t>(static_cast<uint32_t>(t));
  close(fd);
  return 0;
}

int avi_build_get_video_system(uint32_t* out) {
  if (!out) return -1;
  return get_video_system(out);
}

namespace {

int ext_filter(const struct dirent* e) { return strncmp(e->d_name, "ext_", 4) == 0; }
int dir_filter(const struct dirent* e) {
  int32_t n;
  return STORE_ParseDirName(e->d_name, &n) && n >= 0;
}
int idx_filter(const struct dirent* e) { return strncmp(e->d_name, "IDX", 3) == 0; }

// scandir over a board folder; the entries in name order, freed by the caller.
int scan(const std::string& board_path, int (*filter)(const struct dirent*), struct dirent*** out) {
  // The temporary path string lives until the end of the full expression, so its c_str() stays
  // valid during the call.
  return scandir(ROOT_Path(board_path.c_str()).c_str(), out, filter, alphasort);
}
// scandir allocates each entry and the array separately, so both are freed; n must be the count it
// returned.
void free_scan(struct dirent** list, int n) {
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);
}

// Continues after short writes and interrupted calls. On false a part of the data may already be
// in the file, which the event list has to undo.
bool write_all(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    const ssize_t w = write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Any record time of the file may lie in the span: a file that starts at
// the span's very end, or ends at its very start, holds records of it.
bool overlaps(int32_t start, int32_t final_t, int32_t s, int32_t e) { return start <= e && final_t >= s; }

// The files of one folder that overlap the span, as runs into fd. 1 when
// the folder starts after the span (the disk's later folders are skipped).
int list_folder(int fd, int disk, const std::string& mp, int32_t dir_no, int32_t s, int32_t e, int fi, int fn) {
  char folder[128];
  STORE_DirPath(folder, sizeof folder, mp.c_str(), STORE_INDEX_DIR, dir_no);
  struct dirent** files = nullptr;
  const int n = scan(folder, idx_filter, &files);
  // An empty result still allocates the array, while a failed scan leaves nothing to free. Either
  // way 0 is returned, so the disk's next folder is tried.
  if (n <= 0) {
    COM_DBG("[%d/%d] scandir(%s) error(%d):%s.\n", fi, fn, folder, errno, strerror(errno));
    if (n == 0) free(files);
    return 0;
  }
  std::vector<uint64_t> nos;
  for (int i = 0; i < n; ++i) {
    uint64_t no;
    // A file outside its folder's numbers is another folder's: never listed here.
    if (STORE_ParseFileName(files[i]->d_name, &no) && STORE_DirNo(no) == dir_no) nos.push_back(no);
  }
  free_scan(files, n);
  if (nos.empty()) return 0;
  char path[160];
  int32_t st, ft;
  // The first and last files are tested as shortcuts before every index is opened. They rely on
  // name order being time order; if one of the two cannot be read, its shortcut is skipped and the
  // file-by-file test decides.
  STORE_IndexPath(path, sizeof path, mp.c_str(), false, nos.front());
  if (avi_build_get_idx_time(path, &st, &ft) == 0 && e < st) return 1;
  STORE_IndexPath(path, sizeof path, mp.c_str(), false, nos.back());
  if (avi_build_get_idx_time(path, &st, &ft) == 0 && s > ft) return 0;
  // One flag for each file position in the folder, so that neighbouring matches can be joined into
  // runs whatever gaps the directory has.
  bool slot[FILE_LIMIT_FOR_DIR] = {};
  for (uint64_t no : nos) {
    STORE_IndexPath(path, sizeof path, mp.c_str(), false, no);
    if (avi_build_get_idx_time(path, &st, &ft) == 0 && overlaps(st, ft, s, e)) slot[STORE_Slot(no)] = true;
  }
  for (int i = 0; i < FILE_LIMIT_FOR_DIR;) {
    if (!slot[i]) {
      ++i;
      continue;
    }
    // Extends the run to the first clear slot. With slots 3, 4, 5 and 9 set, two records result: 3
    // files from slot 3 and 1 file from slot 9. A run stays within its folder.
    int j = i;
    while (j < FILE_LIMIT_FOR_DIR && slot[j]) ++j;
    avi_list rec{STORE_FileNo(dir_no, static_cast<unsigned>(i)), static_cast<uint16_t>(j - i),
                  static_cast<uint16_t>(disk), 1};
    if (!write_all(fd, &rec, sizeof rec)) COM_DBG("write(list) error : %s\n", strerror(errno));
    i = j;
  }
  return 0;
}

}  // namespace

// Gathers runs disk by disk, then sorts the file in place. Only a failure to open the list gives
// -1; later failures are logged and the result is still 0, so a list may be empty or lack a disk.
int avi_build_total_list(int32_t start, int32_t end, const char* path) {
  // Opened for reading too, because the records are read back for the sort.
  int fd = avi_build_open_list(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s .\n", path ? path : "(null)", errno, strerror(errno));
    return -1;
  }
  struct dirent** disks = nullptr;
  const int nd = scan("/", ext_filter, &disks);
  if (nd < 0) COM_DBG("scandir(%s) error (%d):%s\n", "/", errno, strerror(errno));
  for (int d = 0; d < nd; ++d) {
    const std::string mp = std::string("/") + disks[d]->d_name;
    // Skips the "ext_" prefix: "ext_012" gives 12. The range test that follows keeps the number
    // within the record's 16-bit disk field.
    const int disk = atoi(disks[d]->d_name + 4);
    if (disk < 0 || disk > 0xFFFF) continue;
    struct dirent** dirs = nullptr;
    const std::string index = mp + "/" STORE_INDEX_DIR;
    const int nf = scan(index, dir_filter, &dirs);
    if (nf < 0) {
      COM_DBG("scandir(%s) error(%d):%s.\n", index.c_str(), errno, strerror(errno));
      continue;
    }
    for (int f = 0; f < nf; ++f) {
      int32_t dir_no = 0;
      STORE_ParseDirName(dirs[f]->d_name, &dir_no);
      // A 1 means the folder begins after the span. The break leaves only this disk's folders; the
      // next disk is still scanned.
      if (list_folder(fd, disk, mp, dir_no, start, end, f, nf) == 1) break;
    }
    free_scan(dirs, nf);
  }
  if (nd >= 0) free_scan(disks, nd);

  // Disks were listed one after another: one list in file-number order.
  struct stat st;
  // The forward estimate stops at the limit and the backward one starts at the end, so both depend
  // on this order. The size is unchanged by sorting, so writing back at offset 0 replaces the list
  // exactly. The stable sort keeps scan order for equal numbers.
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(avi_list))) {
    std::vector<avi_list> recs(static_cast<size_t>(st.st_size) / sizeof(avi_list));
    if (pread(fd, recs.data(), recs.size() * sizeof(avi_list), 0) ==
        static_cast<ssize_t>(recs.size() * sizeof(avi_list))) {
      std::stable_sort(recs.begin(), recs.end(),
                       [](const avi_list& a, const avi_list& b) { return a.start_no < b.start_no; });
      if (pwrite(fd, recs.data(), recs.size() * sizeof(avi_list), 0) !=
          static_cast<ssize_t>(recs.size() * sizeof(avi_list)))
        COM_DBG("write(%s) error : %s\n", path, strerror(errno));
    }
  }
  close(fd);
  return 0;
}

// Joins each chosen row with its entry from the folder's event table. A null selected takes every
// row up to the cap. An event whose table cannot be opened or read is left out and the rest are
// still listed.
int avi_build_event_list(const ent_list_row* rows, const uint32_t* selected, int count, const char* path) {
  if (!rows) {
    COM_DBG("my_pre_alarm_list points to NULL.\n");
    return -1;
  }
  // Tested before the open, so an existing list is not truncated when no disk is mounted.
  if (get_hd_quantity() <= 0) {
    COM_DBG("No hard disk mounted on this system.\n");
    return -1;
  }
  const int fd = avi_build_open_list(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s.\n", path ? path : "(null)", errno, strerror(errno));
    return -1;
  }
  off_t at = 0;
  for (int i = 0; i < std::min(count, kAviEventListMax); ++i) {
    if (selected && !selected[i]) continue;
    avi_event_rec rec{};
    rec.row = rows[i];
    char mp[16], table[128];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, rec.row.mount_no);
    STORE_TablePath(table, sizeof table, mp, true, STORE_DirNo(rec.row.event_no));
    const int tf = ROOT_Open(table, O_RDONLY | O_CLOEXEC);
    if (tf < 0) {
      COM_DBG("open file %s error(%d):%s.\n", table, errno, strerror(errno));
      continue;
    }
    // The event number gives both places: its folder number names the table and its slot gives the
    // offset inside it.
    const ssize_t r = pread(tf, &rec.entry, sizeof rec.entry, STORE_EntLocalDbOffset(STORE_Slot(rec.row.event_no)));
    close(tf);
    if (r != static_cast<ssize_t>(sizeof rec.entry)) {
      COM_DBG("Read file %s error(%d):%s.\n", table, errno, strerror(errno));
      continue;
    }
    if (!write_all(fd, &rec, sizeof rec)) {
      // A record cut short would shift every later one: take it back.
      if (ftruncate(fd, at) != 0) COM_DBG("ftruncate(%s) error : %s\n", path, strerror(errno));
      // ftruncate does not move the file position; without the seek the next record would land
      // beyond a gap. The variable at holds the end of the last complete record.
      lseek(fd, at, SEEK_SET);
      continue;
    }
    at += static_cast<off_t>(sizeof rec);
  }
  close(fd);
  return 0;
}

// Expands each run into its files: start_no 100 with files_amount 3 prints 100, 101 and 102.
// Reading ends at the first incomplete record, and an empty list gives 0.
int avi_build_print_file_list(const char* path) {
  const int fd = avi_build_open_list(path, O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s.\n", path ? path : "(null)", errno, strerror(errno));
    return -1;
  }
  int files = 0;
  avi_list rec;
  while (read(fd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec)) {
    char mp[16];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, rec.disk);
    for (unsigned i = 0; i < rec.files_amount; ++i) {
      char idx[160];
      STORE_IndexPath(idx, sizeof idx, mp, false, rec.start_no + i);
      COM_DBG("[%s] => %s will be export.\n", path, idx);
      ++files;
    }
  }
  close(fd);
  return files;
}
