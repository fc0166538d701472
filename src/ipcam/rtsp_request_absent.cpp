// Least form until the camera dialogue is built: nothing is sent.
#include "ipcam/rtsp_request.h"

int RTSP_SendCmd(int, RTSP_ClientContext*) { return -1; }
