// Least form until the HTTP stream getters are built: no block completes a frame.
#include "ipcam/rtsp_getters.h"

int RTSP_SubGetHttpData(RTSP_ClientContext*, RTSP_StreamRecord*, const uint8_t*, int) { return 0; }
int RTSP_SubGetDrvData(RTSP_ClientContext*, RTSP_StreamRecord*, const uint8_t*, int) { return 0; }
