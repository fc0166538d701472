// Facts of the unit that other modules ask the interface for.
#pragma once

#include <cstdint>

// The recording picture size from the record-mode word's size bits (0x300)
// and the video standard: 0x100 full frames, 0x200 CIF, else half frames.
// 0, or -1 before the configuration is loaded (nothing written).
int DVR_GetRecResolution(uint32_t* height, uint32_t* width);
