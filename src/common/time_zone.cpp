/*
 * Turns a half-hour index into seconds from UTC.
 */
#include "common/time_zone.h"

#include "common/config_block.h"

int32_t DVR_TimeZoneOffset(uint8_t index_byte) {
  // 0x59 masks to 25, giving 0; index 1 gives -43200.
  const int32_t index = index_byte & 0x3F;
  if (index == 0) return 0;  // never configured: keep UTC
  return index * 1800 - 45000;
}

int32_t DVR_CfgTimeZoneOffset() { return DVR_TimeZoneOffset(rd_u8(pCfg->raw, kCfgTimeZoneIndex)); }
