// Least form until the camera settings are built: no camera's settings can
// be read or written.
#include "ipcam/rtsp_lookup.h"

int RTSP_ReadCamSettings(RTSP_ClientContext*) { return 0; }
int RTSP_ApplyCamSettings(RTSP_ClientContext*, uint32_t) { return 0; }
