// The "/video.vdo" reader: one web-server worker per stream takes the
// frames the distributor queued for its slot, checks them once more, adds
// the extension records and writes each frame as one block; what was
// queued at one wake-up goes out in one write.
#include "web/rmt_video.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/user_priv.h"
#include "core/web_pb.h"
#include "net/ip_query.h"
#include "serial/gps.h"
#include "serial/pos.h"
#include "store/frame_header.h"
#include "ui/optcfg_http.h"
#include "web/jpeg_fix.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"

namespace {

constexpr tRmtVideoOps kVideoOps = {POS_SetReloadFlag, POS_WebGetPOSLiveData, POS_WebGetPOSPbData,
                                    GPS_GetLastSentence, query_ip_get_mac};
tRmtVideoOps g_ops = kVideoOps;
std::atomic<int> g_motion_req{0};

constexpr int kPicI = 1, kPicP = 2, kPicB = 3;
constexpr uint32_t kGapShift = 18;
constexpr uint32_t kGapMask = 0x1Fu << kGapShift;
constexpr int64_t kIdleMs = 4000;        // no frame this long: keep-alive
constexpr int64_t kSweepMs = 60000;      // a sweep is restarted after this
constexpr int64_t kSweepHoldMs = 2000;   // then a sent channel waits for the others
constexpr int64_t kUnitNameMs = 5000;
constexpr int kMaxShortWrites = 12;
constexpr uint32_t kSysFlagUnitName = 0x40;  // "Show Unit Name"
constexpr int kAudioPart = 1024;

enum class Turn { kLoop, kReturn, kEnd };

struct Reader {
  MaRequest* rq = nullptr;
  int slot = 0;
  RMT_Session* s = nullptr;
  tRmtStream* st = nullptr;
  char id[sizeof RMT_Session::sessionId] = {};
  bool html = false;    // the HTML viewer login: one JPEG per request
  bool single = false;  // a single-picture request
  bool keep = false;    // ... that streams on after its first picture
  bool raw = false;     // the answer is a raw stream now
  int channels = 1;
  uint32_t all = 1;
  uint32_t last_seq[kRmtStreamChannels] = {};
  uint32_t gap_base[kRmtStreamChannels] = {};
  uint32_t bwait = 0;
  int64_t sweep_ms = 0, last_ms = 0, name_ms = 0;
  uint32_t last_wall = 0;
  int short_writes = 0;
  int drop_type = 0, drop_ch = 0;
  int wp_state = 0;  // 0 no way point shown, 2 just shown, 1 sentences after it
  uint8_t keepalive[32] = {};
  // Blocks built and not yet sent: a stream sends what was queued at one
  // wake-up in one write; a single picture sends each block at once.
  std::vector<uint8_t> out;
  size_t fill = 0;
  int blocks = 0;
};

// Where the next block is built; it never takes more than kRmtOutBufSize.
uint8_t* block(Reader& r) { return r.out.data() + r.fill; }

uint32_t wall_now() { return static_cast<uint32_t>(CLK_Time(nullptr)); }

// The session is over for this stream: stopped, closed, or no longer ours.
bool over(const Reader& r) {
  const RMT_Session& s = *r.s;
  return gRMT.bStop.load() != 0 || !s.bUsed || s.closing || strncmp(s.sessionId, r.id, sizeof r.id) != 0;
}

void free_entry(tRmtStream& st) {
  st.ring[st.rd].lock = -1;
  st.rd = (st.rd + 1) % kRmtRingLen;
}

void write_page(Reader& r, const char* text) {
  if (r.raw)
    maFlushWrite(r.rq, text, static_cast<int>(strlen(text)), 0);
  else
    maWriteStr(r.rq, text);
}

// After blocks went out: count short writes, note the send, and end a
// single picture that does not stream on.
Turn after_send(Reader& r, bool full, int blocks) {
  if (!full) {
    r.short_writes += blocks;
    if (r.short_writes >= kMaxShortWrites) return Turn::kEnd;
  } else {
    r.short_writes = 0;
  }
  RMT_Session& s = *r.s;
  pthread_mutex_lock(&s.mutex);
  if (!over(r)) s.lastSend = wall_now();
  if (s.oneShot == 1 && r.single && !r.keep) {
    s.oneShot = 2;
    pthread_mutex_unlock(&s.mutex);
    return Turn::kReturn;
  }
  const bool done = over(r);
  pthread_mutex_unlock(&s.mutex);
  return done ? Turn::kEnd : Turn::kLoop;
}

Turn send_blocks(Reader& r, const uint8_t* buf, size_t len, int blocks) {
  r.raw = true;
  const int n = maFlushWrite(r.rq, reinterpret_cast<const char*>(buf), static_cast<int>(len), 0);
  const bool full = n == static_cast<int>(len);
  if (!full) COM_DBG("RMT%d: can't send body [sendsize = %d not %d]\n", r.slot, n, static_cast<int>(len));
  return after_send(r, full, blocks);
}

// The blocks built so far go out in one write.
Turn flush(Reader& r) {
  const size_t len = r.fill;
  const int blocks = r.blocks;
  r.fill = 0;
  r.blocks = 0;
  return send_blocks(r, r.out.data(), len, blocks);
}

void http_date(char* out, size_t cap, time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  strftime(out, cap, "%a, %d %b %Y %H:%M:%S %Z", &tm);
}

// The headers of one JPEG answer, dated t.
void jpeg_headers(MaRequest* rq, time_t t, uint32_t seq) {
  char date[64], line[128];
  maSetHeader(rq, "Content-type: image/jpeg", 0);
  http_date(date, sizeof date, t);
  snprintf(line, sizeof line, "Date: %s", date);
  maSetHeader(rq, line, 0);
  snprintf(line, sizeof line, "Last-modified: %s", date);
  maSetHeader(rq, line, 0);
  http_date(date, sizeof date, t - 1);
  snprintf(line, sizeof line, "Expires: %s", date);
  maSetHeader(rq, line, 0);
  snprintf(line, sizeof line, "ETag: \"%08X%08X\"", static_cast<unsigned>(t), seq);
  maSetHeader(rq, line, 0);
}

// No frame came for a while (slot mutex held, released here).
Turn idle_turn(Reader& r) {
  RMT_Session& s = *r.s;
  tRmtStream& st = *r.st;
  const int64_t now = CLK_MonoMs();
  if (over(r)) {
    pthread_mutex_unlock(&s.mutex);
    return Turn::kEnd;
  }
  if (now - r.last_ms <= kIdleMs) {
    pthread_mutex_unlock(&s.mutex);
    return Turn::kLoop;
  }
  COM_DBG("[%s() %d] RMT%d: RingLock[%d]==-1 for %ld sec! Send fake header!\n", __func__, __LINE__, r.slot, st.rd,
          static_cast<long>((now - r.last_ms) / 1000));
  for (int k = 0; k < kRmtRingLen; ++k) {
    const int i = (st.rd + k) % kRmtRingLen;
    if (st.ring[i].lock == -1) continue;
    COM_DBG("\n\t!!!!!!WARNING!!!!!!\n\tRingLock[%d]=%d violates ring buffer rule!\n", i, st.ring[i].lock);
    st.rd = i;
    pthread_mutex_unlock(&s.mutex);
    return Turn::kLoop;
  }
  if (s.oneShot == 1 && r.single) {
    s.lastSend = wall_now();
    s.oneShot = 2;
    pthread_mutex_unlock(&s.mutex);
    write_page(r, "<HTML><TITLE>NO VIDEO</TITLE><BODY>\r\n<p>NO VIDEO</p>\n</BODY></HTML>\r\n\r\n");
    return Turn::kReturn;
  }
  // Another request finished a single picture on this session: wait on.
  if (s.oneShot == 2) {
    r.last_ms = now;
    pthread_mutex_unlock(&s.mutex);
    return Turn::kLoop;
  }
  if (r.html) {
    pthread_mutex_unlock(&s.mutex);
    static const char kBlank[64] = {};
    jpeg_headers(r.rq, static_cast<time_t>(r.last_wall), 0);
    maWrite(r.rq, kBlank, sizeof kBlank);
    return Turn::kReturn;
  }
  r.last_ms = now;
  r.last_wall = wall_now();
  const uint32_t mask = DVR_GetRecStateMask();
  r.keepalive[26] = static_cast<uint8_t>(mask);
  r.keepalive[27] = static_cast<uint8_t>(mask >> 8);
  pthread_mutex_unlock(&s.mutex);
  return send_blocks(r, r.keepalive, sizeof r.keepalive, 1);
}

// Adds one record at *ext; false when it would not fit.
bool add_record(Reader& r, size_t* ext, size_t payload, const tStreamExtRecord& rec) {
  if (32 + *ext + sizeof rec + payload > kRmtOutBufSize) return false;
  memcpy(block(r) + 32 + *ext, &rec, sizeof rec);
  *ext += sizeof rec;
  return true;
}

bool unit_name_shown() {
  return pCfg && (rd_be32(pCfg->raw, kCfgSysFlags) & kSysFlagUnitName) != 0;
}

// The GPS record of a live frame: a way point reached is shown once, then
// the sentences follow, and the first sentence after the way point is gone
// comes as a way-point record without text so the viewer clears it.
bool waypoint_record(int* state, uint8_t motion, tStreamExtRecord* out) {
  char wp[sizeof tGpsState::wp_text + 1] = {};
  if (const StateDesc* sd = gRMT.sd) memcpy(wp, sd->gps.wp_text, sizeof sd->gps.wp_text);
  const bool shown = pCfg && pCfg->raw[kCfgShowWayPoints] != 0;
  if (shown && wp[0] && *state == 0) {
    *out = RMT_MakeExtRecord(kStreamExtWayPoint, 0, motion, wp);
    *state = 2;
    return true;
  }
  char sentence[kGpsSentenceBytes] = {};
  if (g_ops.GPS_GetLastSentence(sentence) != 0) return false;
  sentence[sizeof sentence - 1] = '\0';
  if (*state == 1 && !wp[0]) {
    *out = RMT_MakeExtRecord(kStreamExtWayPoint, 0, motion, sentence);
    out->text_len = 0;
    *state = 0;
    return true;
  }
  *out = RMT_MakeExtRecord(kStreamExtGps, 0, motion, sentence);
  if (*state == 2) *state = 1;
  return true;
}

// The extension records of a picture frame (slot mutex held).
size_t add_records(Reader& r, int ch, bool pb, uint32_t /*ftime*/, size_t payload) {
  RMT_Session& s = *r.s;
  size_t ext = 0;
  uint8_t motion = 0xFF;
  bool bar = false;
  if (s.privilege == kRmtAdminRank && !pb && g_motion_req.load()) {
    OptCfgReq req{};
    req.name = "MOTIONBAR";
    req.arg_idx = static_cast<uint64_t>(ch);
    req.rank = kOptCfgRankSelf;
    if (GetOptCfg4Http(&req) == kOptCfgOk && req.value >= 1) motion = static_cast<uint8_t>(req.value);
    bar = true;
  }
  const int64_t now = CLK_MonoMs();
  if (now - r.name_ms > kUnitNameMs && unit_name_shown()) {
    char name[kCfgUnitNameLen + 1] = {};
    if (!pb) memcpy(name, pCfg->raw + kCfgUnitName, kCfgUnitNameLen);
    add_record(r, &ext, payload, RMT_MakeExtRecord(kStreamExtUnitName, 0, motion, name));
    r.name_ms = now;
  }
  if (ext == 0) {
    g_ops.POS_SetReloadFlag(0);
    auto next = pb ? g_ops.POS_WebGetPOSPbData : g_ops.POS_WebGetPOSLiveData;
    // Until the module has no line, or the block is full.
    while (32 + ext + sizeof(tStreamExtRecord) + payload <= kRmtOutBufSize) {
      char text[kPosWebTextBytes] = {};
      if (next(r.slot, ch, text, 0) != 0) break;
      text[sizeof text - 1] = '\0';
      size_t n = strlen(text);
      while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x20) text[--n] = '\0';
      add_record(r, &ext, payload, RMT_MakeExtRecord(kStreamExtPos, static_cast<uint8_t>(ch), motion, text));
    }
  }
  if (ext == 0 && DVR_GetGpsEnable()) {
    tStreamExtRecord rec;
    if (pb) {
      char sentence[kGpsSentenceBytes] = {};
      if (RMT_GetGPRMC(sentence, r.slot) == 0)
        add_record(r, &ext, payload, RMT_MakeExtRecord(kStreamExtGps, 0, motion, sentence));
    } else if (waypoint_record(&r.wp_state, motion, &rec)) {
      add_record(r, &ext, payload, rec);
    }
  }
  if (ext == 0 && bar)
    add_record(r, &ext, payload, RMT_MakeExtRecord(kStreamExtMotionBar, static_cast<uint8_t>(ch), motion, ""));
  return ext;
}

