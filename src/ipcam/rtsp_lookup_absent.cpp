// Least form until the camera drivers are built: nothing is received, and
// the area is left as the caller gave it; no camera's settings can be read
// or written.
#include "ipcam/rtsp_lookup.h"

float RTSP_GetStatusReport(RTSP_ClientContext*, char*) { return 0.0f; }
int RTSP_ReadCamSettings(RTSP_ClientContext*) { return 0; }
int RTSP_ApplyCamSettings(RTSP_ClientContext*, uint32_t) { return 0; }
