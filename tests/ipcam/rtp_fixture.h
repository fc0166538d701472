// RTP packets of an H.264 camera built by hand, a channel context that
// takes them without sockets, and the frames its pending list hands on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_h264.h"
#include "ipcam/rtsp_jpeg.h"
#include "ipcam/rtsp_mp4.h"
#include "ipcam/rtsp_sdp.h"

namespace rtpfix {

using Bytes = std::string;
inline Bytes B(std::initializer_list<int> v) {
  Bytes s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}
const Bytes kSC = B({0, 0, 0, 1});
// A 640x480 baseline SPS and its PPS, as x264 writes them.
const Bytes kSps = B({0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x3d, 0xb0, 0x11, 0x00, 0x00,
                      0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x16, 0x2e, 0x48});
const Bytes kPps = B({0x68, 0xcb, 0x83, 0xcb, 0x20});
constexpr uint32_t kSsrc = 0x11223344;
constexpr int kPt = 96;

// Header fields a camera may add: CSRCs, an extension of ext words, padding.
struct Extras {
  int csrc = 0, ext_words = -1, pad = 0;
};

inline Bytes Rtp(uint16_t seq, bool marker, const Bytes& payload, Extras x = {}, int pt = kPt,
                 uint32_t ssrc = kSsrc) {
  Bytes p(12, '\0');
  p[0] = static_cast<char>(0x80 | (x.pad ? 0x20 : 0) | (x.ext_words >= 0 ? 0x10 : 0) | x.csrc);
  p[1] = static_cast<char>((marker ? 0x80 : 0) | pt);
  p[2] = static_cast<char>(seq >> 8);
  p[3] = static_cast<char>(seq);
  p[4] = 0, p[5] = 0, p[6] = 0x0e, p[7] = 0x10;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < x.csrc; ++i) p += B({0xCC, 0xCC, 0xCC, i});
  if (x.ext_words >= 0) {
    p += B({0xBE, 0xDE, 0, x.ext_words});
    p += Bytes(4 * static_cast<size_t>(x.ext_words), '\xEE');
  }
  p += payload;
  if (x.pad) {
    p += Bytes(static_cast<size_t>(x.pad - 1), '\0');
    p.push_back(static_cast<char>(x.pad));
  }
  return p;
}

// A slice NAL unit of n bytes: IDR (5) or non-IDR (1).
inline Bytes Slice(int type, size_t n, char fill = 'x') {
  Bytes s(n, fill);
  s[0] = static_cast<char>(type == 5 ? 0x65 : 0x41);
  return s;
}
inline Bytes Stap(const std::vector<Bytes>& units) {
  Bytes s = B({0x18});
  for (const Bytes& u : units) s += B({static_cast<int>(u.size() >> 8), static_cast<int>(u.size() & 0xFF)}) + u;
  return s;
}
// FU-A fragments of a NAL unit, each carrying at most size bytes of it.
inline std::vector<Bytes> FuA(const Bytes& nal, size_t size) {
  std::vector<Bytes> out;
  const uint8_t hdr = static_cast<uint8_t>(nal[0]);
  for (size_t at = 1; at < nal.size(); at += size) {
    const size_t n = std::min(size, nal.size() - at);
    uint8_t fu = hdr & 0x1F;
    if (at == 1) fu |= 0x80;
    if (at + n == nal.size()) fu |= 0x40;
    out.push_back(B({(hdr & 0xE0) | 28, fu}) + nal.substr(at, n));
  }
  return out;
}

