#include "ipcam/rtsp_server_pack.h"

#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "ipcam/rtp.h"
#include "ipcam/rtp_jpeg.h"

namespace {

constexpr int kPtPcmu = 0, kPtPcma = 8, kPtJpeg = 26, kPtMpeg4 = 96, kPtH264 = 99;
constexpr int kJpegMaxSide = 2040;  // the RFC 2435 header holds the size in 8-pixel blocks in one byte

int be16_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Reads the tables of one DQT segment; false when a table overruns it.
bool read_dqt(const uint8_t* seg, int n, tRtspJpegScan* s) {
  for (int k = 0; k < n;) {
    const int precision = seg[k] >> 4, number = seg[k] & 0x0F;
    const int tlen = precision ? 128 : 64;
    if (k + 1 + tlen > n) return false;
    // RFC 2435 carries 8-bit tables only; a 16-bit one is skipped.
    if (precision == 0 && number < 4) {
      memcpy(s->qt[number], seg + k + 1, 64);
      s->qt_set |= static_cast<uint8_t>(1u << number);
    }
    k += 1 + tlen;
  }
  return true;
}

// Position of the first start code (00 00 01, or 00 00 00 01 when the zero
// before it lies in range) in d[from, size) with a NAL header byte after
// it, its length in *len; size when there is none. Encoders put 3-byte
// codes before the units after the first of a picture.
int find_start(const uint8_t* d, int from, int size, int* len) {
  const uint8_t* p = d + from + 2;
  const uint8_t* last = d + size - 2;  // room for the NAL header
  while (p <= last) {
    const uint8_t* q = static_cast<const uint8_t*>(memchr(p, 1, static_cast<size_t>(last - p + 1)));
    if (!q) break;
    if (q[-1] == 0 && q[-2] == 0) {
      const bool four = q - 3 >= d + from && q[-3] == 0;
      *len = four ? 4 : 3;
      return static_cast<int>(q - d) - *len + 1;
    }
    p = q + 1;
  }
  *len = 0;
  return size;
}

// RTP_FindJpegQ tries every Q; an encoder keeps its tables from picture to
// picture, so each sender remembers the last answer.
int find_q(const uint8_t* lum, const uint8_t* chm) {
  thread_local uint8_t last[128];
  thread_local int last_q = -1;
  if (last_q >= 0 && memcmp(last, lum, 64) == 0 && memcmp(last + 64, chm, 64) == 0) return last_q;
  memcpy(last, lum, 64);
  memcpy(last + 64, chm, 64);
  last_q = RTP_FindJpegQ(lum, chm);
  return last_q;
}

int pack_jpeg(tRtspPacker* p, uint8_t* out, int* last) {
  if (!p->started) {
    tRtspJpegScan s;
    if (RTSP_ReadDqtMarker(p->data, p->size, &s) != 0) return -1;
    if (s.width > kJpegMaxSide || s.height > kJpegMaxSide) {
      COM_DBG("jpeg size %dx%d not supported\n", s.width, s.height);
      return -1;
    }
    if ((s.qt_set & (1u << s.tq[0])) == 0 || (s.qt_set & (1u << s.tq[1])) == 0) {
      COM_DBG("jpeg quantization table %d/%d missing\n", s.tq[0], s.tq[1]);
      return -1;
    }
    const uint8_t* lum = s.qt[s.tq[0]];
    const uint8_t* chm = s.qt[s.tq[1]];
    int q = find_q(lum, chm);
    p->jpeg_qt_len = 0;
    if (q > 99) {
      // Tables of no standard Q go in band with Q 255 (receivers drop a
      // picture of the reserved Q 0).
      q = 255;
      uint8_t* t = p->jpeg_qt;
      t[0] = 0;    // MBZ
      t[1] = 0;    // both tables 8-bit
      t[2] = 0;
      t[3] = 128;  // length
      memcpy(t + 4, lum, 64);
      memcpy(t + 68, chm, 64);
      p->jpeg_qt_len = 4 + 128;
    }
    uint8_t* h = p->jpeg_hdr;
    h[0] = 0;  // type-specific
    h[4] = static_cast<uint8_t>((s.sampling == 0x22 ? 1 : 0) + (s.dri ? 64 : 0));
    h[5] = static_cast<uint8_t>(q);
    h[6] = static_cast<uint8_t>(s.width / 8);
    h[7] = static_cast<uint8_t>(s.height / 8);
    p->jpeg_hdr_len = 8;
    if (s.dri) {
      h[8] = static_cast<uint8_t>(s.dri >> 8);
      h[9] = static_cast<uint8_t>(s.dri);
      h[10] = h[11] = 0xFF;  // first and last packet of a restart interval, count 0x3FFF
      p->jpeg_hdr_len = 12;
    }
    p->pos = s.scan;
    p->offset = 0;
  }
  uint8_t* h = p->jpeg_hdr;
  h[1] = static_cast<uint8_t>(p->offset >> 16);
  h[2] = static_cast<uint8_t>(p->offset >> 8);
  h[3] = static_cast<uint8_t>(p->offset);
  // The first packet's tables take from its share of the frame's bytes.
  const int qt = p->offset == 0 ? p->jpeg_qt_len : 0;
  const int rest = p->size - p->pos;
  const int n = rest < kRtspPayloadMax - qt ? rest : kRtspPayloadMax - qt;
  memcpy(out, h, static_cast<size_t>(p->jpeg_hdr_len));
  memcpy(out + p->jpeg_hdr_len, p->jpeg_qt, static_cast<size_t>(qt));
  memcpy(out + p->jpeg_hdr_len + qt, p->data + p->pos, static_cast<size_t>(n));
  p->pos += n;
  p->offset += n;
  *last = p->pos >= p->size;
  return p->jpeg_hdr_len + qt + n;
}

int pack_h264(tRtspPacker* p, uint8_t* out, int* last) {
  const uint8_t* d = p->data;
  const int first = !p->started;
  int sc = 0;
  if (first) {
    p->pos = find_start(d, 0, p->size, &sc);
    if (sc == 0) {
      COM_DBG("not support this NAL unit\n");
      return -1;
    }
  }
  int len;
  if (p->fu) {
    int n = p->nal_end - p->pos;
    if (n > kRtspPayloadMax) n = kRtspPayloadMax;
    out[0] = p->fu_ind;
    out[1] = static_cast<uint8_t>(p->fu_type | (p->pos + n == p->nal_end ? 0x40 : 0));
    memcpy(out + 2, d + p->pos, static_cast<size_t>(n));
    p->pos += n;
    p->fu = p->pos < p->nal_end;
    len = 2 + n;
  } else {
    // The cursor stands on a start code.
    if (!first && find_start(d, p->pos, p->size, &sc) != p->pos) sc = 0;
    if (sc == 0) {
      COM_DBG("not support this video format NAL=%d\n", -1);
      return -1;
    }
    const int nal = p->pos + sc;  // the NAL header
    const uint8_t hdr = d[nal];
    const int type = hdr & 0x1F;
    if (type == 7) {
      // Parameter sets (and what else precedes the slice) go in one packet,
      // start codes between them included.
      int end = p->size;
      for (int q = nal, n; (q = find_start(d, q, p->size, &n)) < p->size; q += n) {
        const int t = d[q + n] & 0x1F;
        if (t == 1 || t == 5) {
          end = q;
          break;
        }
      }
      len = end - nal;
      if (len > kRtspPayloadMax) {
        COM_DBG("parameter sets too long=%d\n", len);
        return -1;
      }
      memcpy(out, d + nal, static_cast<size_t>(len));
      p->pos = end;
    } else if (type == 1 || type == 5 || type == 8) {
      int n;
      const int nal_end = find_start(d, nal, p->size, &n);
      if (nal_end - p->pos <= kRtspPayloadMax) {
        len = nal_end - nal;
        memcpy(out, d + nal, static_cast<size_t>(len));
        p->pos = nal_end;
      } else {
        p->fu_ind = static_cast<uint8_t>((hdr & 0xE0) | 28);
        p->fu_type = static_cast<uint8_t>(type);
        p->nal_end = nal_end;
        p->fu = 1;
        // The start code and the NAL header count against the first
        // fragment's share of the frame.
        out[0] = p->fu_ind;
        out[1] = static_cast<uint8_t>(0x80 | type);
        len = p->pos + kRtspPayloadMax - (nal + 1);
        memcpy(out + 2, d + nal + 1, static_cast<size_t>(len));
        p->pos += kRtspPayloadMax;
        len += 2;
      }
    } else {
      if (first)
        COM_DBG("not support this NAL unit\n");
      else
        COM_DBG("not support this video format NAL=%d\n", type);
      return -1;
    }
  }
  *last = p->pos >= p->size;
  return len;
}

int pack_plain(tRtspPacker* p, uint8_t* out, int* last) {
  const int rest = p->size - p->pos;
  const int n = rest < kRtspPayloadMax ? rest : kRtspPayloadMax;
  memcpy(out, p->data + p->pos, static_cast<size_t>(n));
  p->pos += n;
  *last = p->pos >= p->size;
  return n;
}

void put_hex(char* out, uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  out[0] = kHex[b >> 4];
  out[1] = kHex[b & 15];
}

}  // namespace

