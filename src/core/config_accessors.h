// Small readers of the configuration block and unit facts, and the two
// output bytes (disk conditions for relays, external audio/IO box outputs).
#pragma once

#include <cstdint>

uint8_t* DVR_GetCamCfg(unsigned ch);  // 128-byte camera record; null from 32
uint8_t* DVR_GetCamRecCfg(unsigned cam);  // 88-byte record config; null from 32
// The 144-byte per-channel table that holds the channel (0-15 the first,
// 16-31 the second); null from 32.
uint8_t* DVR_GetChKeyMaskTable(unsigned ch);
int DVR_IsLangChinese();
int DVR_GetDiskFullState();
int DVR_GetAnalogChNum();
int DVR_GetIPCamChNum();
int DVR_GetBrandId();  // low byte of the brand code
int DVR_GetWebPbSlotNum();
// Whether covert cameras are kept from users below the covert level.
int DVR_CovertProtected();
int DVR_CovertAuthorized(int mon);
// Codes 64, 128, 256, 512: 1 when the condition's bit changed, 0 when not, -1 otherwise.
int DVR_SetDiskAlarmState(int code, int value);
uint8_t DVR_GetDiskAlarmBits();  // bits 1-5, the relays' disk-state bits
void DVR_SetExtIOOutput(uint32_t event_type, int on);
uint8_t DVR_GetExtIOOutput();
