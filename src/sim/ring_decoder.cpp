/*
 * Plays the consumer side of a slot ring in simulated memory. One thread per unit takes the slot
 * at its position once its sema says it is ready, decodes or skips it, publishes progress in the
 * control block and frees it for the program to refill. The control and query calls share the
 * unit's state with that thread under one mutex. Ring memory changes without signalling the
 * condition, so the waits here look again every 2 ms.
 */
#include "sim/ring_decoder.h"

#include <pthread.h>

#include <map>
#include <thread>

#include "common/clock.h"
#include "core/ring_slot.h"
#include "sim/sim_dram.h"
#include "sim/standin_codec.h"

namespace {

constexpr uint32_t kSemaDecode = 3;
constexpr uint32_t kPesRoom = 32;

// The codec a picture was made with, from its first bytes.
SimCodec codec_of(const uint8_t* p, size_t n) {
  // Only JPEG and MPEG-4 are recognised by their start bytes; everything else counts as H.264. So
  // 00 00 01 B6 is MPEG-4, while 00 00 01 67 falls through.
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xD8) return kSimMjpeg;
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB0 || p[3] == 0xB6 || (p[3] & 0xF0) == 0x20))
    return kSimMpeg4;
  return kSimH264;
}

}  // namespace

struct SimDecUnit {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool stop = false, configured = false;
  SimDecMode mode = kDecStop;
  SimDecRing ring;
  SimDecCounters n;
  std::map<uint32_t, std::pair<SimCodec, SimDecoder*>> dec;  // per channel
  std::map<uint32_t, uint32_t> last_sn;                        // per channel
  std::thread th;
};

namespace {

HX320Hdr* slots(const SimDecRing& r) {
  return reinterpret_cast<HX320Hdr*>(SIM_DramAt(r.hdr_phys, size_t{r.count} * 256));
}

void decode(SimDecUnit* u, const HX320Hdr* h, const uint8_t* buf) {
  uint32_t off = h->voff, size = h->vsz;
  // The sum is made in 64 bits, because in 32 an offset of 0xFFFFFFF0 plus 0x40 would wrap to 0x30
  // and pass. A size of 32 or less holds no picture.
  if (!buf || size <= kPesRoom || uint64_t{off} + size > u->ring.buf_size) {
    ++u->n.errors;
    return;
  }
  const uint8_t* pic = buf + off + kPesRoom;
  size_t len = size - kPesRoom;
  SimCodec codec = codec_of(pic, len);
  // Creates the channel's entry on first use, which is also what the channel count is taken from.
  // Frames refused above add none.
  auto& d = u->dec[HDR_Ch(h)];
  // A decoder fits one codec only, so a channel that changes codec gets a new one.
  if (d.second && d.first != codec) {
    SIM_DecoderClose(d.second);
    d.second = nullptr;
  }
  if (!d.second) d = {codec, SIM_DecoderOpen(codec)};
  int got = SIM_DecoderFeed(d.second, pic, len);
  if (got < 0) ++u->n.errors;
  else u->n.pictures += static_cast<uint64_t>(got);
}

// Takes the slot at the position when it is ready; false when it is not.
bool consume(SimDecUnit* u) {
  // Called with the mutex held, also while decoding, so the ring cannot be reconfigured under a
  // picture.
  HX320Hdr* hs = slots(u->ring);
  if (!hs || u->ring.count == 0) return false;
  HX320Hdr* h = &hs[u->n.pos % u->ring.count];
  uint32_t s = SLOT_GetSema(h);
  if (s != kSemaDecode && s != kSemaFilled) return false;
  auto* rcb = reinterpret_cast<RingCtrlBlock*>(u->ring.rcb_phys ? SIM_DramAt(u->ring.rcb_phys, sizeof(RingCtrlBlock))
                                                                  : nullptr);
  int d = u->ring.index;
  if (s == kSemaDecode && HDR_Dt(h) == kDtAudio) {
    ++u->n.audio;
  } else if (s == kSemaDecode && h->vsz == 0u) {
    ++u->n.skipped;  // a frame whose channel waits for a key frame: nothing to show
  } else if (s == kSemaDecode) {
    decode(u, h, SIM_DramAt(u->ring.buf_phys, u->ring.buf_size));
    ++u->n.frames;
    auto last = u->last_sn.find(HDR_Ch(h));
    // A channel's first frame has nothing to follow and is no break. The sum wraps in 32 bits, so
    // 0 properly follows 0xFFFFFFFF.
    if (last != u->last_sn.end() && uint32_t{h->sn} != last->second + 1) ++u->n.breaks;
    u->last_sn[HDR_Ch(h)] = h->sn;
    if (rcb && d >= 0 && d < kRcbDecoders) {
      uint64_t ts = h->TS;
      // Decoder 1 writes words 88, 92 and 93, and 1 << 24 in word 147.
      RCB_Store(rcb, 80 + 8 * d, h->rec_time);
      RCB_Store(rcb, 84 + 8 * d, static_cast<uint32_t>(ts >> 32));
      RCB_Store(rcb, 85 + 8 * d, static_cast<uint32_t>(ts));
      RCB_Store(rcb, 147, static_cast<uint32_t>(d) << 24);  // byte 588: the decoder shown last
    }
  } else {
    ++u->n.skipped;
  }
  if (rcb && d >= 0 && d < kRcbDecoders) RCB_Store(rcb, 10 * d + 1, uint32_t{h->voff} + uint32_t{h->vsz});
  // Comes after the last read of the header and after the offset is published: once the slot is
  // free the program may refill it.
  SLOT_SetSema(h, kSemaFree);
  u->n.pos = (u->n.pos + 1) % u->ring.count;
  return true;
}

void run(SimDecUnit* u) {
  pthread_mutex_lock(&u->mu);
  while (!u->stop) {
    // Stop and pause both park the thread here, with the position kept.
    if (!u->configured || u->mode != kDecRun) {
      pthread_cond_wait(&u->cond, &u->mu);
      continue;
    }
    // The program fills slots by writing memory, which no condition reports.
    if (!consume(u)) CLK_CondWaitMs(&u->cond, &u->mu, 2);
  }
  pthread_mutex_unlock(&u->mu);
}

}  // namespace