struct Frame {
  int kind;
  uint32_t serial;
  Bytes bytes;
  bool operator==(const Frame&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Frame& f) {
  return o << "{kind " << f.kind << ", sn " << f.serial << ", " << f.bytes.size() << " bytes}";
}

// The view's first completed frame copied out of the ring into *out and
// unlinked from the list, as a frame sink takes it; null when none is
// ready. The caller frees the node.
inline tIPCamFrameNode* PopReadyFrame(tIPCamClientView* v, Frame* out) {
  tIPCamFrameNode* n = v->head;
  if (!n || !n->ready) return nullptr;
  *out = Frame{n->kind, n->serial, {}};
  const int first = static_cast<int>(n->data - v->ring_base);
  for (uint32_t i = 0; i < n->size; ++i)
    out->bytes.push_back(static_cast<char>(v->ring_base[(first + static_cast<int>(i)) % v->ring_size]));
  v->head = n->next;
  if (v->head)
    v->head->prev = nullptr;
  else
    v->tail = nullptr;
  return n;
}

// Channel 3 of a camera sending H.264 with payload type 96 over method m.
class Channel {
 public:
  explicit Channel(int method = 0, uint32_t extra_flags = 0, int ring = kRtspVideoRingSize) {
    RTSP_InitConfigRecord(&rec_);
    rec_.flags = 5u << 24 | static_cast<uint32_t>(method) << 20 | 2u << 18 | kIpCamFlagOn | extra_flags;
    ctx_ = static_cast<RTSP_ClientContext*>(calloc(1, sizeof(RTSP_ClientContext)));
    ctx_->ch = 3;
    ctx_->cfg = &rec_;
    RTSP_ClientInit(ctx_);
    video().payload_type = kPt;
    video().server_port[0] = 0;
    video().server_port[1] = 1;
    RTSP_AllocRecvBuffer(&video(), ring);
    tRtspParamSets* ps = RTSP_GetParamSets(3);
    *ps = tRtspParamSets{};
    ps->codec = 2;
    *RTSP_H264Channel(3) = tRtspH264Channel{};
    *RTSP_Mp4Channel(3) = tRtspMp4Channel{};
    video().last_start_code = kRtspStartCodeIdle;
  }
  ~Channel() {
    for (RTSP_StreamRecord& st : ctx_->stream) {
      RTSP_FlushFrameList(ctx_, &st);
      free(const_cast<uint8_t*>(st.view.ring_base));
      st.view.ring_base = nullptr;
    }
    RTSP_ClientInit(ctx_);  // frees what the context took
    free(ctx_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  RTSP_ClientContext* ctx() { return ctx_; }
  RTSP_StreamRecord& video() { return ctx_->stream[0]; }
  void SdpSets() {
    tRtspParamSets* ps = RTSP_GetParamSets(3);
    const Bytes sets = kSC + kSps + kSC + kPps;
    memcpy(ps->buf, sets.data(), sets.size());
    ps->len = static_cast<uint32_t>(sets.size());
    ps->sprop = 1;
  }
  // Another stream variant (0 MPEG-4, 1 JPEG), as the SDP announced it.
  void Variant(int v) {
    rec_.flags = (rec_.flags & ~(3u << 18)) | static_cast<uint32_t>(v) << 18;
    RTSP_GetParamSets(3)->codec = static_cast<uint8_t>(v);
    codec_ = v;
  }
  // The SDP's MPEG-4 configuration.
  void Mp4Config(const Bytes& cfg) {
    free(video().mp4_config);
    video().mp4_config = static_cast<uint8_t*>(malloc(cfg.size()));
    memcpy(video().mp4_config, cfg.data(), cfg.size());
    video().mp4_config_len = static_cast<int32_t>(cfg.size());
    video().mp4_config_sc = cfg.size() >= 3 && cfg.compare(cfg.size() - 3, 3, B({0, 0, 1})) == 0;
  }
  int Udp(const Bytes& p) { return Take(RTSP_SubGetRTPData(ctx_, &video(), U(p), static_cast<int>(p.size()))); }
  int Http(const Bytes& block) {
    return Take(RTSP_SubGetHttpMP4Data(0, U(block), static_cast<int>(block.size()), ctx_, &video()));
  }
  int JpegBytes(const Bytes& block) {
    return Take(RTSP_SubGetJpegData(0, U(block), static_cast<int>(block.size()), ctx_, &video()));
  }
  void Flags(uint32_t f) { rec_.flags = rec_.flags | f; }
  void Model(int m) { rec_.flags = (rec_.flags & 0x00FFFFFFu) | static_cast<uint32_t>(m) << 24; }
  // One block through a data getter of the receive loop.
  int Feed(RTSP_DataGetter g, const Bytes& block) {
    return Take(g(ctx_, &video(), U(block), static_cast<int>(block.size())));
  }
  // The expected size each frame taken was announced with (0 none).
  const std::vector<int32_t>& announced() const { return announced_; }
  int Tcp(const Bytes& block) {
    return Take(RTSP_SubGetInterleavedData(ctx_, &video(), U(block), static_cast<int>(block.size())));
  }
  // The frames the sink took so far.
  const std::vector<Frame>& frames() const { return frames_; }

 private:
  static const uint8_t* U(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
  // As the frame sink: takes the completed frames in list order.
  int Take(int rc) {
    Frame f;
    while (tIPCamFrameNode* n = PopReadyFrame(&video().view, &f)) {
      EXPECT_EQ(n->pic_type, n->kind > 0 ? n->kind : 0);
      EXPECT_EQ(n->codec, codec_);
      frames_.push_back(f);
      announced_.push_back(reinterpret_cast<RTSP_FrameRecord*>(n)->suppose_size);
      free(n);
    }
    return rc;
  }

  tRTSPClientConfig rec_;
  RTSP_ClientContext* ctx_;
  std::vector<Frame> frames_;
  std::vector<int32_t> announced_;
  int codec_ = 2;
};

// "$", channel, length, packet.
inline Bytes Interleave(int channel, const Bytes& pkt) {
  return B({'$', channel, static_cast<int>(pkt.size() >> 8), static_cast<int>(pkt.size() & 0xFF)}) + pkt;
}

}  // namespace rtpfix
