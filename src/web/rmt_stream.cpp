#include "web/rmt_stream.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "store/frame_header.h"
#include "web/rmt_session.h"

tRmtStream gRmtStream[kRmtMaxSlots];

namespace {

pthread_mutex_t g_acct = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32_t> g_throttle{0};

constexpr int kPicI = 1, kPicP = 2, kPicB = 3;
constexpr uint32_t kGapShift = 18;
constexpr uint32_t kGapMask = 0x1Fu << kGapShift;

bool ah8xx() {
  const StateDesc* sd = gRMT.sd;
  return sd && (sd->enc_kind == 3 || sd->enc_kind == 4);
}

int analog_count() { return gRMT.channels - gRMT.ipcam; }

// Channels of the session's live mask with video, not withheld.
void active_channels(const RMT_Session& s, const tRmtStream& st, int* analog, int* ip) {
  uint32_t gone = st.blocked;
  if (const StateDesc* sd = gRMT.sd) gone |= sd->ipcam_vloss_mask | sd->absent_mask[0];
  const uint32_t live = s.liveChMask & ~gone;
  *analog = *ip = 0;
  for (int c = 0; c < gRMT.channels && c < kRmtStreamChannels; ++c) {
    if (!((live >> c) & 1)) continue;
    ++(c < analog_count() ? *analog : *ip);
  }
}

int band(int active, int low, int mid, int high) { return active <= 4 ? low : active <= 9 ? mid : high; }

void reset_grading(const RMT_Session& s, tRmtStream& st) {
  int a = 0, ip = 0;
  active_channels(s, st, &a, &ip);
  const int active = a + ip;
  const int top = gRMT.ladder_top;
  if (s.viewMode != 0) {
    st.grade = 3, st.ladder_idx = 0, st.p_en = st.b_en = 1;
  } else if (g_throttle > 0) {
    st.grade = 0, st.ladder_idx = top, st.p_en = st.b_en = 0;
  } else if (s.bAllowB) {
    st.grade = 3, st.p_en = st.b_en = 1, st.ladder_idx = band(active, 0, 2, 3);
  } else if (s.bAllowP) {
    st.grade = 2, st.p_en = 1, st.b_en = 0, st.ladder_idx = band(active, 3, 4, 5);
  } else {
    st.grade = 1, st.ladder_idx = top, st.p_en = st.b_en = 0;
  }
  st.prev_grade = st.grade;
  st.ratio = gRMT.ladder[st.ladder_idx];
  st.isweep = 0;
  st.samples = 0;
  memset(st.bytes, 0, sizeof st.bytes);
  st.out_bytes = st.loss_bytes = 0;
  st.window_ms = CLK_MonoMs();
}

void regrade(int slot, const RMT_Session& s, tRmtStream& st, int64_t elapsed) {
  const int prev_ratio = st.ratio;
  const int top = gRMT.ladder_top;
  int a = 0, ip = 0;
  active_channels(s, st, &a, &ip);
  if (g_throttle > 0) {
    st.grade = 0, st.ladder_idx = top, st.p_en = st.b_en = 0, st.ratio = 1;
  } else if (ah8xx() && s.streamType == 0 && !(a < 3 && ip > a)) {
    const int active = a + ip;
    const int floor = s.bAllowB ? band(active, 0, 1, 2) : s.bAllowP ? 3 : top;
    const int idx = st.ladder_idx;
    const int next = idx + 1 < top ? idx + 1 : top;
    int n = idx;
    if (st.loss_bytes == 0)
      n = idx - 1;
    else if (st.bytes[kPicP] * (gRMT.ladder[next] - gRMT.ladder[idx]) <=
             int64_t{gRMT.ladder[next]} * st.loss_bytes * 3)
      n = idx + 1;
    if (n <= floor) {
      n = floor;
      if (s.bAllowB)
        st.grade = 3, st.p_en = st.b_en = 1;
      else if (s.bAllowP)
        st.grade = 2, st.p_en = 1;
      else
        st.grade = 1;
    } else if (n > top) {
      n = top, st.grade = 0, st.p_en = st.b_en = 0;
    } else if (n < top - 1) {
      st.grade = s.bAllowP ? 2 : 1;
      if (s.bAllowP) st.p_en = 1;
    } else {
      st.grade = 1, st.p_en = st.b_en = 0;
    }
    st.ladder_idx = n;
    st.ratio = gRMT.ladder[n];
  } else {
    if (st.loss_bytes == 0) {
      if (st.grade == 0)
        st.grade = 1, st.p_en = st.b_en = 0;
      else if (s.bAllowP && !st.p_en)
        st.grade = 2, st.p_en = 1;
      else if (s.bAllowB && !st.b_en)
        st.grade = 3, st.p_en = st.b_en = 1;
    } else if (st.grade == 3 && st.bytes[kPicB] <= 2 * st.loss_bytes) {
      st.grade = 2, st.b_en = 0;
    } else if (st.grade == 2 && st.bytes[kPicP] <= 2 * st.loss_bytes) {
      st.grade = 1, st.p_en = 0;
    } else if (st.grade == 1 && st.bytes[kPicI] <= 3 * st.loss_bytes) {
      st.grade = 0;
    }
    st.ratio = 1;
  }
  const int64_t ms = elapsed > 0 ? elapsed : 1;
  auto kbps = [ms](int64_t b) { return static_cast<int>(b * 8 / ms); };
  const int64_t in = st.bytes[kPicI] + st.bytes[kPicP] + st.bytes[kPicB];
  printf("RMT%d: Grade:%d=>%d Ratio:%d=>%d P:%d/%d B:%d/%d In:%d/%d/%d(%dKbps) Out:%dKbps Loss:%dKbps\n", slot,
         st.prev_grade, st.grade, prev_ratio, st.ratio, s.bAllowP, st.p_en, s.bAllowB, st.b_en,
         kbps(st.bytes[kPicI]), kbps(st.bytes[kPicP]), kbps(st.bytes[kPicB]), kbps(in), kbps(st.out_bytes),
         kbps(st.loss_bytes));
  st.prev_grade = st.grade;
  st.samples = 0;
  memset(st.bytes, 0, sizeof st.bytes);
  st.out_bytes = st.loss_bytes = 0;
  st.window_ms = CLK_MonoMs();
}

// What the distributor decided for one slot.
enum class Offer { kSkip, kQueued, kRetry };

struct Frame {
  uint8_t hdr[32];  // the caller's header as this call changes it
  const uint8_t* data;
  uint32_t size;
  int32_t lock;
  HX320Hdr* live;
  int mode;
  int type, ch;
  uint32_t seq;
  bool audio, covert, second;
};

uint32_t w(const uint8_t* hdr, size_t off) { return rd_be32(hdr, off); }

// The grade check of a picture type (the frame's channel bit in bit).
bool grade_passes(const RMT_Session& s, const tRmtStream& st, int type, bool thinned, uint32_t bit) {
  pthread_mutex_lock(&g_acct);
  bool pass;
  if (st.grade == 0) {
    pass = type == kPicI && !(st.isweep & bit);
  } else if (type == kPicI || type == 0) {
    pass = true;
  } else if (s.bLimited && st.ch_count > 1 && !st.paused) {
    pass = false;
  } else if (type == kPicP) {
    pass = s.bAllowP && (st.p_en || thinned);
  } else {
    pass = s.bAllowB && st.b_en && !thinned;
  }
  pthread_mutex_unlock(&g_acct);
  return pass;
}

// Queues f in the slot's ring at the write index (slot mutex held).
Offer queue(int slot, tRmtStream& st, Frame& f, int type, bool thinned, bool clear_covert) {
  RingLock& e = st.ring[st.wr];
  const bool picture = !f.audio && type != 0;
  if (e.lock != -1) {
    if (f.mode == 0) return Offer::kRetry;
    if (picture) {
      bw_calcualte(type, slot, static_cast<int>(f.size), f.ch);
      bw_calcualte(kBwLoss, slot, static_cast<int>(f.size), f.ch);
      uint32_t& need = st.need[f.ch];
      need = thinned ? 4u : type == kPicB ? (need | 8u) : kRmtNeedResync;
    }
    return Offer::kSkip;
  }
  RMT_WatchDog(0, slot);
  uint32_t w16 = w(f.hdr, 16) & ~kGapMask;
  if (picture) {
    w16 |= ((f.seq - st.gap_base[f.ch] - 1) & 31u) << kGapShift;
    st.gap_base[f.ch] = f.seq;
  }
  wr_be32(f.hdr, 16, w16);
  if (picture) bw_calcualte(type, slot, static_cast<int>(f.size), f.ch);
  if (f.size > kRmtMaxQueued) return Offer::kSkip;
  memcpy(e.hdr, f.hdr, sizeof e.hdr);
  uint32_t w12 = (w(f.hdr, 12) & ~(7u << kHdr12FrameTypeShift)) | (static_cast<uint32_t>(type) << kHdr12FrameTypeShift);
  if (clear_covert) w12 &= ~kHdr12ChannelFlag;
  wr_be32(e.hdr, 12, w12);
  memset(e.head, 0, sizeof e.head);
  if (f.data) memcpy(e.head, f.data, f.size < sizeof e.head ? f.size : sizeof e.head);
  e.data = f.data;
  e.live = f.live;
  e.lock = f.lock;
  st.wr = (st.wr + 1) % kRmtRingLen;
  return Offer::kQueued;
}

// The idle slot: everything waits for the next I frame. True when an
// ended single picture has been idle long enough to close the session.
bool idle(int slot, RMT_Session& s, tRmtStream& st) {
  st.blocked = 0;
  bw_calcualte(kBwReset, slot, 0, -1);
  const int n = gRMT.channels > 0 ? gRMT.channels : 1;
  for (int c = 0; c < n && c < kRmtStreamChannels; ++c) {
    st.last_seq[c] = 0;
    st.need[c] = kRmtNeedResync;
  }
  return s.oneShot == 2 && static_cast<uint32_t>(CLK_Time(nullptr)) - s.lastSend > 120;
}

// The slot mutex is released on return; the single picture closed here.
void close_single_picture(int slot, RMT_Session& s) {
  char id[sizeof s.sessionId];
  memcpy(id, s.sessionId, sizeof id);
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_lock(&gRMT.lock);
  pthread_mutex_lock(&s.mutex);
  const bool closed = force_close_connect(slot, id) == 0;
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_unlock(&gRMT.lock);
  if (closed) RMT_FinishCloseLater(slot);
}

// Steps of the distributor for one slot, its mutex held.
Offer offer(int slot, RMT_Session& s, tRmtStream& st, Frame& f) {
  const uint32_t bit = 1u << f.ch;
  // Stream selection.
  if (s.loginKind == 1 && (f.size < 4 || !f.data || (f.data[3] & 0xF0) != 0xD0)) return Offer::kSkip;
  if (s.streamType == 0) {
    if (f.second) return Offer::kSkip;
  } else if (s.streamType == 1 && s.loginKind != 1) {
    const StateDesc* sd = gRMT.sd;
    if (sd && sd->TotalChips > 1 && (f.size < 4 || !f.data || (f.data[3] & 0xF0) != 0xF0)) return Offer::kSkip;
    const bool analog = f.ch < analog_count();
    if (analog ? !f.second : f.type != kPicI) return Offer::kSkip;
    if (++st.thin[f.ch] > s.vsCycle) st.thin[f.ch] = 1;
    if (st.thin[f.ch] > s.vsPass) return Offer::kSkip;
  }
  // Covert channels.
  bool clear_covert = false, withheld = false;
  if (RMT_CovertAuthorized(slot)) {
    clear_covert = true;
  } else if (f.covert && !(s.coMask & bit)) {
    withheld = true;
    st.blocked |= bit;
    st.need[f.ch] = kRmtNeedResync;
  }
  if (f.type == 0 || withheld) {
    if (f.seq == 0 || (s.coMask & bit)) return queue(slot, st, f, 0, false, clear_covert);
    return Offer::kSkip;
  }
  if (f.audio) {
    if (!s.bAudio) return Offer::kSkip;
    const bool all_audio = gRMT.nAudioModule == 0;
    const bool pass = s.viewMode == 2 || (s.viewMode == 1 ? all_audio || (s.pbChMask & bit)
                                                           : all_audio || (s.liveChMask & bit));
    return pass ? queue(slot, st, f, f.type, false, clear_covert) : Offer::kSkip;
  }
  int type = f.type;
  bool thinned = false;
  if (f.mode == 1) {
    if (s.viewMode != 0) return Offer::kSkip;
    st.blocked &= ~bit;
    if (!(s.liveChMask & bit)) {
      st.need[f.ch] = kRmtNeedResync;
      return Offer::kSkip;
    }
    if (ah8xx() && s.streamType == 0 && f.ch < analog_count()) {
      thinned = true;
      pthread_mutex_lock(&g_acct);
      const int ratio = st.ratio;
      pthread_mutex_unlock(&g_acct);
      if (type == kPicI) {
        st.thin[f.ch] = 0;
        st.need[f.ch] = 0;
      } else if (ratio == static_cast<int>(gRMT.full_rate)) {
        type = kPicB;
        st.thin[f.ch] = 0;
      } else {
        const uint32_t fps = (w(f.hdr, 12) >> kHdr12RateShift) & 0x3F;
        const int divisor = fps ? static_cast<int>(gRMT.full_rate / static_cast<float>(fps) + 0.5f) : 1;
        int n = divisor > 0 ? ratio / divisor : ratio;
        if (!s.bAllowB && s.bAllowP && n < 2) n = 2;
        type = st.thin[f.ch] == 0 ? kPicP : kPicB;
        // Ratios below the channel's own rate pass every frame.
        if (++st.thin[f.ch] >= static_cast<uint32_t>(n)) st.thin[f.ch] = 0;
      }
    } else {
      if (type == kPicI) {
        st.need[f.ch] = 0;
      } else if (f.seq != st.last_seq[f.ch] + 1) {
        // A lost P breaks the chain up to the next I; a lost B only the Bs.
        if (type == kPicP) st.need[f.ch] = kRmtNeedResync;
        if (type == kPicB) st.need[f.ch] |= 8u;
      }
      st.last_seq[f.ch] = f.seq;
    }
    if (st.need[f.ch] & (1u << type)) {
      bw_calcualte(type, slot, static_cast<int>(f.size), f.ch);
      bw_calcualte(kBwLoss, slot, static_cast<int>(f.size), f.ch);
      return Offer::kSkip;
    }
  } else {
    if (s.viewMode == 0) return Offer::kSkip;
    bw_calcualte(kBwReset, slot, 0, -1);
    st.blocked &= ~bit;
    pthread_mutex_lock(&g_acct);
    st.isweep = 0;
    pthread_mutex_unlock(&g_acct);
    if (!(s.pbChMask & bit)) return Offer::kSkip;
  }
  if (!grade_passes(s, st, type, thinned, bit)) return Offer::kSkip;
  return queue(slot, st, f, type, thinned, clear_covert);
}

}  // namespace