struct Taken {
  uint8_t hdr[32];
  const uint8_t* data;
  uint32_t size, seq, ftime;
  int type, ch;
  bool audio, pb, picture;
  bool live_locked;
  HX320Hdr* live;
  int32_t lock;
};

// Gives back what the frame held and frees its entry (slot mutex held).
void release(Reader& r, const Taken& f) {
  if (f.live_locked) DVR_LiveUnlockRecBuf(f.live);
  if (f.pb) WebPbUnlockSema(static_cast<uint32_t>(r.slot), static_cast<int>(f.size), f.lock);
  free_entry(*r.st);
}

// The reader's checks of one frame (slot mutex held): true to send it.
bool check_frame(Reader& r, Taken& f) {
  RMT_Session& s = *r.s;
  tRmtStream& st = *r.st;
  const uint32_t bit = 1u << f.ch;
  if (!f.pb) {
    const long newest = DVR_LiveLockRecBuf(f.live, f.seq, f.size, f.audio ? 1 : 0);
    if (newest < 0) {
      printf("RmtLocakLiveBuf return -1 [%u]\n", wall_now());
      return false;
    }
    f.live_locked = true;
    if (f.size > 0 && f.data) {
      const size_t n = f.size < 32 ? f.size : 32;
      // The record thread reused the slot after the frame was queued.
      if (memcmp(f.data, st.ring[st.rd].head, n) != 0) return false;
      const int grade = st.grade;
      if (grade == 0 || grade == 1) {
        const long lag = grade == 0 ? 1 : 2;
        const long t = static_cast<long>(f.ftime);
        if (newest > t + lag && newest < t + 180) return false;
      }
    }
  }
  if (!f.picture || f.ch >= r.channels) {
    return !f.pb || WebPbLockBuffer(static_cast<uint32_t>(r.slot), f.lock) == 0;
  }
  const uint32_t nv = static_cast<uint32_t>(f.hdr[26] | f.hdr[27] << 8);
  const uint32_t wanted = r.all & s.liveChMask & ~nv & ~st.blocked;
  const int64_t now = CLK_MonoMs();
  bool keep = true;
  if (f.pb) {
    st.isweep = 0;
    if (s.viewMode == 0 || ((st.pb_iwait & bit) && f.type != kPicI) || !(s.pbChMask & ~nv & ~st.blocked & bit) ||
        WebPbLockBuffer(static_cast<uint32_t>(r.slot), f.lock) != 0)
      keep = false;
    if (keep)
      st.pb_iwait &= ~bit;
    else
      st.pb_iwait |= bit;
  } else if (s.viewMode == 0) {
    if ((st.iwait & bit) && f.type != kPicI) {
      keep = false;
    } else if (f.type == kPicB && (r.bwait & bit)) {
      keep = false;
    } else if (!(wanted & bit)) {
      st.iwait |= bit;
      keep = false;
    } else {
      if ((st.isweep & ~wanted) || now - r.sweep_ms > kSweepMs) {
        st.isweep = 0;
        r.sweep_ms = now;
      }
      if ((st.isweep & bit) && (st.grade == 0 || s.streamType == 1 || now - r.sweep_ms > kSweepHoldMs)) keep = false;
    }
  } else {
    keep = false;
  }
  if (!keep) return false;
  if (f.type == kPicI) {
    st.iwait &= ~bit;
    r.bwait &= ~bit;
  } else {
    const uint32_t gap = (rd_be32(f.hdr, 16) & kGapMask) >> kGapShift;
    keep = f.seq == r.last_seq[f.ch] + gap + 1;
  }
  r.last_seq[f.ch] = f.seq;
  return keep;
}

