// The query of "/dome.set": the command names at its start.
#include <string>

#include "fuzz_support.h"
#include "web/rmt_ptz_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::string query(reinterpret_cast<const char*>(data), size);
  bool found = false;
  const uint32_t word = RMT_ScanDomeCmds(query.c_str(), &found);
  if (word & ~0x3FFFu) __builtin_trap();  // only command bits
  return 0;
}
