// The frame loop of the web slots, in normal and in event playback: the
// caller's video buffer instead of a decoder region, speed by thinning.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/debug_print.h"
#include "common/store_log.h"
#include "store/web_reader.h"
#include "store/web_reader_internal.h"

namespace {

// Audio passes through here; callers serialise the web reader calls.
uint8_t g_web_audio[kPbAudioArea];

struct web_pair {
  int* idx;
  int* img;
  int32_t* pos;
};

web_pair pair_of(int h, bool event) {
  web_pb_slot& w = my_web[h];
  if (event) return {&w.cur_index_fd, &w.cur_image_fd, &w.cur_index_pos};
  return {&w.index_fd, &w.image_fd, &w.index_pos};
}

// On false, a normal slot has already been ended by pb_web_changefile_open_file, so read_frame
// returns -1 at once and does not end it a second time.
bool change_file(int h, bool event, bool fwd) {
  int d = fwd ? 1 : 0;
  if (!event) {
    pb_web_close_pair(h);
    if (pb_web_changefile_open_file(h, d) == 0) return true;
    STORE_LOG(fwd ? "%s:%d pb_web_changefile_open_file(FORWARD,%d) error.\n"
                  : "%s:%d pb_web_changefile_open_file(BACKWARD,%d) error.\n",
              h);
    return false;
  }
  pb_web_event_changefile_close(h);
  if (pb_web_event_changefile_open(h, d) == 0) return true;
  STORE_LOG("%s:%d pb_web_event_changefile_open error.\n");
  return false;
}

// Frame data into the caller's buffers; false when the image file failed.
int deliver(int img, record_index& r, sram_struct* d, uint8_t* audio, uint8_t* video, uint32_t type_mask,
            uint32_t ch_mask) {
  // In the image file the video starts at image_offset, the audio follows it directly, and the
  // extra index record comes after the stored audio.
  const uint32_t ch = PB_Channel(r), vs = r.video_size, off = r.image_offset;
  uint32_t a = PB_AudioLen(r);
  // The disk may come from another unit: a frame larger than the caller's
  // buffer, or of a channel without a counter, is passed over.
  if (vs > kPbMaxVideo) {
    PB_FillDescriptor(d, r, 0, true);
    d->channel = ch;
    d->video_size = d->audio_size = 0;
    return PB_FRAME_NONE;
  }
  bool wanted = PB_Bit(type_mask, r.frame_type) && PB_Bit(ch_mask, ch);
  uint32_t got_video = 0;
  if (wanted) {
    if (pread(img, video, vs, off) == static_cast<ssize_t>(vs)) {
      got_video = vs;
    } else {
      STORE_LOG("%s:%d video size error\n");
    }
  }
  // Audio is read whatever the masks say, so a call that returns PB_FRAME_NONE can still hand out
  // sound.
  if (a && pread(img, g_web_audio, a, off + vs) != static_cast<ssize_t>(a)) {
    STORE_LOG("%s:%d audio size error\n");
    a = 0;
  }
  if (static_cast<uint32_t>(r.version) <= kRecordIndexExVersion) {
    record_index_ex ex;
    if (pread(img, &ex, sizeof ex, off + vs + static_cast<uint32_t>(r.audio_size)) != sizeof ex) {
      STORE_LOG("%s:%d read record_index_ex error: %s\n", strerror(errno));
      got_video = a = 0;
    } else {
      PB_ApplyIndexEx(&r, ex);
    }
  }
  PB_FillDescriptor(d, r, a, false);
  d->channel = ch;
  d->video_size = got_video;
  d->audio_size = PB_DeliverAudio(audio, g_web_audio, a, r.audio_mask);
  return got_video ? PB_FRAME_DELIVERED : PB_FRAME_NONE;
}

int read_frame(int h, bool event, sram_struct* d, uint8_t* audio, uint8_t* video, int32_t speed, uint32_t type_mask,
               uint32_t ch_mask) {
  if (!WEB_ValidHandle(h)) return -1;
  web_pb_slot& w = my_web[h];
  if (speed == 0) {
    STORE_LOG("%s:%d speed == 0. I'll set speed to 1.\n");
    speed = 1;
  }
  const bool fwd = speed > 0;
  // Widened before negating, since the lowest int32_t has no positive counterpart: -2147483648
  // gives 2147483648.
  const uint32_t every = static_cast<uint32_t>(fwd ? speed : -static_cast<int64_t>(speed));
  web_pair p = pair_of(h, event);
  // The position lies one record past the last one read, in the direction of play. After reading
  // 1024 forward it is 1280; turning back gives 768, so the frame just read does not come a second
  // time.
  if ((w.speed > 0) != fwd) *p.pos += fwd ? 512 : -512;
  w.speed = speed;
  if (*p.idx < 0 || *p.img < 0) {
    STORE_LOG(event ? "%s:%d (WEB) IDX or/and IMG is not opened.\n" : "%s:%d IDX or/and IMG is not opened.\n");
    event ? (void)pb_web_event_close(h) : WEB_EndSlot(h);
    return -1;
  }
  auto end = [&]() {
    if (event)
      pb_web_event_close(h);
    else
      WEB_EndSlot(h);
    return -1;
  };
  const int32_t step = fwd ? 256 : -256;
  for (;;) {
    p = pair_of(h, event);
    if (fwd) {
      int64_t s = PB_IndexWholeSize(*p.idx);
      if (s < 0) {
        STORE_LOG("%s:%d fstat on my_web[%d].index_fd error(%d):%s.\n", h, errno, strerror(errno));
        return end();
      }
      if (*p.pos >= s) {
        // What lies past the end is carried into the next file in whole 256-byte records: size
        // 2560 and position 2816 leave 256, the second record there.
        if (!event) *p.pos = static_cast<int32_t>((*p.pos - s) & ~static_cast<int64_t>(255));
        if (!change_file(h, event, fwd)) return -1;
        continue;
      }
    } else if (event && !w.in_pre_alarm && w.normal_no == my_web_event[h].start_normal_no &&
               *p.pos < my_web_pos_index_pos[h]) {
      // In the event's first normal file the backward limit is my_web_pos_index_pos, not the file
      // head. The position becomes a negative distance from it in whole records: limit 1024 and
      // position 768 give -256.
      STORE_LOG("%s:%d Index of IDX is beyond the file head (WEB event).\n");
      *p.pos = (*p.pos - my_web_pos_index_pos[h]) / 256 * 256;
      if (!change_file(h, event, fwd)) return -1;
      continue;
    } else if (*p.pos < 0) {
      if (!change_file(h, event, fwd)) return -1;
      continue;
    }
    record_index r;
    if (!PB_ReadRecord(*p.idx, *p.pos, &r)) {
      // An unreadable record gives up the rest of the file: in normal playback 0 means the first
      // record of the next file and -256 the last of the previous one.
      if (!event) *p.pos = fwd ? 0 : -256;
      if (!change_file(h, event, fwd)) return -1;
      continue;
    }
    *p.pos += step;
    const uint32_t ch = PB_Channel(r);
    // frame_count has 32 entries, so a higher channel must not reach the count below. The position
    // has already moved on, so the next call reads the next record.
    if (ch >= 32) {
      PB_FillDescriptor(d, r, 0, true);
      d->channel = ch;
      d->video_size = d->audio_size = 0;
      return PB_FRAME_NONE;
    }
    // Thinning counts per channel, before the masks are looked at. On a fresh slot with speed 4,
    // the 4th, 8th and 12th records of a channel go on to deliver.
    if (++w.frame_count[ch] % every != 0) continue;
    int out = deliver(*p.img, r, d, audio, video, type_mask, ch_mask);
    // Tested after the read because the time comes from the descriptor that deliver fills; the
    // caller's buffers may already hold the frame that is refused.
    if (event && d->rec_time_t > static_cast<uint32_t>(my_web_event[h].end_time)) {
      STORE_LOG("%s:%d (WEB)PB exceeds event end.\n");
      return end();
    }
    return out;
  }
}

}  // namespace

int pb_web_read_frame(int h, sram_struct* d, uint8_t* audio, uint8_t* video, int32_t speed, uint32_t type_mask,
                      uint32_t ch_mask) {
  return read_frame(h, false, d, audio, video, speed, type_mask, ch_mask);
}

int pb_web_event_read_frame(int h, sram_struct* d, uint8_t* audio, uint8_t* video, int32_t speed, uint32_t type_mask,
                            uint32_t ch_mask) {
  return read_frame(h, true, d, audio, video, speed, type_mask, ch_mask);
}
