// LAN discovery answers: SSDP replies and description documents from UPnP
// devices, and ACTi probe answers.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ipcam/upnpc_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 70000) return 0;
  FuzzInput in(data, size);
  const std::string reply = in.Piece(), doc = in.Piece(), acti = in.Rest();
  uint32_t addr = 0;
  char url[256];
  UPNPC_ReadLocation(reply.c_str(), inet_addr("10.9.2.1"), inet_addr("255.255.255.0"), &addr, url, sizeof url);
  tUpnpcDevice d{};
  UPNPC_ReadDescription(doc.c_str(), &d);
  UPNPC_ReadACTiAnswer(reinterpret_cast<const uint8_t*>(acti.data()), static_cast<int>(acti.size()), &d);
  return 0;
}
