// Small readers of the configuration block and unit facts, and the two
// output bytes (disk conditions for relays, external audio/IO box outputs).
#pragma once

#include <cstdint>
#include <ctime>

uint8_t* DVR_GetCamCfg(unsigned ch);  // 128-byte camera record; null from 32
int DVR_IsLangChinese();
// Seconds east of UTC of the configured zone: (index & 63) x 1800 - 45000, 0 for index 0.
int DVR_TimeZoneOffset();
// Adds the zone offset to *t and returns it.
int DVR_Apply_time_offset(time_t* t);
int DVR_GetDiskFullState();
int DVR_GetAnalogChNum();
int DVR_GetIPCamChNum();
int DVR_GetBrandId();  // low byte of the brand code
int DVR_GetWebPbSlotNum();
int DVR_CovertAuthorized(int mon);
// Codes 64, 128, 256, 512: 1 when the condition's bit changed, 0 when not, -1 otherwise.
int DVR_SetDiskAlarmState(int code, int value);
uint8_t DVR_GetDiskAlarmBits();  // bits 1-5, the relays' disk-state bits
void DVR_SetExtIOOutput(uint32_t event_type, int on);
uint8_t DVR_GetExtIOOutput();
