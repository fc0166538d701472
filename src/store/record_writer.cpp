// The normal record writer: disk choice, the open pair, the folder table
// mapping, and the per-frame write.
#include "store/record_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/fpga.h"
#include "common/clock.h"
#include "common/disk_space.h"
#include "common/file_copy.h"
#include "common/invariant.h"
#include "common/mnt_info.h"
#include "hal/root_path.h"
#include "store/event_writer.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/file_numbers.h"
#include "store/record_cache.h"
#include "store/record_node.h"
#include "store/record_splice.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "store/write_failure.h"

namespace {

// A name that exists is skipped; after this many the open gives up.
constexpr int kMaxSkippedNames = 16;

// Write-behind: whole frames are held in memory and written as one image
// write then one index write, at most kRecordWriteBehindBytes or this old.
constexpr int64_t kWriteBehindMs = 1000;

struct RingEntry {
  uint64_t file_no;
  uint32_t time;
};

// One piece of a held frame's image: at points at the caller's bytes, or is
// null for bytes copied into the hold at off.
struct HeldPiece {
  const uint8_t* at;
  size_t off;
  size_t len;
};

// One gathered write per file per flush: a frame adds at most 19 pieces.
constexpr size_t kMaxHeldPieces = 1024 - 19;

struct Writer {
  std::mutex disk_mu;  // current mount point and the disk-changed flag
  char cur_mp[256] = {};
  bool disk_changed = false;

  std::atomic<uint64_t> file_no{0};  // read by the event paths
  int idx_fd = -1;
  int img_fd = -1;
  char idx_path[64] = {};
  char img_path[64] = {};
  local_db_struct* table = nullptr;  // first 3,072 bytes of LOCAL_DB.db
  int32_t table_dir = 0;
  bool first_frame = false;
  index_struct idx{};
  uint32_t frames = 0;  // whole frames in the open pair's files
  uint32_t flushed_offset = 0;  // image bytes of those frames

  // Frames not yet written: their image pieces (copied into held_img, or
  // where the caller keeps them), index records and what the slot and the
  // node learn once they are on the file.
  std::vector<uint8_t> held_img;
  std::vector<uint8_t> held_idx;
  std::vector<HeldPiece> held_pieces;
  size_t held_bytes = 0;  // image bytes of the held frames
  uint32_t held_frames = 0;
  int64_t held_since_ms = 0;
  bool held_start = false;  // holds the file's first frame
  uint32_t held_start_time = 0;
  bool held_node_first = false;
  uint32_t held_end_time = 0;
  uint32_t held_flags = 0;
  uint32_t size_limit = kRecordSizeLimitDefault;

  std::mutex ring_mu;
  RingEntry ring[kOpenRingEntries] = {};
  int ring_next = 0;
  volatile int scan_stop = 0;
};

Writer g_w;

void publish_normal_no(uint64_t n) {
  set_normal_file_no(static_cast<uint32_t>(n >> 32), static_cast<uint32_t>(n));
  write_file_record_normal(static_cast<uint32_t>(n >> 32), static_cast<uint32_t>(n));
}

void unmap_table() {
  if (g_w.table) munmap(g_w.table, kLocalDbTableBytes);
  g_w.table = nullptr;
}

void drop_held() {
  g_w.held_img.clear();
  g_w.held_idx.clear();
  g_w.held_pieces.clear();
  g_w.held_bytes = 0;
  g_w.held_frames = 0;
  g_w.held_start = g_w.held_node_first = false;
  g_w.held_flags = 0;
}

void close_pair() {
  drop_held();
  if (g_w.img_fd >= 0) STORE_FsClose(g_w.img_fd);
  if (g_w.idx_fd >= 0) STORE_FsClose(g_w.idx_fd);
  g_w.img_fd = g_w.idx_fd = -1;
}

// Creates one record file; an existing name is never opened (EEXIST).
int create_record_file(const char* path, const char* mp) {
  make_parent_dir(path, mp);
  int fd = STORE_FsOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    STORE_LOG("%s:%d Open %s error(%d):%s.\n", path, e, strerror(e));
    errno = e;
    return -1;
  }
  STORE_LOG("%s:%d Open(%s), (FD=%d)\n", path, fd);
  return fd;
}

}  // namespace

