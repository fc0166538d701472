// A remote-burn event setup as a client sends it: the body's "Idx<n>="
// lines against a list of count rows, and the speed word a playback
// answer prints.
#include <string>

#include "fuzz_support.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_remote_burn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const int count = in.U8() % 130;
  const int max = in.U8() % 130;
  const int32_t speed = static_cast<int8_t>(in.U8());
  const std::string body = in.Rest();
  int idx[130];
  const int n = RMT_ParseEventLines(body.data(), body.size(), count, idx, max);
  if (n < 0 || n > max || n > count) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (idx[i] < 0 || idx[i] >= count) __builtin_trap();
  char text[24];
  RMT_SpeedText(speed, text, sizeof text);
  return 0;
}
