// Small core operations other subsystems call: the brand index, the IP-camera key page, the IP-camera client's start wait
// and the web layer's save with its DDNS registration.
#pragma once

#include <cstdint>

struct MonDesc;

int DVR_GetBrandIdx();
// Returns once the start flag is set, or once the program is exiting.
void DVR_WaitSysStartFlag();
int DVR_MapChKeyToIPCam(MonDesc* mon, uint8_t* ch);
void DVR_ChKeyNop(void* p, int value);
void DVR_SaveConfig();
// The 16-byte DDNS host buffer copied into the stored host name when not empty.
void DVR_SetDdnsHostBuf(const char* host);
