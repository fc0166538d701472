// The export's frame readers over the recording store's index and image
// files, and the frame-rate measurement of a part.
#include "export/export_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "core/data_lifetime.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/playback_frame.h"
#include "store/store_layout.h"

namespace {

// A hostile event entry may name a huge range of normal files.
constexpr uint64_t kPostAlmMaxFiles = 65536;

void mount_point(char* mp, size_t cap, unsigned disk) { snprintf(mp, cap, STORE_MOUNT_POINT_FMT, disk); }

// Resetting the descriptor to -1 makes a second close harmless, and the read loops take a negative
// idx_fd as the sign that no file is open.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Times are compared as signed 32-bit values, the type of sTime, eTime and the post-alarm window.
int32_t rec_time(const record_index& r) { return static_cast<int32_t>(static_cast<uint32_t>(r.rec_time)); }

// Opens an index/image pair: 0, or -1 with neither open.
int open_pair(const char* idx, const char* img, int* idx_fd, int* img_fd) {
  *img_fd = ROOT_Open(img, O_RDONLY | O_CLOEXEC);
  if (*img_fd < 0) {
    COM_DBG("open(%s) : %s\n", img, strerror(errno));
    return -1;
  }
  *idx_fd = ROOT_Open(idx, O_RDONLY | O_CLOEXEC);
  if (*idx_fd < 0) {
    COM_DBG("open(%s) : %s\n", idx, strerror(errno));
    // The image is already open here, so it is closed again. Callers test only idx_fd and must not
    // be left with half a pair.
    close_fd(img_fd);
    return -1;
  }
  return 0;
}

// The frame's video after its record: 0 with *len set; -1 on a read error;
// 1 when the frame cannot fit the buffer (passed over).
int read_video(int img_fd, const record_index& r, uint8_t* buf, int* len) {
  const uint32_t video = r.video_size;
  // The limit works out as 262144 - 256 - 16384 - 44 = 245460 bytes. It has to be checked before
  // the read, which writes video bytes into buf without any further bound.
  if (video > kExpMaxVideo) {
    COM_DBG("frame of %u bytes at %u passed over : larger than the buffer\n", video,
            static_cast<uint32_t>(r.image_offset));
    return 1;
  }
  // The record goes in first, so buf has already changed when the read below fails; *len is set
  // only on success.
  memcpy(buf, &r, kExpRecordLen);
  const off_t at = static_cast<off_t>(static_cast<uint32_t>(r.image_offset));
  // pread takes its own offset, so frames need not be read in file order. A record without video
  // skips the read and yields a length of 256.
  const ssize_t got = video ? pread(img_fd, buf + kExpRecordLen, video, at) : 0;
  if (got < 0) {
    COM_DBG("lseek error :%s.\n", strerror(errno));
    return -1;
  }
  // A short read, such as from an image cut off in mid-frame, is an error like a failed one: a
  // partial frame is not handed on.
  if (got != static_cast<ssize_t>(video)) {
    COM_DBG("Read video size error (%d/%u), offset = %ld.\n", static_cast<int>(got), video, static_cast<long>(at));
    return -1;
  }
  *len = static_cast<int>(kExpRecordLen + video);
  return 0;
}

// Reads sequentially, so the descriptor's position is the reader's place in the index. *got lets
// the caller tell the end of the file (0) from a failed read (-1) or a torn record (any other
// size).
bool read_record(int fd, record_index* r, ssize_t* got) {
  *got = read(fd, r, sizeof *r);
  return *got == static_cast<ssize_t>(sizeof *r);
}

}  // namespace

uint32_t EXP_RecChannel(const record_index& r) { return STORE_ChannelOfWord(r.channel_word); }

// Bit n of mask stands for channel n, so 0x5 selects channels 0 and 2. The test for ch < 32 comes
// before the shift, which is undefined for larger counts; callers that index 32-entry arrays by
// channel rely on it too.
int EXP_TestChSelected(uint32_t mask, const record_index* r) {
  if (!r || static_cast<uint32_t>(r->video_size) == 0) return -1;
  const uint32_t ch = EXP_RecChannel(*r);
  return ch < 32 && (mask >> ch & 1) ? 0 : -1;
}

// A result of zero or below counts as inside the lifetime. The mask keeps the channel argument
// within 0 to 31.
bool EXP_InLifetime(const record_index& r) {
  return DVR_CheckDataLifetime(static_cast<int>(EXP_RecChannel(r) & 31), rec_time(r)) <= 0;
}

