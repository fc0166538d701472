#include "ipcam/rtsp_mp4.h"

#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "ipcam/rtp.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_sdp.h"

namespace {

constexpr uint8_t kSC[3] = {0, 0, 1};
constexpr uint8_t kVop = 0xB6;
constexpr uint8_t kVos = 0xB0;            // visual object sequence
constexpr uint8_t kVisualObject = 0xB5;
constexpr uint8_t kGov = 0xB3;            // group of VOPs
constexpr int kModelIcantek = 12;  // puts a vendor header in front of the payload
constexpr int kDropLogEvery = 500;

tRtspMp4Channel g_chan[kRtspClients];
int g_drops;

bool is_vo(uint8_t c) { return c <= 0x1F; }
bool is_vol(uint8_t c) { return c >= 0x20 && c <= 0x2F; }

bool sc_at(const uint8_t* p, int k) { return p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; }

// The coding type in the two bits after 00 00 01 B6 whose value byte is at
// v: 0 I, 1 P, 2 B, 3 S; -1 when that byte lies outside the range.
int coding_type(const uint8_t* buf, int v, int end) { return v + 1 < end ? buf[v + 1] >> 6 : -1; }

// The coding type of the first VOP start code in buf[from, end), or -1.
int first_vop_type(const uint8_t* buf, int from, int end) {
  for (int k = from; k + 3 < end; ++k)
    if (sc_at(buf, k) && buf[k + 3] == kVop) return coding_type(buf, k + 3, end);
  return -1;
}

void maybe_parse_vol(const uint8_t* buf, int v, int end, RTSP_StreamRecord* st) {
  if (st->view.width == 0 && st->view.height == 0 && v + 1 < end)
    RTSP_ParseVideoHeader(0, buf + v + 1, end - v - 1, st);
}

// A camera that sends its video object layer only in the SDP gives the
// picture size there.
void size_from_config(RTSP_StreamRecord* st) {
  for (int k = 0; k + 3 < st->mp4_config_len && st->view.width == 0; ++k)
    if (sc_at(st->mp4_config, k) && is_vol(st->mp4_config[k + 3]))
      maybe_parse_vol(st->mp4_config, k + 3, st->mp4_config_len, st);
}

// Bytes go to the ring only while a frame is open.
void append(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* p, int n) {
  if (RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, p, n);
}

// The first place of text (n bytes) in p[from, len), or -1.
int find(const uint8_t* p, int from, int len, const char* text, int n) {
  for (int k = from; k + n <= len; ++k)
    if (memcmp(p + k, text, static_cast<size_t>(n)) == 0) return k;
  return -1;
}

bool open_key(int type) { return type == 0; }
bool open_b(int type) { return type == 2; }

}  // namespace

tRtspMp4Channel* RTSP_Mp4Channel(int ch) { return ch >= 0 && ch < kRtspClients ? &g_chan[ch] : nullptr; }

