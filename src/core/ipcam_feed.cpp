/*
 * Moves video frames from an IP-camera client's list into the record ring. DVR_IPCamFeedAttach
 * sets the ring's buffers; DVR_AddRecBufCallback then walks the list, store_node copies each
 * usable frame as header, payload and padding, and DVR_IPCamRecWait lets the record thread wait
 * for a slot to fill. g_mu guards the ring and g_cv announces progress. A slot's semaphore is set
 * after its data is written, so a slot marked filled is complete.
 */
#include "core/ipcam_feed.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "common/buffer_util.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "store/rec_sched.h"

namespace {

constexpr uint32_t kMaxNeeded = 0x40000;
constexpr uint32_t kSemaFed = 7;  // filled by the feed
constexpr int kOverflowLog = 100;

int check_raw_default(const tIPCamClientView*, const tIPCamFrameNode*) { return 1; }
tIPCamClientView* client_record_default(int) { return nullptr; }
constexpr tIPCamClientOps kClientOps = {check_raw_default, client_record_default};
tIPCamClientOps g_client = kClientOps;

pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;  // the IP-camera ring mutex
pthread_cond_t g_cv = PTHREAD_COND_INITIALIZER;

// Guarded by g_mu.
struct Ring {
  // Borrowed from the attached argument and not freed here; null means no ring, and frames are
  // then dropped.
  HX320Hdr* hdr = nullptr;
  int count = 0;
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  int wslot = 0;
  uint32_t wpos = 0;
  int overflow = 0;
  int64_t last_ms[kMaxChannels] = {};  // last stored frame per channel
  uint32_t jpeg_sn[kMaxChannels] = {};
} g_ring;

int64_t now_ms() {
  timespec ts = CLK_Now(CLOCK_REALTIME);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Gives 0 for a channel outside 0-31, where the shift would be undefined.
uint32_t bit_of(int ch) { return ch >= 0 && ch < 32 ? 1u << ch : 0; }

// Where a frame needing `needed` bytes goes: its offset, or -1 when full.
int64_t place(uint32_t needed) {
  uint32_t rp = static_cast<uint32_t>(DVR_IPCamLiveQueue().read_pos);
  uint32_t wp = g_ring.wpos;
  // The write must end short of the read position: from 100 with the reader at 200, 96 bytes fit
  // and 128 do not.
  if (wp < rp && rp <= wp + needed) return -1;
  // A frame is not split at the end: with size 1000 and position 900, 128 bytes go to offset 0,
  // provided the reader is beyond 128.
  if (uint64_t{wp} + needed >= g_ring.size) return needed < rp ? 0 : -1;
  return wp;
}

void fill_slot(HX320Hdr* s, const tIPCamClientView* c, const tIPCamFrameNode* n, int codec,
               uint32_t needed, uint32_t off) {
  StateDesc* sd = DVR_GetStateDesc();
  const int ch = c->ch;
  const uint32_t b = bit_of(ch);
  memset(s, 0, sizeof *s);
  uint32_t ftype = n->pic_type & 3;
  uint32_t sn = n->serial;
  if (codec == kPesJpeg && ch < kMaxChannels) {
    // A second picture in the same second is not a key picture.
    if (g_ring.last_ms[ch] / 1000 == now_ms() / 1000) ftype = 2;
    sn = g_ring.jpeg_sn[ch]++;
  }
  // Picture type from bit 28, video code from bit 24, channel in bits 16-21.
  s->frame = (ftype << 28) | (kDtVideo << 24) | ((uint32_t(ch) & 0x3F) << 16);
  s->serno = sn;
  s->sn = sn;
  s->evt_only = sd->curr_sched ? sd->curr_sched->event_only : 0;
  s->rec_time = n->time;
  s->TS = (uint64_t{n->extra[0]} << 32) | n->extra[1];
  s->vloss_mask = sd->ipcam_vloss_mask;
  const tChStateBlock& cs = sd->ch_state;
  // Alarm gives 1, motion 2, the third mask 8, and the channel's extra value starts at bit 4;
  // alarm with motion gives 3.
  uint32_t evt = ((cs.alarm_mask & b) ? 1u : 0) | ((cs.motion_mask & b) ? 2u : 0) |
                 ((cs.third_mask & b) ? 8u : 0) | (ch < kMaxChannels ? uint32_t{cs.extra[ch]} << 4 : 0);
  s->evt_bits = evt;
  s->evt_active = cs.alarm_mask | cs.motion_mask | cs.third_mask;
  s->evt_trigger = cs.vloss_mask;
  s->width = c->width;
  s->height = c->height;
  s->ipcam_mask = sd->ipcam_mask;
  // A rate of 1 or less becomes 1, and fractions are cut off: 29.97 gives 29.
  s->frame_rate = c->stream_rate <= 1.0f ? 1u : static_cast<uint32_t>(c->stream_rate);
  s->chip_id = DVR_IPCamChipId(sd, ch);
  s->voff = off;
  s->vsz = needed;
}

// Stores one video node; true when stored.
bool store_node(tIPCamClientView* c, tIPCamFrameNode* n) {
  HX320Hdr* s = &g_ring.hdr[g_ring.wslot];
  c->pace_ms = 0;
  if (n->kind == 6) return false;  // audio has no place in the ring yet
  if (SLOT_GetSema(s) != kSemaFree || n->kind == -1 || !c->param[0] || !c->param[1] ||
      !g_client.RTSP_CheckRawData(c, n))
    return false;
  int codec;
  switch (n->codec) {
    case 0: codec = kPesMpeg4; break;
    case 1: codec = kPesJpeg; break;
    case 2: codec = kPesH264; break;
    default:
      COM_DBG("Warning: unsupport streaming[0x%X]\n", unsigned(n->codec));
      return false;
  }
  const int ch = c->ch;
  if (ch >= kMaxChannels) return false;
  int64_t now = now_ms();
  int64_t e = now - g_ring.last_ms[ch];
  // The clock stood still or went back: the previous time is put one second before now, so
  // fill_slot sees a new second.
  if (e < 1) {
    g_ring.last_ms[ch] = now - 1000;
  } else if (codec == kPesJpeg) {
    c->pace_ms = DVR_IPCamJpegDelay(DVR_GetStateDesc()->model_id, c->width, e);
  }
  // A frame of 1,000 bytes gives rounded 1,024, stored 1,056 and needed 1,088.
  uint32_t rounded = (n->size + 31) & ~31u;
  uint32_t stored = rounded + 32, needed = rounded + 64;
  // n->size is tested as well because the rounding can wrap: 0xFFFFFFF0 would give a needed of
  // just 64.
  if (n->size >= kMaxNeeded || needed >= kMaxNeeded) return false;
  // The frame must lie in the client's receive ring.
  if (c->ring_base && (n->data < c->ring_base || n->data >= c->ring_base + c->ring_size ||
                       n->size > static_cast<uint32_t>(c->ring_size)))
    return false;
  int64_t off = place(needed);
  if (off < 0) {
    ++g_ring.overflow;
    return false;
  }
  g_ring.overflow = 0;
  g_ring.wpos = static_cast<uint32_t>(off);
  fill_slot(s, c, n, codec, needed, g_ring.wpos);
  // Must follow fill_slot, which compares with the previous frame's time.
  g_ring.last_ms[ch] = now;
  StateDesc* sd = DVR_GetStateDesc();
  int field = c->height <= 288 ? (sd->pes_ch[ch] & 1) : 0;
  DVR_BuildPesHeader(g_ring.buf + g_ring.wpos, n->kind, stored, sd->pes_ch[ch], codec, 1, field);
  g_ring.wpos += kPesHeaderLen;
  const uint8_t* base = c->ring_base ? c->ring_base : n->data;
  int src_pos = static_cast<int>(n->data - base);
  COM_RingCopy(g_ring.buf + g_ring.wpos, 0, 0, base, src_pos, c->ring_base ? c->ring_size : 0,
               static_cast<int>(n->size));
  memset(g_ring.buf + g_ring.wpos + n->size, 0, stored - n->size);
  g_ring.wpos += stored;
  n->size = stored;
  SLOT_SetSema(s, kSemaFed);
  g_ring.wslot = (g_ring.wslot + 1) % g_ring.count;
  return true;
}

}  // namespace

tIPCamClientOps* CORE_IPCamClientOps() { return &g_client; }
void CORE_ResetIPCamClientOps() { g_client = kClientOps; }

// The delay depends on e, the milliseconds since the last picture: none from 500 on, otherwise at
// least 20. Width 1280 and e 100 give 150; width 640 and e 50 leave 10, raised to 20.
int DVR_IPCamJpegDelay(uint32_t model_id, int width, int64_t e) {
  if (e > 499) return 0;
  if (model_id == 0x60 || model_id == 0x68 || model_id == 0x70) return 20;
  int64_t d = (width > 720 ? 250 : 60) - e;
  return static_cast<int>(d < 20 ? 20 : d);
}

uint32_t DVR_IPCamChipId(const StateDesc* sd, int ch) {
  // A unit without chips has no divisor: every channel is chip 0.
  const uint32_t chips = sd->TotalChips, sets = sd->Chipsets;
  const uint32_t m = sd->model_id, c = static_cast<uint32_t>(ch);
  // With 4 chips and 2 sets, channel 9 gives 9 / 8 = 1.
  if (m == 8 || m == 6 || m == 0x80) return chips && sets ? c / (chips * sets) : 0;
  if (!chips) return 0;
  uint32_t id = c % chips;
  if (!sd->sec_chip) {
    // With 4 chips, 2 sets and 16 channels, channel 9 gives 9 % 4 = 1, plus 4 for the second set:
    // 5.
    uint32_t per_set = sets && sd->total_chnr > 0 ? uint32_t(sd->total_chnr) / sets : 0;
    if (per_set) id += chips * (c / per_set);
  }
  return id;
}

void DVR_IPCamFeedAttach(const tRecThreadArg* a) {
  pthread_mutex_lock(&g_mu);
  // Reset first, so a null or incomplete argument detaches the feed.
  g_ring = Ring{};
  if (a && a->hdr_base && a->buf_base && a->hdr_count > 0 && a->buf_size > 0) {
    g_ring.hdr = a->hdr_base;
    g_ring.count = a->hdr_count;
    g_ring.buf = a->buf_base;
    g_ring.size = static_cast<uint32_t>(a->buf_size);
  }
  pthread_mutex_unlock(&g_mu);
}

int DVR_AddRecBufCallback(tIPCamClientView* c) {
  if (!c) return -1;
  pthread_mutex_lock(&g_mu);
  tIPCamFrameNode* n = c->head;
  if (!n) {
    pthread_mutex_unlock(&g_mu);
    return -1;
  }
  if (c->frame_rate == 0.0f) c->frame_rate = 30.0f;
  bool stored_any = false;
  // Leading empty nodes are freed, but the last node stays, so head and tail remain valid.
  while (n && n->size == 0) {
    COM_DBG("Warning! size = 0 : ch%02d sn = %lu\n", c->ch, (unsigned long)n->serial);
    if (!n->next) break;
    tIPCamFrameNode* next = n->next;
    free(n);
    n = next;
    n->prev = nullptr;
    c->head = n;
  }
  // Stops at the first node that is not ready or is empty. A node passed here is freed whether
  // stored or not, so a refused frame is not tried again.
  while (n && n->ready && n->size) {
    if (g_ring.hdr && store_node(c, n)) stored_any = true;
    // More than 100 refusals for lack of space since the last stored frame: log, pause and count
    // anew.
    if (g_ring.overflow > kOverflowLog) {
      COM_DBG("[%s() %d] IPcamBuf Full! [Req Curr Last Total]=[%d %d %d %d]\n", __func__, __LINE__,
              int(((n->size + 31) & ~31u) + 64), int(g_ring.wpos),
              DVR_IPCamLiveQueue().read_pos, int(g_ring.size));
      CLK_SleepMs(10);
      g_ring.overflow = 0;
    }
    pthread_cond_broadcast(&g_cv);
    tIPCamFrameNode* next = n->next;
    free(n);
    n = next;
    if (!n) {
      c->head = c->tail = nullptr;
      break;
    }
    n->prev = nullptr;
    c->head = n;
  }
  pthread_mutex_unlock(&g_mu);
  return stored_any ? 0 : -1;
}

int DVR_IPCamRecWait(int slot) {
  // Gives up at once while another call holds the ring, so the record thread does not block behind
  // the feed.
  if (pthread_mutex_trylock(&g_mu) != 0) return -1;
  int r = -1;
  if (g_ring.hdr && slot >= 0 && slot < g_ring.count) {
    HX320Hdr* s = &g_ring.hdr[slot];
    // Bounded, so a stop signalled before this wait began is seen on the
    // record thread's next pass.
    if (SLOT_GetSema(s) == kSemaFree) CLK_CondWaitMs(&g_cv, &g_mu, 200);
    // Judged by the slot and not by how the wait ended: a timeout or a signal for another slot
    // gives -1 unless this one is filled.
    r = (SLOT_GetSema(s) & kSemaFilled) ? 0 : -1;
  }
  pthread_mutex_unlock(&g_mu);
  return r;
}

void DVR_IPCamFeedWake() {
  pthread_mutex_lock(&g_mu);
  pthread_cond_broadcast(&g_cv);
  pthread_mutex_unlock(&g_mu);
}

int DVR_IPCamOverflowCount() {
  pthread_mutex_lock(&g_mu);
  int n = g_ring.overflow;
  pthread_mutex_unlock(&g_mu);
  return n;
}
