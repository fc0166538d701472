// Least form until these vendors' settings are built: no setting offered,
// no login, no save.
#include "ipcam/rtsp_vendor.h"

// The list holds only its end entry, so a walk that stops at kRtspSettingEnd finds no setting.
const tRTSPCamSetting kRtspVivotekSettings[] = {{kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr}};
const tRTSPCamSetting kRtspSonySettings[] = {{kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr}};
const tRTSPCamSetting kRtspM3864Settings[] = {{kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr}};
const tRTSPCamSetting kRtspActiSettings[] = {{kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr}};
const tRTSPCamSetting kRtspSanyoSettings[] = {{kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr}};

// Fails without touching the channel, so a caller that checks the result does not go on as if
// logged in.
int RTSP_VelqM3864Login(RTSP_ClientContext*) { return -1; }
int RTSP_SanyoLogin(RTSP_ClientContext*) { return -1; }
// Reports failure, since nothing was saved or restarted.
int RTSP_VelqM3864SaveReboot(RTSP_ClientContext*, int) { return -1; }
int RTSP_ActiSaveReboot(RTSP_ClientContext*, int) { return -1; }
