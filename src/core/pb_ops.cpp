/*
 * Holds two tables of function pointers through which playback code reaches the interface above it
 * and the hardware below it. Each has a constant default and a writable copy. Callers get a
 * pointer to the copy, so a row they replace takes effect for everyone who calls through it
 * afterwards, and a reset copies the whole default back, dropping every installed row at once.
 */
#include "core/pb_ops.h"

#include "board/ah8xx.h"
#include "board/dsp_status.h"
#include "board/platform.h"
#include "board/spi_dsp.h"
#include "common/system_log.h"
#include "net/twoway_audio.h"
#include "store/playback_reader.h"

namespace {

int show_absent(int, const char*) { return 0; }
int mon2_absent(int, int) { return 0; }
int mon_absent(int) { return 0; }
int audio_absent(const tAudioState*) { return 0; }
int event_absent(int, const int32_t*) { return 0; }
int text_absent(const uint8_t*) { return 0; }
int state_absent(const StateRoutine*) { return 0; }

constexpr tCorePbUiOps kUiOps = {
    show_absent,  mon_absent,   mon2_absent, audio_absent,
    event_absent, text_absent, state_absent,
};
tCorePbUiOps g_ui = kUiOps;

// Until the board status record is read, the unit keeps its day period.
int period_absent() { return 0; }

// Rows are matched to fields by position. Many share one signature, so two swapped rows would
// still compile.
constexpr tCorePbDevOps kDevOps = {
    SPI_SetDecodeModeAll, SPI_SendCmd17,       SPI_SignalPbVideoAll,   SPI_SignalPbAudioAll,
    SPI_QueryDspReady,    DVR_QueryDspStatus,  Ah8xxDecEnable,         Ah8xxDecResetAll,
    Ah8xxDecPbMode0,      Ah8xxDecPbMode1,     Ah8xxDecPbMode2,        Ah8xxDecPbModeM1,
    Ah8xxDecPbModeM2,     Ah8xxDecCtl41Set,    Ah8xxDecCtl41Clear,     Ah8xxDecWaitHeader,
    Ah8xxDecWaitBuffer,   platform_split_disp, platform_set_chbits,    platform_set_chbits_source,
    SetTwoWayThreadState, SetTwoWayAudioPort,  period_absent,          system_log_add,
    playback_set_func_table,
};
tCorePbDevOps g_dev = kDevOps;

}  // namespace

tCorePbUiOps* CORE_PbUiOps() { return &g_ui; }
void CORE_ResetPbUiOps() { g_ui = kUiOps; }
tCorePbDevOps* CORE_PbDevOps() { return &g_dev; }
void CORE_ResetPbDevOps() { g_dev = kDevOps; }
