#include "ipcam/rtsp_h264.h"

#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "ipcam/rtp.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_event.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_sdp.h"

namespace {

constexpr uint8_t kSC[4] = {0, 0, 0, 1};
constexpr int kNalNone = 99;       // output that does not begin a NAL unit
constexpr int kNalSei = 6, kNalAud = 9;
constexpr int kStapMaxUnits = 1450;  // the two units' sizes together
constexpr int kHeadroom = kRtspParamSetSize;  // room for the SDP's sets before an IDR slice
constexpr int kDropLogEvery = 500;

tRtspH264Channel g_chan[kRtspClients];
int g_drops;  // oversized packets and streams not announced as H.264

void count_drop(const char* what, int ch, int len) {
  if (g_drops++ % kDropLogEvery != 0) return;
  if (what)
    COM_DBG("!!Warning,ch%02d buffer size too small. (%d vs %d)\n", ch + 1, len, kRtspH264MaxPacket);
  else
    COM_DBG("!!Ch%02d Streaming is not H264 format!!\n", ch + 1);
}

int be16_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Payload pl of n bytes into out (a start code and the unit(s)): the
// output length, or -1 for a malformed STAP-A.
int depacketise(const uint8_t* pl, int n, uint8_t* out, const RTSP_ClientContext* c, const RTSP_StreamRecord* st,
                int len) {
  const int t = pl[0] & 0x1F;
  if (t >= 1 && t <= 23) {
    memcpy(out, kSC, 4);
    memcpy(out + 4, pl, static_cast<size_t>(n));
    return n + 4;
  }
  if (t == 24) {
    // Only the first two units are taken; each must lie inside the packet.
    const int s1 = n >= 3 ? be16_at(pl + 1) : 0;
    if (s1 == 0 || 3 + s1 > n) {
      COM_DBG("STAP_A size not match!!Maybe Not H264 streaming!!\n");
      return -1;
    }
    memcpy(out, kSC, 4);
    memcpy(out + 4, pl + 3, static_cast<size_t>(s1));
    int at = 3 + s1, w = 4 + s1;
    if (at == n) return w;
    const int s2 = at + 2 <= n ? be16_at(pl + at) : 0;
    if (s2 == 0 || s1 + s2 > kStapMaxUnits || at + 2 + s2 > n) {
      COM_DBG("STAP_A size not match!!Maybe Not H264 streaming!!\n");
      return -1;
    }
    memcpy(out + w, kSC, 4);
    memcpy(out + w + 4, pl + at + 2, static_cast<size_t>(s2));
    return w + 4 + s2;
  }
  if (t == 28) {
    if (n < 2) return 0;
    if (pl[1] & 0x80) {
      memcpy(out, kSC, 4);
      out[4] = static_cast<uint8_t>((pl[0] & 0xE0) | (pl[1] & 0x1F));
      memcpy(out + 5, pl + 2, static_cast<size_t>(n - 2));
      return n + 3;
    }
    memcpy(out, pl + 2, static_cast<size_t>(n - 2));
    return n - 2;
  }
  COM_DBG("Others H264 nal_type=%d ch=%d sn=%d size=%d [%02X %02X]!!!!!\n", t, static_cast<int>(c->ch),
          static_cast<int>(st->frame_count), len, pl[0], n > 1 ? pl[1] : 0);
  return 0;
}

}  // namespace

tRtspH264Channel* RTSP_H264Channel(int ch) { return ch >= 0 && ch < kRtspClients ? &g_chan[ch] : nullptr; }

int RTSP_GetH264InRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  const int ch = static_cast<int>(c->ch);
  tRtspH264Channel* chan = RTSP_H264Channel(ch);
  const tRtspParamSets* ps = RTSP_GetParamSets(ch);
  if (!chan || !st->view.ring_base) return 0;
  if (len > kRtspH264MaxPacket) {
    count_drop("size", ch, len);
    return 0;
  }
  if (!ps || ps->codec != 2) {
    count_drop(nullptr, ch, len);
    return 0;
  }
  int off, n;
  if (RTP_PayloadBounds(pkt, len, &off, &n) != 0 || n < 1) return 0;
  // The output has the SDP's sets' room in front and a start code's after.
  uint8_t work[kHeadroom + 4 + kRtspH264MaxPacket];
  uint8_t* out = work + kHeadroom;
  int out_len = depacketise(pkt + off, n, out, c, st, len);
  if (out_len < 0) return -1;

  int nal = out_len >= 5 && memcmp(out, kSC, 4) == 0 ? out[4] & 0x1F : kNalNone;
  bool key = false;
  if (nal == 7) {
    key = true;
    chan->sps_seen = 1;
  } else if (nal == 5 && !chan->sps_seen && ps->sprop && ps->len > 0 && ps->len <= kHeadroom) {
    out -= ps->len;
    memcpy(out, ps->buf, ps->len);
    out_len += static_cast<int>(ps->len);
    nal = 7;
    key = true;
  }
  if (key && st->view.width <= 0 && st->view.height <= 0)
    RTSP_ParseVideoHeader(2, out + 5, out_len - 5, st);

  // An access unit delimiter (x264 sends one before every picture) or an
  // SEI in a packet of its own carries no marker of its own picture: it
  // must not hide the previous picture's marker from the next frame start,
  // else no frame would ever complete. The delimiter itself is not kept, so
  // key frames still begin with the SPS.
  if (nal == kNalAud) return 0;
  // Some cameras report their motion windows in SEI units.
  if (nal == kNalSei) RTSP_CheckStreamMotion(out + 4, out_len - 4, c, st);
  const bool keeps_marker = nal == kNalSei;
  int done = 0;
  const bool start = nal == 7 || nal == 1;
  if (!start && nal != 5 && nal != 6 && nal != 8 && nal != kNalNone && CLK_Time(nullptr) % 5 == 0)
    COM_DBG("==Unknow NAL=%d==payload=(%d,%d)\n", nal, st->payload_type, RTP_PayloadType(pkt));
  if (start) {
    if (!RTSP_OpenFrame(st)) {
      // After a completed picture that was not ended by a marker, wait.
      if (!st->view.head || chan->last_marker) RTSP_NewFrame(c, st, key, false);
    } else if (chan->last_marker) {
      done = RTSP_CompleteFrame(st);
      ++st->frame_count;
      RTSP_NewFrame(c, st, key, false);
    } else {
      RTSP_FrameKind(c, st, key, false);
    }
  }
  if (RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, out, out_len);
  if (!keeps_marker) chan->last_marker = static_cast<uint8_t>(RTP_Marker(pkt));
  return done;
}
