// The main output's configuration.
#pragma once

#include <cstdint>

// Applies the 7-word output record (MonDesc::out_cfg) to the main output.
int DVR_SetMain1Output(uint32_t* out);
