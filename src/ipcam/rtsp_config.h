// The IP-camera channels' connection records (tRTSPClientConfig, in the
// configuration block): their defaults, the per-model port and method
// table, and the side file of 32 records ("/mtd0/config_data.rtsp") that
// carries them between versions and that the configuration store takes
// once at start-up.
#pragma once

#include <cstdint>

#include "common/config_layout.h"

struct RTSP_ClientContext;

constexpr const char* kRtspConfigPath = "/mtd0/config_data.rtsp";
constexpr const char* kRtspDefaultConfigPath = "/var/config_default.rtsp";
constexpr int kRtspModelCodes = 25;  // model codes 0-24

// One row of the model table: RTSP port and method per stream variant 0-2.
struct tRTSPModelRow {
  const char* label;  // as the camera-model option list shows it
  uint16_t port[3];
  uint8_t method[3];
};
extern const tRTSPModelRow kRtspModelTable[kRtspModelCodes];

// All zeros, then model table in use (flags 0x20000), HTTP port 80, RTSP 554.
void RTSP_InitConfigRecord(tRTSPClientConfig* rec);
// Takes port and method from the model table when the record asks for it.
// A code above 24 or variant 3 has no entry: the record stays and the
// result is -1. 0 when applied or not asked for.
int RTSP_ApplyModelTable(tRTSPClientConfig* rec);

// The side file: 32 records of 104 bytes, channel order, no header. Files
// are written whole or not at all, mode 0600 (they hold camera passwords).
int RTSP_LoadConfig(const char* path, RTSP_ClientContext* clients);
int RTSP_SaveConfig(const char* path, RTSP_ClientContext* clients);
int RTSP_SaveDefaultConfig(const char* path);
int RTSP_SetDefaultConfig(RTSP_ClientContext* clients);
int RTSP_DeleteConfig();
// Logs a channel's record (a diagnostic).
void RTSP_ShowConfig(const RTSP_ClientContext* client);
