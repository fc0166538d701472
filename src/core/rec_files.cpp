/*
 * Opens and closes the recording files and copies the frames held in the ring from before an event
 * into that event's files. An event start opens the normal file if needed, opens the channel's
 * event pair, walks back through the ring to the start of the pre-alarm period and copies forward
 * to the trigger. Each copied slot is translated into a frame descriptor for the store.
 * RecFileMutex covers the whole sequence, while HdStateMutex is taken first and held only while
 * the disk state and open flag change together.
 */
#include "core/rec_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "core/config_accessors.h"
#include "core/rec_store.h"
#include "core/ring_slot.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"

pthread_mutex_t RecFileMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32_t> RecFileOpened{0};
std::atomic<uint32_t> RecAlarmState{0};

namespace {

constexpr size_t kCamTitleOff = 4;

// Asked again before every slot, because the disk can fill or fail, or manual mode can change,
// while a long copy runs.
bool copy_may_go_on() {
  return Nr_MntHD.load() > 0 && HdState.load() >= 0 && !RecDiskFull.load() &&
         DVR_GetStateDesc()->manual_rec_mode.load() != 2;
}

}  // namespace

// title must hold 24 bytes. At most 23 are copied into the zeroed buffer, so it stays terminated.
// An empty single-byte camera title stays empty; the "Ch%d" form, counted from 1, serves a missing
// camera record or 16-bit text without plain letters or digits.
void REC_FillTitle(char* title, int ch) {
  memset(title, 0, 24);
  const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
  if (cam && !DVR_IsLangChinese()) {
    const char* src = reinterpret_cast<const char*>(cam + kCamTitleOff);
    size_t n = strnlen(src, 128 - kCamTitleOff);
    memcpy(title, src, n < 23 ? n : 23);
    return;
  }
  int k = 0;
  if (cam) {
    // 16-bit text, low byte first: keep the plain letters and digits.
    for (int i = 0; i < 6; ++i) {
      uint8_t lo = cam[kCamTitleOff + 2 * i], hi = cam[kCamTitleOff + 2 * i + 1];
      if (hi == 0 && isalnum(lo)) title[k++] = static_cast<char>(lo);
    }
  }
  if (k == 0) snprintf(title, 24, "Ch%d", ch + 1);
}

namespace {

// Copies one slot to the channel's event files: false when the slot is not
// one to copy, else *r is the store's result.
bool copy_slot(HX320Hdr* s, const uint8_t* buf, int ch, int* r) {
  // Only record-stream video is copied: secondary streams and audio are not.
  if (!(SLOT_GetSema(s) & 4) || HDR_St(s) != 0 || HDR_Dt(s) == kDtAudio) return false;
  const StateDesc* sd = DVR_GetStateDesc();
  uint32_t model = sd->model_id;
  uint32_t recmode = rd_be32(pCfg->raw, kCfgRecMode);
  // With record mode bit 17 set, only chips 0 and 1 are copied, unless the model takes any chip.
  if (!MODEL_Has(model, kModelPreAlarmAnyChip) && (recmode & (1u << 17)) &&
      uint32_t{s->chip_id} > 1)
    return false;
  sram_struct d{};
  d.channel = HDR_Ch(s);
  d.enc_word_a = s->audio_mask_hi;
  d.enc_word_b = s->audio_mask_lo;
  d.enc_word_c = s->tz_word;
  d.rate_word = s->frame_rate;
  d.serno = s->serno;
  d.video_size = s->vsz;
  // Audio goes along only when record mode bit 5 is set.
  d.audio_size = (recmode & (1u << 5)) ? uint32_t{s->asz} : 0;
  d.rec_time_t = s->rec_time;
  d.channel_mask = s->vloss_mask;
  d.std_bit = static_cast<uint8_t>(1u << (sd->vstd ? 2 : 1));
  d.frame_type = static_cast<uint8_t>(HDR_Ftype(s));
  d.live_serial = s->sn;
  d.width = s->width;
  d.height = s->height;
  REC_FillTitle(d.title, ch);
  d.ref_mask = sd->ipcam_mask;
  uint64_t ts = s->TS;
  d.ts[0] = static_cast<uint32_t>(ts >> 32);
  d.ts[1] = static_cast<uint32_t>(ts);
  // Own means a picture without video loss from the very channel whose event is recorded.
  bool own = !HDR_Vloss(s) && static_cast<int>(HDR_Ch(s)) == ch;
  if (!MODEL_Has(model, kModelPreAlarmKeepsForeign) && HDR_Dt(s) == kDtVideo && !own && ts == 0) {
    // Another channel's or a lost picture without a time stamp is passed on under channel 16 with
    // no video data, except on models that keep such frames.
    d.channel = 16;
    d.video_size = 0;
  }
  *r = REC_Store()->pre_alarm_write(&d, buf + uint32_t{s->aoff}, buf + uint32_t{s->voff},
                                    own ? 1 : 0, ch);
  return true;
}

}  // namespace

