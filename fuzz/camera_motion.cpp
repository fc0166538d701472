// Camera motion reports: event messages of each event model, and SEI units
// of the cameras that flag motion windows in their stream.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ipcam/rtsp_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 70000) return 0;
  FuzzInput in(data, size);
  const int model = in.U8() % 24;
  const std::string msg = in.Piece(), sei = in.Rest();
  RTSP_IsMotionMessage(model, msg.data(), static_cast<int>(msg.size()));
  RTSP_StreamMotionWindows(reinterpret_cast<const uint8_t*>(sei.data()), static_cast<int>(sei.size()));
  return 0;
}
