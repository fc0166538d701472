// Least form until the camera drivers are built: nothing is received, and
// the area is left as the caller gave it.
#include "ipcam/rtsp_lookup.h"

float RTSP_GetStatusReport(RTSP_ClientContext*, char*) { return 0.0f; }
