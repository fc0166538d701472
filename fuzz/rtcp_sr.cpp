// A block from a stream's RTCP socket: the sender report's time is kept for
// the receiver reports, which are then built and sent nowhere.
#include <vector>

#include "fuzz_support.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_rtcp.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  RTSP_ClientContext* c = FUZZ_RtpChannel(1, false);
  std::vector<uint8_t> block(data, data + size);
  RTSP_TakeSenderReport(&c->stream[0], block.data(), static_cast<int>(size));
  RTSP_BuildRTCPRR(c, &c->stream[0]);
  RTSP_SendRTCPRR(c);
  return 0;
}