int RTSP_SubGetMP4Data(int first, const uint8_t* buf, int end, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  tRtspMp4Channel* chan = RTSP_Mp4Channel(static_cast<int>(c->ch));
  if (!chan || !st->view.ring_base || !buf || first < 0 || end <= first) return 0;
  int done = 0;
  int run = first;  // bytes from here on belong to the open frame, not yet stored
  for (int i = first + 3; i < end; ++i) {
    if (buf[i - 1] != 1) {
      // On to the next 01, the last byte of any start code.
      const auto* q = static_cast<const uint8_t*>(memchr(buf + i, 1, static_cast<size_t>(end - i)));
      if (!q) break;
      i = static_cast<int>(q - buf) + 1;
      if (i >= end) break;
    }
    if (!sc_at(buf, i - 3)) continue;
    const uint8_t v = buf[i];
    if (is_vo(v) && chan->vo_code == 0) chan->vo_code = static_cast<uint8_t>(~(v & 0x1F));
    const bool our_vo = is_vo(v) && (v & 0x1F) == (static_cast<uint8_t>(~chan->vo_code) & 0x1F);
    // The headers a picture may carry before its VOP; anything else (user
    // data, other objects) stays with what it follows.
    const bool header = our_vo || is_vol(v) || v == kVos || v == kVisualObject || v == kGov;
    if (!header && v != kVop) continue;
    if (is_vol(v)) maybe_parse_vol(buf, i, end, st);
    // Past a header of the open picture come its further headers and its
    // VOP. Past a gap (a lost packet ended the picture) a VOP may be the
    // rest of a lost picture and is dropped; a header begins a picture.
    if (st->last_start_code != kVop && (v == kVop || RTSP_OpenFrame(st))) {
      st->last_start_code = v;
      continue;
    }
    // A picture starts at its first header, or at its VOP when it has none.
    const bool vop_start = v == kVop;
    const int type = vop_start ? coding_type(buf, i, end) : first_vop_type(buf, i + 1, end);
    // A frame starts at the start code in front of v.
    if (RTSP_OpenFrame(st)) {
      RTSP_FrameAppend(c, st, buf + run, i - 3 - run);
      if (RTSP_CompleteFrame(st)) {
        ++st->frame_count;
        ++done;
      }
    }
    // A key picture without a layer of its own: the SDP's in front of it.
    const bool with_config = (vop_start || v == kGov) && type == 0;
    if (with_config && !st->mp4_config)
      COM_DBG("ch%02d - Iframe without leading!!\n", static_cast<int>(c->ch));
    RTSP_NewFrame(c, st, open_key(type), open_b(type));
    bool sc_written = false;
    if (with_config && st->mp4_config && st->mp4_config_len > 0) {
      size_from_config(st);
      append(c, st, st->mp4_config, st->mp4_config_len);
      sc_written = st->mp4_config_sc != 0;
    }
    if (!sc_written) append(c, st, kSC, 3);
    st->last_start_code = v;
    run = i;
  }
  append(c, st, buf + run, end - run);
  return done;
}

int RTSP_SubGetMP4DataViaMarker(int off, const uint8_t* pkt, int len, RTSP_ClientContext* c,
                                RTSP_StreamRecord* st) {
  if (!st->view.ring_base || !pkt || off < 0 || len < off) return 0;
  if (RTSP_OpenFrame(st)) {
    RTSP_FrameAppend(c, st, pkt + off, len - off);
  } else {
    int type = -1, vo_at = -1, vop_at = -1, gov_at = -1;
    bool vop = false, vol = false;
    for (int k = off; k + 3 < len; ++k) {
      if (!sc_at(pkt, k)) continue;
      const uint8_t v = pkt[k + 3];
      if (v == kVop) {
        vop = true;
        vop_at = k;
        type = coding_type(pkt, k + 3, len);
        break;
      }
      if (is_vol(v)) {
        vol = true;
        maybe_parse_vol(pkt, k + 3, len, st);
      }
      if (v == 0x00 && vo_at < 0) vo_at = k;
      if (v == kGov && gov_at < 0) gov_at = k;
    }
    // Without a VOP the packet continues a picture whose start was lost.
    if (!vop) return 0;
    ++st->frame_count;
    RTSP_FrameRecord* f = RTSP_NewFrame(c, st, open_key(type), open_b(type));
    if (!f || f->node.kind == -1) {
      RTSP_DropOpenFrame(st);
      --st->frame_count;
      return 0;
    }
    int from = vo_at >= 0 ? vo_at : off;
    if (type == 0 && vo_at < 0 && !vol && st->mp4_config && st->mp4_config_len > 0) {
      // A key picture without its headers gets the SDP's in front, so what
      // is stored decodes on its own.
      size_from_config(st);
      RTSP_FrameAppend(c, st, st->mp4_config, st->mp4_config_len);
      // From the picture's first start code, its group-of-VOPs header kept.
      from = gov_at >= 0 ? gov_at : vop_at;
      if (st->mp4_config_sc) from += 3;
    }
    RTSP_FrameAppend(c, st, pkt + from, len - from);
  }
  return st->rtp.marker ? RTSP_CompleteFrame(st) : 0;
}