void RMT_StreamInit(int channels) {
  for (int i = 0; i < kRmtMaxSlots; ++i) {
    tRmtStream& st = gRmtStream[i];
    memset(static_cast<void*>(&st), 0, sizeof st);
    for (RingLock& e : st.ring) e.lock = -1;
    st.ch_count = channels;
  }
  for (int i = 0; i < gRMT.slot_count; ++i) bw_calcualte(kBwReset, i, 0, -1);
}

void RMT_ClearRing(int slot) {
  if (slot < 0 || slot >= kRmtMaxSlots) return;
  tRmtStream& st = gRmtStream[slot];
  st.wr = st.rd = 0;
  for (RingLock& e : st.ring) e.lock = -1;
}

int bw_calcualte(int action, int slot, int bytes, int) {
  if (slot < 0 || slot >= kRmtMaxSlots) return 0;
  const RMT_Session& s = gRMT.state[slot];
  tRmtStream& st = gRmtStream[slot];
  pthread_mutex_lock(&g_acct);
  switch (action) {
    case kPicI:
    case kPicP:
    case kPicB:
      st.bytes[action] += bytes;
      if (s.viewMode == 0) {
        ++st.samples;
        const int64_t elapsed = CLK_MonoMs() - st.window_ms;
        if (elapsed >= 5000 && st.samples > 10) regrade(slot, s, st, elapsed);
      }
      break;
    case kBwLoss: st.loss_bytes += bytes; break;
    case kBwOut: st.out_bytes += bytes; break;
    case kBwReset: reset_grading(s, st); break;
    default: COM_DBG("[%s() %d] Unknown action: %d\n", __func__, __LINE__, action); break;
  }
  pthread_mutex_unlock(&g_acct);
  return 0;
}

