/*
 * Turns Motion JPEG input into frames of a stream's receive ring, on two paths: RTP packets go
 * through RTSP_GetJpgInRTPPacket, a plain byte stream through RTSP_SubGetJpegData. Both open a
 * frame, append picture bytes and complete it at its end. Both keep the last byte handled in
 * last_start_code, so that an end marker cut in two by a packet or block border is still found.
 * The RTP path also needs its packets in order: expect_off and wait_key carry its gap check from
 * one packet to the next.
 */
#include "ipcam/rtsp_jpeg.h"

#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "ipcam/rtp.h"
#include "ipcam/rtp_jpeg.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_sdp.h"

namespace {

constexpr int kJpegHdrLen = 8;
constexpr int kRestartHdrLen = 4;
constexpr int kQHdrLen = 4;
constexpr int kQTablesLen = 128;  // luminance, then chrominance
constexpr int kDropLogEvery = 500;
constexpr uint8_t kEoi[2] = {0xFF, 0xD9};

tRtspJpegChannel g_chan[kRtspClients];
int g_drops;

// One RFC 2435 packet's headers, read only where the payload holds them.
struct Fragment {
  uint32_t off;
  int type, q, w8, h8, interval;
  // Points into the packet itself, so it is valid only as long as the packet's buffer.
  const uint8_t* lum = nullptr;  // in-band tables, or null
  const uint8_t* data;
  int n;
};

// 0, or -1 for a packet shorter than the headers it announces.
int parse(const uint8_t* p, int n, Fragment* f) {
  if (n < kJpegHdrLen) return -1;
  // Three bytes, high byte first: 00 05 A0 is offset 1440.
  f->off = uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  f->type = p[4];
  f->q = p[5];
  f->w8 = p[6];
  f->h8 = p[7];
  f->interval = 0;
  if (f->w8 == 0 || f->h8 == 0) return -1;
  int at = kJpegHdrLen;
  if (f->type >= 64 && f->type <= 127) {
    if (n < at + kRestartHdrLen) return -1;
    f->interval = p[at] << 8 | p[at + 1];
    at += kRestartHdrLen;
  }
  // Only a picture's first fragment carries tables; in later ones the picture data follows
  // directly.
  if (f->q >= 128 && f->off == 0) {
    if (n < at + kQHdrLen) return -1;
    const int len = p[at + 2] << 8 | p[at + 3];
    at += kQHdrLen;
    // A length above 128 is accepted: the first 128 bytes are used and the rest is skipped. Below
    // 128, 0 included, the packet is refused.
    if (len < kQTablesLen || len > n - at) return -1;
    f->lum = p + at;
    at += len;
  }
  f->data = p + at;
  f->n = n - at;
  return 0;
}

// The last two bytes stored in the ring end the picture with an EOI.
bool ends_in_eoi(const RTSP_StreamRecord* st) {
  // Adding size keeps the index from going negative when the ring has just wrapped: with fill 1
  // and size 1000 the two bytes are at 999 and 0.
  const int size = st->view.ring_size;
  return st->view.ring_base[(st->fill - 2 + size) % size] == 0xFF &&
         st->view.ring_base[(st->fill - 1 + size) % size] == 0xD9;
}

int complete(RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  if (!RTSP_OpenFrame(st)) return 0;
  if (!ends_in_eoi(st)) RTSP_FrameAppend(c, st, kEoi, 2);
  return RTSP_CompleteFrame(st);
}

// After the EOI of bytes p (n) that follow the stored byte last: its
// length, or 0 when there is none.
int through_eoi(const uint8_t* p, int n, uint8_t last) {
  // Looks for each D9 and tests the byte in front of it. For a D9 at p[0] that byte is last, so
  // last = FF gives length 1.
  for (const uint8_t* q = p; (q = static_cast<const uint8_t*>(memchr(q, 0xD9, static_cast<size_t>(p + n - q))));) {
    if ((q > p ? q[-1] : last) == 0xFF) return static_cast<int>(q - p) + 1;
    ++q;
  }
  return 0;
}

// Completes the open picture of the byte stream, checking its announced size.
int complete_split(RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  RTSP_FrameRecord* f = RTSP_OpenFrame(st);
  if (!f || !RTSP_CompleteFrame(st)) return 0;
  if (f->suppose_size > 0 && static_cast<uint32_t>(f->suppose_size) != f->node.size)
    COM_DBG("ch%02d [%d] not match - (suppose_size, size) = (%d, %d)\n", static_cast<int>(c->ch),
            static_cast<int>(f->node.serial), f->suppose_size, static_cast<int>(f->node.size));
  return 1;
}

}  // namespace

