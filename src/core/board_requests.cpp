/*
 * Builds two messages for the main board: the on-screen clock request and the clock block with
 * zone and daylight-saving period.
 */
#include "core/board_requests.h"

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/ui_ops.h"

int DVR_SetOsdDateTime(uint32_t display_word) {
  int row = CORE_UiOps()->osd_clock_row();
  uint8_t req[24];
  const uint32_t words[6] = {display_word, 3, static_cast<uint32_t>(CORE_UiOps()->osd_attr()), 41,
                             static_cast<uint32_t>(row + 1), 0x20080900};
  // Six words fill the 24 bytes, written big-endian whatever the host's order.
  for (int i = 0; i < 6; ++i) wr_be32(req, 4 * i, words[i]);
  HX320_Request(kReqOsdClock, req);
  uint32_t on = DVR_GetStateDesc()->monbits_on;
  for (int m = 0; m < 6; ++m)
    if (on & (1u << m)) CORE_UiOps()->OsdClearScreen(m, 18, row + 1, 24, 2, 2);  // rectangle
  return 0;
}

int DVR_PushClockBlock() {
  const DstPeriod p = DVR_DstPeriodOf(CLK_Time(nullptr));
  const uint32_t zone = static_cast<uint32_t>(DVR_TimeZoneIndex());
  // The last word holds the daylight-saving flag in bit 0 and the zone above it: zone 5 with the
  // flag on gives 11.
  const uint32_t block[4] = {static_cast<uint32_t>(p.start), static_cast<uint32_t>(p.end),
                             static_cast<uint32_t>(p.shift), (p.on ? 1u : 0u) | (zone << 1)};
  return HX320_SetClock(block);
}
