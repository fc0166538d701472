/*
 * Serves three needs of an IP-camera channel: it checks a finished frame's bounds and markers,
 * reports receive statistics, and reads or writes the camera's setting slots. The slots are used
 * under lookup_lock, which the public functions take around the _locked helpers. A settings page
 * works on a copy: RTSP_ReadCamSettingsCopy fills it, RTSP_ApplyCamSettingsCopy writes its changed
 * values back, and RTSP_FreeCamSettingsCopy releases it. The copy's generation ties it to the read
 * it came from, so an outdated one is not applied.
 */
#include "ipcam/rtsp_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_settings.h"
#include "ipcam/rtsp_socket.h"

namespace {

constexpr uint32_t kJpegLimit = 0x5FFE0;  // 393,184 bytes and more are refused
constexpr int kBlock = 64;

// Bytes of a frame read through the receive ring, which may wrap.
struct RingReader {
  const uint8_t* base;
  uint32_t size;
  // delta may be negative. The second modulo brings a negative remainder back into the ring: from
  // base, -2 in a ring of 1000 gives index 998.
  uint8_t at(const uint8_t* p, int64_t delta) const {
    const int64_t off = (p - base) + delta;
    const int64_t s = size;
    return base[((off % s) + s) % s];
  }
};

// With end_ok, p may equal the limit, since an end pointer stands one past the last byte.
bool inside(const tIPCamClientView* rx, const uint8_t* p, bool end_ok) {
  const uint8_t* lim = rx->ring_base + rx->ring_size;
  return p >= rx->ring_base && (p < lim || (end_ok && p == lim));
}

// Field starts within a 64-byte block: loss at 0 (8 bytes), then frame rate at 8, resolution at 32
// and bandwidth at 48 (16 bytes each). Bytes 24 to 31 are not written.
void set_texts(char* block) {
  for (int at : {0, 8, 32, 48}) snprintf(block + at, at == 0 ? 8 : 16, "----");
}

// Units step by 1024, so 1536 becomes "1.50 KB/Sec".
void bandwidth_text(char* out, size_t cap, float b) {
  if (b >= 1073741824.0f)
    snprintf(out, cap, "%.2f GB/Sec", static_cast<double>(b) / 1073741824.0);
  else if (b >= 1048576.0f)
    snprintf(out, cap, "%.2f MB/Sec", static_cast<double>(b) / 1048576.0);
  else if (b >= 1024.0f)
    snprintf(out, cap, "%.2f KB/Sec", static_cast<double>(b) / 1024.0);
  else
    snprintf(out, cap, "%.2f B/Sec", static_cast<double>(b));
}

}  // namespace

int RTSP_CheckRawData(const tIPCamClientView* rx, const RTSP_FrameRecord* f) {
  const tIPCamFrameNode& n = f->node;
  const int ch = rx ? rx->ch : 0;
  // Must come before any byte is read, because RingReader wraps offsets but cannot tell a foreign
  // pointer. Four bytes is the longest start code tested below. A null end passes here, as only a
  // JPEG needs one.
  if (!rx || !rx->ring_base || rx->ring_size < 4 || !n.data || !inside(rx, n.data, false) ||
      n.size > static_cast<uint32_t>(rx->ring_size) || (f->end && !inside(rx, f->end, true))) {
    COM_DBG("ch%02d frame (%p, %p, %u) outside the receive buffer\n", ch, static_cast<const void*>(n.data),
            static_cast<const void*>(f->end), n.size);
    return -1;
  }
  const RingReader r{rx->ring_base, static_cast<uint32_t>(rx->ring_size)};
  bool ok;
  switch (n.codec) {
    case 1:
      if (!f->end) {
        COM_DBG("(pBufHead, pBufTail, pAcceptBuf, size) = (%p, %p, %p, %d)\n", static_cast<const void*>(n.data),
                static_cast<const void*>(f->end), static_cast<const void*>(rx->ring_base), static_cast<int>(n.size));
        return -1;
      }
      // end is one past the picture, so its EOI is at -2 and -1, possibly on the other side of the
      // wrap.
      ok = r.at(n.data, 0) == 0xFF && r.at(n.data, 1) == 0xD8 && r.at(f->end, -2) == 0xFF && r.at(f->end, -1) == 0xD9;
      break;
    case 2:
      ok = r.at(n.data, 0) == 0 && r.at(n.data, 1) == 0 && r.at(n.data, 2) == 0 && r.at(n.data, 3) == 1;
      break;
    case 0:
      ok = r.at(n.data, 0) == 0 && r.at(n.data, 1) == 0 && r.at(n.data, 2) == 1;
      break;
    default:
      COM_DBG("ch%02d streaming = %d : not support\n", ch, static_cast<int>(n.codec));
      return -1;
  }
  if (!ok) return -1;
  // A mismatch is only logged. The announced size is expected to be 32 more than the stored one:
  // 1032 for a frame of 1000 bytes.
  if (f->stream && f->stream->data_getter == RTSP_SubGetDrvData && f->suppose_size > 0 &&
      static_cast<int64_t>(f->suppose_size) != int64_t{n.size} + 32)
    COM_DBG("ch%02d (suppose_size, size) = (%d, %d)\n", ch, f->suppose_size, static_cast<int>(n.size));
  if (n.codec == 1 && n.size >= kJpegLimit) {
    COM_DBG("overflow protection : ch%02d - size = %d bytes\n", ch, static_cast<int>(n.size));
    return -1;
  }
  return 0;
}

