// The router check server's reply, and a request's check byte over the
// same bytes.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/router_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  const std::vector<char> reply(data, data + size);
  ROUTER_ReplyResult(reply.data(), static_cast<int>(reply.size()));
  std::vector<uint8_t> req(data, data + size);
  req.resize(kRouterRequestLen);
  ROUTER_CheckByte(req.data());
  return 0;
}
