// H.264 over RTP (single NAL unit, STAP-A, FU-A) into frames of the
// stream's receive ring. A frame runs from one frame start (an SPS, or the
// first slice of a non-IDR picture) to the next frame start that follows a
// packet with the marker bit; it is completed when that next one begins.
// Until a channel has sent an SPS in band, the SDP's parameter sets go in
// front of each IDR picture, so every key frame begins with SPS and PPS.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

constexpr int kRtspH264MaxPacket = 10240;

// Per-channel state that outlives connections.
struct tRtspH264Channel {
  uint8_t sps_seen;     // an in-band SPS arrived; never cleared while the program runs
  uint8_t last_marker;  // marker bit of the channel's latest H.264 packet
};
// The state of channel ch (0-31), or null.
tRtspH264Channel* RTSP_H264Channel(int ch);

// One RTP packet: the frames completed (0 or 1), 0 for a dropped packet,
// -1 for a malformed STAP-A.
int RTSP_GetH264InRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
