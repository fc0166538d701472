// RTP packets handed straight to the H.264 depacketiser: the first byte
// picks the SDP's sets, the rest are length-prefixed packets.
#include "fuzz_support.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(0, data[0] & 1);
  RTSP_StreamRecord* v = &c->stream[0];
  for (const std::string& p : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> pkt(p.begin(), p.end());
    if (RTSP_GetH264InRTPPacket(pkt.data(), static_cast<int>(pkt.size()), c, v) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