// Accounting and the reader's own gap count of a sent live picture.
void sent_live_picture(Reader& r, Taken& f) {
  tRmtStream& st = *r.st;
  const uint32_t bit = 1u << f.ch;
  const uint32_t nv = static_cast<uint32_t>(f.hdr[26] | f.hdr[27] << 8);
  const uint32_t wanted = r.all & r.s->liveChMask & ~nv & ~st.blocked;
  const StateDesc* sd = gRMT.sd;
  const uint32_t enabled = sd && sd->all_ch_mask ? sd->all_ch_mask : r.all;
  st.isweep |= bit;
  if (((wanted & enabled) & ~st.isweep) == 0) {
    st.isweep = 0;
    r.sweep_ms = CLK_MonoMs();
  }
  const uint32_t w16 = (rd_be32(f.hdr, 16) & ~kGapMask) | (((f.seq - r.gap_base[f.ch] - 1) & 31u) << kGapShift);
  wr_be32(f.hdr, 16, w16);
  r.gap_base[f.ch] = f.seq;
  bw_calcualte(kBwOut, r.slot, static_cast<int>(f.size), f.ch);
}

// One JPEG answer for the HTML viewer (slot mutex held, released here).
Turn jpeg_push(Reader& r, Taken& f) {
  RMT_Session& s = *r.s;
  if (f.audio || f.size <= 32 || !f.data || (f.data[3] & 0xF0) != 0xD0) {
    release(r, f);
    pthread_mutex_unlock(&s.mutex);
    return Turn::kLoop;
  }
  const uint8_t* jpeg = f.data + 32;
  const int len = static_cast<int>(f.size - 32);
  const uint32_t model = gRMT.sd ? gRMT.sd->model_id : 0;
  int n;
  if (model == 96 || model == 104 || model == 120)
    n = spi_jpeg_fix(r.out.data(), jpeg, len);
  else if (model == 8)
    n = jpeg_sof0_half_height(r.out.data(), jpeg, len);
  else
    n = (memcpy(r.out.data(), jpeg, static_cast<size_t>(len)), len);
  release(r, f);
  pthread_mutex_unlock(&s.mutex);
  const uint32_t now = wall_now();
  jpeg_headers(r.rq, static_cast<time_t>(now), f.seq);
  maWrite(r.rq, reinterpret_cast<const char*>(r.out.data()), n);
  pthread_mutex_lock(&s.mutex);
  if (!over(r)) s.lastSend = now;
  pthread_mutex_unlock(&s.mutex);
  return r.single ? Turn::kEnd : Turn::kReturn;
}

