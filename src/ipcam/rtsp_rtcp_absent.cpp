// Least form until the RTP getters build receiver reports: none is pending.
#include "ipcam/rtsp_rtcp.h"

int RTSP_SendRTCPRR(RTSP_ClientContext*) { return 0; }
