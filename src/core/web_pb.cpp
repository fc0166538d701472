/*
 * Plays recordings to remote viewers, with one worker thread for each slot.
 * WebPlayback_IssueCommand changes the slot's state under PbThreadMutex and signals the worker,
 * which opens a reader, reads video straight into the slot's ring, builds a header and offers the
 * frame through RMT_AddPbFrame. The viewer side answers with WebPbLockBuffer and WebPbUnlockSema,
 * which free the lock word and move the consumed offset that ring_ready checks.
 * DVR_InitWebPbRecords must have run before a slot is accepted, and DVR_DestroyWebPb asks the
 * workers to exit before it joins them.
 */
#include "core/web_pb.h"

#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/data_lifetime.h"
#include "core/disk_seq.h"
#include "core/rec_callbacks.h"
#include "core/web_ops.h"
#include "store/file_list.h"
#include "store/frame_header.h"
#include "store/web_reader.h"

WebPB WebPb[kWebSlots];
pthread_mutex_t WebPbReaderMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr uint32_t kRingLast = kWebPbRingSize - 1;  // 0xBFFFF

// Wakes a worker waiting for ring space when the web layer returns a frame.
struct Space {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
};
Space g_space[kWebSlots];
pthread_t g_tid[kWebSlots];
int g_started = 0;                 // workers running
std::atomic<bool> g_ready[kWebSlots];  // records initialised
int32_t g_last_cmd[kWebSlots];     // per slot, guarded by its PbThreadMutex
std::atomic<int> g_ended{0};

bool valid_slot(uint32_t slot, const char* fn) {
  if (slot < static_cast<uint32_t>(DVR_GetWebPbSlotNum()) && slot < kWebSlots &&
      g_ready[slot].load())
    return true;
  COM_DBG("[%s() %d] ERROR: invalid remote playback slot %u\n", fn, __LINE__, slot);
  return false;
}

void wake_space(uint32_t slot) {
  pthread_mutex_lock(&g_space[slot].mu);
  pthread_cond_broadcast(&g_space[slot].cv);
  pthread_mutex_unlock(&g_space[slot].mu);
}

// A wake that comes just before the wait is lost, as the ring state is not kept under this mutex;
// the limit ms covers that, and callers look at the ring again afterwards.
void wait_space(uint32_t slot, int ms) {
  pthread_mutex_lock(&g_space[slot].mu);
  CLK_CondWaitMs(&g_space[slot].cv, &g_space[slot].mu, ms);
  pthread_mutex_unlock(&g_space[slot].mu);
}

// Speed as the logs show it: factor 2^s, or 2^(-s-1) backward.
void speed_text(int32_t s, char* sign, int* factor) {
  *sign = s >= 0 ? '+' : '-';
  *factor = s >= 0 ? 1 << s : 1 << (-s - 1);
}

bool exiting() { return ProgExit.load() != 0; }

}  // namespace

// Checks the command against the current state, changes the record and signals the worker; a
// command that does not fit leaves the state alone and returns -1. speed_out gives the wanted
// speed for kWebCmdSpeed and, once the mutex was obtained, receives the slot's speed for every
// command, also a refused one.
int WebPlayback_IssueCommand(int cmd, int timeout_ms, int32_t start_time, uint32_t slot,
                             const ent_list_row* row, int32_t* speed_out) {
  if (!valid_slot(slot, __func__)) return -1;
  WebPB* w = &WebPb[slot];
  // After exit a slot takes nothing else. Read without the mutex, as the
  // command may be refused for a busy mutex below.
  if (__atomic_load_n(&g_last_cmd[slot], __ATOMIC_ACQUIRE) == kWebCmdExit && cmd != kWebCmdExit)
    return -1;
  // Set before the lock is tried, so that an exit turns away later commands even while it is still
  // waiting for the mutex.
  __atomic_store_n(&g_last_cmd[slot], cmd, __ATOMIC_RELEASE);
  if (DVR_MutexLockTimeout(&w->PbThreadMutex, timeout_ms) != 0) {
    COM_DBG("[%s() %d] ERROR: Fail to lock WebPB[%d].PbThreadMutex!\n", __func__, __LINE__, slot);
    if (cmd == kWebCmdExit) pthread_cond_signal(&w->cond);
    return -1;
  }
  int rc = 0;
  int32_t st = w->PbStart.load();
  char sign;
  int factor;
  switch (cmd) {
    case kWebCmdStart:
    case kWebCmdStartNoPace:
      // A start needs an idle slot; the end of a recording leaves the slot paused, so a stop has
      // to come before the next start.
      if (st != kWebPbIdle) {
        rc = -1;
        break;
      }
      COM_DBG("[%s() %d] in Playback(CMD=0x%02X)\n", __func__, __LINE__, cmd);
      w->PbStart = cmd == kWebCmdStart ? kWebPbPlay : kWebPbPlayNoPace;
      w->speed = 0;
      w->step = 0;
      // All ones means no event row; open_reader looks at the top bit to choose between playing
      // from a time and playing an event.
      w->event_row.event_mask = 0xFFFFFFFFu;
      if (row) {
        w->event_row = *row;
        COM_DBG("[%s() %d] Playback Event Start thd_id[%d] time_t[%ld]\n", __func__, __LINE__,
                slot, long(row->event_time));
      } else {
        w->start_time = start_time;
        COM_DBG("[%s() %d] Playback Start thd_id[%d] time_t[%ld]\n", __func__, __LINE__, slot,
                long(start_time));
      }
      break;
    case kWebCmdStop:
      if (st == kWebPbIdle) {
        rc = -1;
        break;
      }
      w->PbStart = kWebPbIdle;
      w->speed = 0;
      w->step = 0;
      COM_DBG("[%s() %d] Playback Stop\n", __func__, __LINE__);
      break;
    case kWebCmdPause:
      if (st != kWebPbPlay && st != kWebPbPlayNoPace) {
        rc = -1;
        break;
      }
      w->PbStart = kWebPbPause;
      w->speed = 0;
      w->step = 0;
      COM_DBG("[%s() %d] Playback Pause\n", __func__, __LINE__);
      break;
    case kWebCmdResume:
      if (st != kWebPbPause) {
        rc = -1;
        break;
      }
      w->PbStart = kWebPbPlay;
      w->speed = 0;
      w->step = 0;
      COM_DBG("[%s() %d] Playback Continue\n", __func__, __LINE__);
      break;
    case kWebCmdFaster:
    case kWebCmdSlower: {
      bool fwd = cmd == kWebCmdFaster;
      // The limits are tested before the change, so speed stays within -6 to 5, the range
      // kWebCmdSpeed accepts: 5 is 32 times forward and -6 is 32 times backward.
      if ((st != kWebPbPlay && st != kWebPbPlayNoPace) || (fwd ? w->speed > 4 : w->speed < -5)) {
        rc = -1;
        break;
      }
      w->speed += fwd ? 1 : -1;
      w->step = 0;
      speed_text(w->speed, &sign, &factor);
      COM_DBG(fwd ? "[%s() %d] Playback Fast Forward, Speed: %c%d\n"
                  : "[%s() %d] Playback Back Forward, Speed: %c%d\n",
              __func__, __LINE__, sign, factor);
      break;
    }
    case kWebCmdStepFwd:
    case kWebCmdStepBack: {
      // A second step is refused until the worker has taken the first, which it shows by setting
      // step to 0.
      if (st != kWebPbPause || w->step != 0) {
        rc = -1;
        break;
      }
      bool fwd = cmd == kWebCmdStepFwd;
      w->PbStart = fwd ? kWebPbStepFwd : kWebPbStepBack;
      w->step = fwd ? 1 : -1;
      w->speed = 0;
      COM_DBG(fwd ? "[%s() %d] Playback Step Forward\n" : "[%s() %d] Playback Step Backward\n",
              __func__, __LINE__);
      break;
    }
    case kWebCmdSpeed:
      if ((st != kWebPbPlay && st != kWebPbPlayNoPace) || !speed_out || *speed_out < -6 ||
          *speed_out > 5) {
        rc = -1;
        break;
      }
      w->speed = *speed_out;
      w->step = 0;
      speed_text(w->speed, &sign, &factor);
      COM_DBG("[%s() %d] Playback Speed: %c%d\n", __func__, __LINE__, sign, factor);
      break;
    case kWebCmdArchiveOn:
      w->archive = 1;
      break;
    case kWebCmdArchiveOff:
      w->archive = 0;
      break;
    case kWebCmdExit:
      w->PbStart = kWebPbExit;
      w->speed = 0;
      w->step = 0;
      COM_DBG("[%s() %d] Playback Exit\n", __func__, __LINE__);
      break;
    default:
      COM_DBG("[%s() %d] ERROR: Unknown command(cmd = 0x%02X)\n", __func__, __LINE__, cmd);
      rc = -1;
      break;
  }
  if (speed_out) *speed_out = w->speed;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->PbThreadMutex);
  return rc;
}

