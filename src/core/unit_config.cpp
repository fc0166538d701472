/*
 * Reads the running state; the camera getter returns a pointer into the shared configuration
 * block, so a write through it changes the block itself.
 */
#include "core/unit_config.h"

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"

uint8_t* DVR_GetIPCamCfg(int ch) {
  if (ch < 0 || ch >= 32) return nullptr;
  return DVR_GetStateDesc()->pCfg->raw + CFG_IpCamOff(ch);
}

int DVR_CheckHybrid() {
  if (DVR_GetStateDesc()->subsys == 2) return -1;
  COM_DBG("HX930/HX57 - Hybrid function ON.\n");
  return 0;
}
