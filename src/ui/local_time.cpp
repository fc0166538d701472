/*
 * Turns a time into displayed local time in place. The zone offset goes on first because the
 * daylight-saving period is then tested against the shifted time.
 */
#include "ui/local_time.h"

#include <cstdint>

#include "common/config_layout.h"
#include "core/config_accessors.h"
#include "common/state/state_desc.h"
#include "ui/dst_period.h"

int DVR_ApplyDstShift(time_t* t) {
  const uint8_t* raw = DVR_GetStateDesc()->pCfg->raw;
  if (!(rd_be16(raw, kCfgDstFlags) & 1)) return 0;
  uint32_t start_rule = rd_be32(raw, kCfgDstStartRule), end_rule = rd_be32(raw, kCfgDstEndRule);
  time_t s = 0, e = 0;
  // The shift added below is bits 3 to 10 of the start rule, in minutes: 60 adds 3600 seconds.
  GetDstPeriod(*t, &start_rule, &end_rule, &s, &e);
  if (!DST_InPeriod(*t, s, e)) return 2;
  *t += ((start_rule >> 3) & 255) * 60;
  return 1;
}

int DVR_ToLocalTime(time_t* t) {
  DVR_Apply_time_offset(t);
  return DVR_ApplyDstShift(t);
}
