/*
 * Makes short test streams with libavcodec and decodes streams to count their pictures. Both sides
 * get their library calls from av(), which loads the library once per process; without it,
 * encoding returns -1 and no decoder opens. Encoding draws, sends and collects every picture
 * within one call and keeps no state afterwards. Decoding keeps its state in a SimDecoder, which
 * lives from SIM_DecoderOpen through the feeds to SIM_DecoderClose.
 */
#include "sim/standin_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/debug_print.h"

namespace {

// A 3x5 digit font: the test picture shows "<channel> hh:mm:ss" in big cells.
const uint16_t kDigits[11] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0410};

// Row r, column c of a glyph is bit 14 - (3r + c), so bit 14 is the top left cell and bit 0 the
// bottom right. Characters outside the font, such as the space, draw nothing but still advance
// four cells. Pixels past the right or bottom edge are dropped.
void draw_text(AVFrame* f, const char* text, int cell) {
  int x0 = cell;
  for (const char* p = text; *p; ++p) {
    int g = *p == ':' ? 10 : (*p >= '0' && *p <= '9') ? *p - '0' : -1;
    if (g >= 0) {
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) {
          if (!(kDigits[g] >> (14 - (r * 3 + c)) & 1)) continue;
          for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
              int py = cell + r * cell + y, px = x0 + c * cell + x;
              if (py < f->height && px < f->width) f->data[0][py * f->linesize[0] + px] = 235;
            }
        }
    }
    x0 += 4 * cell;
  }
}

// The luma background stays within 16 to 79, so digits at 235 stand out, and it shifts with i so
// that successive pictures differ. The chroma planes move away from 128 in opposite directions: ch
// 3 gives 152 and 104, and ch 8 has the colours of ch 0 again.
void fill_picture(AVFrame* f, int ch, long t, int i) {
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x)
      f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(16 + ((x + y + 2 * i) & 63));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < f->height / 2; ++y)
      memset(f->data[p] + y * f->linesize[p], 128 + 8 * (ch % 8) * (p == 1 ? 1 : -1), f->width / 2);
  char text[32];
  struct tm tm;
  time_t tt = t;
  gmtime_r(&tt, &tm);
  snprintf(text, sizeof(text), "%d %02d:%02d:%02d", ch + 1, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The cell grows with the picture: a width of 704 gives 11, while a width of 100 would give 1
  // and is raised to 2.
  draw_text(f, text, f->width / 64 > 2 ? f->width / 64 : 2);
}

// The codec library is opened on first use, not linked: with its hundred
// or so dependencies it would cost every process that links the board,
// most of which never encode, most of a second of start-up.
#define SIM_AV_CALLS(X)                                                                                        \
  X(av_log_set_level) X(avcodec_find_encoder) X(avcodec_find_decoder) X(avcodec_alloc_context3)             \
  X(avcodec_free_context) X(avcodec_open2) X(avcodec_send_frame) X(avcodec_receive_packet)                   \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) \
  X(av_frame_make_writable) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_opt_set)

struct AvCalls {
// decltype only takes the function's type from the headers, so the member creates no link-time
// reference to the library.
#define SIM_AV_MEMBER(name) decltype(&::name) name = nullptr;
  SIM_AV_CALLS(SIM_AV_MEMBER)
#undef SIM_AV_MEMBER
};

AvCalls load_library() {
  // The major version comes from the headers used at build time, because the code accesses library
  // structs directly and their layout must match.
  AvCalls a;
  // libavutil's calls come through libavcodec's handle: it depends on it.
  const std::string so = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
  void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    COM_DBG("dlopen(%s) failed: %s\n", so.c_str(), dlerror());
    return a;
  }
  bool all = true;
#define SIM_AV_LOAD(name)                                          \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(h, #name)); \
  all = all && a.name;
  SIM_AV_CALLS(SIM_AV_LOAD)
#undef SIM_AV_LOAD
  if (!all) {
    COM_DBG("%s lacks a call the stand-in codecs use\n", so.c_str());
    // A partly filled table is never handed out, so av() can judge the whole load by one pointer.
    return AvCalls{};
  }
  // The library speaks only of errors: its encoders' statistics at every
  // close would bury the recorder's own lines.
  a.av_log_set_level(AV_LOG_ERROR);
  return a;
}

// The loaded calls, or nullptr when the library cannot be opened.
const AvCalls* av() {
  // A failed load is remembered too: later calls get nullptr without another dlopen.
  static const AvCalls calls = load_library();
  return calls.avcodec_open2 ? &calls : nullptr;
}

AVCodecID codec_id(SimCodec c) {
  return c == kSimMpeg4 ? AV_CODEC_ID_MPEG4 : c == kSimMjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
}

}  // namespace

SimCodec SIM_CodecByName(const std::string& n) {
  return n == "mpeg4" ? kSimMpeg4 : n == "mjpeg" ? kSimMjpeg : kSimH264;
}

