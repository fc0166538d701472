/*
 * Holds two changeable tables of function pointers, each started from a constant default that its
 * reset function copies back whole. Callers get a pointer to the live table, so a replaced row
 * takes effect at the next call through it.
 */
#include "core/alarm_ops.h"

#include "board/board_evt.h"
#include "board/fpga.h"
#include "core/rec_sched_ctl.h"
#include "net/dial.h"
#include "net/mail.h"

namespace {

// Filled by position: the order must follow the fields of the struct.
constexpr tCoreAlarmDevOps kDevOps = {
    fpga_set_relay, fpga_set_status_led7, fpga_set_led_copy,
    Mail_AddQueue,  DVR_SetExtAlarmInBits, DVR_SetCamBlockOut,
    DIAL_Execute,   HX320_SetVlossDetect,  DVR_RecSchedControl,
};
tCoreAlarmDevOps g_dev = kDevOps;

// Without the interface there is no menu, no live view and no monitor
// that may take the deterrent audio.
int clear_icon_absent(int) { return 0; }
int no_menu(int) { return -1; }
int not_live(int) { return 0; }
// Busy rather than 0, because 0 would mean live.
int audio_busy(int) { return kMonAudioBusy; }
int none() { return 0; }
int hub_absent(int, uint32_t, uint32_t, int, int, int) { return 0; }

constexpr tCoreAlarmUiOps kUiOps = {clear_icon_absent, no_menu,  not_live, audio_busy, none,
                                    none,              hub_absent, not_live, none};
tCoreAlarmUiOps g_ui = kUiOps;

}  // namespace

tCoreAlarmDevOps* CORE_AlarmDevOps() { return &g_dev; }
void CORE_ResetAlarmDevOps() { g_dev = kDevOps; }
tCoreAlarmUiOps* CORE_AlarmUiOps() { return &g_ui; }
void CORE_ResetAlarmUiOps() { g_ui = kUiOps; }
