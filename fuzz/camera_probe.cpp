// The firmware probes' readers: the first byte picks the Axis API reply,
// the Quelor root page or the Quelor Brand list; the rest is the reply.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ipcam/rtsp_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 1 || size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: RTSP_AxisReplyIsV3(text.c_str()); break;
    case 1: RTSP_QuelorFamilyOfPage(text.c_str()); break;
    default: RTSP_QuelorFamilyOfBrand(text.c_str()); break;
  }
  return 0;
}