// Bytes of the open picture are not copied one by one: run marks the first one not yet stored, and
// the stretch from there is appended at the EOI or at the end of the block.
int RTSP_SubGetJpegData(int first, const uint8_t* buf, int end, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  if (!st->view.ring_base || !buf || first < 0 || end <= first) return 0;
  const bool parts = c->cfg && (c->cfg->flags & kIpCamFlagPerRequest);
  int done = 0, pending = 0, run = first;
  // An EOI split after its FF, even into a block of one byte, still ends
  // the picture.
  unsigned code = RTSP_OpenFrame(st) ? st->last_start_code : 0;
  for (int i = first; i < end; ++i) {
    code = (code << 8 | buf[i]) & 0xFFFF;
    if (!RTSP_OpenFrame(st)) {
      // Searches for the length once per picture: -1 records that none was found, so the search is
      // not repeated at every byte up to the next SOI.
      if (parts && pending == 0) {
        pending = COM_GetContentLength(reinterpret_cast<const char*>(buf + i), end - i);
        if (pending == 0) pending = -1;
      }
      if (code != 0xFFD8) continue;
      ++st->frame_count;
      RTSP_FrameRecord* f = RTSP_NewFrame(c, st, true, false);
      // Without a frame the picture is passed over, as bytes outside a frame are ignored until the
      // next SOI.
      if (!f) continue;
      f->suppose_size = pending > 0 ? pending : 0;
      pending = 0;
      static constexpr uint8_t kSoi[2] = {0xFF, 0xD8};
      RTSP_FrameAppend(c, st, kSoi, 2);
      // The SOI has just been stored from kSoi, so the unsaved stretch begins behind it.
      run = i + 1;
      continue;
    }
    if (code == 0xFFC0 && st->view.width == 0 && st->view.height == 0)
      RTSP_ParseVideoHeader(1, buf + i, end - i, st);
    if (code == 0xFFD9) {
      // Includes the D9. When the FF ended the previous block, this appends just the one byte.
      RTSP_FrameAppend(c, st, buf + run, i + 1 - run);
      done += complete_split(c, st);
      run = i + 1;
    }
  }
  if (RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, buf + run, end - run);
  st->last_start_code = buf[end - 1];
  return done;
}

int RTSP_ParseJpegRTPHeader(int at, const uint8_t* pkt, int len, int* payload_off, tRtpJpegWork* w) {
  Fragment f;
  if (!pkt || at < 0 || len < at || parse(pkt + at, len - at, &f) != 0) return -1;
  *payload_off = static_cast<int>(f.data - pkt);
  // Later fragments leave the work area as the first one filled it; a null w asks for the offsets
  // only.
  if (f.off == 0 && w) {
    if (f.lum) {
      memcpy(w->lum, f.lum, 64);
      memcpy(w->chm, f.lum + 64, 64);
    } else {
      RTP_MakeJpegQTables(f.q, w->lum, w->chm);
    }
    w->hdr_len = RTP_MakeJpegHeader(w->hdr, f.type, f.w8, f.h8, w->lum, w->chm, f.interval);
  }
  return static_cast<int>(f.off);
}

tRtspJpegChannel* RTSP_JpegChannel(int ch) { return ch >= 0 && ch < kRtspClients ? &g_chan[ch] : nullptr; }

