#include "ipcam/ipcam_install.h"

#include "common/config_ops.h"
#include "ipcam/rtsp_config.h"

void IPCAM_InstallOps() {
  tCfgIpcamOps* ops = CFG_IpcamOps();
  ops->RTSP_GetClientBlock = RTSP_GetClientBlock;
  ops->RTSP_LoadConfig = RTSP_LoadConfig;
  ops->RTSP_SaveConfig = RTSP_SaveConfig;
  ops->RTSP_SaveDefaultConfig = RTSP_SaveDefaultConfig;
  ops->RTSP_SetDefaultConfig = RTSP_SetDefaultConfig;
  ops->RTSP_DeleteConfig = RTSP_DeleteConfig;
}
