// Base64 and "=XX" text from mail and web peers, decoded into buffers of the
// sizes the callers use, and encoded back.
#include <string>
#include <vector>

#include "common/byte_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  // A room just big enough, a small one, and none.
  const int need = static_cast<int>(size / 4 * 3 + 3);
  for (int room : {need, 16, 0}) {
    std::vector<uint8_t> out(room ? room : 1);
    int n = COM_Base64Decode(out.data(), text.c_str(), room);
    if (n > 0) {
      std::vector<char> back(4 * ((n + 2) / 3) + 1);
      COM_Base64Encode(back.data(), out.data(), n);
    }
  }
  std::vector<uint8_t> raw(text.size() + 1);
  int n = COM_HexEscapeDecode(raw.data(), text.c_str());
  if (n > 0) {
    std::vector<char> back(3 * static_cast<size_t>(n) + 1);
    COM_HexEscapeEncode(back.data(), raw.data(), n);
  }
  return 0;
}
