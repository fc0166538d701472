// What the RTP fuzz targets share: one H.264 camera channel that lives for
// the process, packets cut from an input as the capture files hold them
// (a 16-bit big-endian length, then the packet), and a frame sink that
// frees what the getters complete.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_h264.h"
#include "ipcam/rtsp_sdp.h"

inline std::vector<std::string> FUZZ_RtpPackets(const uint8_t* d, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 2 <= n;) {
    const size_t len = static_cast<size_t>(d[i] << 8 | d[i + 1]);
    i += 2;
    const size_t take = len < n - i ? len : n - i;
    out.emplace_back(reinterpret_cast<const char*>(d + i), take);
    i += take;
  }
  return out;
}

// Channel 5, H.264 over method m, with the SDP's sets when sets is set.
inline RTSP_ClientContext* FUZZ_RtpChannel(int method, bool sets) {
  static tRTSPClientConfig rec;
  static RTSP_ClientContext* ctx = [] {
    auto* c = static_cast<RTSP_ClientContext*>(calloc(1, sizeof(RTSP_ClientContext)));
    RTSP_InitConfigRecord(&rec);
    c->ch = 5;
    c->cfg = &rec;
    RTSP_ClientInit(c);
    RTSP_AllocRecvBuffer(&c->stream[0], 1 << 16);  // small, so overruns are reached
    return c;
  }();
  rec.flags = 5u << 24 | static_cast<uint32_t>(method) << 20 | 2u << 18 | kIpCamFlagOn;
  RTSP_StreamRecord& v = ctx->stream[0];
  RTSP_FlushFrameList(ctx, &v);
  v.rtp = RTSP_RtpState{};
  v.last_seq = 0;
  v.fill = 0;
  v.view.width = v.view.height = 0;
  v.payload_type = 96;
  v.server_port[0] = 0;
  v.server_port[1] = 1;
  ctx->stream[1].rtp = RTSP_RtpState{};
  ctx->stream[1].payload_type = 0;
  strcpy(ctx->stream[1].control_url, "rtsp://cam/audio");
  ctx->stream[1].server_port[0] = 2;
  ctx->stream[1].server_port[1] = 3;
  tRtspParamSets* ps = RTSP_GetParamSets(5);
  *ps = tRtspParamSets{};
  ps->codec = 2;
  if (sets) {
    static const uint8_t kSets[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x3d, 0xb0, 0x11,
                                    0, 0, 3, 0, 1, 0, 0, 3, 0, 0x32, 0x0f, 0x16, 0x2e, 0x48,
                                    0, 0, 0, 1, 0x68, 0xcb, 0x83, 0xcb, 0x20};
    memcpy(ps->buf, kSets, sizeof kSets);
    ps->len = sizeof kSets;
    ps->sprop = 1;
  }
  *RTSP_H264Channel(5) = tRtspH264Channel{};
  return ctx;
}

// As the frame sink: frees the completed frames at the head of the list.
inline void FUZZ_TakeFrames(RTSP_StreamRecord* st) {
  while (st->view.head && st->view.head->ready) {
    tIPCamFrameNode* n = st->view.head;
    st->view.head = n->next;
    if (st->view.head)
      st->view.head->prev = nullptr;
    else
      st->view.tail = nullptr;
    free(n);
  }
}
