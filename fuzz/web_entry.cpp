// A browser's User-Agent text as "/index" reads it, and the query of a
// stream or bandwidth form as its handler takes the form's value.
#include <string>

#include "fuzz_support.h"
#include "web/rmt_entry.h"
#include "web/rmt_stream_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const std::string agent = in.Take(in.U8());
  const std::string query = in.Rest();
  RMT_IsActiveXBrowser(agent.c_str());
  RMT_FormValue(query.c_str());
  return 0;
}