// The file number is start_no + run: with start_no 100 and run 2 it tries 102. If 102 is missing
// and 103 opens, run stays at 3, the open file, and the reader advances it once that file is used
// up.
int EXP_TestOpenIdxImg(tExpNormalReader* rd) {
  if (!rd || !rd->have_rec) return -1;
  char mp[16];
  mount_point(mp, sizeof mp, rd->rec.disk);
  // Failed tries also advance run, so a later call goes on after the numbers already tried.
  for (int tries = 0; tries < kExpOpenTries && rd->run < rd->rec.files_amount; ++tries, ++rd->run) {
    char idx[160], img[160];
    const uint64_t no = rd->rec.start_no + static_cast<uint64_t>(rd->run);
    STORE_IndexPath(idx, sizeof idx, mp, false, no);
    STORE_ImagePath(img, sizeof img, mp, false, no);
    if (open_pair(idx, img, &rd->idx_fd, &rd->img_fd) == 0) {
      rd->fresh = true;
      return 0;
    }
  }
  return -1;
}

void EXP_TestReadClose(tExpNormalReader* rd) {
  if (!rd) return;
  close_fd(&rd->idx_fd);
  close_fd(&rd->img_fd);
}

// Each call resumes where the last one stopped: it opens a file if none is open, then reads index
// records until one passes every filter and its video is in buf. Returning -1 on a filter or read
// error leaves the files open, so the caller still has to call EXP_TestReadClose.
int EXP_TestReadDataGetField(tExpNormalReader* rd, uint8_t* buf, int* len, const tExpInfo* info) {
  if (!rd || !buf || !len || !info) return -1;
  for (;;) {
    if (rd->idx_fd < 0) {
      // A new list record is fetched only when there is none yet or the current run of files is
      // used up. The call gets run along with rec, since the two belong together.
      if (!rd->have_rec || rd->run >= rd->rec.files_amount) {
        if (EXP_TestReadAviList(rd->list_fd, &rd->run, &rd->rec) != 1) return -1;
        rd->have_rec = true;
      }
      if (EXP_TestOpenIdxImg(rd) != 0) return -1;
    }
    if (info->sTime > info->eTime) return -1;
    record_index r;
    ssize_t got;
    if (!read_record(rd->idx_fd, &r, &got)) {
      // Only a clean end of file leads on to the next file; a failed read or a torn record ends
      // the export's reading.
      if (got != 0) return -1;
      const bool fresh = rd->fresh;
      EXP_TestReadClose(rd);
      ++rd->run;
      // A file that ended before giving a single record stops the reading instead of being passed
      // over.
      if (fresh) return -1;
      continue;
    }
    rd->fresh = false;
    const int32_t t = rec_time(r);
    // Records before the span are skipped, but the first one after it ends the reading, so this
    // relies on records being in time order.
    if (t < info->sTime) continue;
    if (t > info->eTime) return -1;
    if (info->bChFilter == 1 && EXP_TestChSelected(info->sChannel, &r) != 0) continue;
    // Of the two top flag bits, only the pattern 10 is skipped: 0x80 is left out, while 0xC0, 0x40
    // and 0x00 are kept.
    if (info->bSkipFlagged == 1 && (r.frame_flags & 0xC0) == 0x80) continue;
    // A result of 1, a frame too large for the buffer, matches neither return below and the loop
    // takes the next record.
    const int rc = read_video(rd->img_fd, r, buf, len);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
  }
}

int EXP_TestOpenPreAlmIdxImg(tExpEventReader* rd, const avi_event_rec* ev) {
  if (!rd || !ev) return -1;
  // Closing first lets one reader be reused for event after event without leaking descriptors.
  EXP_EventReaderClose(rd);
  char mp[16], idx[160], img[160];
  mount_point(mp, sizeof mp, ev->row.mount_no);
  STORE_IndexPath(idx, sizeof idx, mp, true, ev->row.event_no);
  STORE_ImagePath(img, sizeof img, mp, true, ev->row.event_no);
  return open_pair(idx, img, &rd->idx_fd, &rd->img_fd);
}

int EXP_TestReadPreAlmDataGetField(tExpEventReader* rd, const avi_event_rec* ev, uint8_t* buf, int* len) {
  if (!rd || !ev || !buf || !len || rd->idx_fd < 0) return -1;
  for (;;) {
    record_index r;
    ssize_t got;
    if (!read_record(rd->idx_fd, &r, &got)) {
      // Once closed, the reader has a negative idx_fd, so a further call without a new open
      // returns -1 instead of 1.
      EXP_EventReaderClose(rd);
      return 1;
    }
    const int rc = read_video(rd->img_fd, r, buf, len);
    if (rc < 0) {
      COM_DBG("Read video size error.\n");
      return -1;
    }
    if (rc == 0) return 0;
  }
}

