// The "MSG" frame and the line texts of "/customPtz.set".
#include <string>

#include "fuzz_support.h"
#include "web/rmt_ptz_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  // Each text has its own length byte: 13 asks for 5 characters, a multiple of 8 for none.
  const std::string data_bits = in.Take(in.U8() % 8);
  const std::string parity = in.Take(in.U8() % 8);
  const std::string baud = in.Take(in.U8() % 8);
  const std::string msg = in.Rest();
  uint8_t out[10];
  const int n = RMT_DecodePtzMsg(msg.c_str(), out, 10);
  if (n < 0 || n > 10) __builtin_trap();
  const uint32_t w = RMT_Rs485SetWord(data_bits.c_str(), "2", parity.c_str(), baud.c_str());
  // Only the low nine bits may be set, so 0x200 or above traps whatever the three texts held.
  if (w & ~0x1FFu) __builtin_trap();
  return 0;
}