int RTSP_ReadDqtMarker(const uint8_t* d, int size, tRtspJpegScan* s) {
  memset(s, 0, sizeof *s);
  int i = 0;
  while (i + 1 < size && !(d[i] == 0xFF && d[i + 1] == 0xD8)) ++i;
  i += 2;
  bool sof = false;
  while (i + 1 < size) {
    if (d[i] != 0xFF) break;
    const uint8_t m = d[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    if (m == 0xD9 || i + 4 > size) break;
    const int len = be16_at(d + i + 2);
    if (len < 2 || i + 2 + len > size) break;
    const uint8_t* seg = d + i + 4;
    const int n = len - 2;
    if (m == 0xDB) {
      if (!read_dqt(seg, n, s)) break;
    } else if (m == 0xDD) {
      if (n < 2) break;
      s->dri = be16_at(seg);
    } else if (m >= 0xC0 && m <= 0xC2) {
      if (n < 6 || seg[5] < 1 || n < 6 + 3 * seg[5]) break;
      s->height = be16_at(seg + 1);
      s->width = be16_at(seg + 3);
      s->sampling = seg[7];
      s->tq[0] = seg[8] & 3;
      s->tq[1] = seg[5] > 1 ? seg[11] & 3 : s->tq[0];
      sof = true;
    } else if (m == 0xDA) {
      // The scan needs a frame header before it and data after it.
      if (!sof || i + 2 + len >= size) break;
      s->scan = i + 2 + len;
      return 0;
    }
    i += 2 + len;
  }
  COM_DBG("locate_sos_marker failed\n");
  return -1;
}

void RTSP_PackerStart(tRtspPacker* p, const uint8_t* data, int size, int payload_type) {
  memset(p, 0, sizeof *p);
  p->data = data;
  p->size = size;
  p->payload_type = payload_type;
}

int RTSP_PackNext(tRtspPacker* p, uint8_t* out, int* last) {
  *last = 0;
  if (p->pos >= p->size && p->started) return -1;
  int len;
  switch (p->payload_type) {
    case kPtJpeg:
      len = pack_jpeg(p, out, last);
      break;
    case kPtH264:
      len = pack_h264(p, out, last);
      break;
    case kPtPcmu:
    case kPtPcma:
    case kPtMpeg4:
      len = pack_plain(p, out, last);
      break;
    default:
      COM_DBG("not support this video format\n");
      return -1;
  }
  p->started = 1;
  return len;
}

int RTSP_WriteRtpHeader(uint8_t* out, int payload_type, int marker, uint16_t seq, uint32_t ts, uint32_t ssrc) {
  RtpHeader h{};
  h.vpxcc = 0x80;
  h.mpt = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  h.seq = seq;
  h.timestamp = ts;
  h.ssrc = ssrc;
  memcpy(out, &h, sizeof h);
  return kRtpHeaderLen;
}

int RTSP_WriteInterleaved(uint8_t* out, int channel, int len) {
  out[0] = '$';
  out[1] = static_cast<uint8_t>(channel);
  out[2] = static_cast<uint8_t>(len >> 8);
  out[3] = static_cast<uint8_t>(len);
  return kRtspInterleavedLen;
}

int RTSP_Mpeg4SdpParams(const uint8_t* d, int size, int* profile, char* config, int cap) {
  constexpr int kConfigMax = 127;
  if (cap <= kConfigMax) return -1;
  int n = 0;  // digits collected
  uint32_t reg = 0xFFFFFFFF;
  config[0] = 0;
  for (int i = 0; i < size; ++i) {
    reg = reg << 8 | d[i];
    if (n > 0) {
      if (reg == 0x000001B6 && n > 6) {
        n -= 6;  // the VOP start code's first three bytes
        config[n] = 0;
        return 0;
      }
      if (n + 2 > kConfigMax) break;
      put_hex(config + n, d[i]);
      n += 2;
      continue;
    }
    if (reg == 0x000001B0) {
      if (i + 1 >= size) break;
      *profile = d[i + 1];
      memcpy(config, "000001B0", 8);
      n = 8;
    } else if (reg <= 0x0000011F && reg >= 0x00000100) {
      // A stream that starts at its video object: a profile of its own.
      *profile = 245;
      snprintf(config, static_cast<size_t>(cap), "000001B0F5000001B509000001%02X", d[i]);
      n = 28;
    }
  }
  config[0] = 0;
  return -1;
}