SimDecUnit* SIM_DecUnitCreate() {
  auto* u = new SimDecUnit;
  u->th = std::thread(run, u);
  return u;
}

void SIM_DecUnitDestroy(SimDecUnit* u) {
  if (!u) return;
  pthread_mutex_lock(&u->mu);
  u->stop = true;
  pthread_cond_broadcast(&u->cond);
  pthread_mutex_unlock(&u->mu);
  // The thread uses the decoders, so they are closed only after it has ended. The mutex is
  // released first, because the thread needs it to see stop. No other call may still be using the
  // unit.
  u->th.join();
  for (auto& kv : u->dec) SIM_DecoderClose(kv.second.second);
  delete u;
}

void SIM_DecUnitConfigure(SimDecUnit* u, const SimDecRing& ring) {
  pthread_mutex_lock(&u->mu);
  // Configuring the same header ring again keeps the position, so a changed buffer or index does
  // not replay slots. A count of 0 parks the thread, and the next configuration then starts at
  // slot 0.
  if (!u->configured || ring.hdr_phys != u->ring.hdr_phys) u->n.pos = 0;
  u->ring = ring;
  u->configured = ring.count > 0;
  pthread_cond_broadcast(&u->cond);
  pthread_mutex_unlock(&u->mu);
}

void SIM_DecUnitSetMode(SimDecUnit* u, SimDecMode mode) {
  pthread_mutex_lock(&u->mu);
  u->mode = mode;
  pthread_cond_broadcast(&u->cond);
  pthread_mutex_unlock(&u->mu);
}

void SIM_DecUnitRestart(SimDecUnit* u) {
  pthread_mutex_lock(&u->mu);
  // Counters and open decoders carry on; slots already in the ring keep their state.
  u->n.pos = 0;
  u->last_sn.clear();  // a restart starts somewhere else
  pthread_cond_broadcast(&u->cond);
  pthread_mutex_unlock(&u->mu);
}

