/*
 * Holds one changeable table of board display calls; the reset copies the constant defaults back
 * over any rows a caller replaced.
 */
#include "core/display_ops.h"

#include "board/fpga.h"
#include "board/fpga_display.h"

namespace {

constexpr tCoreDispDevOps kDevOps = {
    fpga_set_call_ch, fpga_set_mon_ch, fpga_set_spot_ch,    fpga_get_spot_ch,
    fpga_set_led_seq, fpga_set_led_ch, fpga_set_led_all_ch, fpga_x2zoom_disp,
};
tCoreDispDevOps g_dev = kDevOps;

}  // namespace

tCoreDispDevOps* CORE_DispDevOps() { return &g_dev; }
void CORE_ResetDispDevOps() { g_dev = kDevOps; }
