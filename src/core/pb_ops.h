// What the playback road calls outside the core. Upward (the on-screen
// interface, the quick export, the POS overlay) through tCorePbUiOps: the
// owners install their routines when they start, until then each row does
// nothing. Downward (decoders, display platform, two-way audio) through
// tCorePbDevOps, whose default rows are the real functions; tests replace
// rows to see the calls.
#pragma once

#include <cstdint>

struct tAudioState;
struct StateRoutine;

struct tCorePbUiOps {
  int (*OsdShowPlayState)(int mon, const char* text);
  int (*OsdClearChInfo)(int mon);
  int (*DVR_SetMonPlayState)(int mon, int state);
  int (*DVR_SetAudioState)(const tAudioState* a);
  // Six words of an event row for monitor mon's quick export, or null to
  // clear the event.
  int (*FastBurn_Set_Event_Info)(int mon, const int32_t* event6);
  // A GPS or POS text record (96 bytes) whose frame the decoder has shown.
  int (*DVR_PbTextRecordCallback)(const uint8_t* rec);
  // 1 when a monitor in this state routine keeps event clips silent
  // (playback, digital deterrent, intercom, menu).
  int (*clip_blocking_state)(const StateRoutine* st);
};

struct tCorePbDevOps {
  int (*SPI_SetDecodeModeAll)(int mode);
  int (*SPI_SendCmd17)(uint8_t value);
  int (*SPI_SignalPbVideoAll)();
  int (*SPI_SignalPbAudioAll)();
  uint32_t (*SPI_QueryDspReady)();
  int (*DVR_QueryDspStatus)();
  int (*Ah8xxDecEnable)(int on);
  int (*Ah8xxDecResetAll)();
  int (*Ah8xxDecPbMode0)();
  int (*Ah8xxDecPbMode1)();
  int (*Ah8xxDecPbMode2)();
  int (*Ah8xxDecPbModeM1)();
  int (*Ah8xxDecPbModeM2)();
  int (*Ah8xxDecCtl41Set)();
  int (*Ah8xxDecCtl41Clear)();
  int (*Ah8xxDecWaitHeader)(int decoder, int slot);
  int (*Ah8xxDecWaitBuffer)(void* record12);
  int (*platform_split_disp)(int mon);
  int (*platform_set_chbits)();
  int (*platform_set_chbits_source)();
  int (*SetTwoWayThreadState)(int state);
  int (*SetTwoWayAudioPort)(int port);
  // The board status record's period code (0 day ... ), which picks a
  // camera's clip byte.
  int (*period_code)();
  int (*system_log_add)(uint32_t code, uint32_t value);
  // Puts the recordings' reader into playback_func_table.
  int (*playback_set_func_table)();
};

tCorePbUiOps* CORE_PbUiOps();
void CORE_ResetPbUiOps();
tCorePbDevOps* CORE_PbDevOps();
void CORE_ResetPbDevOps();
