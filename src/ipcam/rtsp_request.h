// The client's side of the camera dialogue: one RTSP or HTTP request sent
// on the channel's connection and its reply read and parsed.
#pragma once

struct RTSP_ClientContext;

// Sends command cmd (1-6, 17) and takes its reply: 0, or -1.
int RTSP_SendCmd(int cmd, RTSP_ClientContext* ctx);
