// RTP datagrams of a camera as the UDP getter takes them, each also checked
// by the header check: the first byte picks key-frames-only and the SDP's
// sets, the rest are length-prefixed packets.
#include "fuzz_support.h"
#include "ipcam/rtsp_getters.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(0, data[0] & 1);
  if (data[0] & 2) c->cfg->flags = c->cfg->flags | kIpCamFlagKeyOnly;
  RTSP_StreamRecord* v = &c->stream[0];
  for (const std::string& p : FUZZ_RtpPackets(data + 1, size - 1)) {
    // An exact copy, so a read past the packet is seen.
    std::vector<uint8_t> pkt(p.begin(), p.end());
    RTSP_CheckRTPHeader(pkt.data(), static_cast<int>(pkt.size()), v);
    if (RTSP_SubGetRTPData(c, v, pkt.data(), static_cast<int>(pkt.size())) > 0) FUZZ_TakeFrames(v);
    RTSP_SubGetAudioRTPData(c, &c->stream[1], pkt.data(), static_cast<int>(pkt.size()));
  }
  return 0;
}