int WebPbSetChMask(uint32_t slot, uint32_t mask) {
  if (!valid_slot(slot, __func__)) return -1;
  WebPb[slot].ch_mask = mask;
  return 0;
}

// Marks a handed-out frame as being copied. The exchange succeeds only from the plain handed
// state, so a word already returned or already being copied is refused. After a 0 the caller must
// call WebPbUnlockSema, since drain_locks waits without limit for a word in copying.
int WebPbLockBuffer(uint32_t slot, int idx) {
  if (!valid_slot(slot, __func__)) return -1;
  if (idx < 0 || idx >= kWebPbHandOuts) {
    COM_DBG("[%s() %d] RMT%d: Warning! Unreasonable sema_idx (%d)! Skip it\n", __func__, __LINE__,
            slot, idx);
    return -1;
  }
  WebPB* w = &WebPb[slot];
  uint8_t* ring = w->ring.load();
  uint32_t expect = kWebPbHanded;
  if (w->PbStart.load() <= 0 || !ring ||
      !w->lock[idx].compare_exchange_strong(expect, kWebPbHanded | kWebPbCopying)) {
    COM_DBG("[%s() %d] RMT%d: Fail to lock buffer! (%d %p %d)\n", __func__, __LINE__, slot,
            w->PbStart.load(), static_cast<void*>(ring), int(w->lock[idx].load()));
    return -1;
  }
  return 0;
}

// Returns a frame to the worker. consumed moves by size alone, so frames have to come back in the
// order they were offered and with the size offered; a negative size counts as 0.
int WebPbUnlockSema(uint32_t slot, int size, int idx) {
  if (!valid_slot(slot, __func__)) return -1;
  if (idx < 0 || idx >= kWebPbHandOuts) {
    COM_DBG("[%s() %d] RMT%d: Warning! Unreasonable sema_idx (%d)! Skip it\n", __func__, __LINE__,
            slot, idx);
    return -1;
  }
  WebPB* w = &WebPb[slot];
  uint32_t sz = size > 0 ? static_cast<uint32_t>(size) : 0;
  uint32_t c = w->consumed.load();
  // Both offsets wrap at the same point: a frame that could not fit before
  // the end was written at 0.
  w->consumed = c + kWebPbFrameRoom >= kWebPbRingSize ? sz : c + sz;
  // Cleared after consumed is stored, because ring_ready reads the lock word first and then relies
  // on the offset.
  w->lock[idx] = 0;
  wake_space(slot);
  return 0;
}

// One post lets a worker past its sem_wait after a sound frame without DTS; idle_loop uses up
// posts left over while the slot waits.
void DVR_WebPbPostAll() {
  int n = DVR_GetWebPbSlotNum();
  for (int i = 0; i < n && i < kWebSlots; ++i)
    if (g_ready[i].load()) sem_post(&WebPb[i].sema);
}

