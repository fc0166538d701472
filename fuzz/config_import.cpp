// A configuration file imported from a USB stick or the web, then taken up
// the way the unit does: the import, the validity and warning checks, and
// the next start-up loading it from flash.
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "fuzz_support.h"
#include "store/store_state.h"

namespace {

constexpr uint32_t kRunningVersion = 0xD6011234;

void set_unit() {
  StateDesc* sd = DVR_GetStateDesc();
  sd->brand_id = 1;
  sd->model_id = 0;
  sd->total_chnr = 16;
  sd->cur_mon = 0;
  for (MonDesc& m : sd->mon) {
    m.ipc = nullptr;
    m.palette = 3;
  }
  CFG_FactoryImage(pCfg);
  wr_be32(pCfg->raw, 0, kRunningVersion);
  CFG_SetBootLoadFlag(-1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 2 * kDVRConfigSize) return 0;
  set_unit();
  // The brand that keeps its network sections takes another path.
  DVR_GetStateDesc()->brand_id = size && (data[size - 1] & 1) ? 4 : 1;
  FUZZ_WriteFile("/tmp/import", data, size);
  tDVRConfig before = *pCfg;
  if (LoadAllSpecifiedConfig("/tmp/import") == 0) {
    CFG_CheckValidity(pCfg);
    CFG_CheckWarnings(&before, pCfg);
    // Saved as the current block, then loaded by the next start.
    CFG_SaveCurrentConfig(pCfg);
    CFG_StartupConfig(kRunningVersion, 0);
  }
  FUZZ_EndRun();
  return 0;
}