// The frame at the read index (slot mutex held, released here).
Turn frame_turn(Reader& r) {
  RMT_Session& s = *r.s;
  tRmtStream& st = *r.st;
  if (r.fill && over(r)) {
    pthread_mutex_unlock(&s.mutex);
    return flush(r);
  }
  if (r.drop_type == kPicI || r.drop_type == kPicP) st.iwait |= 1u << r.drop_ch;
  if (r.drop_type == kPicB) r.bwait |= 1u << r.drop_ch;
  r.drop_type = 0;
  const RingLock& e = st.ring[st.rd];
  Taken f{};
  memcpy(f.hdr, e.hdr, sizeof f.hdr);
  f.data = e.data;
  f.live = e.live;
  f.lock = e.lock;
  const uint32_t w12 = rd_be32(f.hdr, 12);
  f.type = static_cast<int>((w12 >> kHdr12FrameTypeShift) & 7);
  f.ch = static_cast<int>((w12 >> kHdr12ChannelShift) & 31);
  f.audio = (w12 & kHdr12Audio) != 0;
  f.pb = (w12 & kHdr12Recorded) != 0;
  f.picture = f.type >= kPicI && f.type <= kPicB && !f.audio;
  f.size = rd_be32(f.hdr, 4);
  f.ftime = rd_be32(f.hdr, 8);
  f.seq = rd_be32(f.hdr, 20);

  if (!check_frame(r, f)) {
    if (!f.pb && f.picture) {
      bw_calcualte(kBwLoss, r.slot, static_cast<int>(f.size), f.ch);
      r.drop_type = f.type;
      r.drop_ch = f.ch;
    }
    if (f.pb && f.ch < kRmtStreamChannels) st.pb_iwait |= 1u << f.ch;
    release(r, f);
    pthread_mutex_unlock(&s.mutex);
    return Turn::kLoop;
  }
  // Dropped frames keep the viewer waiting: only a sent one counts.
  r.last_ms = CLK_MonoMs();
  r.last_wall = wall_now();
  if (!f.pb && f.picture && f.ch < r.channels) sent_live_picture(r, f);
  if (r.html) return jpeg_push(r, f);

  uint32_t payload = f.type == 0 ? 0 : f.size;
  const uint8_t* src = f.data;
  const size_t ext = !f.audio && s.oneShot == 0 ? add_records(r, f.ch, f.pb, f.ftime, payload) : 0;
  if (payload && !src) {
    COM_DBG("[%s() %d] RMT%d: ERROR! NULL Pointer!\n", __func__, __LINE__, r.slot);
    const uint32_t w = (rd_be32(f.hdr, 12) & ~(31u << kHdr12ChannelShift)) |
                       (static_cast<uint32_t>(r.channels & 31) << kHdr12ChannelShift) | kHdr12Event2;
    wr_be32(f.hdr, 12, w);
    payload = 0;
  }
  if (f.audio && f.pb) {
    int followed = -1, count = 0;
    for (int32_t c : s.audioMap)
      if (c >= 0) ++count, followed = c;
    // Only a part that lies inside the payload.
    if (count == 1 && static_cast<uint64_t>(followed + 1) * kAudioPart <= payload) {
      src += static_cast<size_t>(followed) * kAudioPart;
      payload = kAudioPart;
    }
  }
  if (32 + ext + payload > kRmtOutBufSize) payload = 0;  // never queued so large; kept safe
  wr_be32(f.hdr, 4, payload);
  wr_be32(f.hdr, 16, (rd_be32(f.hdr, 16) & ~kHdr16ExtraSizeMask) | static_cast<uint32_t>(ext));
  f.hdr[15] = 0;
  f.hdr[15] = DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(f.hdr));
  uint8_t* out = block(r);
  memcpy(out, f.hdr, 32);
  if (payload) memcpy(out + 32 + ext, src, payload);
  release(r, f);
  pthread_mutex_unlock(&s.mutex);
  const size_t len = 32 + ext + payload;
  if (r.single) return send_blocks(r, out, len, 1);
  r.fill += len;
  ++r.blocks;
  // Room for one more block, or out it goes.
  return r.fill + kRmtOutBufSize > r.out.size() ? flush(r) : Turn::kLoop;
}

