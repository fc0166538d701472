// A request target as a client sends it: the path check and its decoding.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "web/http_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 16384) return 0;
  const std::string target(reinterpret_cast<const char*>(data), size);
  std::string path;
  if (WEB_CheckPath(target.c_str(), &path) == 0) {
    // What passes never climbs out of the document root.
    if (path.find("/../") != std::string::npos || path.ends_with("/..") || path.find('\0') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
