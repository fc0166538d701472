// AVI exports: one file per channel and part through the AVI writer, the
// codec and picture size taken from the frames, a new part when either
// changes or the part fills, captions of title and time, and each
// channel's slot of the spread audio blocks.
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debug_print.h"
#include "common/media_header.h"
#include "export/avi_writer.h"
#include "export/export_avi_gen.h"
#include "export/export_burn.h"

namespace {

// Turns a run of recorded frames into captioned AVI parts, with AviState holding the writer
// contexts of the channels and the header they share. EXP_GenAvi prepares the contexts and passes
// kAviSink to EXP_RunParts, whose frames arrive in avi_frame. That function settles codec and size
// and opens or replaces the channel's part; write_avi_data then appends video and audio and starts
// the next part at the byte limit. A context's open flag means it has a file, its state means a
// key frame has started that file, and writing needs both. The header is allocated before the run
// and freed after the last close.
constexpr uint32_t kCodecJpeg = 0x80, kCodecMpeg4 = 0x84, kCodecH264 = 0x85;
constexpr int kMaxWidth = 1919, kMaxHeight = 1199;
constexpr int kAudioSlots = 16;
constexpr uint32_t kStreamHeader = 32;

struct AviState {
  tAviCtx ctx[kExpAviContexts] = {};
  tAviHeader hdr{};
  char folder[300] = {};  // the part's folder
  int kind = kExpKindNormal;
  const char* label = "Normal Export";
  const char* create_log = "normal export";
};

uint64_t ctx_bytes(const tAviCtx& c) { return uint64_t{c.bytes_hi} << 32 | c.bytes_lo; }
// The context keeps its byte count as two 32-bit halves, so the sum is done in 64 bits and split
// again. With bytes_lo at 0xFFFFFFFF, adding 1 leaves bytes_lo 0 and bytes_hi 1.
void add_bytes(tAviCtx* c, uint64_t n) {
  const uint64_t v = ctx_bytes(*c) + n;
  c->bytes_lo = static_cast<uint32_t>(v);
  c->bytes_hi = static_cast<uint32_t>(v >> 32);
}

// Codec of a frame from its stream id: 0 when unknown.
uint32_t codec_of(const uint8_t* data, uint32_t len) {
  // The codec is the high half of the fourth byte, so shorter data stays unknown. A byte of 0xE3,
  // for example, shifts to 0xE and gives MPEG-4.
  if (len < 4) return 0;
  switch (data[3] >> 4) {
    case 0xD:
      // JPEG must also show its start marker FF D8 right behind the stream header. The length is
      // tested first so that bytes 32 and 33 exist.
      return len >= kStreamHeader + 2 && data[32] == 0xFF && data[33] == 0xD8 ? kCodecJpeg : 0;
    case 0xE:
      return kCodecMpeg4;
    case 0xF:
      return kCodecH264;
  }
  return 0;
}

// The picture size parsed from a key frame; false when none.
bool parse_size(uint32_t codec, const uint8_t* data, uint32_t len, int* w, int* h) {
  *w = *h = 0;
  if (codec == kCodecMpeg4) {
    // Looks for a start code from 00 00 01 20 to 00 00 01 2F, which opens an MPEG-4 video object
    // layer. The first match decides: if its parse fails, the scan does not resume.
    for (uint32_t i = kStreamHeader; i + 4 <= len; ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20)
        return COM_ProcMPEG4VOL(data + i + 4, w, h, nullptr, len - i - 4) == 0;
    return false;
  }
  if (codec == kCodecJpeg) {
    // Starts behind the FF D8 marker and looks for FF C0, the baseline frame header with the
    // picture size. The pointer handed on rests on the C0 byte.
    for (uint32_t i = 34; i + 1 < len; ++i)
      if (data[i] == 0xFF && data[i + 1] == 0xC0) return COM_ParseJpegSOF(data + i + 1, w, h, len - i - 1) == 0;
    return false;
  }
  COM_DBG("No H.264 header parsing supports!\n");
  return false;
}

bool size_ok(int w, int h) { return w > 0 && h > 0 && w <= kMaxWidth && h <= kMaxHeight; }

// The frame's picture size: the record's, else parsed from a key frame.
bool frame_size(const record_index& r, uint32_t codec, const uint8_t* data, uint32_t len, int* w, int* h) {
  *w = static_cast<uint16_t>(r.width);
  *h = static_cast<uint16_t>(r.height);
  if (*w && *h) return true;
  if (r.frame_type != 1) {
    COM_DBG("this is not I frame, try next\n");
    return false;
  }
  // The result is not checked here: a size left at 0 is refused by size_ok in create_part.
  parse_size(codec, data, len, w, h);
  return true;
}

int create_part(AviState* s, tExpInfo* info, uint32_t ch, const record_index& r, uint32_t codec, int w, int h) {
  tAviCtx& c = s->ctx[ch];
  // Tested before any field of the context changes, so a refused size leaves the context as it
  // was.
  if (!size_ok(w, h)) {
    COM_DBG("parsing failed, try next\n");
    return -1;
  }
  COM_DBG("%s avi file creating (channel %u)\n", s->create_log, ch);
  c.codec = codec;
  c.width = static_cast<uint32_t>(w);
  c.height = static_cast<uint32_t>(h);
  c.channel = ch;
  // Only the audio block's 16 slots carry sound.
  c.has_audio = info->bAudio == 1 && ch < kAudioSlots ? 1 : 0;
  // Clearing the whole field first removes the rest of a longer earlier title. EXP_GenAviText
  // reads the title from here for the captions.
  memset(info->ChTitle[ch], 0, sizeof info->ChTitle[ch]);
  memcpy(info->ChTitle[ch], r.title, strnlen(r.title, sizeof r.title));
  COM_DBG("setup as type: %.2x(80-jpg, 84-mp4, 85-264), width: %d, height: %d, fps: %d, time: %ld\n", codec, w, h,
          c.fps, static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(r.rec_time))));
  char prefix[340];
  snprintf(prefix, sizeof prefix, "%s/ch%02u-", s->folder, ch + 1);
  c.bytes_lo = c.bytes_hi = 0;
  // The new part waits in state 0: neither video nor audio is written until write_avi_data meets a
  // selected key frame and sets it to 1.
  c.state = 0;
  if (AVILIBE(AVI_OPT_CREATE, &s->hdr, &c, prefix, nullptr) != kAviOk) {
    COM_DBG("avi file for channel %u creating failed\n", ch);
    c.open = 0;
    return -1;
  }
  c.open = 1;
  // Counted up after a successful create, so an open context's part is one ahead of the number its
  // file was created with. EXP_CloseAllAvi relies on this when it drops an empty file.
  ++c.part;
  return 0;
}

