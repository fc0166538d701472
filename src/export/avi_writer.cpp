#include "export/avi_writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "hal/root_path.h"

namespace {

std::atomic<uint32_t> g_max_chunks{kAviMaxChunks};

constexpr uint32_t kKeyFlag = 0x10;
// Has an index, must use it, interleaved. A repeat entry is a frame shown
// again without a chunk of its own: a reader that walks the chunks instead
// of the index would play a reduced-rate second in a fraction of a second.
constexpr uint32_t kMainFlags = 0x130;
constexpr uint32_t kScale = 1003;       // so the nominal rate is fps x 1000 / 1003
constexpr int kMinVideoPacket = 28;     // the frame type sits in byte 27

// The work buffer's primitives: everything the writer puts in a file
// besides chunk data is assembled here and written at once.
void wb_reset(tAviHeader* h) { h->cursor = 0; }
void wb_int(tAviHeader* h, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) h->buf[h->cursor++] = static_cast<uint8_t>(v >> (8 * i));
}
void wb_fourcc(tAviHeader* h, const char (&s)[5]) { wb_int(h, AVI_FourCC(s), 4); }
void wb_bytes(tAviHeader* h, const void* p, size_t n) {
  memcpy(h->buf + h->cursor, p, n);
  h->cursor += n;
}
void wb_patch(tAviHeader* h, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) h->buf[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Write errors are not reported: the file is left as far as it got.
void file_write(tAviCtx* c, const void* p, size_t n) {
  if (n) fwrite(p, 1, n, c->file);
  c->pos += static_cast<uint32_t>(n);
}
void wb_write(tAviHeader* h, tAviCtx* c) { file_write(c, h->buf, h->cursor); }

void file_patch(tAviCtx* c, uint32_t at, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  if (fseek(c->file, at, SEEK_SET) == 0) fwrite(b, 1, 4, c->file);
  fseek(c->file, 0, SEEK_END);
}

void free_tables(tAviCtx* c) {
  for (uint32_t** t : {&c->kind, &c->size, &c->offset, &c->key}) {
    delete[] *t;
    *t = nullptr;
  }
}

void release(tAviCtx* c) {
  if (c->file) fclose(c->file);
  c->file = nullptr;
  free_tables(c);
}

int alloc_buffer(tAviHeader* h) {
  if (!h) return kAviNoStream;
  if (!h->buf) h->buf = new (std::nothrow) uint8_t[kAviWorkBytes];
  h->cursor = 0;
  return h->buf ? kAviOk : kAviNoStream;
}

uint32_t entries(const tAviCtx* c) { return c->video_entries + c->audio_entries; }

// The audio stream's block align: its "strh" scale and sample size.
uint32_t audio_align(const tAviCtx* c) {
  return c->audio_format == 0x90 ? 1 : c->audio_format == 0x91 ? 4 + c->audio_block : 8 + c->audio_block;
}

void fill_headers(tAviHeader* h, const tAviCtx* c) {
  const uint32_t fps = c->fps, w = c->width, ht = c->height;
  h->main = tAviMainHeader{};
  h->main.usec_per_frame = static_cast<uint32_t>(1000000.0 / fps + 0.99);
  h->main.flags = kMainFlags;
  h->main.streams = (c->has_video ? 1u : 0u) + (c->has_audio ? 1u : 0u) + 1u;
  h->main.width = w;
  h->main.height = ht;

  const uint32_t handler = c->codec == 0x84 ? AVI_FourCC("divx") : c->codec == 0x85 ? AVI_FourCC("H264")
                                                                                     : AVI_FourCC("MJPG");
  h->video_strh = tAviStreamHeader{};
  h->video_strh.type = AVI_FourCC("vids");
  h->video_strh.handler = handler;
  h->video_strh.scale = kScale;
  h->video_strh.rate = fps * 1000;
  h->video_strh.quality = 10000;
  h->video_strh.right = static_cast<uint16_t>(w);
  h->video_strh.bottom = static_cast<uint16_t>(ht);

  h->text_strh = tAviStreamHeader{};
  h->text_strh.type = AVI_FourCC("txts");
  h->text_strh.handler = AVI_FourCC("draw");
  h->text_strh.scale = kScale;
  h->text_strh.rate = fps * 1000;
  h->text_strh.top = static_cast<uint16_t>(4 * ht);
  h->text_strh.right = static_cast<uint16_t>(w);
  h->text_strh.bottom = static_cast<uint16_t>(4 * ht + 20);

  h->video_fmt = tAviBitmapInfo{};
  h->video_fmt.size = 40;
  h->video_fmt.width = w;
  h->video_fmt.height = ht;
  h->video_fmt.planes = 1;
  h->video_fmt.bit_count = 24;
  h->video_fmt.compression = c->codec == 0x84 ? AVI_FourCC("DIVX") : c->codec == 0x85 ? AVI_FourCC("H264")
                                                                                      : AVI_FourCC("MJPG");
  h->video_fmt.image_size = w * ht * 3;

  h->text_fmt.fourcc = AVI_FourCC("strf");
  h->text_fmt.four = 4;
  h->text_fmt.zero = 0;

  const bool alaw = c->audio_format == 0x90, mono = c->audio_format == 0x91;
  h->audio_fmt = tAviWaveFormat{};
  h->audio_fmt.format_tag = alaw ? 6 : 0x11;
  h->audio_fmt.channels = alaw || mono ? 1 : 2;
  h->audio_fmt.samples_per_sec = c->audio_rate;
  h->audio_fmt.avg_bytes_per_sec = mono ? c->audio_rate / 2 : c->audio_rate;
  const uint32_t align = audio_align(c);
  h->audio_fmt.block_align = static_cast<uint16_t>(align);
  h->audio_fmt.bits_per_sample = alaw ? 8 : 4;
  h->audio_fmt.extra_size = alaw ? 0 : 2;
  h->audio_fmt.samples_per_block = static_cast<uint16_t>(alaw || mono ? 2 * c->audio_block + 1 : 2049);

  h->audio_strh = tAviStreamHeader{};
  h->audio_strh.type = AVI_FourCC("auds");
  h->audio_strh.scale = align;
  h->audio_strh.rate = mono ? c->audio_rate / 2 : c->audio_rate;
  h->audio_strh.length = 26880;  // until the close counts the blocks
  h->audio_strh.suggested_buffer = alaw ? 26880 : 32768;
  h->audio_strh.sample_size = h->audio_strh.scale;
}

// One stream list: "LIST", size, "strl", "strh", the stream header, "strf",
// the format. Returns the buffer offset of the header's length field.
size_t put_stream_list(tAviHeader* h, const tAviStreamHeader& strh, const void* fmt, uint32_t fmt_len) {
  const size_t at = h->cursor;
  wb_fourcc(h, "LIST");
  wb_int(h, 0, 4);
  wb_fourcc(h, "strl");
  wb_fourcc(h, "strh");
  wb_int(h, sizeof(strh), 4);
  const size_t length_at = h->cursor + offsetof(tAviStreamHeader, length);
  wb_bytes(h, &strh, sizeof(strh));
  wb_fourcc(h, "strf");
  wb_int(h, fmt_len, 4);
  wb_bytes(h, fmt, fmt_len);
  wb_patch(h, at + 4, static_cast<uint32_t>(h->cursor - at - 8), 4);
  return length_at;
}

int avi_create(tAviHeader* h, tAviCtx* c, const char* prefix) {
  if (!h || !c || !prefix) return kAviNoStream;
  if (!h->buf && alloc_buffer(h) != kAviOk) return kAviNoStream;
  if (!c->has_video && !c->has_audio) return kAviNoStream;
  if (!c->has_video) {
    // Every file carries the video and text streams; an audio-only part is the caller's mistake.
    fprintf(stderr, "error: no video data!\n");
    return kAviNoStream;
  }
  if (c->fps == 0) return kAviNoStream;  // no frame duration to write
  release(c);
  for (uint32_t** t : {&c->kind, &c->size, &c->offset, &c->key}) *t = new (std::nothrow) uint32_t[kAviTableRows];
  if (!c->kind || !c->size || !c->offset || !c->key) {
    free_tables(c);
    return kAviNoStream;
  }
  char part[16];
  snprintf(part, sizeof(part), "%02d.avi", static_cast<int>(c->part));
  const std::string name = std::string(prefix) + part;
  c->file = ROOT_Fopen(name.c_str(), "wb");
  if (!c->file) {
    fprintf(stderr, "error: file(%s) create error : %s\n", name.c_str(), strerror(errno));
    free_tables(c);
    return kAviNoStream;
  }
  c->kind[0] = kAviKindAudio;
  c->first_chunk = 1;
  c->video_entries = c->audio_entries = 0;
  c->pos = 0;

  wb_reset(h);
  wb_fourcc(h, "RIFF");
  wb_int(h, 0, 4);
  wb_fourcc(h, "AVI ");
  wb_write(h, c);
  c->riff_size_pos = 4;

  fill_headers(h, c);
  wb_reset(h);
  wb_fourcc(h, "LIST");
  wb_int(h, 0, 4);
  wb_fourcc(h, "hdrl");
  wb_fourcc(h, "avih");
  wb_int(h, sizeof(h->main), 4);
  c->total_frames_pos = c->pos + static_cast<uint32_t>(h->cursor + offsetof(tAviMainHeader, total_frames));
  wb_bytes(h, &h->main, sizeof(h->main));
  c->length_pos[0] = c->pos + static_cast<uint32_t>(put_stream_list(h, h->video_strh, &h->video_fmt, sizeof(h->video_fmt)));
  c->length_pos[1] = c->pos + static_cast<uint32_t>(put_stream_list(h, h->text_strh, &h->text_fmt, sizeof(h->text_fmt)));
  c->length_pos[2] = c->has_audio ? c->pos + static_cast<uint32_t>(
                                                 put_stream_list(h, h->audio_strh, &h->audio_fmt, sizeof(h->audio_fmt)))
                                  : 0;
  wb_patch(h, 4, static_cast<uint32_t>(h->cursor - 8), 4);
  wb_write(h, c);
  return kAviOk;
}

// header_end: the file position after the chunk's header.
void record(tAviCtx* c, uint32_t header_end, uint32_t kind, uint32_t size, uint32_t key) {
  const uint32_t n = entries(c);
  c->kind[n] = kind;
  c->size[n] = size;
  c->offset[n] = header_end - c->movi_size_pos - 12;  // the chunk header's distance from "movi"
  c->key[n] = key;
}

// The part's "movi" list header, its size patched at the close.
void start_movi(tAviHeader* h, tAviCtx* c) {
  wb_reset(h);
  wb_fourcc(h, "LIST");
  wb_int(h, 0, 4);
  wb_fourcc(h, "movi");
  c->movi_size_pos = c->pos + 4;
  wb_write(h, c);
}

// Appends one chunk (and, for video, its caption). The caller has checked
// the tables have room for it.
int append(tAviHeader* h, tAviCtx* c, bool video, uint32_t kind, const uint8_t* data, uint32_t size,
           uint32_t key, const char* caption) {
  if (c->first_chunk) start_movi(h, c);
  wb_reset(h);
  if (video) wb_fourcc(h, "00dc");
  else wb_fourcc(h, "02wb");
  wb_int(h, size, 4);
  wb_write(h, c);
  record(c, c->pos, kind, size, key);
  if (video) ++c->video_entries;
  else ++c->audio_entries;
  file_write(c, data, size);
  if (video) {
    wb_reset(h);
    wb_fourcc(h, "01dc");
    wb_int(h, kAviCaptionBytes, 4);
    const size_t at = h->cursor;
    memset(h->buf + at, 0, kAviCaptionBytes);
    if (caption) memcpy(h->buf + at, caption, strnlen(caption, kAviCaptionBytes));
    h->cursor += kAviCaptionBytes;
    const uint32_t header_end = c->pos + 8;
    wb_write(h, c);
    record(c, header_end, kAviKindText, kAviCaptionBytes, 0);
    ++c->video_entries;
  }
  c->first_chunk = 0;
  return entries(c) > AVI_MaxChunks() ? kAviFull : kAviOk;
}

// A second mark: on the newest entry that is not audio (a caption in practice).
int mark_second(tAviCtx* c) {
  if (!c || !c->kind) return kAviOk;
  for (uint32_t i = entries(c); i-- > 0;)
    if (c->kind[i] != kAviKindAudio) {
      c->kind[i] += kAviMark;
      break;
    }
  return kAviOk;
}

int avi_movi(tAviHeader* h, tAviCtx* c, const tAviData* d, const char* caption) {
  if (!h) return mark_second(c);
  if (!c) return kAviNoStream;
  if (!c->has_video && !c->has_audio) return kAviOffStream;
  if (!c->file) return kAviNoStream;
  if (!d || !d->data || d->len < 4) return kAviBadPacket;
  const uint8_t* p = d->data;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1) return kAviBadPacket;
  const bool audio = p[3] >= 0xC0 && p[3] <= 0xCF, video = p[3] >= 0xD0;
  if (!audio && !video) return kAviBadPacket;
  if ((video && !c->has_video) || (audio && !c->has_audio)) return kAviOffStream;
  // A full part takes nothing more: the packet that crossed the limit is the last.
  if (entries(c) > AVI_MaxChunks()) return kAviFull;
  if (audio) return append(h, c, false, kAviKindAudio, p, d->len, 1, nullptr);

  if (d->len < kMinVideoPacket) return kAviBadPacket;
  const uint32_t type = p[27] & 3;
  if (type == 0) return kAviBadPacket;  // would read as an audio entry in the index
  // Trailing zeros go, then up to three come back to a multiple of four,
  // never past the packet's end.
  uint32_t used = d->len;
  while (used > 0 && p[used - 1] == 0) --used;
  used = (used + 3) & ~3u;
  if (used > d->len) used = d->len;
  const uint32_t header = 9u + p[8];
  if (used <= header) return kAviBadPacket;
  const uint8_t* payload = p + header;
  const uint32_t size = used - header;
  const uint32_t key = size >= 4 && payload[3] == 0 ? 1 : 0;
  return append(h, c, true, type, payload, size, key, caption);
}

