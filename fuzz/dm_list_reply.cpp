// A discovery server's list reply (base64 text of NUL-separated unit
// records, no NUL after it), as a TCP or UDP client reads it.
#include <cstdint>
#include <cstdlib>

#include "common/net_info.h"
#include "fuzz_support.h"
#include "net/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size >= static_cast<size_t>(kDmTextRoom)) return 0;
  UnitInfo* units = nullptr;
  DM_ParserListReply(reinterpret_cast<const char*>(data), static_cast<int>(size), &units);
  free(units);
  return 0;
}
