/*
 * Derives the recording picture size from the size bits of the stored record-mode word and the
 * unit's video standard, and checks all its inputs before it writes either output.
 */
#include "ui/unit_facts.h"

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"

int DVR_GetRecResolution(uint32_t* height, uint32_t* width) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (!sd->pCfg || !height || !width) return -1;
  const bool pal = sd->vstd != 0;
  switch (rd_be32(sd->pCfg->raw, kCfgRecMode) & 0x300) {
    case 0x100:
      *width = 720, *height = pal ? 576 : 480;
      break;
    case 0x200:
      *width = 352, *height = pal ? 288 : 240;
      break;
    default:
      *width = 720, *height = pal ? 288 : 240;
      break;
  }
  return 0;
}
