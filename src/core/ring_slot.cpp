#include "core/ring_slot.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/clock.h"

#include "common/debug_print.h"
#include "common/invariant.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"

pthread_mutex_t RingStateMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// sema lies 4-aligned in every slot (slots are 256-byte aligned), so it can be
// viewed as one word shared with the producers.
std::atomic_ref<uint32_t> sema_ref(const HX320Hdr* h) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(h->sema.b)));
}

uint32_t be_to_host(uint32_t raw) {
  be32 v;
  memcpy(&v, &raw, 4);
  return v;
}

uint32_t host_to_be(uint32_t value) {
  be32 v = value;
  uint32_t raw;
  memcpy(&raw, &v, 4);
  return raw;
}

std::atomic_ref<uint32_t> rcb_ref(const RingCtrlBlock* b, int word) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(b->w[word].b)));
}

// The words somebody sleeps on. A writer of a ring word looks here before it
// pays for a wake call: with nobody asleep that is one load. The producers
// may see the ring through another mapping of the same memory, at another
// address: a word is known by its place in its page, the same in every
// mapping (a chance match costs one wake call that wakes nobody). Shared
// futexes for the same reason: the kernel keys them by the memory itself.
constexpr int kSleepers = 32;
std::atomic<uintptr_t> g_sleeping_on[kSleepers];  // key + 1; 0 free
std::atomic<int> g_sleepers{0};

uintptr_t key_of(const void* word) { return (reinterpret_cast<uintptr_t>(word) & 4095) + 1; }

long futex(const void* word, int op, uint32_t val, const struct timespec* ts) {
  return syscall(SYS_futex, const_cast<void*>(word), op, val, ts, nullptr, 0);
}

int take_sleeper_row(const void* word) {
  for (int i = 0; i < kSleepers; ++i) {
    uintptr_t none = 0;
    if (g_sleeping_on[i].compare_exchange_strong(none, key_of(word))) return i;
  }
  return -1;
}

uint32_t raw_load(const void* word) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(const_cast<void*>(word)))
      .load(std::memory_order_seq_cst);
}

}  // namespace

void SLOT_WaitWord(const void* word, uint32_t raw, int64_t timeout_ms) {
  if (timeout_ms <= 0) return;
  if (CLK_IsFake()) {
    CLK_SleepMs(timeout_ms);
    return;
  }
  const int row = take_sleeper_row(word);
  if (row < 0) {
    // More sleepers than rows: an unannounced sleeper would miss its wake.
    CLK_SleepMs(1);
    return;
  }
  g_sleepers.fetch_add(1);
  // The word is looked at after announcing, and the kernel looks again:
  // a change before either is never slept through.
  if (raw_load(word) == raw) {
    struct timespec ts = CLK_NsToTs(timeout_ms * 1000000);
    futex(word, FUTEX_WAIT, raw, &ts);
  }
  g_sleepers.fetch_sub(1);
  g_sleeping_on[row].store(0);
}

void SLOT_WakeWord(const void* word) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_sleepers.load(std::memory_order_seq_cst) == 0) return;
  const uintptr_t key = key_of(word);
  for (auto& row : g_sleeping_on) {
    if (row.load(std::memory_order_seq_cst) == key) {
      futex(word, FUTEX_WAKE, INT32_MAX, nullptr);
      return;
    }
  }
}

const void* SLOT_SemaWord(const HX320Hdr* h) { return h->sema.b; }

uint32_t SLOT_RawSema(const HX320Hdr* h) { return sema_ref(h).load(std::memory_order_acquire); }

bool SLOT_WaitFilled(const HX320Hdr* h, int64_t timeout_ms) {
  // In nanoseconds: a deadline in whole milliseconds ends up to one early.
  const int64_t end = CLK_MonoNs() + timeout_ms * 1000000;
  for (;;) {
    const uint32_t raw = SLOT_RawSema(h);
    if (be_to_host(raw) & kSemaFilled) return true;
    const int64_t left = end - CLK_MonoNs();
    if (left <= 0) return false;
    SLOT_WaitWord(SLOT_SemaWord(h), raw, (left + 999999) / 1000000);
  }
}

uint32_t SLOT_GetSema(const HX320Hdr* h) {
  return be_to_host(sema_ref(h).load(std::memory_order_acquire));
}

bool SLOT_IsState(uint32_t sema) {
  switch (sema) {
    case kSemaFree: case kSemaFilled: case kSemaShow: case kSemaKept: case kSemaStream:
    case kSemaRecord: case kSemaHeld:
      return true;
    default:
      return false;
  }
}

void SLOT_SetSema(HX320Hdr* h, uint32_t value) {
  // Any other word is read by the encoders as a state of theirs: the slot
  // would be overwritten while it is recorded, or never handed back.
  DVR_ASSERT(SLOT_IsState(value));
  sema_ref(h).store(host_to_be(value), std::memory_order_release);
  SLOT_WakeWord(h->sema.b);
}

