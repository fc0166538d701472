#include "common/syslog_neighbours.h"

#include "common/byte_order.h"
#include "common/config_layout.h"

// Stand-in: the menu tree is not built yet, so no index has a node.
__attribute__((weak)) const OptDesc* GetOptPtr(int) { return nullptr; }

// Stand-in: the zone offset as the configuration gives it; the daylight-saving
// period is left to the display's owner, so a unit with it on is "outside".
__attribute__((weak)) int DVR_ToLocalTime(uint32_t* t) {
  const int zone = pCfg->raw[kCfgTimeZoneIndex];
  if (zone > 0) *t += static_cast<uint32_t>(zone * 1800 - 45000);
  return (rd_be16(pCfg->raw, kCfgDstFlags) & 1) ? 2 : 0;
}

// Stand-in: no brand table yet; attribute bits all clear.
__attribute__((weak)) uint32_t DVR_GetBrandAttr() { return 0; }