// Without an area the figures are only logged. Each stream's bandwidth is added to the sum, and
// one that is skipped adds nothing.
float RTSP_GetStatusReport(RTSP_ClientContext* c, char* area) {
  const int ch = static_cast<int>(c->ch);
  COM_DBG("\n====\n ch%02d - [%s:%s]\n====\n", ch, RTSP_HostText(c).text, c->path ? c->path : "");
  const time_t now = CLK_Time(nullptr);
  float sum = 0.0f;
  for (int i = 0; i < 2; ++i) {
    RTSP_StreamRecord& st = c->stream[i];
    char* block = area ? area + i * kBlock : nullptr;
    if (block) set_texts(block);
    const uint32_t frames = st.n_key + st.n_other;
    // A stream that received nothing or has no picture size yet keeps its "----" texts.
    if ((frames == 0 && st.n_packets == 0) || st.view.width == 0 || st.view.height == 0) {
      COM_DBG("[%d] total_recv_pkg == 0\n", i);
      continue;
    }
    const long delta = static_cast<long>(now) - static_cast<long>(st.start_time);
    float fps = 0, bps = 0, loss = 0, pps = 0;
    // In the second the stream started there is no time span to average over, so the figures stay
    // 0.
    if (delta != 0) {
      RTSP_StatGetAverage(&st.stat, &fps, &bps, &loss, &pps);
      COM_DBG(" [%d]  Resolution = %dx%d\n", i, st.view.width, st.view.height);
      // The product is taken in 64 bits, as 32 bits would overflow above about 42.9 million lost
      // packets.
      COM_DBG(" [%d]  (I-frame, B+P-frame, Lost) = (%u, %u[%u], %u/%u(%.2f%%/%d%%))\n", i, st.n_key, st.n_other,
              st.n_third, st.n_lost, st.n_packets, static_cast<double>(loss),
              st.n_packets ? static_cast<int>(uint64_t{st.n_lost} * 100 / st.n_packets) : 0);
      COM_DBG(" [%d]  (Delta time, PPS, Restart, Pkg/sec) = (%ld, %.2f, %d, %.2f)\n", i, delta,
              static_cast<double>(fps), static_cast<int>(c->restart_count), static_cast<double>(pps));
      COM_DBG(" [%d]  (Pic Size, Bandwidth) = (%.2f, %.2f) Byte\n", i,
              frames ? static_cast<double>(st.n_bytes) / frames : 0.0, static_cast<double>(bps));
      char when[32] = "";
      const time_t last = st.last_recv;
      struct tm tmv;
      if (localtime_r(&last, &tmv)) strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tmv);
      COM_DBG(" [%d]  Last Image Recv Time : %s\n", i, when);
      sum += bps;
    }
    if (!block) continue;
    // Needs both a stream that is down and a last reception at least two seconds old: with
    // last_recv 100, time 101 still logs CONNECT and 102 DISCONNECT.
    if (RTSP_IsStreamDown(c) && static_cast<time_t>(st.last_recv) + 1 < now)
      COM_DBG("[%d] DISCONNECT - (last_time, time) = (%ld, %ld)\n", i, static_cast<long>(st.last_recv),
              static_cast<long>(now));
    else
      COM_DBG("[%d] CONNECT - (last_time, time) = (%ld, %ld)\n", i, static_cast<long>(st.last_recv),
              static_cast<long>(now));
    if (st.n_packets) snprintf(block, 8, "%.2f%%", static_cast<double>(loss));
    snprintf(block + 8, 16, "%.2f", static_cast<double>(fps));
    // 1088 is 1080 rounded up to whole 16-line macroblocks, so both are shown as 1080p.
    if (st.view.width == 1920 && (st.view.height == 1080 || st.view.height == 1088))
      snprintf(block + 32, 16, "1080p");
    else
      snprintf(block + 32, 16, "%dx%d", st.view.width, st.view.height);
    bandwidth_text(block + 48, 16, bps);
  }
  COM_DBG("====\n");
  return sum;
}

