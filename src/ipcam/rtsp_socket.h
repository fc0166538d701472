// A channel's connections: the RTSP (or HTTP) connection to the camera, the
// data sockets its transport method needs (UDP port pairs for RTP, one TCP
// connection per stream for the HTTP tunnel, none when the data comes over
// the RTSP connection), the stream file of model 0, and closing them all.
//
// UDP data ports: base = (local RTSP port + 256) mod 65,536, rounded up to
// even, plus 8 x channel, mod 65,536; the video stream takes base and
// base + 1 (RTP, RTCP), the audio stream the next two.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

constexpr int kRtspPortAttempts = 10;

// The board below, as the client reaches it; tests record link reports.
struct tRtspLinkOps {
  int (*DVR_SetIpcamLink)(int ch, int lost);  // default: the board's
};
tRtspLinkOps* RTSP_LinkOps();
void RTSP_ResetLinkOps();

// Makes sure the channel is connected: the RTSP socket (the stream file's
// descriptor on model 0) after a new connection, -1 when it already was.
int RTSP_AssertRtspSocket(RTSP_ClientContext* ctx);
// Opens the RTSP connection and the data sockets: 0 or -1.
int RTSP_ClientConnect(RTSP_ClientContext* ctx);
// The data sockets of the channel's method from *base (moved past the
// ports taken): 0 or -1.
int RTSP_OpenContainerSocket(uint16_t* base, RTSP_ClientContext* ctx);
// count UDP sockets bound to consecutive ports from *base; a port in use
// moves the next attempt by (pid mod 256) + 512 after 1 s. 0, or -1 after
// 10 attempts (nothing left open).
int RTSP_OpenContainerUDPPortPair(int count, uint16_t* base, uint16_t* ports, int32_t* socks);
// count TCP connections to the camera's RTSP port into st: 0 or -1.
int RTSP_OpenContainerTCPPortPair(int count, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
// The UDP base port of a channel whose RTSP connection has local port local.
uint16_t RTSP_UdpBasePort(uint16_t local, int ch);

// Closes every socket of the channel under its lock, resets the transport
// state and reports the link lost; the result of closing the RTSP socket.
// Receive buffers, frame lists and the MPEG-4 configuration are freed only
// while the receive loop is not running (it frees them itself otherwise).
int RTSP_ClientCloseAllSocket(RTSP_ClientContext* ctx);
// How many of the four stream sockets are closed.
int RTSP_CountClosedSockets(const RTSP_ClientContext* ctx);
// 1 when the data sockets cannot carry the channel's transport, else 0.
int RTSP_IsStreamDown(const RTSP_ClientContext* ctx);
