// The configured time zone. One rule for the whole program: the index byte
// (configuration byte 2933) counts in its low 6 bits only, index 0 means no
// offset, any other index is index x 1800 - 45000 seconds (index 25 is UTC).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/config_layout.h"

// Seconds to add to UTC for the given index byte.
int32_t DVR_TimeZoneOffset(uint8_t index_byte);
// The same for the running configuration block.
int32_t DVR_CfgTimeZoneOffset();