// Leaves codec, size and part number in the context, so the numbering goes on with the next part.
// A context that is not open is just reset.
void close_part(AviState* s, uint32_t ch) {
  tAviCtx& c = s->ctx[ch];
  if (c.open) AVILIBE(AVI_OPT_CLOSE, &s->hdr, &c, nullptr, nullptr);
  c.open = 0;
  c.state = 0;
  c.bytes_lo = c.bytes_hi = 0;
}

// Next part of a channel after a full one: same codec and size.
void next_part(AviState* s, tExpInfo* info, uint32_t ch, const record_index& r) {
  tAviCtx& c = s->ctx[ch];
  const uint32_t codec = c.codec;
  const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
  close_part(s, ch);
  create_part(s, info, ch, r, codec, w, h);
}

void write_avi_data(AviState* s, tExpInfo* info, const tExpFrame& f) {
  record_index* r = f.rec();
  EXP_NoteGprmc(info, *r);
  const uint32_t ch = EXP_RecChannel(*r);
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(r->rec_time));
  const uint64_t limit = EXP_RollOverBytes();
  if (ch < kExpAviContexts && f.video() > 0) {
    tAviCtx& c = s->ctx[ch];
    // A part must begin with a key frame, as later frames are decoded from it. LastFrameTime is
    // set along with it, so this first frame does not count as a change of time below.
    if (!c.state && c.open && r->frame_type == 1 && EXP_InLifetime(*r) &&
        EXP_TestChSelected(info->sChannel, r) == 0) {
      c.state = 1;
      info->LastFrameTime = t;
    }
    // Frames of type 3 are left out unless the request sets bFrame to 1.
    const bool skip = r->frame_type == 3 && info->bFrame != 1;
    if (c.state && c.open && !skip && ctx_bytes(c) < limit && EXP_TestChSelected(info->sChannel, r) == 0) {
      EXP_TakeGprmc(info, r);
      char caption[kAviCaptionBytes];
      EXP_GenAviText(caption, sizeof caption, info, ch, t);
      tAviData d{f.video(), f.data()};
      const int rc = AVILIBE(AVI_OPT_MOVI, &s->hdr, &c, &d, caption);
      if (rc != kAviOk) COM_DBG("AVILIBE(AVI_OPT_MOVI) failed! r = %d\n", rc);
      // A part full by chunks took this frame as its last: the next part
      // takes the channel's frames from its next key frame.
      if (rc == kAviOk || rc == kAviFull) {
        add_bytes(&c, f.video());
        EXP_SpendBudget(info, f.video());
        // Runs when the record time moves on, not per frame: times 100, 100, 101 trigger it once,
        // at 101. The selected open contexts then get a call without header, data or caption.
        if (t != info->LastFrameTime) {
          for (uint32_t i = 0; i < kExpAviContexts; ++i)
            if (s->ctx[i].open && (info->sChannel >> i & 1)) AVILIBE(AVI_OPT_MOVI, nullptr, &s->ctx[i], nullptr, nullptr);
          info->LastFrameTime = t;
        }
      }
      // Comes after the byte count and the time step, because close_part zeroes the count and
      // takes the context out of its started state.
      if (rc == kAviFull) next_part(s, info, ch, *r);
      EXP_GprmcWritten(info);
    }
  }
  if (r->audio_size && info->bAudio == 1) {
    // The audio is read into the same frame buffer, directly behind the video bytes, so the video
    // stays intact.
    uint8_t* audio = f.data() + f.video();
    const int alen = EXP_ReadAudio(f.img_fd, *r, audio);
    if (alen < 0) COM_DBG("read(audio[%u]) failed!\n", static_cast<uint32_t>(r->audio_size));
    for (int i = 0; alen > 0 && i < kAudioSlots; ++i) {
      tAviCtx& c = s->ctx[i];
      if (!c.state || !c.open || !c.has_audio || ctx_bytes(c) >= limit) continue;
      // Slot i covers bytes i * 1024 up to (i + 1) * 1024. With 8192 bytes read, slots 0 to 7 fit,
      // and slot 8 would need 9216, so the loop ends.
      if ((i + 1) * 1024 > alen) break;
      tAviData d{1024, audio + i * 1024};
      const int rc = AVILIBE(AVI_OPT_AUDIO, &s->hdr, &c, &d, nullptr);
      if (rc != kAviOk) COM_DBG("AVILIBE(AVI_OPT_MOVI) failed! r = %d\n", rc);
      else add_bytes(&c, 1024);
    }
  }
  // Catches a limit reached by video or by audio. A channel filled by the audio slots of another
  // channel's frame rolls over here when its own next frame arrives.
  if (ch < kExpAviContexts && s->ctx[ch].open && ctx_bytes(s->ctx[ch]) >= limit) next_part(s, info, ch, *r);
}

