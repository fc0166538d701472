// The stand-in chips' view of the reserved DRAM: physical addresses, as the
// program announces them in ring descriptors, to pointers into the region.
#pragma once

#include <cstddef>
#include <cstdint>

// Pointer to len bytes at physical address phys; null when outside the region.
uint8_t* SIM_DramAt(uint32_t phys, size_t len);
