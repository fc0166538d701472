// An HTTP byte stream cut into blocks: the first byte picks the camera
// model (bits 0-1: 5, 9, 10 with its vendor headers, 16) and the stream
// variant (bits 2-3), the rest are length-prefixed blocks.
#include "fuzz_support.h"
#include "ipcam/rtsp_bytestream.h"
#include "ipcam/rtsp_event.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_jpeg.h"
#include "ipcam/rtsp_mp4.h"
#include "rtp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1) return 0;
  static const int kModels[4] = {5, 9, 10, 16};
  RTSP_EventOps()->DVR_SetIpcamEvent = [](int) { return 0; };
  RTSP_ClientContext* c = FUZZ_RtpChannel(4, false);
  c->cfg->flags = (c->cfg->flags & 0x0003FFFFu) | static_cast<uint32_t>(kModels[data[0] & 3]) << 24 |
                  static_cast<uint32_t>(data[0] >> 2 & 3) << 18;
  *RTSP_Mp4Channel(5) = tRtspMp4Channel{};
  RTSP_StreamRecord* v = &c->stream[0];
  for (const std::string& b : FUZZ_RtpPackets(data + 1, size - 1)) {
    std::vector<uint8_t> blk(b.begin(), b.end());
    if (RTSP_SubGetHttpData(c, v, blk.data(), static_cast<int>(blk.size())) > 0) FUZZ_TakeFrames(v);
  }
  FUZZ_TakeFrames(v);
  RTSP_FlushFrameList(c, &c->stream[1]);
  return 0;
}
