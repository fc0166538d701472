// The key of a disk request: "INTERNALHDD[<index>]=<command>" or the
// external one, as the configuration form hands it on.
#include <string>

#include "fuzz_support.h"
#include "web/rmt_disk_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const bool external = in.U8() & 1;
  const std::string query = in.Rest();
  int index = -1, cmd = 0;
  if (RMT_ParseHddKey(query.c_str(), external ? "EXTERNALHDD" : "INTERNALHDD", &index, &cmd) == 0 &&
      (index < 0 || index > 64))
    __builtin_trap();
  return 0;
}
