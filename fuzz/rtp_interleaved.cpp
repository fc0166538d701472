// The RTSP connection's byte stream carrying "$" frames, cut into blocks
// anywhere: the first byte gives the cut pattern, the rest is the stream.
#include "fuzz_support.h"
#include "ipcam/rtsp_getters.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  RTSP_ClientContext* c = FUZZ_RtpChannel(1, false);
  RTSP_StreamRecord* v = &c->stream[0];
  const size_t sizes[] = {4096, 1, 3, 1400, 7, 4095, 2, 600};
  const size_t pattern = data[0];
  size_t at = 1, k = 0;
  while (at < size) {
    const size_t want = sizes[(pattern + k++) % 8];
    const size_t n = want < size - at ? want : size - at;
    std::vector<uint8_t> block(data + at, data + at + n);
    if (RTSP_SubGetInterleavedData(c, v, block.data(), static_cast<int>(n)) > 0) FUZZ_TakeFrames(v);
    at += n;
  }
  return 0;
}
