// The unit's facts as the state descriptor holds them once the start-up has
// filled it: brand, model, channel count, the second interface and the
// configuration version in the running block.
#pragma once

#include <cstdint>

int DVR_GetBrandCode();
int DVR_GetModelId();
int DVR_GetChannelCount();
int DVR_HasEth1();
uint32_t DVR_GetCfgVersion();