// When the flag bit is set, the start moves back by the seconds in the same word: event time 1000
// with 10 seconds gives a window from 990. Otherwise the window starts at the event itself.
void EXP_PostAlmWindow(const avi_event_rec* ev, int32_t* from, int32_t* to) {
  const uint16_t pre = ev->entry.pre_alarm_word;
  *from = static_cast<int32_t>(static_cast<uint32_t>(ev->entry.event_time));
  if (pre & kPreAlarmInNormal) *from -= pre & kPreAlarmSecondsMask;
  *to = static_cast<int32_t>(static_cast<uint32_t>(ev->entry.end_time));
}

int EXP_TestOpenPostAlmIdxImg(tExpEventReader* rd, const avi_event_rec* ev) {
  if (!rd || !ev) return -1;
  close_fd(&rd->idx_fd);
  close_fd(&rd->img_fd);
  const uint64_t first = ev->entry.start_normal_no, last = ev->entry.end_normal_no;
  if (rd->file_no < first || rd->file_no > last) {
    COM_DBG("Out of range : (start, final, cur) = (%llu, %llu, %llu)\n", static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(last), static_cast<unsigned long long>(rd->file_no));
    return -1;
  }
  // The mount is looked up anew for each file number, so a range may run across several disks.
  uint16_t mount = 0;
  if (find_mount_of_file_no(rd->file_no, &mount) != 0) {
    COM_DBG("playback_fileno_to_mp(%llu) failed\n", static_cast<unsigned long long>(rd->file_no));
    return -1;
  }
  char mp[16], idx[160], img[160];
  mount_point(mp, sizeof mp, mount);
  STORE_IndexPath(idx, sizeof idx, mp, false, rd->file_no);
  STORE_ImagePath(img, sizeof img, mp, false, rd->file_no);
  return open_pair(idx, img, &rd->idx_fd, &rd->img_fd);
}

// The caller sets file_no, from and to before the first call; this function then opens the files
// itself as it moves through the range.
int EXP_TestReadPostAlmDataGetField(tExpEventReader* rd, const avi_event_rec* ev, uint8_t* buf, int* len) {
  if (!rd || !ev || !buf || !len) return -1;
  const uint64_t first = ev->entry.start_normal_no, last = ev->entry.end_normal_no;
  for (;;) {
    if (rd->idx_fd < 0) {
      // Files of the range that are gone are passed over.
      while (rd->file_no <= last && rd->file_no - first < kPostAlmMaxFiles &&
             EXP_TestOpenPostAlmIdxImg(rd, ev) != 0)
        ++rd->file_no;
      // Still closed after the search means that no remaining file could be opened, which counts
      // as the end and not as an error.
      if (rd->idx_fd < 0) return 1;
    }
    record_index r;
    ssize_t got;
    if (!read_record(rd->idx_fd, &r, &got)) {
      close_fd(&rd->idx_fd);
      close_fd(&rd->img_fd);
      if (got != 0 || rd->file_no >= last) return 1;
      ++rd->file_no;
      // Marks that the next record is the first after a file was finished, for the window test
      // below.
      rd->moved = true;
      continue;
    }
    const bool moved = rd->moved;
    rd->moved = false;
    const int32_t t = rec_time(r);
    if (t < rd->from) {
      // In the starting file, records before the window are merely skipped. After moving on, a
      // first record that lies before the window ends the reading.
      if (moved) return 1;
      continue;
    }
    if (t > rd->to) return 1;
    const int rc = read_video(rd->img_fd, r, buf, len);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
  }
}

void EXP_EventReaderClose(tExpEventReader* rd) {
  if (!rd) return;
  close_fd(&rd->idx_fd);
  close_fd(&rd->img_fd);
}

// The audio follows the video directly: a frame at offset 1000 with 5000 bytes of video has its
// audio at 6000. The block is read as stored, then spread into dst by the mask.
int EXP_ReadAudio(int img_fd, const record_index& r, uint8_t* dst) {
  const uint32_t stored = PB_AudioLen(r);
  // A mask whose low 16 bits are all set counts as no audio, whatever length is stored.
  if (stored == 0 || (r.audio_mask & 0xFFFF) == 0xFFFF) return 0;
  uint8_t block[kExpAudioSpread];
  const off_t at = static_cast<off_t>(static_cast<uint32_t>(r.image_offset)) + static_cast<uint32_t>(r.video_size);
  const ssize_t got = pread(img_fd, block, stored, at);
  if (got != static_cast<ssize_t>(stored)) {
    COM_DBG("read(audio[%u]) failed! : %s\n", stored, got < 0 ? strerror(errno) : "short read");
    return -1;
  }
  return static_cast<int>(PB_DeliverAudio(dst, block, stored, r.audio_mask));
}

