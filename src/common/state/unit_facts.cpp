/*
 * Reads single fields of the state descriptor, fetched anew on each call; the configuration
 * version is decoded as a big-endian word from the block's raw bytes.
 */
#include "common/state/unit_facts.h"

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"

int DVR_GetBrandCode() { return DVR_GetStateDesc()->brand_id; }
int DVR_GetModelId() { return DVR_GetStateDesc()->model_id; }
int DVR_GetChannelCount() { return DVR_GetStateDesc()->total_chnr; }
int DVR_HasEth1() { return DVR_GetStateDesc()->eth1_present ? 1 : 0; }
uint32_t DVR_GetCfgVersion() { return rd_be32(DVR_GetStateDesc()->pCfg->raw, kCfgVersion); }
