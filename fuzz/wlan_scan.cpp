// A Wi-Fi scan's output: access-point names and addresses come from the air.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "net/wlan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  tWLANAP* list = nullptr;
  const int n = WLAN_ParseScan(reinterpret_cast<const char*>(data), size, &list);
  if (n > 0) WLAN_PrintAPList(n, list);
  free(list);
  return 0;
}
