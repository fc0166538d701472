/*
 * Holds the live table of board calls, filled with the FPGA routines and restorable after a test
 * has replaced rows.
 */
#include "core/board_ops.h"

#include "board/fpga.h"

namespace {

void record_led(int off) { fpga_set_status_led6(off == 0 ? 1 : 0); }

// Filled by position: keep the order of the struct's fields.
constexpr tCoreBoardOps kBoardOps = {
    fpga_set_buzzer,            fpga_kick_watchdog,  record_led,
    fpga_ext_audio_box_present, fpga_set_ext_output, fpga_get_vloss,
};
tCoreBoardOps g_ops = kBoardOps;

}  // namespace

tCoreBoardOps* CORE_BoardOps() { return &g_ops; }
void CORE_ResetBoardOps() { g_ops = kBoardOps; }
