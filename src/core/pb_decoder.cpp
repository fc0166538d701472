// The decoders as the playback road feeds them: the buffer and header
// waits, the IP-camera live source and the last played frame.
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/dram_map.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"

tPbDecoder PbDec[kPbMaxDecoders] = {};
int PbDecCount = 0;
// Decoders below this index are paced by the ring's read position; those from here up to
// PbDecCount go through the Ah8xx calls, which count from 0 again. With 2 here and a PbDecCount of
// 4, decoder 3 is device 1.
int PbDspDecCount = 0;

namespace {

constexpr int kDecoderRestart = 0xA00;
constexpr int kDspDecodeError = 14;

pthread_mutex_t g_last_mu = PTHREAD_MUTEX_INITIALIZER;
sram_struct g_last{};

// Stalls counted per decoder; DVR_PbWaitDecHeader clears the count when its wait ends or it asks
// for a restart.
int g_halts[kPbMaxDecoders] = {};

HX320Hdr* g_live_hdr = nullptr;
int g_live_cnt = 0;
uint8_t* g_live_buf = nullptr;
// True while a ring given through PB_SetLiveRing is in use; live_ring then leaves it alone instead
// of taking the one in reserved memory.
bool g_live_set = false;
// The next slot to read; a negative value means live is off and ends the wait in ipcam_get_live.
int g_live_idx = -1;  // under PbLiveMutex
// The slot being examined or copied, -1 when there is none. The copy runs outside PbLiveMutex, so
// this shows other threads which slot is in use.
std::atomic<int> g_live_reading{-1};
// The time a camera that dropped to key frames shows meanwhile, and for how
// many more frames; read and written only by the playback thread.
uint32_t g_hold_time[kMaxChannels] = {};
int g_hold_cnt[kMaxChannels] = {};

bool stop_waiting() {
  // Read once, so both comparisons judge the same value even if another thread changes it in
  // between.
  int pb = PbStart;
  return ProgExit != 0 || pb == kPbExit || pb == kPbStop;
}

uint32_t read_pos(int d) {
  const RingCtrlBlock* b = DVR_GetStateDesc()->ring_ctrl;
  return b ? RCB_DecReadPos(b, d) : 0;
}

// Polls the decoder's read position while keep(r) holds; false when playback
// stops first.
template <typename Keep>
bool wait_read_pos(int d, Keep keep) {
  for (uint32_t r = read_pos(d); keep(r); r = read_pos(d)) {
    CORE_PbDevOps()->DVR_QueryDspStatus();
    if (stop_waiting()) {
      COM_DBG("[%s() %d] Either ProgExit=%d or PbStart=%d causes early exit!\n", __func__, __LINE__,
              int(ProgExit != 0), int(PbStart));
      return false;
    }
    CLK_SleepMs(10);
  }
  return true;
}

void live_ring() {
  if (g_live_set) return;
  const tReservedDram* m = DVR_GetReservedDram();
  if (!m) return;
  g_live_hdr = reinterpret_cast<HX320Hdr*>(m->base + m->lay.ipcam_hdr_off);
  g_live_cnt = m->lay.ipcam_hdr_cnt;
  g_live_buf = m->base + m->lay.ipcam_buf_off;
}

void live_fill(sram_struct* d, const HX320Hdr* s) {
  d->channel = HDR_Ch(s);
  d->video_size = s->vsz;
  d->audio_size = s->asz;
  d->enc_word_a = s->audio_mask_hi;
  d->enc_word_b = s->audio_mask_lo;
  d->enc_word_c = s->tz_word;
  d->serno = s->serno;
  d->rec_time_t = s->rec_time;
  d->live_serial = s->sn;
  d->event_bits = s->evt_bits;
  d->channel_mask = s->vloss_mask;
  d->frame_type = static_cast<uint8_t>(HDR_Ftype(s));
  d->rate_word = s->frame_rate;
  d->width = s->width;
  d->height = s->height;
  d->ref_mask = s->ipcam_mask;
}

// The time the channel's decoder shows, or -1 when there is none to go by:
// one DSP decoder shows one time only while monitor 0 shows this channel alone.
int64_t live_reference(int ch) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (PbDspDecCount > 1) {
    const RingCtrlBlock* b = sd->ring_ctrl;
    // The 0 given without a control block makes the caller see no difference, whereas -1 makes it
    // leave the frame untouched.
    return b ? RCB_DecShownSec(b, PB_ChannelDecoder(ch)) : 0;
  }
  const MonDesc& m = sd->mon[0];
  int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  if (m.win_cnt[idx] != 1 || !m.ch_list[idx] || *m.ch_list[idx] != ch) return -1;
  return m.pic_time;
}

