// The IP-camera client's configuration: one context per channel, pointing
// at its 104-byte record in the configuration block, and the side file
// "/mtd0/config_data.rtsp" that carries the records between versions.
#pragma once

#include <cstdint>

struct tRTSPClient {
  uint8_t* cfg;
};
constexpr int kRtspClients = 32;

// The client contexts, pointed at the running block's records.
tRTSPClient* RTSP_GetClientBlock();
int RTSP_LoadConfig(const char* path, tRTSPClient* clients);
int RTSP_SaveConfig(const char* path, tRTSPClient* clients);
int RTSP_SaveDefaultConfig(const char* path);
int RTSP_SetDefaultConfig(tRTSPClient* clients);
int RTSP_DeleteConfig();