// `out` keeps its old content when setup fails, is cleared once the encoder and frame are ready,
// and may hold part of the group when a later step returns -1.
int SIM_EncodeGop(SimCodec codec, int w, int h, int ch, long start, int frames, std::vector<SimFrame>* out,
                  int64_t bit_rate) {
  const AvCalls* a = av();
  if (!a || !out || frames <= 0) return -1;
  const AVCodec* enc = a->avcodec_find_encoder(codec_id(codec));
  if (!enc) return -1;
  AVCodecContext* c = a->avcodec_alloc_context3(enc);
  AVFrame* f = a->av_frame_alloc();
  AVPacket* pkt = a->av_packet_alloc();
  int rc = -1;
  if (!c || !f || !pkt) goto done;
  c->width = w;
  c->height = h;
  c->time_base = {1, 30};
  c->framerate = {30, 1};
  c->gop_size = frames;
  // Without B-frames packets leave in display order.
  c->max_b_frames = 0;
  c->pix_fmt = codec == kSimMjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  c->bit_rate = bit_rate > 0 ? bit_rate : kSimDefaultBitRate;
  c->thread_count = 1;
  if (codec == kSimH264) {
    a->av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    a->av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // SPS and PPS before every IDR; x264's own log off.
    if (c->bit_rate == kSimDefaultBitRate) {
      a->av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:log=-1", 0);
    } else {
      // The test picture is too plain to fill a high rate: constant rate,
      // made up with filler, so a run measures the bytes it asked for.
      c->rc_max_rate = c->rc_min_rate = c->bit_rate;
      // The rate buffer holds one second of data at the requested rate.
      c->rc_buffer_size = static_cast<int>(c->bit_rate);
      a->av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:log=-1:nal-hrd=cbr:filler=1", 0);
    }
  } else if (codec == kSimMpeg4) {
    c->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;  // the VOS header travels in key frames
  }
  if (a->avcodec_open2(c, enc, nullptr) < 0) {
    COM_DBG("avcodec_open2(%s) failed\n", enc->name);
    goto done;
  }
  f->format = c->pix_fmt;
  f->width = w;
  f->height = h;
  if (a->av_frame_get_buffer(f, 0) < 0) goto done;
  out->clear();
  // One pass more than there are pictures: the last sends a null frame, which makes the encoder
  // give up what it still holds.
  for (int i = 0; i <= frames; ++i) {
    if (i < frames) {
      // The encoder may still refer to the previous picture's buffer, so it must not be drawn over
      // unchecked.
      a->av_frame_make_writable(f);
      // The shown time advances once per 30 pictures: i = 29 still shows start, i = 30 shows start
      // + 1.
      fill_picture(f, ch, start + i / 30, i);
      f->pts = i;
    }
    if (a->avcodec_send_frame(c, i < frames ? f : nullptr) < 0) goto done;
    while (a->avcodec_receive_packet(c, pkt) == 0) {
      out->push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      a->av_packet_unref(pkt);
    }
  }
  // Success means exactly one packet for each picture.
  rc = static_cast<int>(out->size()) == frames ? 0 : -1;
done:
  // The free calls accept null objects, so every early exit can come through here.
  a->av_packet_free(&pkt);
  a->av_frame_free(&f);
  a->avcodec_free_context(&c);
  return rc;
}

struct SimDecoder {
  const AvCalls* a;
  AVCodecContext* c;
  AVFrame* f;
  AVPacket* pkt;
};

SimDecoder* SIM_DecoderOpen(SimCodec codec) {
  const AvCalls* a = av();
  if (!a) return nullptr;
  const AVCodec* dec = a->avcodec_find_decoder(codec_id(codec));
  if (!dec) return nullptr;
  // From here the SimDecoder owns all three objects; SIM_DecoderClose also copes with those that
  // failed to allocate.
  SimDecoder* d = new SimDecoder{a, a->avcodec_alloc_context3(dec), a->av_frame_alloc(), a->av_packet_alloc()};
  if (d->c) d->c->thread_count = 1;
  if (!d->c || !d->f || !d->pkt || a->avcodec_open2(d->c, dec, nullptr) < 0) {
    SIM_DecoderClose(d);
    return nullptr;
  }
  return d;
}

int SIM_DecoderFeed(SimDecoder* d, const uint8_t* data, size_t len) {
  if (!d) return -1;
  // The packet borrows the caller's bytes without a buffer reference, so av_packet_free leaves
  // them alone.
  d->pkt->data = const_cast<uint8_t*>(data);
  d->pkt->size = static_cast<int>(len);
  if (d->a->avcodec_send_packet(d->c, d->pkt) < 0) return -1;
  int n = 0;
  int r;
  while ((r = d->a->avcodec_receive_frame(d->c, d->f)) == 0) {
    if (d->f->decode_error_flags) return -1;
    ++n;
  }
  // EAGAIN means the decoder wants more input and EOF that it is drained. Both end the feed
  // normally, with a count of 0 if no picture came out.
  return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? n : -1;
}

void SIM_DecoderClose(SimDecoder* d) {
  if (!d) return;
  d->a->av_packet_free(&d->pkt);
  d->a->av_frame_free(&d->f);
  d->a->avcodec_free_context(&d->c);
  delete d;
}
