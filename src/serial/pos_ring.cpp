// The POS text rings: the receive thread's input ring, one record ring per
// channel for the record thread, and per web slot the live and playback
// rings of every channel.
#include <atomic>
#include <cstring>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/unit_facts.h"
#include "serial/pos.h"
#include "serial/pos_internal.h"

namespace {

// Holds the text rings in one block that is built at first use and handed out by address. A writer
// never waits for a reader: a push into a full ring gives up the oldest entry. Each ring has its
// own mutex, so rings do not hold each other up, and read and write positions change only under
// it. The web readers also ask the configuration whether live or playback text may be shown before
// they take an entry.
struct Rings {
  POS_TEXT_RING input;
  POS_TEXT_RING rec[kPosChannels];
  POS_TEXT_RING live[kPosWebSlots][kPosChannels];
  POS_TEXT_RING pb[kPosWebSlots][kPosChannels];
  Rings() {
    POS_InitRing(&input);
    for (auto& r : rec) POS_InitRing(&r);
    for (auto& s : live)
      for (auto& r : s) POS_InitRing(&r);
    for (auto& s : pb)
      for (auto& r : s) POS_InitRing(&r);
  }
};

// Initialisation of the static runs once even if several threads come first together.
Rings& rings() {
  static Rings* r = new Rings;  // outlives every thread that may still pop
  return *r;
}

bool slot_ok(int slot, int ch) { return slot >= 0 && slot < kPosWebSlots && ch >= 0 && ch < kPosChannels; }


// May be 0, in which case the readers refuse every channel.
int channels() {
  const int n = DVR_GetChannelCount();
  return n < kPosChannels ? n : kPosChannels;
}

// An empty ring and a refused request both give -1. The checks come before the pop, so a refusal
// leaves the entry in the ring.
int web_pop(POS_TEXT_RING* r, int ch, char* dst, uint8_t bit) {
  if (ch < 0 || ch >= channels()) return -1;
  const uint8_t* cfg = pos_section();
  if (!cfg) {
    COM_DBG("[%s() %d] Config load error!!\n", __func__, __LINE__);
    return -1;
  }
  if (!(cfg[kPosSecShow] & bit)) return -1;
  int len = 0;
  return POS_PopText(r, dst, 0, &len);
}

}  // namespace

// For new memory only: it overwrites the mutex. A ring in use is emptied with POS_ClearRing.
void POS_InitRing(POS_TEXT_RING* r) {
  memset(r, 0, sizeof *r);
  pthread_mutex_init(&r->mu, nullptr);
}

void POS_ClearRing(POS_TEXT_RING* r) {
  pthread_mutex_lock(&r->mu);
  r->rd = r->wr = 0;
  memset(r->e, 0, sizeof r->e);
  pthread_mutex_unlock(&r->mu);
}

int POS_PushText(POS_TEXT_RING* r, const char* text, uint32_t t, int len) {
  if (!r || !text) return -1;
  int rc = 0;
  pthread_mutex_lock(&r->mu);
  // One entry always stays free, since equal positions mean empty; a ring therefore holds
  // kPosRingEntries - 1 texts.
  const int next = (r->wr + 1) % kPosRingEntries;
  if (next == r->rd) {
    // Full: the oldest text is given up and the new one is still stored. The -1 returned reports
    // the loss, not a failed push.
    r->rd = static_cast<int16_t>((r->rd + 1) % kPosRingEntries);
    rc = -1;
  }
  POS_TEXT_RING::Entry& e = r->e[r->wr];
  // A length outside 1 to kPosTextLen - 1 means the full kPosTextLen bytes, so the source must
  // then be that long.
  const int n = len >= 1 && len < kPosTextLen ? len : kPosTextLen;
  // Readers get the whole entry, so the part behind a short text must not hold remains of an older
  // one.
  memset(e.text, 0, sizeof e.text);
  memcpy(e.text, text, static_cast<size_t>(n));
  e.len = static_cast<uint32_t>(n);
  e.t = t;
  r->wr = static_cast<int16_t>(next);
  pthread_mutex_unlock(&r->mu);
  return rc;
}

