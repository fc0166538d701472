// RTP packets of a motion-JPEG camera (RFC 2435) through the packet
// getter: bit 0 of the first byte picks the marker framing, the rest are
// length-prefixed packets.
#include "fuzz_support.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_jpeg.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(0, false);
  c->cfg->flags = (c->cfg->flags & ~(3u << 18)) | 1u << 18;
  RTSP_GetParamSets(5)->codec = 1;
  *RTSP_JpegChannel(5) = tRtspJpegChannel{};
  RTSP_StreamRecord* v = &c->stream[0];
  v->use_marker = data[0] & 1;
  for (const std::string& p : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> pkt(p.begin(), p.end());
    if (RTSP_SubGetRTPData(c, v, pkt.data(), static_cast<int>(pkt.size())) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