// The end of a stream: the slot stops taking frames, its queued entries go
// back, and the session closes when it is still this stream's.
void end_stream(Reader& r) {
  RMT_Session& s = *r.s;
  tRmtStream& st = *r.st;
  pthread_mutex_lock(&s.mutex);
  // Cleared first, under the mutex: the distributor queues into nothing freed here.
  if (!s.bUsed || strncmp(s.sessionId, r.id, sizeof r.id) == 0) {
    s.bStreaming = 0;
    for (int k = 0; k < kRmtRingLen; ++k) {
      RingLock& e = st.ring[(st.rd + k) % kRmtRingLen];
      if (e.lock == -1) continue;
      if (rd_be32(e.hdr, 12) & kHdr12Recorded)
        WebPbUnlockSema(static_cast<uint32_t>(r.slot), static_cast<int>(rd_be32(e.hdr, 4)), e.lock);
      e.lock = -1;
    }
    st.rd = st.wr;
  }
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_lock(&gRMT.lock);
  pthread_mutex_lock(&s.mutex);
  const bool closed = s.bUsed && force_close_connect(r.slot, r.id) == 0;
  const int count = gRMT.sessions;
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_unlock(&gRMT.lock);
  COM_DBG("thread exit ID[%d] cnt[%d]\n", r.slot, count);
  if (closed) RMT_FinishClose(r.slot);
}