int avi_frame(void* st, tExpInfo* info, const tExpFrame& f, const char*, int, int) {
  auto* s = static_cast<AviState*>(st);
  const record_index& r = *f.rec();
  const uint32_t ch = EXP_RecChannel(r);
  if (f.video() > 0 && ch < kExpAviContexts) {
    tAviCtx& c = s->ctx[ch];
    const uint32_t codec = codec_of(f.data(), f.video());
    if (!codec) {
      COM_DBG("%s : what it is??? data[3]&0xFF)>>4 = %d\n", s->label, f.video() > 3 ? f.data()[3] >> 4 : -1);
      COM_HexDump("Uknown data", f.data(), static_cast<int>(f.video() < 32 ? f.video() : 32));
      // Unknown data cannot open a part, but an open one keeps its codec and size and the frame
      // still goes to write_avi_data.
      if (!c.open) return -1;
    }
    int w = 0, h = 0;
    if (!c.open) {
      if (!frame_size(r, codec, f.data(), f.video(), &w, &h)) return -1;
      if (create_part(s, info, ch, r, codec, w, h) != 0) return -1;
    } else if (codec) {
      w = static_cast<int>(c.width);
      h = static_cast<int>(c.height);
      if (r.width && r.height) {
        w = static_cast<uint16_t>(r.width);
        h = static_cast<uint16_t>(r.height);
      } else if (r.frame_type == 1 && !parse_size(codec, f.data(), f.video(), &w, &h)) {
        // parse_size zeroes both values before it searches, so after a failure the open part's
        // size is put back. Otherwise the comparison below would see a change that never happened.
        w = static_cast<int>(c.width);
        h = static_cast<int>(c.height);
      }
      // A part has one codec and one picture size. If 352x240 is open and a frame arrives with
      // 704x480, the old part is closed and this frame opens the next.
      if (static_cast<uint32_t>(w) != c.width || static_cast<uint32_t>(h) != c.height || codec != c.codec) {
        COM_DBG("deinit avi file, reset avi header and create new avi file for channel %u\n", ch);
        close_part(s, ch);
        if (create_part(s, info, ch, r, codec, w, h) != 0) return -1;
      }
    }
  }
  write_avi_data(s, info, f);
  return 0;
}

