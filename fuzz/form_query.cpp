// A query or urlencoded body as a client sends it: decoded into fields, its
// keys walked with getKeyName and a value picked with RMT_GetQueryParam.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "web/http_form.h"
#include "web/rmt_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const std::string name = in.Take(in.U8() % 16);
  const std::string query = in.Rest();
  std::vector<std::pair<std::string, std::string>> fields;
  WEB_DecodeForm(query.data(), query.size(), &fields);
  const std::string text = query.c_str();  // as a handler sees it: up to a NUL
  char key_name[512], key[512];
  int pos = 0;
  for (int i = 0; i < 4096; ++i) {
    const uint64_t r = getKeyName(text.c_str(), &pos, key_name, sizeof key_name, key, sizeof key);
    if (static_cast<uint32_t>(r) == 0xFFFFFFFFu) break;
  }
  char small[8], value[512];
  RMT_GetQueryParam(text.c_str(), name.c_str(), small, sizeof small);
  RMT_GetQueryParam(text.c_str(), name.c_str(), value, sizeof value);
  return 0;
}