// The channels of the request; 0 when a single picture names none.
uint32_t select_channels(Reader& r) {
  RMT_Session& s = *r.s;
  if (r.html) return s.liveChMask;
  uint32_t sel = 0;
  char key[24];
  if (r.single) {
    const char* file = RMT_GetVar(r.rq, "file", "");
    int ch = 0;
    for (int c = 1; c <= r.channels && !ch; ++c) {
      snprintf(key, sizeof key, "intra%d.mp4", c);
      if (strncmp(file, key, c < 10 ? 10 : 11) == 0) ch = c;
    }
    r.keep = atoi(RMT_GetVar(r.rq, "Stream", "0")) != 0;
    COM_DBG("set ch[%d], stream status[%d]\n", ch, r.keep ? 1 : 0);
    return ch ? 1u << (ch - 1) : 0;
  }
  for (int c = 1; c <= r.channels; ++c) {
    snprintf(key, sizeof key, "ch%d", c);
    if (atoi(RMT_GetVar(r.rq, key, "0")) == 0) continue;
    sel |= 1u << (c - 1);
    if (s.bSingleCh) break;
  }
  return sel ? sel : r.all;
}

void auth_error_page(MaRequest* rq) {
  maWriteStr(rq, "<HTML><TITLE>Authertication Error</TITLE><BODY>\r\n");
  RMT_WriteAuthError(rq);
}

}  // namespace

