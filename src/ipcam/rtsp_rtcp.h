// RTCP towards the camera: the receiver reports the RTP getters build
// and the command thread sends.
#pragma once

struct RTSP_ClientContext;

// Sends the pending receiver reports of both streams: the number sent.
int RTSP_SendRTCPRR(RTSP_ClientContext* ctx);