int STORE_CreateRecordPair(const char* idx_path, const char* img_path, const char* mp, int* idx_fd,
                           int* img_fd) {
  *idx_fd = create_record_file(idx_path, mp);
  if (*idx_fd < 0) return errno;
  *img_fd = create_record_file(img_path, mp);
  if (*img_fd < 0) {
    int err = errno;
    STORE_FsClose(*idx_fd);
    *idx_fd = -1;
    STORE_FsUnlink(idx_path);  // only this call made it
    return err;
  }
  return 0;
}

namespace {

// Opens (or creates) the folder's LOCAL_DB.db and maps it; *created tells
// whether this call made the file. Returns 0 or a negative code.
int map_table(const char* mp, int32_t dir, bool* created) {
  char path[96];
  STORE_TablePath(path, sizeof path, mp, false, dir);
  make_parent_dir(path, mp);
  *created = true;
  int fd = STORE_FsOpen(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    *created = false;
    fd = STORE_FsOpen(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    int e = errno;
    STORE_LOG("%s:%d Open %s error(%d):%s.\n", path, e, strerror(e));
    if (*created) STORE_FsUnlink(path);
    return -e;
  }
  STORE_LOG("%s:%d Open(%s), (FD=%d)\n", path, fd);
  // A new table becomes 3,074 bytes; an existing one keeps its slots.
  const char zero = 0;
  if (pwrite(fd, &zero, 1, kLocalDbWriterBytes - 1) != 1) {
    int e = errno ? errno : EIO;
    STORE_FsClose(fd);
    STORE_Print("\n%s() %d write rec_db_fd error.\n", "record_open_file_template", __LINE__);
    if (*created) STORE_FsUnlink(path);
    return -e;
  }
  void* m = mmap(nullptr, kLocalDbTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  STORE_FsClose(fd);
  if (m == MAP_FAILED) {
    STORE_LOG("%s:%d mmap rec_local_db_memory fail(%d):%s.\n", e, strerror(e));
    if (*created) STORE_FsUnlink(path);
    return -22;
  }
  g_w.table = static_cast<local_db_struct*>(m);
  return 0;
}

void remove_table_if_created(const char* mp, int32_t dir, bool created) {
  if (!created) return;
  char path[96];
  STORE_TablePath(path, sizeof path, mp, false, dir);
  STORE_FsUnlink(path);
}

void ring_store(uint64_t n) {
  std::lock_guard<std::mutex> lk(g_w.ring_mu);
  g_w.ring[g_w.ring_next] = {n, static_cast<uint32_t>(CLK_Time(nullptr))};
  g_w.ring_next = (g_w.ring_next + 1) % kOpenRingEntries;
}

int record_open_file_template(int mode) {
  const uint64_t n0 = g_w.file_no;
  int rc = record_change_disk();
  if (rc == -1) {
    STORE_LOG("%s:%d Can not find space to open file\n");
    return -28;
  }
  char mp[256];
  get_cur_mp(mp);
  const int m = STORE_MountNo(mp);

  // Take the next number whose two names are both free.
  uint64_t n = n0;
  int err = 0;
  for (int tries = 0; tries < kMaxSkippedNames; ++tries) {
    n = n + 1;
    g_w.file_no = n;
    publish_normal_no(n);
    STORE_IndexPath(g_w.idx_path, sizeof g_w.idx_path, mp, false, n);
    STORE_ImagePath(g_w.img_path, sizeof g_w.img_path, mp, false, n);
    err = STORE_CreateRecordPair(g_w.idx_path, g_w.img_path, mp, &g_w.idx_fd, &g_w.img_fd);
    if (err != EEXIST) break;
  }
  int result = err ? -err : 0;
  const int32_t dir = STORE_DirNo(n);
  bool open_table = false;
  if (result == 0) {
    std::unique_lock<std::mutex> lk(g_w.disk_mu);
    if (g_w.disk_changed) {
      if (rc == 0) {
        open_table = true;
      } else {
        STORE_LOG("%s:%d Event causes disk changing that Normal is not informed.\n");
        g_w.disk_changed = false;
        result = -22;
      }
    } else {
      open_table = mode == 0 || rc == 0 || (n & 255) == 0 || !g_w.table || dir != g_w.table_dir;
    }
  }
  memset(&g_w.idx, 0, sizeof g_w.idx);
  g_w.frames = 0;
  g_w.flushed_offset = 0;
  drop_held();
  bool table_created = false;
  if (result == 0 && open_table) {
    unmap_table();
    {
      std::lock_guard<std::mutex> lk(g_w.disk_mu);
      g_w.disk_changed = false;
    }
    result = map_table(mp, dir, &table_created);
    if (result == 0) {
      g_w.table_dir = dir;
      g_w.table[STORE_Slot(n)] = {};
      g_w.table[STORE_Slot(n)].flags = kLocalDbUsed;
      msync(g_w.table, kLocalDbTableBytes, MS_SYNC);
      if (RNODE_Start(dir, m, n, mode) != 0) {
        STORE_LOG("%s:%d add new node fail.\n");
        remove_table_if_created(mp, dir, table_created);
        result = -22;
      } else {
        STORE_LOG("%s:%d add new node to REC/PB successfully.\n");
        g_w.first_frame = true;
      }
    }
  } else if (result == 0) {
    g_w.table[STORE_Slot(n)] = {};
    g_w.table[STORE_Slot(n)].flags = kLocalDbUsed;
  }
  if (result != 0) {
    g_w.file_no = n0;
    publish_normal_no(n0);
    unmap_table();
    RNODE_Forget();
    if (g_w.idx_fd >= 0) STORE_FsUnlink(g_w.idx_path);
    if (g_w.img_fd >= 0) STORE_FsUnlink(g_w.img_path);
    close_pair();
    return result;
  }
  ring_store(n);
  RNODE_SetOpenFile(n);
  return 0;
}

void close_file(int keep) {
  RNODE_Close(keep != 0);
  close_pair();
  g_w.frames = 0;
  g_w.flushed_offset = 0;
  if (!keep) unmap_table();
}

// Cuts the pair back to its last whole written frame and closes it; the
// slot was only ever advanced for written frames.
int give_up_frame(int code) {
  if (g_w.idx_fd >= 0) STORE_FsFtruncate(g_w.idx_fd, off_t{256} * g_w.frames);
  if (g_w.img_fd >= 0) STORE_FsFtruncate(g_w.img_fd, g_w.flushed_offset);
  memset(&g_w.idx, 0, sizeof g_w.idx);
  close_file(0);
  return code;
}

bool held_due() {
  return g_w.held_frames > 0 && CLK_MonoMs() - g_w.held_since_ms >= kWriteBehindMs;
}

// Writes the held frames, image before index, then advances the slot and
// the node to them. A failed or short write cuts the pair back to its last
// written frame and closes it: the negative error number.
int flush_held() {
  if (g_w.held_frames == 0) return 0;
  const size_t img_n = g_w.held_bytes, idx_n = g_w.held_idx.size();
  if (img_n > 0) {
    struct iovec iov[kMaxHeldPieces + 19];
    int n = 0;
    for (const HeldPiece& p : g_w.held_pieces) {
      const uint8_t* b = p.at ? p.at : g_w.held_img.data() + p.off;
      // Pieces that follow each other in memory go as one.
      if (n > 0 && static_cast<uint8_t*>(iov[n - 1].iov_base) + iov[n - 1].iov_len == b)
        iov[n - 1].iov_len += p.len;
      else
        iov[n++] = {const_cast<uint8_t*>(b), p.len};
    }
    ssize_t w = STORE_FsWritev(g_w.img_fd, iov, n);
    if (w != static_cast<ssize_t>(img_n))
      return give_up_frame(STORE_WriteFailure(g_w.img_fd, w, img_n, "image"));
  }
  ssize_t w = STORE_FsWrite(g_w.idx_fd, g_w.held_idx.data(), idx_n);
  if (w != static_cast<ssize_t>(idx_n))
    return give_up_frame(STORE_WriteFailure(g_w.idx_fd, w, idx_n, "index"));
  g_w.frames += g_w.held_frames;
  g_w.flushed_offset += static_cast<uint32_t>(img_n);
  // The image file is as long as the end of its last index record.
  DVR_ASSERT(g_w.flushed_offset == uint32_t{g_w.idx.image_offset});

  local_db_struct& slot = g_w.table[STORE_Slot(g_w.file_no)];
  if (g_w.held_start) slot.start_time = g_w.held_start_time;
  if (g_w.held_node_first) RNODE_Frame(g_w.held_start_time, true);
  RNODE_Frame(g_w.held_end_time, false);
  slot.end_time = g_w.held_end_time;
  slot.flags = slot.flags | kLocalDbUsed | g_w.held_flags;
  drop_held();
  RNODE_NoteWritten();  // a playback at the end of this file goes on
  return 0;
}


}  // namespace

uint32_t STORE_AudioIovecs(const sram_struct* d, const uint8_t* audio, struct iovec* iov, int* n) {
  uint8_t* a = const_cast<uint8_t*>(audio);
  const uint32_t mask = d->enc_word_b & 0xFFFF;
  if (mask == 0) {
    iov[(*n)++] = {a, d->audio_size};
    return d->audio_size;
  }
  uint32_t kept = 0;
  for (int b = 0; b < 16 && mask != 0xFFFF; ++b) {
    if (mask & (1u << b)) continue;
    iov[(*n)++] = {a + 1024 * b, 1024};
    ++kept;
  }
  return 1024 * kept;
}

void STORE_FillIndex(index_struct& x, const sram_struct* d, int with_video) {
  x.rec_time = d->rec_time_t;
  x.video_size = with_video ? d->video_size : 0;
  x.audio_size = d->audio_size;
  x.version = kRecordIndexVersion;
  x.audio_mask = (d->enc_word_a << 16) | (d->enc_word_b & 0xFFFF);
  x.channel_word = STORE_ChannelWord(d->channel);
  x.event_bits = d->event_bits;
  x.channel_mask = d->channel_mask;
  x.live_serial = d->live_serial;
  x.frame_type = d->frame_type;
  x.width = d->width;
  x.height = d->height;
  x.ref_mask = d->ref_mask;
  x.ts = (uint64_t{d->ts[0]} << 32) | d->ts[1];
  x.std_bit = d->std_bit;
  x.rate_code = static_cast<uint8_t>(d->rate_word);
  x.skip_mask = d->skip_mask;
  memcpy(x.title, d->title, sizeof x.title);
  if (d->text_block[95] != 0) memcpy(x.text_block, d->text_block, sizeof x.text_block);
  else memset(x.text_block, 0, sizeof x.text_block);
  x.frame_flags = 0;
}

int record_init(int size_limit) {
  {
    std::lock_guard<std::mutex> lk(g_w.ring_mu);
    memset(g_w.ring, 0, sizeof g_w.ring);
    g_w.ring_next = 0;
  }
  RecCache_Clear(RecCache_Module());
  if (size_limit > 0) g_w.size_limit = static_cast<uint32_t>(size_limit);
  EVW_Reset();
  uint64_t n0 = 0;
  get_normal_file_no(&n0);
  g_w.file_no = n0;
  STORE_LOG("%s:%d Record init. begins.\n");
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &count, &mask);
  if (count <= 0) {
    STORE_LOG("%s:%d No hard disk mounted on this system.\n");
    return -1;
  }
  char mp[256];
  get_cur_mp(mp);
  char dev[256], type[64];
  if (mp[0] && get_mnt_info(mp, dev, type) == 0) {
    STORE_LOG("%s:%d %s on %s type %s.\n", dev, mp, type);
  } else {
    int pick = -1;
    for (int i = 0; i < count && pick < 0; ++i)
      if (record_change_disk_check(rows[i].mount_point) == 0) pick = i;
    if (pick < 0) {
      pick = 0;
      STORE_LOG("%s:%d Set cur_mp to %s as default.\n", rows[0].mount_point);
    }
    set_cur_mp(rows[pick].mount_point);
  }
  get_cur_mp(mp);
  STORE_LOG("%s:%d cur_mp = %s, hd_quantity = %d.\n", mp, count);
  return 0;
}

int set_cur_mp(const char* mount_point) {
  if (!mount_point) {
    STORE_LOG("%s:%d Mount point (input pointer) points to NULL.\n");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_w.disk_mu);
  snprintf(g_w.cur_mp, sizeof g_w.cur_mp, "%s", mount_point);
  return 0;
}

int get_cur_mp(char* buf) {
  if (!buf) return -1;
  std::lock_guard<std::mutex> lk(g_w.disk_mu);
  memcpy(buf, g_w.cur_mp, sizeof g_w.cur_mp);
  return 0;
}

int64_t get_record_reserve_size() { return int64_t{40} * g_w.size_limit; }
uint32_t record_size_limit() { return g_w.size_limit; }
uint64_t record_current_file_no() { return g_w.file_no; }
int record_is_open() { return g_w.idx_fd >= 0 && g_w.img_fd >= 0; }

int record_has_room() {
  // The cut-back after a full disk frees up to one hold: less room than a
  // few holds would fill again at once.
  constexpr uint64_t kRoomToResume = 4 * kRecordWriteBehindBytes;
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &count, &mask);
  for (int i = 0; i < count && i < kMtRows; ++i) {
    disk_space_info info;
    if (harddisk_info(rows[i].mount_point, &info) == 0 && info.avail_size >= kRoomToResume) return 1;
  }
  return 0;
}

