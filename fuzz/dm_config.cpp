// The discovery server's settings file.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "net/discovery.h"

// Stores an input of up to 65536 bytes as the settings file, then parses it by path into a zeroed
// record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 65536) return 0;
  FUZZ_WriteFile("/mtd1/dm.conf", data, size);
  tDMConfig cfg{};
  snprintf(cfg.pCfgFile, sizeof cfg.pCfgFile, "/mtd1/dm.conf");
  DM_ParsetCfg(&cfg);
  return 0;
}