namespace {

constexpr char kLengthKey[] = "Content-Length: ";
constexpr int kLengthKeyLen = sizeof kLengthKey - 1;

// A part header in blk[from, len): opens the part and stores the body
// bytes present. 1 when the part followed another in the video list.
int http_part(tRtspMp4Channel* chan, const uint8_t* blk, int from, int len, RTSP_ClientContext* c,
              RTSP_StreamRecord* video) {
  for (;;) {
    const int key = find(blk, from, len, kLengthKey, kLengthKeyLen);
    if (key < 0) return 0;
    int at = key + kLengthKeyLen;
    // The value comes from the camera: digits only, and no more than the
    // ring can hold.
    int64_t n = -1;
    while (at < len && blk[at] >= '0' && blk[at] <= '9' && n < int64_t{1} << 31)
      n = (n < 0 ? 0 : n * 10) + (blk[at++] - '0');
    int body = -1;
    for (int k = key; k + 3 < len; ++k)
      if (blk[k] == '\r' && blk[k + 3] == '\n') {
        body = k + 4;
        break;
      }
    if (body < 0) return 0;
    if (n < 0 || n > video->view.ring_size) {
      COM_DBG("ch%02d part of %lld bytes dropped\n", static_cast<int>(c->ch), static_cast<long long>(n));
      from = body;
      continue;
    }
    const int size = static_cast<int>(n);
    const int b = len - body;
    const int take = b < size ? b : size;
    chan->part_missing = b == size + 2 || b >= size ? 0 : size - b;
    if (take < 3 || !sc_at(blk, body)) {
      chan->part_kind = 'A';
      return 0;
    }
    chan->part_kind = 'V';
    int type = -1;
    for (int k = body; k + 3 < body + (take < 20 ? take : 20); ++k) {
      if (!sc_at(blk, k)) continue;
      if (blk[k + 3] == kVop) {
        type = coding_type(blk, k + 3, body + take);
        break;
      }
      if (is_vol(blk[k + 3])) maybe_parse_vol(blk, k + 3, body + take, video);
    }
    const bool after = video->view.head != nullptr;
    if (after) RTSP_CompleteFrame(video);
    ++video->frame_count;
    RTSP_FrameRecord* f = RTSP_NewFrame(c, video, open_key(type), open_b(type));
    if (f && type < 0) {
      f->node.kind = -1;
      f->node.pic_type = 0;
    }
    append(c, video, blk + body, take);
    return after ? 1 : 0;
  }
}

}  // namespace

int RTSP_SubGetHttpMP4Data(int, const uint8_t* blk, int len, RTSP_ClientContext* c, RTSP_StreamRecord* video) {
  tRtspMp4Channel* chan = RTSP_Mp4Channel(static_cast<int>(c->ch));
  if (!chan || !blk || len <= 0 || !video->view.ring_base) return 0;
  RTSP_StreamRecord* cur = chan->part_kind == 'A' ? &c->stream[1] : video;
  int from = 0, done = 0;
  if (chan->part_missing > 0) {
    const int m = chan->part_missing;
    if (len < m) {
      chan->part_missing -= len;
      if (RTSP_OpenFrame(cur)) {
        append(c, cur, blk, len);
        return 0;
      }
    } else {
      if (RTSP_OpenFrame(cur)) {
        append(c, cur, blk, m);
        done = RTSP_CompleteFrame(cur);
      }
      chan->part_missing = 0;
      from = m + 2;  // the part's closing CR LF
      if (from >= len) return 1;
    }
  }
  return http_part(chan, blk, from, len, c, video) | done;
}

int RTSP_GetMP4InRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  const int ch = static_cast<int>(c->ch);
  const tRtspParamSets* ps = RTSP_GetParamSets(ch);
  if (!ps || ps->codec != 0) {
    if (g_drops++ % kDropLogEvery == 0) COM_DBG("!!Ch%02d Streaming is not MPEG4 format!!\n", ch + 1);
    return 0;
  }
  int off, n;
  if (RTP_PayloadBounds(pkt, len, &off, &n) != 0) return 0;
  const int end = off + n;
  if (c->cfg && IPCAM_Model(c->cfg->flags) == kModelIcantek && end > 13) {
    const int nib = pkt[13] >> 4;
    off = nib == 0 || nib == 2 ? 18 : nib == 8 ? 28 : 12;
    if (off > end) return 0;
  }
  if (st->use_marker) return RTSP_SubGetMP4DataViaMarker(off, pkt, end, c, st);
  return RTSP_SubGetMP4Data(off, pkt, end, c, st);
}