int record_change_disk_check(const char* mount_point) {
  if (!mount_point) return -1;
  COM_DBG("mount_point = [%s]\n", mount_point);
  disk_space_info info;
  if (harddisk_info(mount_point, &info) != 0) {
    COM_DBG("harddisk_info(%s) return fail.\n", mount_point);
    return -1;
  }
  const long long avail = static_cast<long long>(info.avail_size);
  if (avail > get_record_reserve_size()) {
    STORE_LOG("%s:%d Free(avail) space = %lld bytes.\n", avail);
    return 0;
  }
  STORE_LOG("%s:%d Free(avail) space = %lld byte. \n", avail);
  return 1;
}

// Serialised by the disk mutex, so the normal and the event paths never
// switch at once.
int record_change_disk() {
  static std::mutex change_mu;
  std::lock_guard<std::mutex> serial(change_mu);
  char mp[256];
  get_cur_mp(mp);
  int check = mp[0] ? record_change_disk_check(mp) : 1;
  if (check == -1) {
    STORE_LOG("%s:%d Function record_change_disk_check error. \n");
    return -1;
  }
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mask = 0;
  const int cur_m = STORE_MountNo(mp);
  if (check == 0) {
    get_hd_mt_list(rows, &count, &mask);
    if (cur_m >= 0 && cur_m < 32 && (mask & (1u << cur_m))) return 1;
    STORE_LOG("%s:%d The current mount_point is not valid! I'll try to change disk.\n");
  }
  STORE_LOG("%s:%d current mount point is /ext_%03d.\n", cur_m);
  count = 0;
  mask = 0;
  get_hd_mt_list(rows, &count, &mask);
  if (count > kMtRows) count = kMtRows;
  if (count <= 0) {
    STORE_LOG("%s:%d No other free device available.\n");
    STORE_Print(" I can not change device to store!!!");
    return -1;
  }
  uint64_t free_b[kMtRows] = {};
  int pos = 0;
  for (int i = 0; i < count; ++i) {
    disk_space_info info;
    if (harddisk_info(rows[i].mount_point, &info) != 0)
      STORE_LOG("%s:%d Invoke harddisk_info of %s error.\n", rows[i].mount_point);
    else
      free_b[i] = info.avail_size;
    if (strcmp(rows[i].mount_point, mp) == 0) pos = i;
  }
  for (int k = 1; k <= count; ++k) {
    int i = (pos + k) % count;
    if (free_b[i] == 0) continue;
    STORE_LOG("%s:%d Next mount_point is %s.\n", rows[i].mount_point);
    set_cur_mp(rows[i].mount_point);
    std::lock_guard<std::mutex> lk(g_w.disk_mu);
    g_w.disk_changed = true;
    return 0;
  }
  STORE_LOG("%s:%d No other free device available.\n");
  STORE_Print(" I can not change device to store!!!");
  return -1;
}

