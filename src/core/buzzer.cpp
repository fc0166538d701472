/*
 * Sounds the buzzer in two ways: the key beep switches it on and off itself and holds the caller
 * meanwhile, while timed beeps leave a duration in the state descriptor and wake the board event
 * code.
 */
#include "core/buzzer.h"

#include <cstdint>

#include "board/board_event.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"

namespace {


bool beeps_off() { return rd_be16(DVR_GetStateDesc()->pCfg->raw, kCfgDstFlags) & kKeyBeepOff; }

}  // namespace

int DVR_KeyBeep() {
  if (beeps_off()) return 0;
  CORE_BoardOps()->fpga_set_buzzer(1, 0);
  COM_Sleep({0, 20000000}, 300);
  CORE_BoardOps()->fpga_set_buzzer(0, 0);
  return 0;
}

int DVR_SetBuzzer(int ms) {
  int units = ms > 0 ? ms / 10 : 0;
  // Counted in steps of 10 ms to fit one byte: 55 gives 5, 3000 is capped at 255, and anything
  // below 10 gives 0.
  DVR_GetStateDesc()->buzzer_cnt = static_cast<uint8_t>(units > 255 ? 255 : units);
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_Beep(int ms, int wait_ms, int force) {
  if (force || !beeps_off()) DVR_SetBuzzer(ms);
  // The wait is kept even when the beep is silenced, so the caller's timing stays the same.
  if (wait_ms >= 1) CLK_SleepMs(wait_ms);
  return 0;
}
