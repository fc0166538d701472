// The address values of the network settings forms.
#include <string>

#include "fuzz_support.h"
#include "web/rmt_network_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Preset to -1, outside 0 to 255, so a value the parser leaves unwritten while returning 0 trips
  // the range check below.
  int32_t out[4] = {-1, -1, -1, -1};
  if (RMT_ParseNetAddr(text.c_str(), out) == 0)
    for (int32_t v : out)
      if (v < 0 || v > 255) __builtin_trap();
  return 0;
}