int avi_begin_normal(void* st, tExpInfo*, const char* folder) {
  auto* s = static_cast<AviState*>(st);
  snprintf(s->folder, sizeof s->folder, "%s", folder);
  s->kind = kExpKindNormal;
  s->label = "Normal Export";
  s->create_log = "normal export";
  return 0;
}

int avi_begin_event(void* st, tExpInfo*, const char* folder, int n, int post) {
  auto* s = static_cast<AviState*>(st);
  snprintf(s->folder, sizeof s->folder, "%s/%04d", folder, n);
  EXP_MakeDirs(s->folder);
  s->kind = kExpKindEvent;
  s->label = post ? "Post-Alarm create" : "Pre-Alarm Create";
  s->create_log = post ? "pos-alarm event" : "pre-alarm event";
  // Each event folder numbers its parts from 1.
  if (!post)
    for (tAviCtx& c : s->ctx) c.part = 1;
  return 0;
}

void avi_end_part(void* st, tExpInfo*, int) {
  auto* s = static_cast<AviState*>(st);
  EXP_CloseAllAvi(s->ctx, &s->hdr, s->folder);
}

constexpr tExpSink kAviSink = {avi_begin_normal, avi_begin_event, avi_frame, avi_end_part, true, true, true};

}  // namespace

int EXP_GenAviText(char* out, size_t cap, const tExpInfo* info, uint32_t ch, int32_t t) {
  if (!out || cap == 0) return 0;
  char when[64] = {};
  time_t v = t;
  EXP_GenOps()->DVR_GetTimeString(1, when, sizeof when, &v);
  const char* title = ch < 32 ? info->ChTitle[ch] : "";
  const int n = title[0] ? snprintf(out, cap, "[%.24s] - %s", title, when) : snprintf(out, cap, "%s", when);
  // snprintf reports the length it wanted, so a cut text is reported as what fits: a wanted 20
  // with cap 16 returns 15.
  return n < 0 ? 0 : (static_cast<size_t>(n) < cap ? n : static_cast<int>(cap - 1));
}

int EXP_CloseAllAvi(tAviCtx* ctx, tAviHeader* hdr, const char* folder) {
  int closed = 0;
  for (int i = 0; i < kExpAviContexts; ++i) {
    tAviCtx& c = ctx[i];
    if (!c.open) continue;
    // A file that never started or holds no bytes is deleted rather than closed. Its number is
    // stepped back first, for example from 2 to 1, so the next file can use it again.
    if (c.part > 0 && (!c.state || ctx_bytes(c) == 0)) {
      --c.part;
      AVILIBE(AVI_OPT_DELETE, hdr, const_cast<char*>(folder), &i, &c);
    } else {
      AVILIBE(AVI_OPT_CLOSE, hdr, &c, nullptr, nullptr);
      ++closed;
    }
    c.open = 0;
    c.state = 0;
    c.bytes_lo = c.bytes_hi = 0;
  }
  return closed;
}

int EXP_GenAvi(tExpInfo* info) {
  if (!info) return -1;
  std::unique_ptr<AviState> s(new AviState);
  // Must run before the loop below, which takes 25 or 30 frames per second from bVideoType.
  avi_build_get_video_system(&info->bVideoType);
  for (int i = 0; i < kExpAviContexts; ++i) {
    tAviCtx& c = s->ctx[i];
    // Codec and size are starting values; create_part overwrites them with those of the frames.
    c.codec = info->bMpeg4 ? kCodecMpeg4 : kCodecJpeg;
    c.has_video = 1;
    c.width = info->bVidWid;
    c.height = info->bVidHGHT;
    c.fps = info->bVideoType ? 25 : 30;
    c.audio_format = 0x90;
    c.audio_rate = 8000;
    c.audio_block = 1024;
    c.part = 1;
    c.channel = static_cast<uint32_t>(i);
  }
  if (info->bErase == 1 && info->sTime == 0 && info->eTime == 0) {
    // Erasing alone: the job reports it as a generation that made nothing.
    EXP_BurnDir(info);
    return -1;
  }
  AVILIBE(AVI_OPT_ALLOC, &s->hdr, nullptr, nullptr, nullptr);
  const int rc = EXP_RunParts(info, kAviSink, s.get());
  // Catches contexts still open after the run and skips those already closed. It needs the header,
  // so the free comes after it.
  EXP_CloseAllAvi(s->ctx, &s->hdr, s->folder);
  AVILIBE(AVI_OPT_FREE, &s->hdr, nullptr, nullptr, nullptr);
  return rc;
}