void SLOT_Reclaim(HX320Hdr* h) {
  // A late web reader must find a mismatch, so the identity goes before the state.
  h->vsz = 0xFFFFFFFFu;
  h->voff = 0xFFFFFFFFu;
  h->asz = 0xFFFFFFFFu;
  h->aoff = 0xFFFFFFFFu;
  h->sn = 0xFFFFFFFFu;
  SLOT_SetSema(h, kSemaFree);
}

long DVR_LiveLockRecBuf(HX320Hdr* slot, uint32_t sn, uint32_t size, int audio) {
  if (!slot) {
    COM_DBG("Panic! (buf_idx, serno, data_sz) = (%d, %d, %d)\n", -1, static_cast<int>(sn),
            static_cast<int>(size));
    return -1;
  }
  bool by_asz = audio && MODEL_Has(DVR_GetStateDesc()->model_id, kModelAudioByAsz);
  long result = -1;
  pthread_mutex_lock(&RingStateMutex);
  uint32_t have = by_asz ? uint32_t{slot->asz} : uint32_t{slot->vsz};
  if (SLOT_GetSema(slot) != kSemaFree && uint32_t{slot->sn} == sn && have == size) {
    SLOT_SetSema(slot, kSemaHeld);
    result = static_cast<long>(RecLiveTime.load());
  }
  pthread_mutex_unlock(&RingStateMutex);
  return result;
}

int DVR_LiveUnlockRecBuf(HX320Hdr* slot) {
  if (!slot) {
    COM_DBG("Panic! buf_idx = %d\n", -1);
    return -1;
  }
  int result = -1;
  pthread_mutex_lock(&RingStateMutex);
  if (SLOT_GetSema(slot) == kSemaHeld) {
    SLOT_SetSema(slot, kSemaKept);
    result = 0;
  }
  pthread_mutex_unlock(&RingStateMutex);
  return result;
}

void DVR_DumpRecRing() {
  StateDesc* sd = DVR_GetStateDesc();
  HX320Hdr* ring = sd->rec_hdr_base;
  if (!ring) return;
  for (int i = 0; i < sd->rec_hdr_cnt; ++i) {
    const HX320Hdr* h = &ring[i];
    COM_DBG("R[%X] ch%d (chip, sema, sz, dt/st, sn) = (%d, %X, %X/%X, %X/%X, %X/%X)\n", i,
            HDR_Ch(h), static_cast<int>(uint32_t{h->chip_id}), SLOT_GetSema(h),
            uint32_t{h->vsz}, uint32_t{h->asz}, HDR_Dt(h), HDR_St(h), uint32_t{h->serno},
            uint32_t{h->sn});
  }
}

uint32_t RCB_Load(const RingCtrlBlock* b, int word) {
  return be_to_host(rcb_ref(b, word).load(std::memory_order_acquire));
}

void RCB_Store(RingCtrlBlock* b, int word, uint32_t value) {
  if (rcb_ref(b, word).exchange(host_to_be(value), std::memory_order_acq_rel) != host_to_be(value))
    SLOT_WakeWord(b->w[word].b);
}

const void* RCB_Word(const RingCtrlBlock* b, int word) { return b->w[word].b; }

void RCB_SetReadPos(RingCtrlBlock* b, uint32_t pos) {
  RCB_Store(b, 0, pos);
  RCB_Store(b, 6, pos);
}

void RCB_Restart(RingCtrlBlock* b) {
  static constexpr int kWords[] = {0, 2, 4, 5, 6, 144, 145, 146, 150, 151};
  for (int w : kWords) RCB_Store(b, w, 0);
}

void RCB_SetTimeOfDay(RingCtrlBlock* b, uint32_t sec, uint64_t ms) {
  RCB_Store(b, 2, sec);
  RCB_Store(b, 4, static_cast<uint32_t>(ms >> 32));
  RCB_Store(b, 5, static_cast<uint32_t>(ms));
}

uint32_t RCB_DecReadPos(const RingCtrlBlock* b, int d) { return RCB_Load(b, 10 * d + 1); }

uint32_t RCB_DecShownSec(const RingCtrlBlock* b, int d) { return RCB_Load(b, 80 + 8 * d); }

uint64_t RCB_DecShownTS(const RingCtrlBlock* b, int d) {
  return (uint64_t{RCB_Load(b, 84 + 8 * d)} << 32) | RCB_Load(b, 85 + 8 * d);
}

int DVR_RecIndexCallback(int read_pos, int, int) {
  RingCtrlBlock* b = DVR_GetStateDesc()->ring_ctrl;
  if (b) RCB_SetReadPos(b, static_cast<uint32_t>(read_pos));
  return 0;
}

int DVR_RecFrameNop(int) { return 0; }