// A camera whose frames run more than a second off what its decoder shows
// drops to key frames (when it may); meanwhile its frames carry the time it
// was at, so the shown clock does not jump back and forth.
void key_frame_switch(sram_struct* d) {
  StateDesc* sd = DVR_GetStateDesc();
  int ch = static_cast<int>(d->channel);
  if (ch < 0 || ch >= kMaxChannels) return;
  uint32_t bit = 1u << ch;
  int64_t ref = live_reference(ch);
  if (ref < 0) return;
  int64_t t = d->rec_time_t;
  // With t = 100 and ref = 97 the difference is 3, so the camera switches, the held time becomes
  // 100 and the count 9. This frame and later ones at least a second off then carry 100 and use up
  // the count; a frame with no difference keeps its own time and uses none. The first frame to
  // find the count at 0 ends the hold.
  int64_t diff = ref > 0 ? (t > ref ? t - ref : ref - t) : 0;
  if (!(sd->ionly_mask & bit) && (sd->ionly_allow_mask & bit) && diff > 1) {
    sd->ionly_mask |= bit;
    COM_DBG("switch ipcam to ionly mode : (ch, chbits, t) = (%d, 0x%X, %ld/%ld)\n", ch, sd->ionly_mask, long(t),
            long(ref));
    if (g_hold_time[ch] == 0) {
      g_hold_time[ch] = d->rec_time_t;
      g_hold_cnt[ch] = static_cast<int>(3 * diff);
    }
  }
  // Zero sizes make ipcam_get_live copy nothing, yet it still returns 0, so its caller gets a
  // frame without data.
  if ((sd->ionly_mask & bit) && d->frame_type != 1) d->video_size = d->audio_size = 0;
  if (g_hold_time[ch] != 0) {
    if (g_hold_cnt[ch] <= 0) {
      g_hold_time[ch] = 0;
    } else if (diff >= 1) {
      d->rec_time_t = g_hold_time[ch];
      --g_hold_cnt[ch];
    }
  }
}

}  // namespace

int PB_ChannelDecoder(int ch) {
  const StateDesc* sd = DVR_GetStateDesc();
  // A channel out of range falls back to decoder 0, not to an error value.
  return ch >= 0 && ch < kMaxChannels ? sd->ch_unit[ch] : 0;
}

uint32_t PB_DecoderMask(uint32_t ch_mask) {
  uint32_t m = 0;
  for (int c = 0; c < kMaxChannels; ++c) {
    int d = PB_ChannelDecoder(c);
    // Channels that share a decoder set the same bit: with channels 0 and 1 on decoder 0 and
    // channel 8 on decoder 1, 0x103 becomes 0x3. A decoder beyond the bound ones sets none.
    if ((ch_mask >> c) & 1 && d < PbDecCount) m |= 1u << d;
  }
  return m;
}

void PB_BindDecoders() {
  const StateDesc* sd = DVR_GetStateDesc();
  const tReservedDram* m = DVR_GetReservedDram();
  // Without the reserved memory or the control block, the earlier binding and counts stay as they
  // were.
  if (!m || !sd->pb_ctrl) return;
  int n = m->lay.units > kPbMaxDecoders ? kPbMaxDecoders : m->lay.units;
  uint32_t per = n > 0 ? m->lay.pb_buf_size / static_cast<uint32_t>(n) : 0;
  for (int d = 0; d < n; ++d)
    PbDec[d] = {sd->pb_ctrl->hdr[d], static_cast<int>(kDramPbSlotsPerUnit), sd->pb_ctrl->buf[d], per, 0};
  PbDecCount = n;
  PbDspDecCount = sd->dsp_dec_units;
}

uint8_t* playback_wait_buffer_ready(int ch, uint32_t size) {
  return PB_DecoderWaitBuffer(PB_ChannelDecoder(ch), size);
}