int record_open_file() { return record_open_file_template(0); }
int record_open_next_file() { return record_open_file_template(1); }

namespace {

int write_frame(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video, bool borrow) {
  if (!d) return STORE_LOG("%s:%d sram_struct points to NULL.\n"), -22;
  if (!audio) return STORE_LOG("%s:%d audio_buf points to NULL.\n"), -22;
  if (!video) return STORE_LOG("%s:%d video_buf points to NULL.\n"), -22;
  if (static_cast<int32_t>(d->rec_time_t) <= 0) return STORE_LOG("%s:%d sram_struct->rec_time_t <= 0!.\n"), -22;
  if (g_w.idx_fd < 0) return STORE_LOG("%s:%d gRecIdxFd < 0.\n"), -22;
  if (g_w.img_fd < 0) return STORE_LOG("%s:%d rec_image_fd < 0.\n"), -22;

  index_struct& x = g_w.idx;
  const uint32_t offset = x.image_offset;
  STORE_FillIndex(x, d, with_video);
  x.image_offset = offset;

  struct iovec iov[3 + 16];
  const uint8_t* block = nullptr;
  int n = 0;
  size_t data = 0;
  const uint32_t vsize = x.video_size;
  if (vsize > 0) {
    // The revision is the board's for life: the one start-up read serves,
    // so no frame pays the bus for it.
    int rev = fpga_kept_board_rev();
    if (rev < 0) rev = fpga_get_board_rev();
    SpliceResult sp = RSPL_Plan(d, video, vsize, rev & 0xFF);
    block = sp.block;
    x.frame_flags = sp.frame_flags;
    n = RSPL_Iovecs(sp, video, vsize, iov);
    x.video_size = vsize + sp.block_len;
    data += vsize + sp.block_len;
  }
  if (d->audio_size > 0) {
    x.audio_size = STORE_AudioIovecs(d, audio, iov, &n);
    data += static_cast<uint32_t>(x.audio_size);
  }
  // Hold the frame; the slot and the node follow it once it is written, so
  // a crash never leaves them ahead of the files.
  if (g_w.held_frames == 0) g_w.held_since_ms = CLK_MonoMs();
  for (int i = 0; i < n; ++i) {
    const uint8_t* b = static_cast<const uint8_t*>(iov[i].iov_base);
    const size_t len = iov[i].iov_len;
    // A spliced-in block is the board's, reused for the next one: copied.
    if (borrow && b != block) {
      g_w.held_pieces.push_back({b, 0, len});
    } else {
      if (!g_w.held_pieces.empty() && !g_w.held_pieces.back().at)
        g_w.held_pieces.back().len += len;  // copies lie end to end
      else
        g_w.held_pieces.push_back({nullptr, g_w.held_img.size(), len});
      g_w.held_img.insert(g_w.held_img.end(), b, b + len);
    }
    g_w.held_bytes += len;
  }
  const uint8_t* xb = reinterpret_cast<const uint8_t*>(&x);
  g_w.held_idx.insert(g_w.held_idx.end(), xb, xb + sizeof x);
  ++g_w.held_frames;
  // Every frame ends the image exactly where its index record says it ends.
  DVR_ASSERT(g_w.flushed_offset + g_w.held_bytes ==
             uint64_t{offset} + uint32_t{x.video_size} + uint32_t{x.audio_size});
  const uint32_t t = d->rec_time_t;
  if (offset == 0) {
    g_w.held_start = true;
    g_w.held_start_time = t;
    if (g_w.first_frame) {
      STORE_LOG("%s:%d index_struct.timestamp = %d.\n", static_cast<int>(t));
      g_w.first_frame = false;
      g_w.held_node_first = true;
    }
  }
  g_w.held_end_time = t;
  if (d->event_bits) g_w.held_flags |= STORE_LocalDbEventFlags(d->event_bits);

  const uint64_t next = uint64_t{offset} + data;
  x.image_offset = static_cast<uint32_t>(next);
  const bool roll = next >= g_w.size_limit || static_cast<int32_t>(x.image_offset) < 0;
  if (roll || g_w.held_bytes + g_w.held_idx.size() >= kRecordWriteBehindBytes ||
      g_w.held_pieces.size() >= kMaxHeldPieces || held_due()) {
    if (int rc = flush_held(); rc != 0) return rc;
  }
  if (roll) {
    close_file(1);
    memset(&g_w.idx, 0, sizeof g_w.idx);
    return record_open_next_file();
  }
  return 0;
}

}  // namespace