int avi_audio(tAviHeader* h, tAviCtx* c, const tAviData* d) {
  if (!h) return mark_second(c);
  if (!c) return kAviNoStream;
  if (!c->has_video || !c->has_audio) return kAviOffStream;
  if (!c->file) return kAviNoStream;
  if (!d || (!d->data && d->len)) return kAviBadPacket;
  if (entries(c) > AVI_MaxChunks()) return kAviFull;
  return append(h, c, false, kAviKindAudio, d->data, d->len, 1, nullptr);
}

// What the index of a part holds, for the headers.
struct IndexCounts {
  uint32_t video = 0, text = 0;  // entries, repeats included
  uint64_t audio_bytes = 0;
};

// Builds "idx1" in the work buffer, writing it out in pieces when it
// outgrows the buffer (a low recorded rate multiplies the repeat entries).
IndexCounts write_index(tAviHeader* h, tAviCtx* c) {
  IndexCounts counts;
  const uint32_t start = c->pos;
  bool flushed = false;
  wb_reset(h);
  wb_fourcc(h, "idx1");
  wb_int(h, 0, 4);
  auto emit = [&](uint32_t fourcc, uint32_t flags, uint32_t offset, uint32_t size) {
    if (h->cursor + sizeof(tAviIndexEntry) > kAviWorkBytes) {
      wb_write(h, c);
      wb_reset(h);
      flushed = true;
    }
    wb_int(h, fourcc, 4);
    wb_int(h, flags, 4);
    wb_int(h, offset, 4);
    wb_int(h, size, 4);
  };
  const uint32_t n = entries(c);
  const int64_t fps = c->fps;
  int64_t last = -1, per = 0, extra = 0;
  bool marks_left = true;
  for (uint32_t i = 0; i < n;) {
    if (marks_left && static_cast<int64_t>(i) > last) {
      // The window up to the next mark: its frames are padded up to fps.
      uint32_t j = static_cast<uint32_t>(last + 1);
      int64_t frames = 0;
      for (; j < n && c->kind[j] < kAviMark; ++j) {
        const uint32_t k = c->kind[j];
        if (k != kAviKindAudio && k != kAviKindText) ++frames;
      }
      if (j >= n) {
        marks_left = false;  // the tail keeps the last window's figures
      } else {
        if (c->kind[j] % kAviMark != kAviKindAudio && c->kind[j] % kAviMark != kAviKindText) ++frames;
        per = frames ? (fps - frames) / frames : 0;
        extra = frames ? fps - frames * (per + 1) : 0;
        last = j;
      }
    }
    const uint32_t k = c->kind[i] % kAviMark;
    if (k == kAviKindAudio) {
      emit(AVI_FourCC("02wb"), kKeyFlag, c->offset[i], c->size[i]);
      counts.audio_bytes += c->size[i];
      ++i;
      continue;
    }
    if (k == kAviKindText) {  // a caption without its frame; appends never make one
      emit(AVI_FourCC("01dc"), kKeyFlag, c->offset[i], c->size[i]);
      ++counts.text;
      ++i;
      continue;
    }
    const uint32_t frame = i++;
    emit(AVI_FourCC("00dc"), c->key[frame] ? kKeyFlag : 0, c->offset[frame], c->size[frame]);
    ++counts.video;
    if (i >= n || c->kind[i] % kAviMark != kAviKindText) continue;
    const uint32_t caption = i++;
    emit(AVI_FourCC("01dc"), kKeyFlag, c->offset[caption], c->size[caption]);
    ++counts.text;
    int64_t repeats = per;
    if (extra > 0) {
      ++repeats;
      --extra;
    }
    for (int64_t r = 0; r < repeats; ++r) {
      emit(AVI_FourCC("00dc"), 0, c->offset[frame], 0);
      emit(AVI_FourCC("01dc"), kKeyFlag, c->offset[caption], 0);
    }
    counts.video += static_cast<uint32_t>(repeats);
    counts.text += static_cast<uint32_t>(repeats);
  }
  if (!flushed) {
    wb_patch(h, 4, static_cast<uint32_t>(h->cursor - 8), 4);
    wb_write(h, c);
    return counts;
  }
  wb_write(h, c);
  file_patch(c, start + 4, c->pos - start - 8);
  return counts;
}