void RMT_MakeKeepAlive(uint8_t hdr[32], uint32_t mask) {
  memset(hdr, 0, 32);
  wr_be32(hdr, 0, kHdr0Magic);
  hdr[26] = static_cast<uint8_t>(mask);
  hdr[27] = static_cast<uint8_t>(mask >> 8);
  hdr[15] = DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(hdr));
}

tStreamExtRecord RMT_MakeExtRecord(uint8_t kind, uint8_t channel, uint8_t motion, const char* text) {
  tStreamExtRecord rec{};
  rec.length = kStreamExtRest;
  snprintf(rec.text, sizeof rec.text, "%s", text ? text : "");
  rec.motion = motion;
  rec.kind = kind;
  rec.channel = channel;
  rec.text_len = static_cast<uint8_t>(strlen(rec.text));
  return rec;
}

void RMT_SetMotionBarRequest(int on) { g_motion_req = on ? 1 : 0; }
int RMT_MotionBarRequest() { return g_motion_req.load(); }

tRmtVideoOps* RMT_VideoOps() { return &g_ops; }
void RMT_ResetVideoOps() { g_ops = kVideoOps; }

// Holds the worker for the whole stream.
void getVideo(MaRequest* rq, const char*, const char*, const char*) {
  Reader r;
  r.rq = rq;
  RMT_MakeKeepAlive(r.keepalive, DVR_GetRecStateMask());
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    auth_error_page(rq);
    return;
  }
  RMT_Session& s = gRMT.state[slot];
  if (s.loginKind != 1) {
    if (const char* why = RMT_RefusedAction(RMT_GetVar(rq, "action", "none"), rank)) {
      pthread_mutex_unlock(&gRMT.lock);
      COM_DBG("%s", why);
      maSetResponseCode(rq, 403);
      return;
    }
  }
  pthread_mutex_lock(&s.mutex);
  pthread_mutex_unlock(&gRMT.lock);
  r.slot = slot;
  r.s = &s;
  r.st = &gRmtStream[slot];
  memcpy(r.id, s.sessionId, sizeof r.id);
  s.bSingleCh = slot >= 5 ? 1 : 0;
  r.html = s.loginKind == 1;
  r.single = s.oneShot == 1;
  r.channels = gRMT.channels < 1 ? 1 : gRMT.channels > 32 ? 32 : gRMT.channels;
  r.all = r.channels >= 32 ? 0xFFFFFFFFu : (1u << r.channels) - 1;
  const uint32_t sel = select_channels(r) & r.all;
  if (!sel) {
    pthread_mutex_unlock(&s.mutex);
    end_stream(r);
    return;
  }
  s.liveChMask = s.pbChMask = sel;
  WebPbSetChMask(static_cast<uint32_t>(slot), sel);
  s.lastSend = 0;
  if (r.single) s.bAllowP = s.bAllowB = s.bAudio = 0;
  long long co = atoll(RMT_GetVar(rq, "CO", "0"));
  if (co > static_cast<long long>(r.all) || co < 0) {
    COM_DBG("The covert unblocking setup must between 0 to %d\n", static_cast<int>(r.all));
    co = co < 0 ? 0 : r.all;
  }
  s.coMask = static_cast<uint32_t>(co);
  // The stream's times start before it is announced: whoever sees it
  // streaming counts its idle time and unit-name interval from there.
  r.last_ms = CLK_MonoMs();
  r.last_wall = wall_now();
  r.sweep_ms = r.last_ms - 4000;
  r.name_ms = r.last_ms - 4000;
  s.bStreaming = 1;
  pthread_mutex_unlock(&s.mutex);
  COM_DBG("[%s() %d] RMT%d: ChSet=%04x %s\n", __func__, __LINE__, slot, sel, s.userName);

  r.out.assign(r.single || r.html ? kRmtOutBufSize : 2 * kRmtOutBufSize, 0);
  tRmtWake& wake = gRMT.wake[slot];
  for (;;) {
    // Blocks in hand: the ring is read on until it is empty, then they go.
    if (!r.fill) {
      pthread_mutex_lock(&wake.mutex);
      if (r.st->ring[r.st->rd].lock == -1) {
        wake.waiting = true;
        CLK_CondWaitMs(&wake.cond, &wake.mutex, 1000);
        wake.waiting = false;
      }
      pthread_mutex_unlock(&wake.mutex);
    }
    pthread_mutex_lock(&s.mutex);
    Turn t;
    if (r.st->ring[r.st->rd].lock != -1) {
      t = frame_turn(r);
    } else if (r.fill) {
      pthread_mutex_unlock(&s.mutex);
      t = flush(r);
    } else {
      t = idle_turn(r);
    }
    if (t == Turn::kLoop) continue;
    if (t == Turn::kEnd) end_stream(r);
    return;
  }
}