int EXP_ReadTitleTail(int img_fd, record_index* r) {
  // Newer records keep the title they came with and count as success.
  if (static_cast<uint32_t>(r->version) > kRecordIndexExVersion) return 0;
  record_index_ex ex;
  const off_t at = static_cast<off_t>(static_cast<uint32_t>(r->image_offset)) +
                   static_cast<uint32_t>(r->video_size) + static_cast<uint32_t>(r->audio_size);
  if (pread(img_fd, &ex, sizeof ex, at) != static_cast<ssize_t>(sizeof ex)) {
    COM_DBG("read() failed!\n");
    return -1;
  }
  static_assert(sizeof ex.title == sizeof r->title);
  memcpy(r->title, ex.title, sizeof r->title);
  return 0;
}

// Measures a single file, the one the part starts with, by reading its index from start to end. A
// return of 0 can mean a failed open as well as a rate below one frame per second.
int EXP_TestGetPPS(tExpInfo* info, int kind, const tExpNormalReader* nrd, const avi_event_rec* ev) {
  if (!info) return 0;
  int idx_fd = -1, img_fd = -1;
  // Pre-alarm parts keep these limits, so the whole of the event's own file is measured.
  int32_t from = INT32_MIN, to = INT32_MAX;
  int rc = -1;
  if (kind == 0 && nrd && nrd->have_rec) {
    // A separate probe with its own descriptors reads the index, so the export's position in its
    // files and list does not move.
    tExpNormalReader probe;
    probe.rec = nrd->rec;
    probe.run = nrd->run;
    probe.have_rec = true;
    rc = EXP_TestOpenIdxImg(&probe);
    idx_fd = probe.idx_fd;
    img_fd = probe.img_fd;
    from = info->sTime;
    to = info->eTime;
  } else if (kind == 1 && ev) {
    tExpEventReader probe;
    rc = EXP_TestOpenPreAlmIdxImg(&probe, ev);
    idx_fd = probe.idx_fd;
    img_fd = probe.img_fd;
  } else if (kind == 2 && ev) {
    tExpEventReader probe;
    probe.file_no = ev->entry.start_normal_no;
    rc = EXP_TestOpenPostAlmIdxImg(&probe, ev);
    idx_fd = probe.idx_fd;
    img_fd = probe.img_fd;
    EXP_PostAlmWindow(ev, &from, &to);
  } else if (kind < 0 || kind > 2) {
    COM_DBG("undefined VideoDataType = %d\n", kind);
    return 0;
  }
  // Cleared before the open is checked, so a failed measurement leaves no rates from an earlier
  // part.
  memset(info->bFrate, 0, sizeof info->bFrate);
  if (rc != 0) {
    COM_DBG("EXP_TestOpenIdxImg() can't open idx/dvr file correctly\n");
    return 0;
  }
  uint32_t counts[32] = {};
  uint32_t total = 0;
  int32_t first = 0, last = 0;
  bool any = false;
  record_index r;
  ssize_t got;
  while (read_record(idx_fd, &r, &got)) {
    const int32_t t = rec_time(r);
    if (t < from || t > to) continue;
    // The time span comes from all records inside the window, taken before the channel and frame
    // type filters, so every channel is divided by the same length.
    if (!any) first = t;
    last = t;
    any = true;
    if (EXP_TestChSelected(info->sChannel, &r) != 0) continue;
    if (r.frame_type == 3 && info->bFrame != 1) continue;
    const uint32_t ch = EXP_RecChannel(r);
    // The title is read once for each channel, from its first counted frame; when that read fails
    // the old title stays.
    if (counts[ch]++ == 0) {
      if (EXP_ReadTitleTail(img_fd, &r) == 0) {
        // Titles are 24 bytes at most, not always terminated.
        memset(info->ChTitle[ch], 0, sizeof info->ChTitle[ch]);
        memcpy(info->ChTitle[ch], r.title, strnlen(r.title, sizeof r.title));
      }
    }
    ++total;
  }
  close(idx_fd);
  close(img_fd);
  // A foreign disk's records can span the whole time range: wider than int.
  const int64_t span = static_cast<int64_t>(last) - first;
  for (int ch = 0; ch < 32; ++ch)
    info->bFrate[ch] = span >= 1 ? static_cast<uint32_t>(counts[ch] / span) : counts[ch];
  // 300 frames over 10 seconds give 30. When all frames carry the same second the span is 0 and
  // the plain count is returned. The total is divided by itself, so it can exceed the sum of the
  // channel rates: two channels of 15 frames over 10 seconds give 1 each but 3 together.
  return static_cast<int>(span >= 1 ? total / span : total);
}
