// A discovery package as a datagram brings it (base64 text): unscrambled,
// checked for the maker word and read field by field.
#include <cstdint>
#include <string>

#include "common/net_info.h"
#include "fuzz_support.h"
#include "net/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size >= static_cast<size_t>(kDmTextRoom)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // as received: NUL after it
  UnitInfo u{};
  DM_ParserPackage(text.c_str(), &u);
  DM_SetupValuesOk(&u);
  DM_MatchUnit(&u, "NAS", 0x0000A8C0u);
  return 0;
}