uint8_t* PB_DecoderWaitBuffer(int d, uint32_t size) {
  if (d < 0 || d >= PbDecCount || !PbDec[d].base) return nullptr;
  tPbDecoder& dec = PbDec[d];
  uint32_t p = dec.wpos;
  if (d >= PbDspDecCount) {
    // The request holds three big-endian words: position, size and device number. The answer comes
    // back in the first word, so the position is read again and not assumed to be p.
    uint8_t rec[12];
    wr_be32(rec, 0, p);
    wr_be32(rec, 4, size);
    wr_be32(rec, 8, static_cast<uint32_t>(d - PbDspDecCount));
    if (CORE_PbDevOps()->Ah8xxDecWaitBuffer(rec) != 0) {
      COM_DBG("[%s() %d] AH844[%d] NOT READY! curr_pos=%d req_size=%d....\n", __func__, __LINE__,
              d - PbDspDecCount, int(p), int(size));
      return nullptr;
    }
    uint32_t pos = rd_be32(rec, 0);
    // Testing pos first and then subtracting avoids the 32-bit wrap that pos + size could have.
    if (pos >= dec.size || size > dec.size - pos) return nullptr;
    dec.wpos = pos;
    return dec.base + pos;
  }
  // A request of the whole buffer or more can never fit: waiting for room
  // would hold the thread until playback stops.
  if (size >= dec.size) {
    COM_DBG("[%s() %d] %u bytes never fit decoder %d's %u\n", __func__, __LINE__, size, d, dec.size);
    return nullptr;
  }
  // Waits while the reader is inside the space to be written: with p = 100 and size = 50 that is r
  // from 101 to 150. An r equal to p does not wait.
  if (!wait_read_pos(d, [&](uint32_t r) { return p < r && r <= p + size; })) return nullptr;
  // The frame must end before the buffer's last byte is used up: at position 900 of 1000, 99 bytes
  // fit and 100 go to the start, where the next wait lasts until the read position is past size.
  // wpos stays at the start of the room granted, not behind it.
  if (p + size < dec.size) {
    dec.wpos = p;
    return dec.base + p;
  }
  if (!wait_read_pos(d, [&](uint32_t r) { return size >= r; })) return nullptr;
  dec.wpos = 0;
  return dec.base;
}

int DVR_PbWaitDecHeader(int d, int slot) {
  if (d < 0 || d >= PbDecCount) return 0;
  if (d >= PbDspDecCount) return CORE_PbDevOps()->Ah8xxDecWaitHeader(d - PbDspDecCount, slot);
  tPbDecoder& dec = PbDec[d];
  // Each 200 polls of 5 ms, about a second, count as one stall, and the fourth stall asks for a
  // restart, as 4 + 1 divides by 5. A decode error status asks for it at once. The result is 0
  // both when the slot is free and when playback stops, so the caller must tell these apart
  // itself.
  for (int polls = 1; ProgExit == 0 && PbStart != kPbStop && SLOT_GetSema(&dec.hdr[slot]) != 0;
       ++polls) {
    int st = CORE_PbDevOps()->DVR_QueryDspStatus();
    if (polls % 200 == 0) {
      ++g_halts[d];
      char line[160];
      int n = snprintf(line, sizeof(line), "Decoder[%d] halts[%d][0x%X] @ header%d! Sema=[ ", d,
                       g_halts[d], unsigned(st), slot);
      for (int i = 0; i < dec.slots && n < int(sizeof(line)) - 8; ++i)
        n += snprintf(line + n, sizeof(line) - n, "%x ", unsigned(SLOT_GetSema(&dec.hdr[i])));
      COM_DBG("%lld %s]\n", static_cast<long long>(CLK_MonoMs()), line);
    }
    if ((polls % 200 == 0 && (g_halts[d] + 1) % 5 == 0) || st == kDspDecodeError) {
      g_halts[d] = 0;
      return kDecoderRestart;
    }
    CLK_SleepMs(5);
  }
  g_halts[d] = 0;
  return 0;
}

void PB_SetLastFrame(const sram_struct* d) {
  pthread_mutex_lock(&g_last_mu);
  g_last = *d;
  pthread_mutex_unlock(&g_last_mu);
}

void PB_ClearLastFrame() {
  pthread_mutex_lock(&g_last_mu);
  memset(&g_last, 0, sizeof(g_last));
  pthread_mutex_unlock(&g_last_mu);
}

void* DVR_GetPbPosition(void* dst) {
  pthread_mutex_lock(&g_last_mu);
  // dst must have room for a whole sram_struct; the lock keeps the copy from mixing two frames.
  memcpy(dst, &g_last, sizeof(g_last));
  pthread_mutex_unlock(&g_last_mu);
  return dst;
}

// ---- IP-camera live ----

void PB_SetLiveRing(HX320Hdr* hdr, int count, uint8_t* buf) {
  g_live_hdr = hdr;
  g_live_cnt = count;
  g_live_buf = buf;
  g_live_set = hdr != nullptr;
}

int DVR_PbLiveReadingSlot() { return g_live_reading; }

int PB_LiveIndex() {
  pthread_mutex_lock(&PbLiveMutex);
  int i = g_live_idx;
  pthread_mutex_unlock(&PbLiveMutex);
  return i;
}

void PB_LiveStart() {
  pthread_mutex_lock(&PbLiveMutex);
  tIPCamLiveQueue* q = DVR_IPCamLiveQueueLocked();
  // An empty queue starts at slot 0, since a negative index would mean live is off. Clearing
  // pending drops the frames queued before the start.
  g_live_idx = q->newest >= 0 ? q->newest : 0;
  q->pending = 0;
  pthread_mutex_unlock(&PbLiveMutex);
  memset(g_hold_time, 0, sizeof(g_hold_time));
  memset(g_hold_cnt, 0, sizeof(g_hold_cnt));
}

