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
  constexpr int64_t kWindow = kPbIndexBlock / sizeof(record_index);
  constexpr int64_t kRecord = sizeof(record_index);
  static thread_local record_index block[kWindow];
  if (size < 0) return -1;
  const int64_t n = size / kRecord;
  int64_t at = -1;  // the block holds records [at, at + count)
  int count = 0;
  auto load = [&](int64_t from) {
    ssize_t got;
    do {
      got = pread(fd, block, static_cast<size_t>(std::min(kWindow, n - from) * kRecord), from * kRecord);
    } while (got < 0 && errno == EINTR);
    at = from;
    count = got < 0 ? 0 : static_cast<int>(got / kRecord);
    return count > 0;
  };
  auto time_of = [](const record_index& r) { return static_cast<int32_t>(static_cast<uint32_t>(r.rec_time)); };
  // The answer is in [lo, hi]: record lo - 1 is earlier than q (or lo is 0)
  // and record hi is not (or hi is n).
  int64_t lo = 0, hi = n;
  // A file's records are in time order, most often at a steady rate: a
  // block of records is read where q falls between the file's first and
  // last record times, then where the seconds that block shows point.
  // Halving, one record read a step, goes on from what they showed.
  if (first_t <= last_t && n > kWindow) {
    // Its first and last seconds hold parts of a second's records, about one
    // second's between them.
    const double per_second = static_cast<double>(n) / std::max(1.0, static_cast<double>(last_t) - first_t);
    double guess = (static_cast<double>(q) - first_t - 0.5) * per_second;
    for (int tries = 0; tries < 2 && hi - lo > kWindow; ++tries) {
      guess = std::clamp(guess - kWindow / 2, static_cast<double>(lo), static_cast<double>(hi - kWindow));
      if (!load(static_cast<int64_t>(guess))) return -1;  // the file shrank under us
      const int32_t t0 = time_of(block[0]), tn = time_of(block[count - 1]);
      if (tn < q) {
        lo = at + count;
        // The next second starts a second's records after the block's last
        // one began, when the block shows where that was; otherwise halfway
        // through what that second has beyond the block.
        int j = count - 1;
        while (j > 0 && time_of(block[j - 1]) == tn) --j;
        guess = (j > 0 ? static_cast<double>(at + j) + per_second : lo + std::max(0.0, per_second - count) / 2) +
                (static_cast<double>(q) - tn - 1) * per_second;
      } else if (at == lo || t0 < q) {
        break;  // the block holds the answer
      } else {
        hi = at;
        int j = 0;
        while (j < count - 1 && time_of(block[j + 1]) == t0) ++j;
        guess = (j < count - 1 ? static_cast<double>(at + j + 1) - per_second : at - std::max(0.0, per_second - count) / 2) -
                (static_cast<double>(t0) - q) * per_second;
      }
    }
  }
  if (!(at >= lo && at <= hi && count > 0 && time_of(block[count - 1]) >= q && (at == lo || time_of(block[0]) < q))) {
    while (hi - lo > kWindow) {
      const int64_t mid = lo + (hi - lo) / 2;
      record_index r;
      if (!PB_ReadRecord(fd, mid * kRecord, &r)) return -1;
      if (time_of(r) < q)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == n) return 0;
    if (!load(lo)) return -1;  // the file shrank under us
    if (time_of(block[count - 1]) < q) {
      if (at + count == n) return 0;
      if (at + count != hi) return -1;  // the file shrank under us
      *pos = static_cast<int32_t>(hi * kRecord);
      return 1;
    }
  }
  uint32_t times[kWindow];
  for (int i = 0; i < count; ++i) times[i] = block[i].rec_time;
  const int k = search_time_array(0, count - 1, q, times);
  if (k < 0) return -1;
  *pos = static_cast<int32_t>((at + k) * kRecord);
  return 1;
}

int PB_OpenRead(const char* path) {
  int fd = STORE_OpenChecked(path, O_RDONLY | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = STORE_OpenChecked(path, O_RDONLY);
  return fd;
}
