// ONVIF answers: WS-Discovery ProbeMatch datagrams from anyone on the LAN,
// and a camera's GetProfiles and GetStreamUri replies.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/net_info.h"
#include "fuzz_support.h"
#include "ipcam/onvif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 70000) return 0;
  FuzzInput in(data, size);
  const std::string name = in.Piece();
  const std::string reply = in.Piece();
  char out[128];
  ONVIF_GetStrByElement(reply.c_str(), name.c_str(), out, 1 + in.U8() % sizeof out);
  ONVIF_ParseProfiles(reply.c_str());
  ONVIF_ParseStreamUri(reply.c_str(), out);
  tOnvifDevice* devs = nullptr;
  int n = 0;
  while (in.Left() && n < kOnvifMaxDevices) n += ONVIF_ParseProbeMatch(in.Piece().c_str(), &devs, n);
  for (int i = 0; i < n; ++i) {
    UnitInfo u;
    ONVIF_DeviceToUnit(devs[i], &u);
  }
  free(devs);
  return 0;
}