namespace {

// The worker's own state; the WebPB record holds what others see.
struct Worker {
  WebPB* w;
  uint32_t n;
  int token = -1;
  int b_open = 0;  // 0 closed, 1 open, -1 a close failed
  uint32_t wo = 0;
  int idx = 0;
  int handle = -1;
  // Taken at open and passed at close, so that a reader slot which has since gone to another user
  // is not closed by mistake.
  uint32_t gen = 0;
  bool event = false;
  int nch = 16;
  uint32_t all_mask = 0xFFFF;
  uint32_t work_mask = 0;
  uint32_t read_mask = 0;  // the mask of the last read
  // A set bit holds back that channel's frames until its next key frame, without which they could
  // not be decoded.
  uint32_t key_wait = 0;
  bool vstd = false;
  bool mjpeg = false;
  uint32_t stream_mode = 0;
  uint32_t pic = 0;
  time_t life_start = 0;
  int32_t start_time = 0;
  int32_t speed = 0;
  int32_t step = 0;
  int32_t prev_speed = 0, prev_state = 0;
  uint32_t cnt[32] = {};
  uint32_t marked = 0;
  uint8_t cycle[32] = {};
  uint32_t audio_pending = 0;  // audio size of the previous read
  uint32_t audio_serial = 0;
  uint32_t last_time = 0;  // last frame time
  bool no_dts = false;
  // pacing without DTS
  int ref_rate = -1, ref_ch = -1;
  int64_t last_paced_ns = 0;
  FrameHeader h{};
};

// A shift by 32 is undefined for a 32-bit value, so 32 channels get the full mask directly; 16
// channels give 0xFFFF.
uint32_t unit_all_mask(int nch) { return nch >= 32 ? 0xFFFFFFFFu : (1u << nch) - 1; }

// The time shown: zone offset, then daylight saving; sets the header bits.
uint32_t shown_time(uint32_t t, uint32_t* w12, uint32_t* w16) {
  time_t v = static_cast<time_t>(t);
  const int dst = DVR_ToLocalTime(&v);
  *w12 &= ~kHdr12DstEnabled;
  if (dst != 0) {
    *w12 |= kHdr12DstEnabled;
    if (dst == 1)
      *w16 &= ~kHdr16DstOutside;
    else
      *w16 |= kHdr16DstOutside;
  }
  return static_cast<uint32_t>(v);
}

void finish_header(FrameHeader* h) {
  // Byte 15 holds the checksum and is cleared first so that an old value does not enter the new
  // sum. A change to the header after this needs the call again.
  reinterpret_cast<uint8_t*>(h)[15] = 0;
  reinterpret_cast<uint8_t*>(h)[15] = DB_GetHdrChecksum(h);
}

uint32_t pic_code(const sram_struct& d) {
  if (d.width == 720) return d.height >= 480 ? 2 : 0;
  if (d.width == 352) return d.height <= 288 ? 1 : 0;
  return 0;
}

// Offers the frame at the write offset; advances on acceptance.
bool offer(Worker* k, uint32_t size) {
  WebPB* w = k->w;
  uint8_t* dst = w->ring.load() + k->wo;
  // Set before the call, because the viewer side may lock or return the frame while the call is
  // still running.
  w->lock[k->idx] = kWebPbHanded;
  int r = CORE_WebOps()->RMT_AddPbFrame(reinterpret_cast<const uint8_t*>(&k->h), dst, size, k->idx,
                                        1u << k->n);
  if (r != 0) {
    uint32_t expect = kWebPbHanded;
    // A refused frame frees its word only if nobody has changed it; wo and idx stay, so the next
    // read overwrites the frame.
    w->lock[k->idx].compare_exchange_strong(expect, 0);
    return false;
  }
  k->wo += size;
  k->idx = (k->idx + 1) % kWebPbHandOuts;
  return true;
}

void video_header(Worker* k, const sram_struct& d, const uint8_t* data) {
  StateDesc* sd = DVR_GetStateDesc();
  FrameHeader& h = k->h;
  int ch = static_cast<int>(d.channel & 31);
  k->pic = pic_code(d);
  bool ip = (d.ref_mask >> ch) & 1;
  h.w0 = kHdr0Magic | ((k->pic & 15) << kHdr0PictureShift) | (ip ? kHdr0IpCamera : 0);
  h.data_size = d.video_size;
  uint32_t ftype = d.frame_type & 7;
  if (k->mjpeg && !ip) {
    // cycle runs 0, 1, 2, so the types of an MJPEG channel go 1, 2, 3 and then 1 again.
    ftype = k->cycle[ch] + 1u;
    k->cycle[ch] = (k->cycle[ch] + 1) % 3;
  }
  uint32_t w12 = (ftype << kHdr12FrameTypeShift) | (uint32_t(ch) << kHdr12ChannelShift) |
                 kHdr12ExtraEnable | ((d.rate_word & 63) << kHdr12RateShift) | kHdr12Recorded;
  if (k->vstd) w12 |= kHdr12Pal;
  if ((sd->covert_mask >> ch) & 1) w12 |= kHdr12ChannelFlag;
  if (d.event_bits & 4) w12 |= kHdr12Event2;
  if (d.event_bits & 1) w12 |= kHdr12Event0;
  if (d.event_bits & 2) w12 |= kHdr12Event1;
  uint32_t w16 = uint32_t{h.w16} & ~(kHdr16Event3 | kHdr16Event4);
  if (d.event_bits & 8) w16 |= kHdr16Event3;
  if (d.event_bits & 16) w16 |= kHdr16Event4;
  h.time = shown_time(d.rec_time_t, &w12, &w16);
  h.w12 = w12;
  h.w16 = w16;
  h.live_serial = d.live_serial;
  h.w28 = (uint32_t{h.w28} & ~(3u << 8)) | (k->stream_mode << 8);
  finish_header(&h);
  // IP-camera JPEG: each picture stands alone, so the types cycle.
  if (ip && data && (data[3] >> 4) == 0xD && data[32] == 0xFF && data[33] == 0xD8) {
    h.w12 = (uint32_t{h.w12} & ~(7u << kHdr12FrameTypeShift)) |
            (uint32_t(k->cycle[ch] + 1) << kHdr12FrameTypeShift);
    k->cycle[ch] = (k->cycle[ch] + 1) % 3;
    finish_header(&h);
  }
}

// Reworks the header left by the last video frame, so its time and event bits carry over. The
// channel field gets the channel count, a number no video channel of the unit has.
void audio_header(Worker* k, uint32_t size) {
  FrameHeader& h = k->h;
  h.w0 = (uint32_t{h.w0} & ~(15u << kHdr0PictureShift)) | ((k->pic & 15) << kHdr0PictureShift);
  h.data_size = size;
  uint32_t w12 = uint32_t{h.w12};
  w12 &= ~((7u << kHdr12FrameTypeShift) | (31u << kHdr12ChannelShift) | (63u << kHdr12RateShift) |
           kHdr12Audio | kHdr12DstEnabled | kHdr12ChannelFlag);
  w12 |= (1u << kHdr12FrameTypeShift) | ((uint32_t(k->nch) & 31) << kHdr12ChannelShift) |
         (4u << kHdr12RateShift) | kHdr12Recorded | kHdr12Audio;
  h.w12 = w12;
  h.live_serial = ++k->audio_serial;
  finish_header(&h);
}

// Builds the header without data that send_end offers. It names the lowest selected channel:
// work_mask 0x0C gives channel 2; with none selected the field is filled from nch.
void end_header(Worker* k) {
  FrameHeader& h = k->h;
  h.w0 = (uint32_t{h.w0} & ~(15u << kHdr0PictureShift)) | ((k->pic & 15) << kHdr0PictureShift);
  h.data_size = 0;
  int low = k->nch;
  for (int c = 0; c < k->nch && c < 32; ++c)
    if ((k->work_mask >> c) & 1) {
      low = c;
      break;
    }
  uint32_t w12 = uint32_t{h.w12};
  w12 &= ~((7u << kHdr12FrameTypeShift) | (31u << kHdr12ChannelShift) | (63u << kHdr12RateShift) |
           kHdr12Audio | kHdr12DstEnabled);
  w12 |= ((uint32_t(low) & 31) << kHdr12ChannelShift) | (30u << kHdr12RateShift) | kHdr12Recorded;
  h.w12 = w12;
  h.live_serial = 0;
  finish_header(&h);
}

// Space for the next frame: its lock word free and the region at the write
// offset holding no unread data; wraps the write offset when it must.
bool ring_ready(Worker* k) {
  WebPB* w = k->w;
  if (w->lock[k->idx].load() != 0) return false;
  uint32_t c = w->consumed.load();
  if (k->wo + kWebPbFrameRoom > kRingLast) {
    // To start again at 0, the viewer side must already be past the room a frame needs there, or
    // unread data would be overwritten.
    if (c <= kWebPbFrameRoom) return false;
    k->wo = 0;
  }
  // If consumed lies ahead of wo but within one frame room, the next frame could run into unread
  // data, so the worker has to wait. Equal offsets count as an empty ring.
  return !(k->wo < c && c <= k->wo + kWebPbFrameRoom);
}

// Closes the reader slot with up to ten tries and clears the disk-state flag; a handle of -1, left
// when the reader ended by itself, counts as closed. If all tries fail, b_open becomes -1 and
// idle_loop tries again after 100 ms.
void close_reader(Worker* k) {
  for (int i = 0; i < 10; ++i) {
    pthread_mutex_lock(&WebPbReaderMutex);
    int r = k->handle < 0 ? 0
            : k->event    ? pb_web_event_close_if_current(k->handle, k->gen)
                          : pb_web_close_if_current(k->handle, k->gen);
    pthread_mutex_unlock(&WebPbReaderMutex);
    if (r == 0) {
      k->b_open = 0;
      pthread_mutex_lock(&HdStateMutex);
      HdState.fetch_and(~int32_t(kHdWebPb));
      pthread_mutex_unlock(&HdStateMutex);
      k->handle = -1;
      k->w->handle = -1;
      COM_DBG("[%s() %d] RMT%d: File Closing Successfully, close_t=%d\n", __func__, __LINE__, k->n,
              i + 1);
      return;
    }
  }
  COM_DBG("[%s() %d] RMT%d: Fail to execute pb_web_free(%d)!\n", __func__, __LINE__, k->n,
          k->handle);
  k->b_open = -1;
}

// After a stop: every frame handed out comes back before the ring is reused.
// A frame the web layer is copying (bit 31) is waited for without limit.
void drain_locks(Worker* k) {
  WebPB* w = k->w;
  int counted = 0;
  for (;;) {
    bool busy = false, copying = false;
    for (auto& l : w->lock) {
      uint32_t v = l.load();
      if (v) busy = true;
      if (v & kWebPbCopying) copying = true;
    }
    if (!busy) break;
    // Counted only while nobody copies: 50 waits of up to 100 ms give the web layer about 5 s to
    // return its frames before the words are taken back.
    if (!copying && ++counted > 50) {
      COM_DBG("[%s() %d] RMT%d: Timeout on waiting sema[%d]==0!\n", __func__, __LINE__, k->n,
              k->idx);
      // The web layer dropped them: take back the words nobody is copying.
      for (auto& l : w->lock) {
        uint32_t v = l.load();
        if (!(v & kWebPbCopying)) l.compare_exchange_strong(v, 0);
      }
      counted = 0;
      continue;
    }
    wait_space(k->n, 100);
  }
}

void set_live(uint32_t n, bool on) {
  if (on)
    WebLiveSessionMask.fetch_or(1u << n);
  else
    WebLiveSessionMask.fetch_and(~(1u << n));
}

// Opens the reader slot at the start time or the event row.
void open_reader(Worker* k) {
  WebPB* w = k->w;
  pthread_mutex_lock(&HdStateMutex);
  if (HdState.load() < 0) {
    pthread_mutex_unlock(&HdStateMutex);
    return;
  }
  HdState.fetch_or(int32_t(kHdWebPb));
  pthread_mutex_unlock(&HdStateMutex);
  int r;
  pthread_mutex_lock(&WebPbReaderMutex);
  k->event = static_cast<int32_t>(w->event_row.event_mask) >= 0;
  if (!k->event) {
    COM_DBG("[%s() %d] RMT%d: Calling pb_web_open_file(%d).\n", __func__, __LINE__, k->n,
            k->start_time);
    r = pb_web_open(&k->handle, k->start_time);
  } else {
    COM_DBG("[%s() %d] RMT%d: Calling pb_web_event_open(%llu).\n", __func__, __LINE__, k->n,
            (unsigned long long)w->event_row.event_no);
    r = pb_web_event_open_file(&k->handle, &w->event_row);
  }
  if (r == 0) k->gen = pb_web_handle_generation(k->handle);
  pthread_mutex_unlock(&WebPbReaderMutex);
  if (r == 0 && !w->ring.load()) {
    uint8_t* ring = static_cast<uint8_t*>(malloc(kWebPbRingSize));
    w->audio = static_cast<uint8_t*>(malloc(kWebPbAudioSize));
    if (!ring || !w->audio) {
      COM_DBG("[%s() %d] RMT%d: Fail to allocate remote playback buffer!\n", __func__, __LINE__,
              k->n);
      free(ring);
      free(w->audio);
      w->audio = nullptr;
      close_reader(k);
      r = -1;
    } else {
      w->ring = ring;
    }
  }
  if (r != 0) {
    k->handle = -1;
    pthread_mutex_lock(&HdStateMutex);
    HdState.fetch_and(~int32_t(kHdWebPb));
    pthread_mutex_unlock(&HdStateMutex);
    COM_DBG("[%s() %d] RMT%d: Fail to open file to playback!!\n", __func__, __LINE__, k->n);
    return;
  }
  w->handle = k->handle;
  COM_DBG("[%s() %d] RMT%d: Open file to playback successfully\n", __func__, __LINE__, k->n);
  memset(k->cnt, 0, sizeof k->cnt);
  k->marked = 0;
  for (auto& l : w->lock) l = 0;
  w->consumed = 0;
  k->wo = 0;
  k->idx = 0;
  k->audio_pending = 0;
  k->work_mask = w->ch_mask.load() & k->all_mask;
  // A read mask of 0 makes read_normal see each selected channel as new, so playback starts at key
  // frames.
  k->read_mask = 0;
  k->key_wait = 0;
  k->life_start = DVR_GetDataLifetimeStart();
  if (k->start_time < k->life_start) k->start_time = static_cast<int32_t>(k->life_start + 3);
  k->b_open = 1;
}

// One web reader call under the reader mutex. 0 video, 255 none, -1 end.
int read_one(Worker* k, sram_struct* d, int dir, uint32_t type_mask) {
  // Video lands in the ring at wo, so ring_ready must have returned true before. Frames that the
  // callers skip are overwritten by the next read and use up no ring space.
  uint8_t* dst = k->w->ring.load() + k->wo;
  memset(d, 0, sizeof *d);
  pthread_mutex_lock(&WebPbReaderMutex);
  int r = k->event ? pb_web_event_read_frame(k->handle, d, k->w->audio, dst, dir, type_mask,
                                             k->work_mask)
                   : pb_web_read_frame(k->handle, d, k->w->audio, dst, dir, type_mask, k->work_mask);
  pthread_mutex_unlock(&WebPbReaderMutex);
  if (r == -1) k->handle = -1;  // the slot freed itself
  return r;
}

void texts(Worker* k, const sram_struct& d) {
  const char* t = reinterpret_cast<const char*>(d.text_block);
  if (strnlen(t, sizeof d.text_block - 1) <= 1) return;
  char text[sizeof d.text_block];
  memcpy(text, t, sizeof text - 1);
  text[sizeof text - 1] = 0;
  if (pCfg->raw[kCfgGpsEnable]) {
    CORE_WebOps()->RMT_PutGPRMC(static_cast<int>(k->n), text);
    return;
  }
  CFG_SerialOps()->POS_SetReloadFlag(static_cast<int>(k->n));
  // The last byte of the block holds the POS text length, so it is read from the block itself; in
  // the copy that byte became the terminator.
  int len = d.text_block[sizeof d.text_block - 1];
  if (len > 0)
    CORE_WebOps()->POS_PushText(static_cast<int>(k->n), static_cast<int>(d.channel & 31), text, len,
                                static_cast<time_t>(d.rec_time_t));
}

bool in_life(const sram_struct& d) {
  return DVR_CheckDataLifetime(static_cast<int>(d.channel & 31), time_t(d.rec_time_t)) <= 0;
}

bool stop_reading(WebPB* w) { return w->PbStart.load() == kWebPbIdle || exiting(); }

// Normal speed: the next frame worth sending. 0 video to send, 255
// nothing to send (audio may be pending), -1 end.
int read_normal(Worker* k, sram_struct* d) {
  // Channels whose selection changed must wait for a key frame: going from mask 0x3 to 0x7 gives
  // 0x4, so channel 2 waits.
  uint32_t changed = k->work_mask ^ k->read_mask;
  k->key_wait |= changed;
  k->read_mask = k->work_mask;
  for (;;) {
    int r = read_one(k, d, 1, k->all_mask);
    if (r == -1) return -1;
    if (stop_reading(k->w)) return 255;
    texts(k, *d);
    if (!in_life(*d)) continue;
    uint32_t bit = 1u << (d->channel & 31);
    k->audio_pending = d->audio_size;
    // Sound ends the search even without usable video; WebPbThread sends it in a later pass, so a
    // result of 255 can still leave work to do.
    if (d->audio_size > 0) break;
    if (r == 0 && (d->frame_type == 1 || !(k->key_wait & bit))) break;
  }
  if (d->video_size == 0) return 255;
  uint32_t bit = 1u << (d->channel & 31);
  if (k->key_wait & bit) {
    if (d->frame_type != 1) return 255;
    k->key_wait &= ~bit;
  }
  return 0;
}

// Fast or backward play: key frames only, every m-th per channel.
int read_speed(Worker* k, sram_struct* d, int m) {
  int dir = k->speed > 0 ? 1 : -1;
  int r;
  bool send = false;
  for (;;) {
    r = read_one(k, d, dir, 2);
    if (r == -1 || stop_reading(k->w)) break;
    if (!in_life(*d)) continue;
    int ch = static_cast<int>(d->channel & 31);
    uint32_t bit = 1u << ch;
    ++k->cnt[ch];
    if (r == 0 && d->frame_type == 1 && !(k->marked & bit)) {
      k->marked |= bit;
      send = true;
      break;
    }
    // With m = 4 the first key frame is sent and marks its channel; the fourth clears the mark and
    // the count, so the fifth is sent.
    if (k->cnt[ch] >= static_cast<uint32_t>(m) && (k->marked & bit)) {
      k->marked &= ~bit;
      k->cnt[ch] = 0;
    }
  }
  k->key_wait = k->all_mask;  // normal speed restarts at key frames
  k->audio_pending = 0;
  if (r == -1) return -1;
  int ch = static_cast<int>(d->channel & 31);
  // The same reset for the frame just sent, needed for m = 1: its count is already 1, so the next
  // key frame goes out too.
  if (k->cnt[ch] >= static_cast<uint32_t>(m)) {
    k->cnt[ch] = 0;
    k->marked &= ~(1u << ch);
  }
  return send && d->frame_type == 1 ? 0 : 255;
}

int read_step(Worker* k, sram_struct* d) {
  WebPB* w = k->w;
  int r = 255;
  if (k->step == 0) {
    COM_DBG("[%s() %d] ERROR: step=%d is undefined!\n", __func__, __LINE__, k->step);
  } else if (k->step > 0) {
    for (;;) {
      r = read_one(k, d, 1, k->all_mask);
      if (r == -1 || stop_reading(w)) break;
      k->key_wait |= d->channel_mask & k->work_mask & ~(1u << (d->channel & 31));
      uint32_t bit = 1u << (d->channel & 31);
      if (r == 0 && (k->work_mask & bit) && in_life(*d) &&
          (d->frame_type == 1 || !(k->key_wait & bit))) {
        k->key_wait &= ~bit;
        break;
      }
    }
  } else {
    // Steps back land on key frames, since a dependent frame could not be decoded without those
    // before it.
    for (;;) {
      r = read_one(k, d, -1, 2);
      if (r == -1 || stop_reading(w)) break;
      uint32_t bit = 1u << (d->channel & 31);
      if (r == 0 && (k->work_mask & bit) && in_life(*d) && d->frame_type == 1) break;
    }
    k->key_wait = k->all_mask;
  }
  k->audio_pending = 0;
  // Back to pause, but only if the state is still a step, so that a stop or exit given during the
  // read is kept.
  pthread_mutex_lock(&w->PbThreadMutex);
  if (w->PbStart == kWebPbStepFwd || w->PbStart == kWebPbStepBack) w->PbStart = kWebPbPause;
  pthread_mutex_unlock(&w->PbThreadMutex);
  return r == 0 ? 0 : r == -1 ? -1 : 255;
}

// Sleeps ms in slices, ending early at exit.
void pace_sleep(Worker* k, int64_t ms) {
  int64_t end = CLK_MonoMs() + ms;
  for (int64_t now = CLK_MonoMs(); now < end; now = CLK_MonoMs()) {
    if (k->w->PbStart.load() == kWebPbExit || exiting()) return;
    CLK_SleepMs(end - now < 20 ? end - now : 20);
  }
}

// Holds the worker back so that frames leave at playing speed; single steps, unpaced play and
// archiving skip it. With a DTS, dts_sts_check gives the wait in ms; without one, video is timed
// from its frame rate.
void pace(Worker* k, const sram_struct& d, const uint8_t* data, int m, bool video) {
  int32_t st = k->w->PbStart.load();
  if (st == kWebPbStepFwd || st == kWebPbStepBack || st == kWebPbPlayNoPace || k->w->archive.load())
    return;
  int64_t dts = -1;
  uint64_t ts = (uint64_t{d.ts[0]} << 32) | d.ts[1];
  if (static_cast<int64_t>(ts) > 0)
    dts = static_cast<int64_t>(ts);
  else if (video)
    dts = pes_get_dts_ms(data);
  k->no_dts = dts < 0;
  if (dts >= 0) {
    int64_t wt = dts_sts_check(k->token, 0, dts, k->speed < 0, m);
    if (wt > 0) pace_sleep(k, wt);
    return;
  }
  if (!video) return;  // no DTS and no video: sent at once
  int ch = static_cast<int>(d.channel & 31);
  int rate = static_cast<int>(d.rate_word & 63);
  // The channel with the highest rate seen sets the beat; other channels are sent without waiting,
  // so their waits do not add up.
  if (rate > k->ref_rate) {
    k->ref_rate = rate;
    k->ref_ch = ch;
  }
  if (ch != k->ref_ch) return;
  if (rate < 2) {
    pace_sleep(k, 1000);
    return;
  }
  if (k->speed < -5 || k->speed > 4) return;
  // At rate 30 the period is 1e9 / 29.5 ns, about 33.9 ms; if the last frame was paced 10 ms ago,
  // 23.9 ms are left, rounded up to 24.
  int64_t period_ns = static_cast<int64_t>(1e9 / (rate - 0.5));
  int64_t now = CLK_MonoNs();
  if (k->last_paced_ns && now > k->last_paced_ns) {
    int64_t left = k->last_paced_ns + period_ns - now;
    if (left > 0 && left < 5000000000LL) pace_sleep(k, (left + 999999) / 1000000);
  }
  k->last_paced_ns = CLK_MonoNs();
}

// Closes the reader, offers two empty end frames and sets the end state. For each frame it waits
// up to 5 s for ring room; without a ring nothing is offered and only the state changes.
void send_end(Worker* k) {
  if (k->b_open == 1) close_reader(k);
  for (int i = 0; i < 2; ++i) {
    if (!ring_ready(k) && k->w->ring.load()) {
      // At the end nothing else competes: wait for the frame slot briefly.
      for (int t = 0; t < 50 && !ring_ready(k) && !exiting(); ++t) wait_space(k->n, 100);
    }
    if (!k->w->ring.load()) break;
    end_header(k);
    offer(k, 0);
  }
  pthread_mutex_lock(&k->w->PbThreadMutex);
  // A stop or exit given meanwhile stands.
  if (k->w->PbStart.load() > 0) {
    k->w->PbStart = kWebPbEnd;
    k->w->speed = 0;
    k->w->step = 0;
  }
  pthread_mutex_unlock(&k->w->PbThreadMutex);
  COM_DBG("[%s() %d] RMT%d: End of video\n", __func__, __LINE__, k->n);
}

bool wants_wait(Worker* k) {
  int32_t st = k->w->PbStart.load();
  return k->b_open == -1 || (st != kWebPbPlay && st != kWebPbPlayNoPace && k->w->step == 0);
}

// Step 3: with the mutex held; returns false when the worker must end.
bool idle_loop(Worker* k, bool* woke) {
  WebPB* w = k->w;
  while (wants_wait(k)) {
    if (exiting() || w->PbStart.load() == kWebPbExit) return false;
    sts_reset(k->token);
    int32_t st = w->PbStart.load();
    if (st == kWebPbEnd) {
      // b_open 0 makes the main loop open the reader again when play is resumed after the end.
      k->b_open = 0;
      w->PbStart = kWebPbPause;
      st = kWebPbPause;
      *woke = true;
    }
    if (st == kWebPbIdle || k->b_open == -1) {
      // Released because closing and draining can take long, and commands must still be able to
      // take the mutex.
      pthread_mutex_unlock(&w->PbThreadMutex);
      if (k->b_open != 0) close_reader(k);
      drain_locks(k);
      pthread_mutex_lock(&w->PbThreadMutex);
      for (auto& l : w->lock) l = 0;
      k->wo = 0;
      k->idx = 0;
      w->consumed = 0;
      if (k->b_open == -1) {
        CLK_CondWaitMs(&w->cond, &w->PbThreadMutex, 100);  // the close is tried again
        continue;
      }
      // The bit stays set while the slot idles; WebPbThread clears it when the worker goes on to
      // play.
      set_live(k->n, true);
      COM_DBG("[%s() %d] RMT%d: Wait for signaling....\n", __func__, __LINE__, k->n);
      while (w->PbStart.load() == kWebPbIdle && !exiting()) CLK_CondWaitMs(&w->cond, &w->PbThreadMutex, 1000);
      COM_DBG("[%s() %d] RMT%d: Wake up by signaling, PbStart=%d, b_open=%d step=%d\n", __func__,
              __LINE__, k->n, w->PbStart.load(), k->b_open, w->step);
      *woke = true;
    } else if (st == kWebPbPause) {
      while (w->PbStart.load() == kWebPbPause && w->step == 0 && !exiting()) {
        CLK_CondWaitMs(&w->cond, &w->PbThreadMutex, 20);
        if (w->lock[k->idx].load() == 0 && k->wo + kWebPbFrameRoom > kRingLast) {
          if (w->consumed.load() > kWebPbFrameRoom) k->wo = 0;
        }
      }
      if (w->PbStart.load() == kWebPbIdle && k->b_open == 0 && k->handle >= 0) k->b_open = 1;
      *woke = *woke && w->PbStart.load() != kWebPbIdle;
    } else if (st == kWebPbExit) {
      return false;
    } else if (st != kWebPbStepFwd && st != kWebPbStepBack) {
      CLK_CondWaitMs(&w->cond, &w->PbThreadMutex, 20);
    }
    // A start time outside the recordings is moved to their nearer end: with a range of 1000 to
    // 5000, 200 becomes 1000 and 9000 becomes 5000. Event rows are left alone.
    if (*woke && w->start_time > 0 && w->event_row.event_mask == 0xFFFFFFFFu) {
      int32_t first = 0, last = 0;
      pthread_mutex_unlock(&w->PbThreadMutex);
      playback_get_time_range(&first, &last);
      pthread_mutex_lock(&w->PbThreadMutex);
      if (first && last && first < last - 1) {
        if (w->start_time < first) w->start_time = first;
        if (w->start_time > last) w->start_time = last;
      }
    }
    st = w->PbStart.load();
    if (st == kWebPbStepFwd || st == kWebPbStepBack) break;
    // Old posts would let the sem_wait after a sound frame pass at once, so they are used up here.
    while (sem_trywait(&w->sema) == 0) {
    }
  }
  return true;
}

}  // namespace

