// A channel's connections: the RTSP (or HTTP) connection, the streams'
// RTP and RTCP sockets, and closing them all.
#pragma once

struct RTSP_ClientContext;

// Closes every socket of the channel under its lock and resets the
// transport state; the result of closing the RTSP socket.
int RTSP_ClientCloseAllSocket(RTSP_ClientContext* ctx);