int avi_close(tAviHeader* h, tAviCtx* c) {
  if (!c || (!c->has_video && !c->has_audio)) return kAviNoStream;
  if (!c->file || !c->kind) return kAviNoStream;
  if (alloc_buffer(h) != kAviOk) return kAviNoStream;
  if (c->first_chunk) {
    // A part that got no chunk still gets its "movi" list, so the patches below land in it.
    start_movi(h, c);
    c->first_chunk = 0;
  }
  static const uint8_t kZeros[4] = {};
  file_write(c, kZeros, 4 - c->pos % 4);
  const uint32_t movi_size = c->pos - c->movi_size_pos - 4;
  const IndexCounts counts = write_index(h, c);
  const uint32_t riff_size = c->pos - 8;
  // The frames a player shows, so that length over rate is the clip's time.
  file_patch(c, c->total_frames_pos, counts.video);
  file_patch(c, c->length_pos[0], counts.video);
  file_patch(c, c->length_pos[1], counts.text);
  if (c->length_pos[2]) file_patch(c, c->length_pos[2], static_cast<uint32_t>(counts.audio_bytes / audio_align(c)));
  file_patch(c, c->movi_size_pos, movi_size);
  file_patch(c, c->riff_size_pos, riff_size);
  release(c);
  return kAviOk;
}