int RMT_SetBandwidthThrottle(int value) {
  g_throttle = value;
  for (int i = 0; i < gRMT.slot_count; ++i) {
    pthread_mutex_lock(&gRMT.state[i].mutex);
    bw_calcualte(kBwReset, i, 0, -1);
    pthread_mutex_unlock(&gRMT.state[i].mutex);
  }
  return 0;
}

int RMT_BandwidthThrottle() { return g_throttle.load(); }

int RMT_AddFrame(const uint8_t* hdr, const uint8_t* data, uint32_t size, int32_t lock, HX320Hdr* live,
                 uint32_t mask, int mode) {
  // Every recorded frame comes here; with no session asking, nothing is read.
  if (!mask) return -1;
  Frame f{};
  memcpy(f.hdr, hdr, sizeof f.hdr);
  f.data = data;
  f.size = size;
  f.lock = lock;
  f.live = live;
  f.mode = mode;
  const uint32_t w12 = w(f.hdr, 12);
  f.type = static_cast<int>((w12 >> kHdr12FrameTypeShift) & 7);
  f.ch = static_cast<int>((w12 >> kHdr12ChannelShift) & 31);
  f.audio = (w12 & kHdr12Audio) != 0;
  f.covert = (w12 & kHdr12ChannelFlag) != 0;
  f.second = ((w(f.hdr, 0) >> kHdr0StreamTypeShift) & 3) != 0;
  f.seq = w(f.hdr, 20);
  if (f.type > kPicB) f.type = 0;
  bool queued = false;
  for (int i = 0; i < gRMT.slot_count && i < kRmtMaxSlots; ++i) {
    if (!((mask >> i) & 1)) continue;
    RMT_Session& s = gRMT.state[i];
    tRmtStream& st = gRmtStream[i];
    for (;;) {
      pthread_mutex_lock(&s.mutex);
      if (!s.bStreaming || s.oneShot == 2) {
        if (idle(i, s, st))
          close_single_picture(i, s);
        else
          pthread_mutex_unlock(&s.mutex);
        break;
      }
      const Offer r = offer(i, s, st, f);
      pthread_mutex_unlock(&s.mutex);
      // Only a queued frame wakes the reader, once it is there, and only
      // a reader that sleeps: the rest of a burst finds it awake.
      if (r == Offer::kQueued) {
        tRmtWake& wake = gRMT.wake[i];
        pthread_mutex_lock(&wake.mutex);
        const bool asleep = wake.waiting;
        wake.waiting = false;
        pthread_mutex_unlock(&wake.mutex);
        if (asleep) pthread_cond_signal(&wake.cond);
      }
      if (r != Offer::kRetry) {
        queued = queued || r == Offer::kQueued;
        break;
      }
      CLK_SleepMs(10);
    }
  }
  return queued ? 0 : -1;
}

int RMT_LiveFrameRow(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock, uint32_t sessions,
                     int mode) {
  if (gRMT.slot_count <= 0) return 0;
  RMT_AddFrame(hdr, data, size, 0, lock, sessions, mode);
  return 0;
}

int RMT_PbFrameRow(const uint8_t* hdr, const uint8_t* data, uint32_t size, int idx, uint32_t sessions) {
  if (gRMT.slot_count <= 0) return -1;
  return RMT_AddFrame(hdr, data, size, idx, nullptr, sessions, 0);
}

bool RMT_SecondStreamModel(bool with_240cif_check) {
  const StateDesc* sd = gRMT.sd;
  if (!sd) return false;
  switch (sd->model_id) {
    case 6: {
      if (!with_240cif_check) return false;
      FILE* f = ROOT_Fopen("/mtd1/run_240cif.chk", "r");
      if (f) fclose(f);
      return f == nullptr;
    }
    case 8: return sd->TotalChips == 1;
    case 128: return sd->TotalChips == 1 || (sd->TotalChips == 2 && gRMT.channels > 8);
    case 96:
    case 104:
    case 120: return sd->dual_stream != 0;
    default: return false;
  }
}
