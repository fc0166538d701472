// The memory map a DSP board is told at its data set-up: seven entries of
// kind, count and the physical places of its headers and data in the
// reserved DRAM. The core builds it from the DRAM map; the board sends it.
#pragma once

#include <cstddef>

#include "common/byte_order.h"

constexpr int kDspMapEntries = 7;

#pragma pack(push, 1)
struct tDspMapEntry {
  u8 kind;
  u8 pad[3];
  be32 count;
  be32 hdr_addr;  // physical
  be32 data_addr;
  be32 data_size;
  be32 slot_size;
};
struct tDspMemMap {
  tDspMapEntry e[kDspMapEntries];
};
#pragma pack(pop)
static_assert(sizeof(tDspMapEntry) == 24 && offsetof(tDspMapEntry, count) == 4 &&
              offsetof(tDspMapEntry, slot_size) == 20);
static_assert(sizeof(tDspMemMap) == 168);