bool SIM_DecUnitSlotFree(SimDecUnit* u, int slot) {
  pthread_mutex_lock(&u->mu);
  HX320Hdr* hs = u->configured ? slots(u->ring) : nullptr;
  bool free = hs && slot >= 0 && static_cast<uint32_t>(slot) < u->ring.count && SLOT_GetSema(&hs[slot]) == kSemaFree;
  pthread_mutex_unlock(&u->mu);
  return free;
}

bool SIM_DecUnitHasRoom(SimDecUnit* u) {
  pthread_mutex_lock(&u->mu);
  HX320Hdr* hs = u->configured ? slots(u->ring) : nullptr;
  bool room = false;
  for (uint32_t i = 0; hs && i < u->ring.count && !room; ++i) room = SLOT_GetSema(&hs[i]) == kSemaFree;
  pthread_mutex_unlock(&u->mu);
  return room;
}

bool SIM_DecUnitWaitSlotFree(SimDecUnit* u, int slot, int ms) {
  const int64_t end = CLK_MonoMs() + ms;
  pthread_mutex_lock(&u->mu);
  bool free = false;
  for (;;) {
    // Looked up again on each turn, since the wait releases the mutex and the ring may be
    // reconfigured meanwhile.
    HX320Hdr* hs = u->configured ? slots(u->ring) : nullptr;
    free = hs && slot >= 0 && static_cast<uint32_t>(slot) < u->ring.count && SLOT_GetSema(&hs[slot]) == kSemaFree;
    // The slot is tested before the clock, so ms of 0 still gives one look. A slot out of range
    // runs to the deadline.
    if (free || u->stop || CLK_MonoMs() >= end) break;
    CLK_CondWaitMs(&u->cond, &u->mu, 2);
  }
  pthread_mutex_unlock(&u->mu);
  return free;
}

namespace {

// A free slot, and no slot waiting to be decoded with bytes in [pos, pos + size).
bool room_locked(SimDecUnit* u, uint32_t pos, uint32_t size) {
  HX320Hdr* hs = u->configured ? slots(u->ring) : nullptr;
  if (!hs) return false;
  bool slot = false;
  for (uint32_t i = 0; i < u->ring.count; ++i) {
    if (SLOT_GetSema(&hs[i]) == kSemaFree) {
      slot = true;
      continue;
    }
    const uint64_t a = hs[i].voff, b = a + uint32_t{hs[i].vsz};
    // Both ranges are half open: a frame at 100 to 164 does not clash with a write at 164. An
    // overlap refuses at once, even if a free slot was seen.
    if (hs[i].vsz != 0u && b > pos && a < uint64_t{pos} + size) return false;
  }
  return slot;
}

}  // namespace

bool SIM_DecUnitWaitRoom(SimDecUnit* u, uint32_t pos, uint32_t size, int ms) {
  const int64_t end = CLK_MonoMs() + ms;
  pthread_mutex_lock(&u->mu);
  bool room = false;
  // The room test comes first, so the result is always that of the latest look, even at the
  // deadline.
  while (!(room = room_locked(u, pos, size)) && !u->stop && CLK_MonoMs() < end)
    CLK_CondWaitMs(&u->cond, &u->mu, 2);
  pthread_mutex_unlock(&u->mu);
  return room;
}

uint32_t SIM_DecUnitBufferSize(SimDecUnit* u) {
  pthread_mutex_lock(&u->mu);
  uint32_t n = u->configured ? u->ring.buf_size : 0;
  pthread_mutex_unlock(&u->mu);
  return n;
}

SimDecCounters SIM_DecUnitCounters(SimDecUnit* u) {
  pthread_mutex_lock(&u->mu);
  SimDecCounters c = u->n;
  // Filled in on the copy, which is taken under the mutex so that the numbers belong together.
  c.channels = static_cast<uint32_t>(u->dec.size());
  pthread_mutex_unlock(&u->mu);
  return c;
}
