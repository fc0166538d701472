// Daylight-saving offset, on-screen clock and text requests to the board,
// key beep and buzzer, the record-mode limits and the camera record configs.
#pragma once

#include <cstdint>
#include <ctime>

// Board requests (main board device), as the board's driver numbers them.
constexpr unsigned long kReqOsdText = 0x4338445DUL;       // 824-byte text record
constexpr unsigned long kReqOsdClock = 0x40184407UL;      // six words
constexpr unsigned long kReqChSchedState = 0x40044454UL;  // channel << 16 | state
constexpr size_t kOsdTextRecSize = 824;

// Shift in seconds when t lies in the daylight-saving period; 0 otherwise.
// *in_period (optional) becomes 0 inside, 1 outside; untouched when off.
int DVR_GetDstOffset(time_t t, int* outside);
int DVR_OsdClearAll(int mon);
int DVR_SetOsdDateTime(uint32_t display_word);
int DVR_KeyBeep();
int DVR_SetBuzzer(int ms);  // ms / 10 into the buzzer byte, at most 255
int DVR_Beep(int ms, int wait_ms, int force);
int DVR_GetRecModeLimits(uint32_t codec, uint32_t res, uint8_t* delta, uint8_t* min, uint8_t* max);
void DVR_LogRecModeLimits();
int HX320_SetChSchedState(int ch, int state);
uint8_t* DVR_GetCamRecCfg(unsigned cam);  // 88-byte record; null from 32
