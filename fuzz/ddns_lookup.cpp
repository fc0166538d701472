// The DDNS service's address-lookup reply (brand 243's public address),
// copied into texts of the sizes the refresh thread keeps.
#include <string>
#include <vector>

#include "core/ddns_thread.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  for (size_t room : {size_t{20}, size_t{8}, size_t{1}}) {
    std::vector<char> out(room);
    DVR_ParseLookupReply(text.c_str(), out.data(), room);
  }
  return 0;
}