int avi_delete(const char* folder, const int* channel, tAviCtx* c) {
  if (!c) return kAviNoStream;
  release(c);
  if (!folder || !channel) return kAviOk;
  char name[32];
  snprintf(name, sizeof(name), "/ch%02d-%02d.avi", *channel + 1, static_cast<int>(c->part));
  const std::string path = std::string(folder) + name;
  struct stat st;
  if (ROOT_Stat(path.c_str(), &st) == 0) ROOT_Unlink(path.c_str());
  return kAviOk;
}

}  // namespace

uint32_t AVI_MaxChunks() { return g_max_chunks.load(std::memory_order_relaxed); }
void AVI_SetMaxChunks(uint32_t n) {
  g_max_chunks.store(n && n < kAviMaxChunks ? n : kAviMaxChunks, std::memory_order_relaxed);
}

int AVILIBE(int operation, tAviHeader* hdr, void* ctx, void* arg, const void* text) {
  switch (operation) {
    case AVI_OPT_CREATE:
      return avi_create(hdr, static_cast<tAviCtx*>(ctx), static_cast<const char*>(arg));
    case AVI_OPT_MOVI:
      return avi_movi(hdr, static_cast<tAviCtx*>(ctx), static_cast<const tAviData*>(arg),
                      static_cast<const char*>(text));
    case AVI_OPT_CLOSE:
      return avi_close(hdr, static_cast<tAviCtx*>(ctx));
    case AVI_OPT_DELETE:
      return avi_delete(static_cast<const char*>(ctx), static_cast<const int*>(arg),
                        static_cast<tAviCtx*>(const_cast<void*>(text)));
    case AVI_OPT_ALLOC:
      return alloc_buffer(hdr);
    case AVI_OPT_FREE:
      if (hdr) {
        delete[] hdr->buf;
        hdr->buf = nullptr;
        hdr->cursor = 0;
      }
      return kAviOk;
    case AVI_OPT_AUDIO:
      return avi_audio(hdr, static_cast<tAviCtx*>(ctx), static_cast<const tAviData*>(arg));
  }
  return kAviBadOp;
}
