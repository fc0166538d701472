// A frame record over a receive ring: the first 12 bytes place the frame
// (start, length, end, codec) in a ring made of the rest, which may wrap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "core/ipcam_feed.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 12 || size > 65536) return 0;
  uint32_t at, len, end;
  memcpy(&at, data, 4);
  memcpy(&len, data + 4, 4);
  memcpy(&end, data + 8, 4);
  std::vector<uint8_t> ring(data + 12, data + size);
  tIPCamClientView rx{};
  rx.ring_base = ring.data();
  rx.ring_size = static_cast<int32_t>(ring.size());
  RTSP_FrameRecord f{};
  // Positions may fall outside the ring on purpose; the check refuses them unread.
  const uintptr_t base = reinterpret_cast<uintptr_t>(ring.data());
  f.node.data = reinterpret_cast<const uint8_t*>(base + (at & 0xFFFF));
  f.node.size = len & 0xFFFFF;
  f.node.codec = static_cast<int16_t>(end >> 28);
  f.end = (end & 0x8000000) ? nullptr : reinterpret_cast<const uint8_t*>(base + (end & 0xFFFF));
  RTSP_CheckRawData(&rx, &f);
  return 0;
}