int record_write_frame(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video) {
  return write_frame(d, audio, video, with_video, false);
}

int record_write_ring_frame(sram_struct* d, const uint8_t* audio, const uint8_t* video, int with_video) {
  return write_frame(d, audio, video, with_video, true);
}

int record_flush() {
  if (g_w.idx_fd < 0 || g_w.img_fd < 0) return 0;
  return flush_held();
}

int record_flush_due() {
  if (g_w.idx_fd < 0 || g_w.img_fd < 0 || !held_due()) return 0;
  return flush_held();
}

int record_close_file(int keep) {
  if (g_w.idx_fd >= 0 && g_w.img_fd >= 0) {
    if (int rc = flush_held(); rc != 0) return rc;  // the pair is closed already
  }
  close_file(keep);
  return 0;
}

int record_close_file_keep_db() { return record_close_file(1); }
int record_close_normal_file() { return record_close_file(0); }

int record_scan_suspend() {
  g_w.scan_stop = 1;
  return 0;
}
int record_scan_resume() {
  g_w.scan_stop = 0;
  return 0;
}

uint64_t record_ring_file_before(uint32_t t) {
  std::lock_guard<std::mutex> lk(g_w.ring_mu);
  for (int k = 1; k <= kOpenRingEntries; ++k) {
    const RingEntry& e = g_w.ring[(g_w.ring_next - k + kOpenRingEntries) % kOpenRingEntries];
    if (e.time != 0 && e.time < t) return e.file_no;
  }
  return g_w.file_no;
}

int record_scan_suspended() { return g_w.scan_stop; }