int DVR_PbWakeUp() {
  pthread_mutex_lock(&PbLiveMutex);
  tIPCamLiveQueue* q = DVR_IPCamLiveQueueLocked();
  // The index is set before the semaphore is posted, so a woken reader finds it negative and
  // leaves. A post with nobody waiting does no harm, as the reader checks its condition again
  // after each wake.
  g_live_idx = -1;
  q->pending = 0;
  pthread_mutex_unlock(&PbLiveMutex);
  sem_post(&PbLiveSem);
  return 0;
}

int DVR_PbResyncDisplay() {
  pthread_mutex_lock(&PbLiveMutex);
  tIPCamLiveQueue* q = DVR_IPCamLiveQueueLocked();
  g_live_idx = q->newest;
  q->pending = 0;
  pthread_mutex_unlock(&PbLiveMutex);
  return 0;
}

// Returns 0 with a frame, -1 when live is off or has no ring, and 255 when the channel is not
// wanted or the decoder gave no room. A program exit seen at the top of the loop also returns 0,
// without filling d.
int ipcam_get_live(sram_struct* d, uint8_t* audio, int, uint32_t type_mask, uint32_t ch_mask) {
  StateDesc* sd = DVR_GetStateDesc();
  live_ring();
  for (;;) {
    if (ProgExit != 0) return 0;
    memset(d, 0, sizeof(*d));
    d->channel = 16;
    d->frame_type = 1;
    pthread_mutex_lock(&PbLiveMutex);
    tIPCamLiveQueue* q = DVR_IPCamLiveQueueLocked();
    while (q->pending <= 0 && g_live_idx >= 0 && ProgExit == 0) {
      // The lock is released while waiting, otherwise no other thread could add frames or switch
      // live off; the condition is then tested again under the lock.
      pthread_mutex_unlock(&PbLiveMutex);
      while (sem_wait(&PbLiveSem) != 0 && errno == EINTR) {
      }
      pthread_mutex_lock(&PbLiveMutex);
    }
    if (g_live_idx < 0 || ProgExit != 0 || !g_live_hdr || g_live_cnt <= 0) {
      d->video_size = d->audio_size = static_cast<uint32_t>(-1);
      pthread_mutex_unlock(&PbLiveMutex);
      return -1;
    }
    // A reader this far behind risks having slots overwritten under it: with 30 frames held, 27
    // pending make it jump to the newest and keep one.
    if (q->frames_held > 0 && q->pending >= q->frames_held - 3) {
      COM_DBG("[%s() %d] Reset IPcamLiveIdx to latest (%d=>%d) due to (%d>=%d)!\n", __func__,
              __LINE__, g_live_idx, q->newest, q->pending, q->frames_held - 3);
      g_live_idx = q->newest;
      q->pending = 1;
    }
    HX320Hdr* s = nullptr;
    for (int scan = q->pending; scan > 0 && !s; --scan) {
      int i = g_live_idx;
      g_live_reading = i;
      // A slot is used up before it is judged, so rejected ones are not looked at again. The index
      // wraps, from 99 to 0 in a ring of 100.
      --q->pending;
      g_live_idx = (g_live_idx + 1) % g_live_cnt;
      HX320Hdr* c = &g_live_hdr[i];
      uint32_t ch = HDR_Ch(c);
      bool ip = ch < 32 && (sd->ipcam_mask & (1u << ch));
      if (ip && int32_t(uint32_t{c->vsz}) > 0 && !(uint32_t{c->frame} & (1u << 30)) &&
          SLOT_GetSema(c) != 0 && (type_mask & (1u << HDR_Ftype(c))))
        s = c;
    }
    pthread_mutex_unlock(&PbLiveMutex);
    if (!s) {
      g_live_reading = -1;
      continue;
    }
    uint32_t ch = HDR_Ch(s);
    uint32_t vsz = s->vsz;
    // Room is asked for the full video size, before key_frame_switch may set that size to 0.
    uint8_t* dst = (ch_mask & (1u << ch)) ? playback_wait_buffer_ready(static_cast<int>(ch), vsz) : nullptr;
    if (!dst) {
      g_live_reading = -1;
      d->video_size = d->audio_size = static_cast<uint32_t>(-1);
      return 255;
    }
    // The order matters: key_frame_switch needs the channel and time filled in, and the copies use
    // the sizes it leaves. The slot stays marked as being read until both copies are done.
    live_fill(d, s);
    key_frame_switch(d);
    if (d->audio_size && audio) memcpy(audio, g_live_buf + uint32_t{s->aoff}, d->audio_size);
    if (d->video_size) memcpy(dst, g_live_buf + uint32_t{s->voff}, d->video_size);
    g_live_reading = -1;
    return 0;
  }
}
