/*
 * Turns one index record into a filled descriptor, with video read from the image file straight
 * into the decoder's region and audio staged in a static area before it reaches the caller.
 * Refused, unwanted and skipped records are consumed without asking for a decoder region. Data is
 * read before the descriptor is filled, because an older record's extension can still change its
 * fields.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/playback_frame.h"
#include "store/playback_feed_ops.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {
// Audio passes through here on its way to the caller; one reader thread uses it.
uint8_t g_audio_area[kPbAudioArea];

bool read_frame_data(int image_fd, record_index* r, uint8_t* dst, uint32_t v, uint32_t a) {
  uint32_t off = r->image_offset, vs = r->video_size;
  if (pread(image_fd, dst, vs, off) != static_cast<ssize_t>(vs)) {
    STORE_LOG("%s:%d Read video error.\n");
    return false;
  }
  // The region was requested at the rounded size, so the tail is zeroed: a 1000-byte frame takes
  // 1024 and clears 24.
  memset(dst + vs, 0, v - vs);
  if (a && pread(image_fd, g_audio_area, a, off + vs) != static_cast<ssize_t>(a)) {
    STORE_LOG("%s:%d Read audio error.\n");
    return false;
  }
  if (static_cast<uint32_t>(r->version) <= kRecordIndexExVersion) {
    record_index_ex ex;
    // The offset uses the record's own audio size, not a, which is 0 for oversized audio; the
    // extension still lies behind those bytes.
    if (pread(image_fd, &ex, sizeof ex, off + vs + static_cast<uint32_t>(r->audio_size)) != sizeof ex) {
      STORE_LOG("%s:%d read record_index_ex error: %s\n", strerror(errno));
      return false;
    }
    PB_ApplyIndexEx(r, ex);
  }
  return true;
}
}  // namespace

int PB_LocalFrame(int image_fd, record_index& r, sram_struct* d, uint8_t* audio, uint32_t skip, uint32_t type_mask,
                  uint32_t ch_mask, bool* move) {
  *move = false;
  uint32_t ch = PB_Channel(r);
  d->width = r.width;
  d->height = r.height;
  d->rec_time_t = r.rec_time;
  bool valid = !PB_RecordRefused(r);
  uint32_t v = valid ? PB_RoundUp32(r.video_size) : 0, a = PB_AudioLen(r);
  bool wanted = PB_Bit(type_mask, r.frame_type) && PB_Bit(ch_mask, ch);
  if (!valid) {
    COM_DBG("Invalid (v_ch, v_sz) = (%d[0x%X], %d/%d)\n", (int)ch, (unsigned)ch, (int)v, (int)kPbMaxVideo);
    v = a = 0;
  } else if (!wanted) {
    // Audio is still needed when only the channel is masked out, as the end of this function
    // delivers it without video.
    uint32_t off = static_cast<uint32_t>(r.image_offset) + static_cast<uint32_t>(r.video_size);
    if (a > 0 && pread(image_fd, g_audio_area, a, off) != static_cast<ssize_t>(a)) STORE_LOG("%s:%d Read audio error.\n");
  } else if (PB_Bit(skip, ch)) {
    d->channel = ch;
    d->ts[0] = static_cast<uint32_t>(static_cast<uint64_t>(r.ts) >> 32);
    d->ts[1] = static_cast<uint32_t>(static_cast<uint64_t>(r.ts));
    d->frame_type = r.frame_type;
    d->video_size = d->audio_size = 0xFFFFFFFFu;
    *move = true;
    return PB_FRAME_NONE;
  } else {
    uint8_t* dst = STORE_PlaybackFeedOps()->playback_wait_buffer_ready(static_cast<int>(ch), v);
    if (!dst) {
      // *move stays false here, so the caller keeps its position and offers this record again.
      d->video_size = d->audio_size = 0xFFFFFFFFu;
      d->frame_type = r.frame_type;
      set_playback_open(0);
      return PB_FRAME_NONE;
    }
    if (!read_frame_data(image_fd, &r, dst, v, a)) return kFrameAbandon;
  }
  *move = true;
  PB_FillDescriptor(d, r, a, !valid);
  // A refused record can carry a channel of 32 or more.
  d->channel = ch > 31 ? 31 : ch;
  d->video_size = v;
  d->audio_size = valid ? PB_DeliverAudio(audio, g_audio_area, a, r.audio_mask) : 0;
  if (!PB_Bit(type_mask, r.frame_type) || !valid) {
    d->video_size = d->audio_size = 0;
    return PB_FRAME_NONE;
  }
  if (!PB_Bit(ch_mask, ch)) {
    d->video_size = 0;
    return PB_FRAME_NONE;
  }
  return v > 0 ? PB_FRAME_DELIVERED : PB_FRAME_NONE;
}
