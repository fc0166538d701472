// What the drivers of the Vivotek, Sony, M3864, ACTi and Sanyo cameras hand
// the settings layer and the channel: their setting descriptor lists and
// their login and save-and-restart hooks.
#pragma once

#include "ipcam/rtsp_settings.h"

extern const tRTSPCamSetting kRtspVivotekSettings[];
extern const tRTSPCamSetting kRtspSonySettings[];
extern const tRTSPCamSetting kRtspM3864Settings[];
extern const tRTSPCamSetting kRtspActiSettings[];
extern const tRTSPCamSetting kRtspSanyoSettings[];

// Prepare hooks (camera logins): 0 or -1.
int RTSP_VelqM3864Login(RTSP_ClientContext* ctx);
int RTSP_SanyoLogin(RTSP_ClientContext* ctx);
// Apply hooks (save and restart the camera): 0 or -1.
int RTSP_VelqM3864SaveReboot(RTSP_ClientContext* ctx, int arg);
int RTSP_ActiSaveReboot(RTSP_ClientContext* ctx, int arg);
