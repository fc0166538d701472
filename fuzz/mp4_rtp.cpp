// RTP packets of an MPEG-4 camera through the packet getter: the first
// byte picks the SDP's configuration (bit 0), the marker framing (bit 1)
// and the vendor (bit 2), the rest are length-prefixed packets.
#include "fuzz_support.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_mp4.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(0, false);
  // Bit 2: model 12, whose vendor header moves the payload.
  c->cfg->flags = (c->cfg->flags & ~(3u << 18) & 0x00FFFFFFu) | ((data[0] & 4) ? 12u : 5u) << 24;
  RTSP_GetParamSets(5)->codec = 0;
  *RTSP_Mp4Channel(5) = tRtspMp4Channel{};
  RTSP_StreamRecord* v = &c->stream[0];
  v->last_start_code = kRtspStartCodeIdle;
  v->use_marker = (data[0] >> 1) & 1;
  free(v->mp4_config);
  v->mp4_config = nullptr;
  v->mp4_config_len = 0;
  if (data[0] & 1) {
    static const uint8_t kCfg[] = {0, 0, 1, 0, 0, 0, 1, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00, 0x55, 0x0a, 0x04,
                                   0x1e, 0x14, 0x43, 0, 0, 1};
    v->mp4_config = static_cast<uint8_t*>(malloc(sizeof kCfg));
    memcpy(v->mp4_config, kCfg, sizeof kCfg);
    v->mp4_config_len = sizeof kCfg;
    v->mp4_config_sc = 1;
  }
  for (const std::string& p : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> pkt(p.begin(), p.end());
    const int len = static_cast<int>(pkt.size());
    if (RTSP_SubGetRTPData(c, v, pkt.data(), len) > 0) FUZZ_TakeFrames(v);
    if (RTSP_SubGetMP4Data(0, pkt.data(), len, c, v) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
