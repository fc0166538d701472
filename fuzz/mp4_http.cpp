// An HTTP stream of MPEG-4 parts with "Content-Length: " headers, cut into
// blocks as the receive loop reads them (a 16-bit big-endian length, then
// the block).
#include "fuzz_support.h"
#include "ipcam/rtsp_mp4.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  RTSP_ClientContext* c = FUZZ_RtpChannel(4, false);
  c->cfg->flags = c->cfg->flags & ~(3u << 18);
  *RTSP_Mp4Channel(5) = tRtspMp4Channel{};
  RTSP_StreamRecord* v = &c->stream[0];
  for (const std::string& b : FUZZ_RtpPackets(data, size)) {
    std::vector<uint8_t> blk(b.begin(), b.end());
    if (RTSP_SubGetHttpMP4Data(0, blk.data(), static_cast<int>(blk.size()), c, v) > 0) FUZZ_TakeFrames(v);
  }
  return 0;
}