// dst must have room for kPosTextLen bytes, whatever the length of the text. The unnamed argument
// is not looked at, and on an empty ring dst stays untouched.
int POS_PopText(POS_TEXT_RING* r, char* dst, int, int* len) {
  if (!r || !dst) return -1;
  pthread_mutex_lock(&r->mu);
  if (r->rd == r->wr) {
    pthread_mutex_unlock(&r->mu);
    return -1;
  }
  POS_TEXT_RING::Entry& e = r->e[r->rd];
  memcpy(dst, e.text, kPosTextLen);
  if (len) *len = static_cast<int>(e.len);
  memset(e.text, 0, sizeof e.text);
  r->rd = static_cast<int16_t>((r->rd + 1) % kPosRingEntries);
  pthread_mutex_unlock(&r->mu);
  return 0;
}

int POS_RingCount(POS_TEXT_RING* r) {
  pthread_mutex_lock(&r->mu);
  // Adding the size keeps the result from going negative after a wrap: in a ring of 10 with rd 8
  // and wr 1 it is 3.
  const int n = (r->wr - r->rd + kPosRingEntries) % kPosRingEntries;
  pthread_mutex_unlock(&r->mu);
  return n;
}

POS_TEXT_RING* POS_InputRing() { return &rings().input; }
POS_TEXT_RING* POS_RecRing(int ch) { return ch >= 0 && ch < kPosChannels ? &rings().rec[ch] : nullptr; }
POS_TEXT_RING* POS_WebLiveRing(int slot, int ch) { return slot_ok(slot, ch) ? &rings().live[slot][ch] : nullptr; }
POS_TEXT_RING* POS_WebPbRing(int slot, int ch) { return slot_ok(slot, ch) ? &rings().pb[slot][ch] : nullptr; }

void pos_reset_out_rings() {
  for (int ch = 0; ch < kPosChannels; ++ch) {
    POS_ClearRing(&rings().rec[ch]);
    for (int s = 0; s < kPosWebSlots; ++s) {
      POS_ClearRing(&rings().live[s][ch]);
      POS_ClearRing(&rings().pb[s][ch]);
    }
  }
}

int POS_GetRecData(int ch, char* dst, int) {
  if (ch < 0 || ch >= channels()) return -1;
  int len = 0;
  return POS_PopText(&rings().rec[ch], dst, 0, &len);
}

int POS_WebGetPOSLiveData(int slot, int ch, char* dst, int) {
  if (slot < 0 || slot >= kPosWebSlots) return -1;
  // Index 0 merely keeps the address within the array when ch is out of range; web_pop gets the
  // real ch and refuses it before touching the ring.
  return web_pop(&rings().live[slot][ch < 0 || ch >= kPosChannels ? 0 : ch], ch, dst, 0x01);
}

int POS_WebGetPOSPbData(int slot, int ch, char* dst, int) {
  if (slot < 0 || slot >= kPosWebSlots) return -1;
  return web_pop(&rings().pb[slot][ch < 0 || ch >= kPosChannels ? 0 : ch], ch, dst, 0x02);
}

// Returns the number of bytes copied, 0 when there is nothing or the arguments are unusable. No
// NUL is added, so the caller has to go by the count.
int POS_RecDataRow(int ch, char* out, int cap) {
  if (!out || cap <= 0 || ch < 0 || ch >= channels()) return 0;
  char text[kPosTextLen];
  int len = 0;
  if (POS_PopText(&rings().rec[ch], text, 0, &len) != 0) return 0;
  // The record slot is smaller than a ring entry: the text is cut to fit.
  if (len > cap) len = cap;
  // text receives the full entry first, as a pop could overrun a smaller out.
  memcpy(out, text, static_cast<size_t>(len));
  return len;
}

int POS_WebPbPushRow(int slot, int ch, const char* text, int len, time_t t) {
  if (!slot_ok(slot, ch)) return -1;
  // The ring keeps times in 32 bits, so t is narrowed here.
  return POS_PushText(&rings().pb[slot][ch], text, static_cast<uint32_t>(t), len);
}

// Nothing reads the flag: callers use the call as a test that holds.
int POS_SetReloadFlag(int) {
  static std::atomic<int> reload{0};
  reload.store(1);
  return 1;
}
