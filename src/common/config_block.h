// The configuration block: all settings in one fixed-layout block of 14,936
// bytes, stored byte for byte big-endian. Every subsystem reads and writes
// its fields in place, by byte offset, through the rd_be*/wr_be* accessors
// of byte_order.h by the offsets named in config_layout.h (e.g.
// rd_be32(pCfg->raw, kCfgRecMode)). The block itself has no
// lock; the configuration store (config_store.h) owns loading and saving.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr size_t kDVRConfigSize = 14936;

struct tDVRConfig {
  uint8_t raw[kDVRConfigSize];
};
static_assert(sizeof(tDVRConfig) == kDVRConfigSize);

// The one running block.
extern tDVRConfig* pCfg;
