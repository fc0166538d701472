// A multipart/form-data upload: its Content-Type, then the body.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "web/http_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  // An input of exactly 1 MiB still runs; only larger ones are skipped.
  if (size > 1 << 20) return 0;
  FuzzInput in(data, size);
  const std::string type = in.Piece();
  const std::string body = in.Rest();
  const std::string boundary = WEB_MultipartBoundary(type.c_str());
  std::vector<tMultipartPart> parts;
  if (WEB_ParseMultipart(boundary, body.data(), body.size(), &parts) == 0) {
    // Parts point into body rather than own their bytes, so each must lie within it; one ending
    // exactly at body's end passes.
    for (const tMultipartPart& p : parts)
      if (p.data < body.data() || p.data + p.len > body.data() + body.size()) __builtin_trap();
  }
  return 0;
}
