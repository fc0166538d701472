// A native "@2" frame stream cut into blocks: the first byte's bits 0-1
// are the stream variant, the rest are length-prefixed blocks. No socket:
// a header read ahead gets nothing.
#include "fuzz_support.h"
#include "ipcam/rtsp_bytestream.h"
#include "ipcam/rtsp_getters.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(4, false);
  c->cfg->flags = (c->cfg->flags & ~(3u << 18)) | static_cast<uint32_t>(data[0] & 3) << 18;
  RTSP_StreamRecord* v = &c->stream[0];
  v->sock[0] = -1;
  v->drv_skip = 0;
  v->drv_collect = 0;
  for (const std::string& b : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> blk(b.begin(), b.end());
    if (RTSP_SubGetDrvData(c, v, blk.data(), static_cast<int>(blk.size())) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
