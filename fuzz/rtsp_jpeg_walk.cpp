// A JPEG frame queued on the RTSP server: the sender's marker walk and the
// RFC 2435 packets cut from what follows its scan header.
#include "fuzz_support.h"
#include "ipcam/rtsp_server_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 128000) return 0;
  tRtspPacker p;
  RTSP_PackerStart(&p, data, static_cast<int>(size), 26);
  static uint8_t out[kRtspPacketRoom];
  for (int last = 0, n = 0; !last && n < 200; ++n)
    if (RTSP_PackNext(&p, out, &last) < 0) break;
  return 0;
}