// Offset 0 starts a picture, a gap starts skipping, and any other fragment is appended to the open
// frame. The picture ends at the first EOI, or with use_marker at the RTP marker.
int RTSP_GetJpgInRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  const int ch = static_cast<int>(c->ch);
  tRtspJpegChannel* chan = RTSP_JpegChannel(ch);
  const tRtspParamSets* ps = RTSP_GetParamSets(ch);
  if (!chan || !st->view.ring_base) return 0;
  if (!ps || ps->codec != 1) {
    // One counter serves all channels, and one dropped packet in 500 is logged.
    if (g_drops++ % kDropLogEvery == 0) COM_DBG("!!Ch%02d Streaming is not MJPEG format!!\n", ch + 1);
    return 0;
  }
  int off, n;
  Fragment f;
  if (RTP_PayloadBounds(pkt, len, &off, &n) != 0 || parse(pkt + off, n, &f) != 0) return 0;
  const bool marker = RTP_Marker(pkt) != 0;
  if (f.off == 0) {
    uint8_t lum[64], chm[64];
    if (f.lum) {
      memcpy(lum, f.lum, 64);
      memcpy(chm, f.lum + 64, 64);
    } else {
      RTP_MakeJpegQTables(f.q, lum, chm);
    }
    uint8_t hdr[kJpegHeaderMax];
    const int hlen = RTP_MakeJpegHeader(hdr, f.type, f.w8, f.h8, lum, chm, f.interval);
    st->rtp.wait_key = 0;
    // Sizes come in units of 8 pixels: w8 = 80 is a width of 640.
    if (st->view.width == 0 && st->view.height == 0) RTSP_SetPictureSize(st, f.w8 * 8, f.h8 * 8);
    if (RTSP_OpenFrame(st)) {
      // Its last fragment never came: an unfinished picture would hold up
      // every frame behind it.
      COM_DBG("Warning! ch%02d [%lu] abnormal pLinkTail\n", ch, static_cast<unsigned long>(st->last_seq));
      RTSP_DropOpenFrame(st);
    }
    ++st->frame_count;
    if (!RTSP_NewFrame(c, st, true, false)) return 0;
    RTSP_FrameAppend(c, st, hdr, hlen);
    // Gives through_eoi the byte that precedes this packet's picture data.
    st->last_start_code = hdr[hlen - 1];
  } else if (st->rtp.wait_key || f.off != chan->expect_off) {
    if (!st->rtp.wait_key) {
      COM_DBG("Discont off_t : ch%02d (%d <-> %d) [%d %d]\n", ch, static_cast<int>(chan->expect_off),
              static_cast<int>(f.off), 0, marker ? 1 : 0);
      RTSP_DropOpenFrame(st);
      st->rtp.wait_key = 1;
    }
    // The marker ends the damaged picture, so skipping stops here. With 0 expected, a later
    // fragment that does not start a picture counts as a gap again.
    if (marker) {
      st->rtp.wait_key = 0;
      chan->expect_off = 0;
    }
    return 0;
  }
  // Offset 1440 with 1400 bytes makes 2840 the next one expected. This is set before the check for
  // an open frame, so fragments left over after an early EOI do not count as a gap.
  chan->expect_off = f.off + static_cast<uint32_t>(f.n);
  if (!RTSP_OpenFrame(st)) return 0;
  int take = f.n;
  if (!st->use_marker) {
    const int e = through_eoi(f.data, f.n, st->last_start_code);
    if (e > 0) {
      RTSP_FrameAppend(c, st, f.data, e);
      return complete(c, st);
    }
  } else if (marker) {
    // What follows the picture's last EOI is not part of it.
    for (int i = f.n - 1; i > 0; --i)
      if (f.data[i - 1] == 0xFF && f.data[i] == 0xD9) {
        take = i + 1;
        break;
      }
  }
  RTSP_FrameAppend(c, st, f.data, take);
  if (take > 0) st->last_start_code = f.data[take - 1];
  return marker ? complete(c, st) : 0;
}