// Runs one slot until exit. Each pass waits in idle_loop, copies the commanded values under the
// mutex, opens the reader if needed and checks for ring room, then sends pending sound or reads,
// offers and paces one frame. A pass handles one frame at most, so that a new command is seen
// before the next.
void* WebPbThread(void* arg) {
  Worker k;
  k.w = static_cast<WebPB*>(arg);
  WebPB* w = k.w;
  k.n = w->slot;
  char name[16];
  snprintf(name, sizeof name, "WebPB%u", k.n);
  pthread_setname_np(pthread_self(), name);
  k.token = sts_create();
  DVR_ThreadEnter(kThWebPB);
  StateDesc* sd = DVR_GetStateDesc();
  k.vstd = sd->vstd != 0;
  k.nch = sd->total_chnr > 0 ? sd->total_chnr : 16;
  k.all_mask = unit_all_mask(k.nch);
  uint32_t rm = rd_be32(pCfg->raw, kCfgRecMode);
  // Bits 8 and 9 of the record mode decide: 0x100 gives code 2, 0x200 gives 1, anything else 0.
  // video_header replaces pic for each frame, while stream_mode keeps this value.
  k.pic = (rm & 0x300) == 0x100 ? 2 : (rm & 0x300) == 0x200 ? 1 : 0;
  k.stream_mode = k.pic;
  k.mjpeg = rm & (1u << 18);
  w->handle = -1;
  for (;;) {
    if (exiting() || w->PbStart.load() == kWebPbExit) break;
    pthread_mutex_lock(&w->PbThreadMutex);
    bool woke = false;
    if (!idle_loop(&k, &woke)) {
      pthread_mutex_unlock(&w->PbThreadMutex);
      break;
    }
    if (w->speed != k.prev_speed || w->PbStart.load() != k.prev_state) sts_reset(k.token);
    k.prev_speed = w->speed;
    k.prev_state = w->PbStart.load();
    k.speed = w->speed;
    k.step = w->step;
    if (w->start_time > 0) k.start_time = w->start_time;
    // Taken once: 0 means no new time, so a later open uses the time kept in k.
    w->start_time = 0;
    w->step = 0;
    set_live(k.n, false);
    pthread_mutex_unlock(&w->PbThreadMutex);

    if (k.b_open == 0) open_reader(&k);
    if (k.b_open == 1) k.work_mask = w->ch_mask.load() & k.all_mask;
    if (k.b_open == 1 && !ring_ready(&k)) {
      wait_space(k.n, 20);
      continue;
    }
    if (k.b_open != 1 || k.handle < 0) {
      send_end(&k);
      continue;
    }
    int32_t st = w->PbStart.load();
    // Speed 3 gives m = 8, speed -3 gives 4 and speed -1 gives 1.
    int m = k.speed > 0 ? 1 << k.speed : k.speed < 0 ? 1 << (-k.speed - 1) : 1;
    // The sound was read together with the last frame but gets a pass of its own, because it needs
    // its own lock word and ring room.
    if ((st == kWebPbPlay || st == kWebPbPlayNoPace) && k.audio_pending) {
      uint32_t a = k.audio_pending > kWebPbAudioSize ? kWebPbAudioSize : k.audio_pending;
      k.audio_pending = 0;
      // True below 32 channels: the 5-bit channel field holds nch up to 31, while 32 would read as
      // channel 0, so such a unit's sound is not sent.
      if ((uint32_t(k.nch) & 31) >= uint32_t(k.nch)) {
        memcpy(w->ring.load() + k.wo, w->audio, a);
        audio_header(&k, a);
        offer(&k, a);
        // Without a DTS the sound has no timing of its own, so the worker waits here for a post
        // from DVR_WebPbPostAll or DVR_DestroyWebPb.
        if (k.no_dts) sem_wait(&w->sema);
      }
      continue;
    }
    sram_struct d;
    int r;
    if (st == kWebPbStepFwd || st == kWebPbStepBack) {
      // With every channel of the unit selected, a step is not carried out and the slot returns to
      // pause.
      if (k.work_mask == k.all_mask) {
        pthread_mutex_lock(&w->PbThreadMutex);
        if (w->PbStart == kWebPbStepFwd || w->PbStart == kWebPbStepBack) w->PbStart = kWebPbPause;
        pthread_mutex_unlock(&w->PbThreadMutex);
        continue;
      }
      r = read_step(&k, &d);
    } else if (st == kWebPbPlay || st == kWebPbPlayNoPace) {
      r = k.speed == 0 ? read_normal(&k, &d) : read_speed(&k, &d, m);
    } else {
      continue;
    }
    if (r == -1) {
      send_end(&k);
      continue;
    }
    if (stop_reading(w)) continue;
    uint8_t* data = w->ring.load() + k.wo;
    // A frame larger than the reserved room, or from a channel the unit lacks, is not offered, and
    // the next read overwrites it.
    if (r == 0 && d.video_size <= kWebPbFrameRoom && int(d.channel & 31) < k.nch) {
      k.last_time = d.rec_time_t;
      video_header(&k, d, data);
      offer(&k, d.video_size);
    }
    if (d.rec_time_t) k.last_time = d.rec_time_t;
    pace(&k, d, data, m, r == 0);
    // Backward play can run past the oldest data still kept; that is treated as the end.
    if (k.last_time && k.last_time < static_cast<uint32_t>(k.life_start)) send_end(&k);
  }
  // The ring outlives every stop so a frame the web layer still points at
  // never lies in freed memory; it goes once all six frames are back.
  if (k.b_open != 0) close_reader(&k);
  drain_locks(&k);
  uint8_t* ring = w->ring.exchange(nullptr);
  free(ring);
  free(w->audio);
  w->audio = nullptr;
  sts_free(k.token);
  // The workers share one thread id, so only the last one to end reports the leave.
  if (g_ended.fetch_add(1) + 1 == DVR_GetWebPbSlotNum()) DVR_ThreadLeave(kThWebPB);
  COM_DBG("[%s() %d] RMT%d: Exit Successfully\n", __func__, __LINE__, k.n);
  return nullptr;
}