// The store's result is dropped: a serial says that the slot was handed over, not that the write
// succeeded.
uint32_t DVR_WritePreAlarmFrame(HX320Hdr* s, int, const uint8_t* buf, int ch) {
  int r = 0;
  return copy_slot(s, buf, ch, &r) ? uint32_t{s->serno} : 0;
}

// Takes HdStateMutex before RecFileMutex and releases it early, so the long copy does not hold up
// users of the disk state. Every return path after the open attempt closes the event pair again.
int DVR_OpenEventRecord(const tRecThreadArg* arg, uint32_t evt_bits, int trigger, int oldest,
                        int ch) {
  uint32_t recmode = rd_be32(pCfg->raw, kCfgRecMode);
  bool pre = (recmode & 15) == 4;
  pthread_mutex_lock(&HdStateMutex);
  pthread_mutex_lock(&RecFileMutex);
  if (!RecFileOpened && Nr_MntHD.load() > 0) {
    // A negative disk state blocks the open and leaves bit 0 clear, which keeps that bit in step
    // with RecFileOpened.
    if (HdState.load() < 0) {
      HdState.fetch_and(~1);
    } else if (REC_Store()->open_file() == 0) {
      RecFileOpened = 1;
      HdState.fetch_or(1);
    } else {
      HdState.fetch_and(~1);
    }
  }
  pthread_mutex_unlock(&HdStateMutex);
  if (!RecFileOpened) {
    pthread_mutex_unlock(&RecFileMutex);
    return -1;
  }
  HX320Hdr* ring = arg->hdr_base;
  int n = arg->hdr_count;
  uint32_t trig_t = ring[trigger].rec_time;
  int pre_s = pCfg->raw[kCfgPreAlarmSec];
  tRecStoreOps* st = REC_Store();
  int r = st->pre_alarm_open(static_cast<uint32_t>(ch), evt_bits, trig_t, pre_s, pre ? 1 : 0);
  if (r < 0) {
    st->pre_alarm_close(static_cast<uint32_t>(ch));
    pthread_mutex_unlock(&RecFileMutex);
    return -2;
  }
  if (!pre) {
    st->pre_alarm_close(static_cast<uint32_t>(ch));
    pthread_mutex_unlock(&RecFileMutex);
    return r;
  }
  // Signed 64-bit arithmetic, so a period longer than the trigger time cannot wrap. Trigger 1,000
  // with 5 seconds gives limit 994: the walk back stops on a slot of second 994 and the copy
  // begins with second 995.
  int64_t limit = int64_t{trig_t} - pre_s - 1;
  int start = trigger;
  if (SLOT_GetSema(&ring[trigger]) != kSemaFree && int64_t{ring[trigger].rec_time} > limit) {
    do {
      start = (start - 1 + n) % n;
    } while (start != oldest && SLOT_GetSema(&ring[start]) != kSemaFree &&
             int64_t{ring[start].rec_time} > limit);
  }
  // A refused frame (a full disk) has closed the event's pair: copying on
  // would only log a line per frame.
  int copied = 0;
  // Begins one past start and ends before the trigger slot, which is not copied here. Skipped
  // slots leave copied unchanged, so only a refused write ends the loop early.
  for (int i = (start + 1) % n; i != trigger && copy_may_go_on() && copied >= 0; i = (i + 1) % n)
    copy_slot(&ring[i], arg->buf_base, ch, &copied);
  uint32_t start_t = ring[start].rec_time;
  COM_DBG("ch%02d [%ld (%ld) secs] (pre-alarm[%d], alarm[%d]) = (%ld, %ld)\n", ch,
          long(int64_t{trig_t} - start_t), long{pre_s}, start, trigger, long{start_t},
          long{trig_t});
  st->pre_alarm_close(static_cast<uint32_t>(ch));
  pthread_mutex_unlock(&RecFileMutex);
  return r;
}

// Each event gets its end time in the database before its pair is closed. Clearing RecFileOpened
// makes the next event open the files again.
int DVR_CloseRecFilesLocked(uint32_t mask) {
  tRecStoreOps* st = REC_Store();
  uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  int chans = DVR_GetStateDesc()->total_chnr;
  for (int c = 0; c < chans && c < 32; ++c) {
    if (!(mask & (1u << c))) continue;
    st->pre_alarm_update_db(static_cast<uint32_t>(c), now);
    st->pre_alarm_close(static_cast<uint32_t>(c));
  }
  st->close_normal_file();
  HdState.fetch_and(~1);
  RecFileOpened = 0;
  return 0;
}

// Returns the result of the last unlock, normally 0.
int DVR_CloseRecFiles(uint32_t mask) {
  pthread_mutex_lock(&HdStateMutex);
  pthread_mutex_lock(&RecFileMutex);
  DVR_CloseRecFilesLocked(mask);
  pthread_mutex_unlock(&RecFileMutex);
  return pthread_mutex_unlock(&HdStateMutex);
}