namespace {

// Under lookup_lock.
int read_settings_locked(RTSP_ClientContext* c) {
  if (!(c->cfg->flags & kIpCamFlagOn)) RTSP_GetInfoViaModelLocked(c);
  if (c->prepare_hook) c->prepare_hook(c);
  int mask = 0;
  // Goes in slot order, so a derived slot sees a fresh reply only when its source has a lower
  // number.
  for (int i = 0; i < kRtspCamSettings; ++i) {
    RTSP_CamSetting& s = c->setting[i];
    int rc;
    if (s.getter) {
      RTSP_FreeSlotTexts(&s);
      rc = s.getter(&s, c);
    } else if (s.derive && s.source >= 0 && s.source < kRtspCamSettings) {
      RTSP_FreeSlotTexts(&s);
      rc = s.derive(&c->setting[s.source], &s);
    } else {
      continue;
    }
    // Slots 0 and 2 read give mask 5.
    if (rc == 0) mask |= 1 << i;
  }
  // Only after the loop, since derive functions read the reply kept in their source slot.
  RTSP_FreeSettingReplies(c);
  // Counts even when no slot was read, because the old option texts may be gone; copies taken
  // earlier become outdated.
  ++c->setting_gen;
  return mask;
}

// Under lookup_lock.
int apply_settings_locked(RTSP_ClientContext* c, uint32_t changed) {
  int mask = 0;
  for (int i = 0; i < kRtspCamSettings; ++i) {
    RTSP_CamSetting& s = c->setting[i];
    if ((changed >> i & 1) && s.setter && s.setter(&s, c) == 0) mask |= 1 << i;
  }
  RTSP_FreeSettingReplies(c);
  // Runs once after all the setters, and not at all when none succeeded.
  if (mask && c->apply_hook) c->apply_hook(c, 0);
  return mask;
}

// The bytes of a slot's options: entries of width + 1 bytes, max + 1 of them.
size_t options_size(const RTSP_CamSetting& s) {
  // Width 9 and max 3 give 10 * 4 = 40 bytes. The limits keep the product at 16 MiB or less; 0
  // means there is nothing to copy.
  constexpr int kLimit = 4096;
  if (!s.options || s.width < 0 || s.width >= kLimit || s.max < 0 || s.max >= kLimit) return 0;
  return (static_cast<size_t>(s.width) + 1) * (static_cast<size_t>(s.max) + 1);
}

}  // namespace

int RTSP_ReadCamSettings(RTSP_ClientContext* c) {
  if (!c || !c->cfg) return 0;
  pthread_mutex_lock(&c->lookup_lock);
  const int mask = read_settings_locked(c);
  pthread_mutex_unlock(&c->lookup_lock);
  return mask;
}

int RTSP_ApplyCamSettings(RTSP_ClientContext* c, uint32_t changed) {
  if (!c || !c->cfg) return 0;
  pthread_mutex_lock(&c->lookup_lock);
  const int mask = apply_settings_locked(c, changed);
  pthread_mutex_unlock(&c->lookup_lock);
  return mask;
}

// The slots' options are freed as they stand, so the copy must have been initialised before.
// Emptying it makes a second call harmless.
void RTSP_FreeCamSettingsCopy(tRtspCamSettingsCopy* copy) {
  for (RTSP_CamSetting& s : copy->slot) free(s.options);
  *copy = tRtspCamSettingsCopy{};
}

int RTSP_ReadCamSettingsCopy(RTSP_ClientContext* c, tRtspCamSettingsCopy* out) {
  // Done before the checks, so out is empty rather than stale when there is no channel to read.
  RTSP_FreeCamSettingsCopy(out);
  if (!c || !c->cfg) return 0;
  pthread_mutex_lock(&c->lookup_lock);
  const int mask = read_settings_locked(c);
  // Taken under the same lock as the read, so it belongs to exactly the values copied below.
  out->gen = c->setting_gen;
  for (int i = 0; i < kRtspCamSettings; ++i) {
    const RTSP_CamSetting& s = c->setting[i];
    RTSP_CamSetting& d = out->slot[i];
    d.min = s.min;
    d.max = s.max;
    d.value = s.value;
    d.argtype = s.argtype;
    d.width = s.width;
    d.source = s.source;
    const size_t n = options_size(s);
    // If memory runs out, options stays null while the slot's numbers are still copied.
    if (n && (d.options = static_cast<char*>(malloc(n)))) {
      memcpy(d.options, s.options, n);
      // Ends the last entry inside the buffer whatever the source held.
      d.options[n - 1] = '\0';
    }
  }
  pthread_mutex_unlock(&c->lookup_lock);
  return mask;
}

int RTSP_ApplyCamSettingsCopy(RTSP_ClientContext* c, const tRtspCamSettingsCopy* copy, uint32_t changed) {
  if (!c || !c->cfg || !copy) return 0;
  pthread_mutex_lock(&c->lookup_lock);
  int mask = 0;
  if (copy->gen != c->setting_gen) {
    COM_DBG("ch%02d settings changed since they were read: not applied\n", static_cast<int>(c->ch));
  } else {
    // The setters are handed the context's own slots, so the edited values have to go there first.
    for (int i = 0; i < kRtspCamSettings; ++i)
      if (changed >> i & 1) c->setting[i].value = copy->slot[i].value;
    // Calls the helper directly because lookup_lock is already held.
    mask = apply_settings_locked(c, changed);
  }
  pthread_mutex_unlock(&c->lookup_lock);
  return mask;
}
