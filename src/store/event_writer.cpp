/*
 * Records events, one per channel at a time. Opening picks a number, creates the index and image
 * pair and puts a provisional entry in the folder's table; writes then gather frames in memory and
 * send them out in batches, closing writes the rest, and the database update stores the real end.
 * The open must come first on a channel. The calls share g_ch, and the mutex covers only the event
 * number, not the channel records.
 */
#include "store/event_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/file_copy.h"
#include "common/invariant.h"
#include "store/file_list.h"
#include "store/file_numbers.h"
#include "store/record_node.h"
#include "store/record_writer.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "store/write_failure.h"

namespace {

constexpr int kMaxSkippedNames = 16;

// State of one channel's event. A descriptor of -1 means closed; idx_fd and img_fd open and close
// together, whereas table_fd has a life of its own, from the open to the database update.
struct Channel {
  ent_local_db_struct entry{};
  int table_fd = -1;
  uint64_t event_no = 0;
  uint16_t mount_no = 0;
  int idx_fd = -1;
  int img_fd = -1;
  // Last record built; its image_offset already points past that frame, to where the next one
  // starts.
  record_index idx{};
  uint32_t frames = 0;          // whole frames on the files
  uint32_t written_offset = 0;  // their image bytes
  // Frames not yet written: one image write and one index write take them.
  std::vector<uint8_t> held_img, held_idx;
  uint32_t held_frames = 0;
  char idx_path[64] = {};
  char img_path[64] = {};
};

Channel g_ch[kEventChannels];
std::mutex g_evno_mu;
const char* g_last_name = "";

// Splits the number into high and low halves, 0x100000005 into 1 and 5. Callers hold g_evno_mu, so
// reading and changing the number is one step.
void publish_event_no(uint64_t e) {
  set_event_file_no(static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
  write_file_record_event(static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
}

// Reserves the next event number and publishes it in the same hold.
uint64_t reserve_event_no() {
  std::lock_guard<std::mutex> lk(g_evno_mu);
  uint64_t cur = 0;
  get_event_file_no(&cur);
  publish_event_no(cur + 1);
  return cur + 1;
}

// Gives e back unless a later number was taken meanwhile.
void release_event_no(uint64_t e) {
  std::lock_guard<std::mutex> lk(g_evno_mu);
  uint64_t cur = 0;
  get_event_file_no(&cur);
  if (cur == e) publish_event_no(e - 1);
}

void close_fd(int& fd) {
  if (fd >= 0) STORE_FsClose(fd);
  fd = -1;
}

void drop_held(Channel& c) {
  c.held_img.clear();
  c.held_idx.clear();
  c.held_frames = 0;
}

// Keeps the whole written frames and closes the pair.
int give_up(Channel& c, int code) {
  // Cuts off whatever part of the failed batch arrived: with three whole frames written, the index
  // shrinks to 768 bytes and the image to where those frames end.
  if (c.idx_fd >= 0) STORE_FsFtruncate(c.idx_fd, off_t{256} * c.frames);
  if (c.img_fd >= 0) STORE_FsFtruncate(c.img_fd, c.written_offset);
  close_fd(c.idx_fd);
  close_fd(c.img_fd);
  drop_held(c);
  return code;
}

// Writes the held frames, image before index: 0, or give_up's code.
int flush_held(Channel& c) {
  if (c.held_frames == 0 || c.idx_fd < 0 || c.img_fd < 0) return 0;
  const size_t img_n = c.held_img.size(), idx_n = c.held_idx.size();
  if (img_n > 0) {
    ssize_t wr = STORE_FsWrite(c.img_fd, c.held_img.data(), img_n);
    if (wr != static_cast<ssize_t>(img_n)) return give_up(c, STORE_WriteFailure(c.img_fd, wr, img_n, "event image"));
  }
  // The index goes last, so no record is written before the image bytes it points to.
  ssize_t wr = STORE_FsWrite(c.idx_fd, c.held_idx.data(), idx_n);
  if (wr != static_cast<ssize_t>(idx_n)) return give_up(c, STORE_WriteFailure(c.idx_fd, wr, idx_n, "event index"));
  // The totals move only after both writes succeed; until then give_up can cut both files back to
  // the previous batch.
  c.frames += c.held_frames;
  c.written_offset += static_cast<uint32_t>(img_n);
  // The image ends exactly where the last written record says.
  DVR_ASSERT(c.written_offset == static_cast<uint32_t>(c.idx.image_offset));
  drop_held(c);
  return 0;
}

}  // namespace

// Frames still held are thrown away, not written; call record_pre_alarm_close first to keep them.
void EVW_Reset() {
  for (Channel& c : g_ch) {
    close_fd(c.table_fd);
    close_fd(c.idx_fd);
    close_fd(c.img_fd);
    c = Channel{};
  }
}

// Returns 1 when the channel is ready and a negative errno value otherwise. own tells whether the
// event keeps its pre-alarm frames in its own files; if not, p gives the seconds to look back in
// the normal recording.
int record_pre_alarm_open(uint32_t ch, uint32_t mask, uint32_t t, int p, int own) {
  for (int b = 0; b < kEventTypeCount; ++b)
    if (mask & (1u << b)) {
      g_last_name = STORE_EventTypeName(b);
      break;
    }
  STORE_LOG("%s:%d record_pre_alarm_open for ch%d, event = %s.\n", static_cast<int>(ch), g_last_name);
  if (ch >= kEventChannels) {
    STORE_LOG("%s:%d Channel error(CH=%d).\n", static_cast<int>(ch) + 1);
    return -22;
  }
  Channel& c = g_ch[ch];
  if (c.idx_fd >= 0 || c.img_fd >= 0) {
    STORE_LOG("%s:%d Alarm is still happening on Channel %d.\n", static_cast<int>(ch) + 1);
    return -22;
  }
  if (record_change_disk() == -1) {
    STORE_LOG("%s:%d Disk is full and I cannot find place to save event.\n");
    return -28;
  }
  char mp[256];
  get_cur_mp(mp);
  const int m = STORE_MountNo(mp);
  c.idx = {};
  c.frames = 0;
  c.written_offset = 0;
  drop_held(c);
  close_fd(c.table_fd);

  // The pair first: its names decide the number, and the table slot is
  // written only for a number whose files this call made.
  uint64_t e = 0;
  int err = 0;
  for (int tries = 0; tries < kMaxSkippedNames; ++tries) {
    if (e) release_event_no(e);
    e = reserve_event_no();
    STORE_IndexPath(c.idx_path, sizeof c.idx_path, mp, true, e);
    STORE_ImagePath(c.img_path, sizeof c.img_path, mp, true, e);
    err = STORE_CreateRecordPair(c.idx_path, c.img_path, mp, &c.idx_fd, &c.img_fd);
    if (err != EEXIST) break;
  }
  auto fail = [&](int code) {
    // An open descriptor marks a file this call created, so only those are deleted; the unlinks
    // must precede close_fd, which resets the descriptors to -1.
    if (c.idx_fd >= 0) STORE_FsUnlink(c.idx_path);
    if (c.img_fd >= 0) STORE_FsUnlink(c.img_path);
    close_fd(c.idx_fd);
    close_fd(c.img_fd);
    close_fd(c.table_fd);
    release_event_no(e);
    return code;
  };
  if (err) return fail(-err);

  uint32_t pre = 0;
  get_pre_alarm_time(&pre);
  const uint64_t cur_normal = record_current_file_no();
  ent_local_db_struct& en = c.entry;
  en = {};
  en.start_time = t - pre;
  en.trigger_time = t;
  en.last_time = t;
  en.event_time = t;
  // Provisional end, so the entry is usable while the event runs; record_pre_alarm_update_db
  // replaces it, along with end_normal_no.
  en.end_time = t + 5;
  en.mount_no = static_cast<uint16_t>(m);
  en.event_mask = mask;
  en.channel = ch;
  en.event_no = e;
  en.end_normal_no = cur_normal;
  if (own) {
    en.pre_alarm_word = 0;
    en.start_normal_no = cur_normal;
  } else {
    // Ten bits hold the seconds: longer pre-alarm times saturate.
    const uint32_t secs = std::min<uint32_t>(p > 0 ? static_cast<uint32_t>(p) : 0, kPreAlarmSecondsMask);
    // With p at 30 the word is the flag plus 30, and the starting file is looked up for t - 30;
    // with p at 2000 both use 1023.
    en.pre_alarm_word = static_cast<uint16_t>(kPreAlarmInNormal | secs);
    en.start_normal_no = record_ring_file_before(t - secs);
  }
  c.event_no = e;
  c.mount_no = static_cast<uint16_t>(m);

  char table[96];
  STORE_TablePath(table, sizeof table, mp, true, STORE_DirNo(e));
  c.table_fd = STORE_FsOpen(table, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (c.table_fd < 0) {
    int x = errno;
    STORE_LOG("%s:%d open %s error(%d):%s.\n", table, x, strerror(x));
    return fail(-x);
  }
  // In a new table the slots below this one read as zeros, and playback_read_event_list passes
  // over a zero time. The descriptor stays open for record_pre_alarm_update_db.
  if (pwrite(c.table_fd, &en, sizeof en, static_cast<off_t>(STORE_EntLocalDbOffset(STORE_Slot(e)))) !=
      static_cast<ssize_t>(sizeof en)) {
    // A short write need not set errno, so zero is turned into EIO.
    int x = errno ? errno : EIO;
    STORE_LOG("%s:%d write %s error(%d):%s.\n", table, x, strerror(x));
    return fail(-x);
  }
  RNODE_MarkEvent(static_cast<uint64_t>(en.start_normal_no));
  return 1;
}

int record_pre_alarm_write(sram_struct* d, const uint8_t* audio, const uint8_t* video, int w, int ch) {
  // Faults are gathered so that one call logs them all; a bad channel returns at once because ch
  // indexes g_ch.
  bool bad = false;
  if (!d || static_cast<int32_t>(d->rec_time_t) <= 0) {
    STORE_LOG("%s:%d sram_struct->rec_time_t <= 0!(%ld).\n", d ? static_cast<long>(d->rec_time_t) : 0L);
    bad = true;
  }
  if (ch < 0) return STORE_LOG("%s:%d channel < 0.\n"), -22;
  if (ch >= kEventChannels) return STORE_LOG("%s:%d channel >= CH_TYPE.\n"), -22;
  Channel& c = g_ch[ch];
  if (c.img_fd < 0) bad = (STORE_LOG("%s:%d rec_pre_image_fd[ch%02d] < 0.\n", ch), true);
  if (c.idx_fd < 0) bad = (STORE_LOG("%s:%d rec_pre_index_fd[ch%02d] < 0.\n", ch), true);
  if (!audio) bad = (STORE_LOG("%s:%d audio_buf == NULL.\n"), true);
  if (!video) bad = (STORE_LOG("%s:%d video_buf == NULL.\n"), true);
  if (bad) return -22;

  record_index& x = c.idx;
  // Saved across the wipe because it is the only field carried from frame to frame.
  const uint32_t offset = x.image_offset;
  x = {};
  x.image_offset = offset;
  STORE_FillIndex(x, d, w);
  x.event_bits = c.entry.event_mask;
  memset(x.text_block, 0, sizeof x.text_block);  // event records carry no text

  struct iovec iov[17];
  int n = 0;
  size_t data = 0;
  if (static_cast<uint32_t>(x.video_size) > 0) {
    iov[n++] = {const_cast<uint8_t*>(video), static_cast<uint32_t>(x.video_size)};
    data += static_cast<uint32_t>(x.video_size);
  }
  if (d->audio_size > 0) {
    x.audio_size = STORE_AudioIovecs(d, audio, iov, &n);
    data += static_cast<uint32_t>(x.audio_size);
  }
  // The frame's bytes end the image exactly where its index record says.
  DVR_ASSERT(data == uint64_t{uint32_t{x.video_size}} + uint32_t{x.audio_size});
  // Held: the pre-alarm copy of an event goes to the kernel in one write
  // per file, when the hold is full and at the close.
  for (int i = 0; i < n; ++i) {
    const uint8_t* b = static_cast<const uint8_t*>(iov[i].iov_base);
    // Copied, so the caller may reuse its buffers as soon as this returns.
    c.held_img.insert(c.held_img.end(), b, b + iov[i].iov_len);
  }
  const uint8_t* xb = reinterpret_cast<const uint8_t*>(&x);
  c.held_idx.insert(c.held_idx.end(), xb, xb + sizeof x);
  ++c.held_frames;
  // Moved on only after the record is copied: a frame of 300 bytes at 1000 is recorded with 1000,
  // and x then holds 1300 for the next frame.
  x.image_offset = offset + static_cast<uint32_t>(data);
  // A failed flush closes the pair, and later writes on the channel then get -22 until a new open.
  if (c.held_img.size() + c.held_idx.size() >= kRecordWriteBehindBytes) return flush_held(c);
  return 0;
}

int record_pre_alarm_flush(uint32_t ch) {
  if (ch >= kEventChannels) return -22;
  return flush_held(g_ch[ch]);
}

int record_pre_alarm_close(uint32_t ch) {
  STORE_LOG("%s:%d record_pre_alarm_close for ch%d.\n", static_cast<int>(ch));
  if (ch >= kEventChannels) {
    STORE_LOG("%s:%d Wrong channel(CH=%d).\n", static_cast<int>(ch) + 1);
    return -1;
  }
  const int rc = flush_held(g_ch[ch]);  // closes the pair itself when it fails
  close_fd(g_ch[ch].idx_fd);
  close_fd(g_ch[ch].img_fd);
  return rc;
}

// Rewrites the whole entry kept from the open with the real end. On success the frame files stay
// as they are; on failure the held frames are flushed and the pair is closed here.
int record_pre_alarm_update_db(uint32_t ch, uint32_t end_time) {
  if (ch >= kEventChannels) {
    STORE_LOG("%s:%d Wrong channel No.\n");
    return -1;
  }
  Channel& c = g_ch[ch];
  c.entry.end_time = end_time;
  c.entry.end_normal_no = record_current_file_no();
  const int32_t dir = STORE_DirNo(c.event_no);
  if (c.table_fd < 0) {
    char path[96];
    // Uses the mount kept at the open, since recording may have moved to another disk by now.
    // Without O_CREAT a missing table is an error.
    snprintf(path, sizeof path, "/ext_%03d/PRE_INDEX/DIR%08d/ENT_LOCAL_DB.db", c.mount_no, dir);
    c.table_fd = STORE_FsOpen(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (c.table_fd < 0) {
      int e = errno;
      STORE_LOG("%s:%d pre_alarm_status[%02d].fd = %d.\n", static_cast<int>(ch), c.table_fd);
      flush_held(c);
      close_fd(c.idx_fd);
      close_fd(c.img_fd);
      return -e;
    }
  }
  if (pwrite(c.table_fd, &c.entry, sizeof c.entry,
             static_cast<off_t>(STORE_EntLocalDbOffset(STORE_Slot(c.event_no)))) !=
      static_cast<ssize_t>(sizeof c.entry)) {
    int e = errno ? errno : EIO;
    STORE_LOG("%s:%d Write to /ext_%03d/PRE_INDEX/DIR%08d/ENT_LOCAL_DB error(%d):%s.\n", c.mount_no, dir, e,
              strerror(e));
    close_fd(c.table_fd);
    flush_held(c);
    close_fd(c.idx_fd);
    close_fd(c.img_fd);
    return -e;
  }
  // A later update opens the table again by its path.
  close_fd(c.table_fd);
  return 0;
}

int record_pre_alarm_print_fds() {
  for (int ch = 0; ch < kEventChannels; ++ch) {
    STORE_Print("CH=%02d, fd=%02d.", ch, g_ch[ch].table_fd);
    if ((ch + 1) % 8 == 0) STORE_Print("\n");
  }
  return 0;
}
