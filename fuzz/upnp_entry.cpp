// Entries of a router's forwarding table: the external port, internal client
// and protocol texts come from the router.
#include <cstdint>

#include "fuzz_support.h"
#include "net/upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const std::string lan = in.Piece();
  tUpnpRedirect list[kUpnpMaxRedirects + 1] = {};
  int n = 0;
  while (in.Left()) {
    const std::string port = in.Piece(), client = in.Piece(), proto = in.Piece();
    UPnP_NormaliseProtocol(proto.c_str());
    UPnP_CollectRedirect(port.c_str(), client.c_str(), proto.c_str(), lan.c_str(), list, &n);
  }
  return 0;
}
