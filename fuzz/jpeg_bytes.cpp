// A JPEG byte stream (plain or HTTP parts with Content-Length) cut into
// blocks: bit 0 of the first byte marks the parts, the rest are
// length-prefixed blocks.
#include "fuzz_support.h"
#include "ipcam/rtsp_jpeg.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(4, false);
  c->cfg->flags = (c->cfg->flags & ~(3u << 18)) | 1u << 18 | ((data[0] & 1) ? kIpCamFlagPerRequest : 0);
  RTSP_StreamRecord* v = &c->stream[0];
  for (const std::string& b : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> blk(b.begin(), b.end());
    if (RTSP_SubGetJpegData(0, blk.data(), static_cast<int>(blk.size()), c, v) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
