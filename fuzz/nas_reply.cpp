// A NAS unit's reply to "info.get": the KEY=[value] lines parsed into the
// storages' record chains, then every typed read the recorder makes of
// them (through a filled cache, so nothing goes out).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/net_info.h"
#include "disk/nas.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  tNASQuery q{};
  NAS_Reply_Handler(body.data(), &q);
  tNASMDCache cache{};
  memcpy(cache.md, q.md, sizeof q.md);
  cache.fillTime = CLK_Time(nullptr);
  UnitInfo unit{};
  snprintf(unit.ip, sizeof unit.ip, "127.0.0.1");
  snprintf(unit.trigger_port, sizeof unit.trigger_port, "1");
  // An empty md0 chain would send a query: only a filled cache is read.
  if (cache.md[0]) {
    for (int i = 0; i < kNASStorages; ++i) {
      char a[32] = {}, b[32] = {}, c[32] = {};
      int32_t n = 0;
      unsigned long long big = 0;
      NAS_Getmd(&unit, i, &cache, NAS_BIT(NAS_KEY_MDMPT) | NAS_BIT(NAS_KEY_MDNAME) | NAS_BIT(NAS_KEY_MDSTATUS),
                "%s %s %s", a, b, c);
      NAS_Getmd(&unit, i, &cache, NAS_BIT(NAS_KEY_MDCAPACITYBYTE) | NAS_BIT(NAS_KEY_MDDISKNUM) |
                NAS_BIT(NAS_KEY_MDNFS) | NAS_BIT(NAS_KEY_MDUSEDSPACEBYTE), "%llu %d %s %c", &big, &n, a);
      NAS_Getmd(&unit, i, &cache, ~uint64_t{0}, "%s %s %s %s %s", a, b, c, a, b);
      char src[256] = {};
      NAS_Get_MD_Mount_Src(&unit, i, src, &cache);
      for (tNASMDInfo* r = cache.md[i]; r; r = r->next) NAS_Print_MD(r);
    }
  }
  NAS_Free_All_MD(cache.md);
  return 0;
}
