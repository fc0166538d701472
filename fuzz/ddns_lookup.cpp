// The DDNS services' replies: brand 243's address lookup as the refresh
// thread and the registration read it, copied into texts of the sizes they
// keep, and the register and update replies' results.
#include <string>
#include <vector>

#include "core/ddns_thread.h"
#include "fuzz_support.h"
#include "net/ddns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  // The services' own bytes, without a NUL after them.
  const std::vector<char> bytes(text.begin(), text.end());
  for (size_t room : {size_t{20}, size_t{8}, size_t{1}}) {
    std::vector<char> out(room);
    DVR_ParseLookupReply(text.c_str(), out.data(), room);
    DDNS_PublicAddress(bytes.data(), bytes.size(), out.data(), room);
  }
  DDNS_RegisterResult(bytes.data(), bytes.size());
  DDNS_UpdateResult(bytes.data(), bytes.size());
  return 0;
}