// Sets each slot to idle and empty. g_ready is set last, since valid_slot lets callers in from
// then on.
int DVR_InitWebPbRecords() {
  int n = DVR_GetWebPbSlotNum();
  if (n > kWebSlots) n = kWebSlots;
  g_ended = 0;
  for (int i = 0; i < n; ++i) {
    WebPB* w = &WebPb[i];
    pthread_mutex_init(&w->PbThreadMutex, nullptr);
    pthread_cond_init(&w->cond, nullptr);
    sem_init(&w->sema, 0, 0);
    w->start_time = 0;
    w->PbStart = kWebPbIdle;
    w->speed = 0;
    w->step = 0;
    memset(&w->event_row, 0, sizeof w->event_row);
    w->event_row.event_mask = 0xFFFFFFFFu;
    w->handle = -1;
    w->slot = static_cast<uint32_t>(i);
    w->consumed = 0;
    for (auto& l : w->lock) l = 0;
    w->ring = nullptr;
    w->audio = nullptr;
    w->archive = 0;
    w->ch_mask = 0;
    g_last_cmd[i] = 0;
    g_ready[i] = true;
  }
  return n;
}

int DVR_CreateWebPb() {
  int n = DVR_InitWebPbRecords();
  g_started = 0;
  for (int i = 0; i < n; ++i) {
    if (pthread_create(&g_tid[i], nullptr, WebPbThread, &WebPb[i]) != 0) {
      COM_DBG("[%s() %d] RMT%d: pthread_create: %s\n", __func__, __LINE__, i, strerror(errno));
      return -1;
    }
    // Counted one by one, so that after a failed create DVR_DestroyWebPb joins only the threads
    // that were started.
    g_started = i + 1;
  }
  return 0;
}

// Sends exit and a post to all workers before joining, so they finish side by side; the post frees
// one that waits after sound. The semaphores are destroyed after the joins, when no worker can use
// them.
void DVR_DestroyWebPb() {
  for (int i = 0; i < g_started; ++i) {
    WebPlayback_IssueCommand(kWebCmdExit, 5000, 0, static_cast<uint32_t>(i), nullptr, nullptr);
    sem_post(&WebPb[i].sema);
  }
  for (int i = 0; i < g_started; ++i) pthread_join(g_tid[i], nullptr);
  g_started = 0;
  for (int i = 0; i < kWebSlots; ++i) {
    if (!g_ready[i].load()) continue;
    g_ready[i] = false;
    set_live(static_cast<uint32_t>(i), false);
    sem_destroy(&WebPb[i].sema);
  }
}
