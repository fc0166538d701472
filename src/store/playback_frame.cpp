#include "store/playback_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hal/root_path.h"
#include "store/store_fs.h"
#include "common/list_routines.h"

void PB_ApplyIndexEx(record_index* r, const record_index_ex& ex) {
  r->rate_code = static_cast<uint8_t>(static_cast<uint32_t>(ex.rate_code));
  r->skip_mask = static_cast<uint32_t>(ex.skip_mask);
  r->std_bit = static_cast<uint8_t>(static_cast<uint32_t>(ex.std_bit));
  memcpy(r->title, ex.title, sizeof r->title);
}

void PB_FillDescriptor(sram_struct* d, const record_index& r, uint32_t audio_len, bool invalid) {
  uint32_t am = r.audio_mask;
  if (audio_len == 0) {
    d->enc_word_a = am == 0xFFFFFFFFu ? am : am >> 16;
    d->enc_word_b = am == 0xFFFFFFFFu ? am : am & 0xFFFF;
  } else {
    d->enc_word_a = 0;
    d->enc_word_b = am;
  }
  d->rate_word = r.rate_code;
  d->skip_mask = r.skip_mask;
  d->event_bits = r.event_bits;
  d->rec_time_t = r.rec_time;
  d->channel_mask = r.channel_mask;
  d->std_bit = r.std_bit;
  d->frame_type = r.frame_type;
  d->live_serial = r.live_serial;
  d->enc_word_c = r.enc_word_c;
  d->width = r.width;
  d->height = r.height;
  d->ref_mask = r.ref_mask;
  uint64_t ts = r.ts;
  d->ts[0] = static_cast<uint32_t>(ts >> 32);
  d->ts[1] = static_cast<uint32_t>(ts);
  memcpy(d->title, r.title, sizeof d->title);
  bool no_text = r.text_block[0] == 0 && r.text_block[sizeof r.text_block - 1] == 0;
  if (invalid || no_text)
    memset(d->text_block, 0, sizeof d->text_block);
  else
    memcpy(d->text_block, r.text_block, sizeof d->text_block);
}

uint32_t PB_DeliverAudio(uint8_t* dst, const uint8_t* src, uint32_t len, uint32_t audio_mask) {
  if (len > kPbAudioArea) len = 0;
  uint32_t m = audio_mask & 0xFFFF;
  if (m == 0xFFFF) return 0;
  if (m == 0 || len == kPbAudioArea) {
    memcpy(dst, src, len);
    return len;
  }
  // Dropped blocks come back as silence so the decoder keeps its timing.
  uint32_t taken = 0;
  for (int i = 0; i < 16; ++i) {
    uint8_t* block = dst + 1024 * i;
    if ((m >> i) & 1 || taken + 1024 > len) {
      memset(block, 0, 1024);
    } else {
      memcpy(block, src + taken, 1024);
      taken += 1024;
    }
  }
  return kPbAudioArea;
}

int PB_ReadRecord(int fd, int64_t pos, record_index* r) {
  if (fd < 0 || pos < 0) return 0;
  return pread(fd, r, sizeof *r, pos) == static_cast<ssize_t>(sizeof *r) ? 1 : 0;
}

int64_t PB_IndexWholeSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return std::min<int64_t>(st.st_size & ~static_cast<int64_t>(255), kPbMaxIndexBytes);
}

int PB_FindFirstAtOrAfter(int fd, int32_t q, int32_t* pos) {
  return PB_FindFirstAtOrAfterIn(fd, PB_IndexWholeSize(fd), q, 1, 0, pos);
}

int PB_FindFirstAtOrAfterIn(int fd, int64_t size, int32_t q, int32_t first_t, int32_t last_t, int32_t* pos) {
  static thread_local record_index block[kPbIndexBlock / sizeof(record_index)];
  if (size < 0) return -1;
  const int64_t per = kPbIndexBlock, blocks = (size + per - 1) / per;
  int64_t loaded = -1;
  int count = 0;
  auto load = [&](int64_t b) {
    const int64_t at = b * per;
    ssize_t n;
    do {
      n = pread(fd, block, static_cast<size_t>(std::min(per, size - at)), at);
    } while (n < 0 && errno == EINTR);
    loaded = b;
    count = n < 0 ? 0 : static_cast<int>(n / static_cast<ssize_t>(sizeof(record_index)));
    return count > 0;
  };
  // A file's records are in time order: the first block whose last record
  // is at or after q holds the answer. Its place in time between the
  // file's first and last record is the first guess, read whole; halving,
  // one record read a step, goes on from what that block shows.
  int64_t lo = 0, hi = blocks;
  if (blocks > 1 && first_t <= last_t) {
    const int64_t span = int64_t{last_t} - first_t + 1;
    const int64_t guess = std::clamp<int64_t>((int64_t{q} - first_t) * blocks / span, 0, blocks - 1);
    if (!load(guess)) return -1;  // the file shrank under us
    if (static_cast<int32_t>(static_cast<uint32_t>(block[count - 1].rec_time)) < q)
      lo = guess + 1;
    else if (guess == 0 || static_cast<int32_t>(static_cast<uint32_t>(block[0].rec_time)) < q)
      lo = hi = guess;
    else
      hi = guess;
  }
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    record_index last;
    if (!PB_ReadRecord(fd, std::min(size, (mid + 1) * per) - static_cast<int64_t>(sizeof last), &last)) return -1;
    if (static_cast<int32_t>(static_cast<uint32_t>(last.rec_time)) < q)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == blocks) return 0;
  if (loaded != lo && !load(lo)) return -1;  // the file shrank under us
  uint32_t times[kPbIndexBlock / sizeof(record_index)];
  for (int i = 0; i < count; ++i) times[i] = block[i].rec_time;
  const int k = search_time_array(0, count - 1, q, times);
  if (k < 0) return -1;
  *pos = static_cast<int32_t>(lo * per + 256 * static_cast<int64_t>(k));
  return 1;
}

int PB_OpenRead(const char* path) {
  int fd = STORE_OpenChecked(path, O_RDONLY | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = STORE_OpenChecked(path, O_RDONLY);
  return fd;
}
