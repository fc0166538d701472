// Look-ups of an IP-camera channel for the menus and the recorder core: its
// receive statistics and the camera's own settings.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_FrameRecord;
struct tIPCamClientView;

constexpr int kRtspStatusAreaSize = 128;  // two 64-byte blocks: video, audio

// Logs the channel's receive statistics and, given an area of two 64-byte
// blocks (video, then audio), fills their texts; returns the two streams'
// receive rate together in bytes per second.
float RTSP_GetStatusReport(RTSP_ClientContext* client, char* area);

// Reads the camera's settings into the context's slots (the model lookup
// first when the channel is off): the mask of the slots read (bit i, slot
// i), 0 when nothing could be read.
int RTSP_ReadCamSettings(RTSP_ClientContext* client);
// Writes the slots of the changed mask to the camera, then runs the
// driver's save step when one was written: the mask of the slots written,
// 0 when none.
int RTSP_ApplyCamSettings(RTSP_ClientContext* client, uint32_t changed);

// Whether a finished frame may go into the IP-camera ring: 0, or -1 when
// it lies outside rx's receive ring, does not start (a JPEG: nor end) as
// its codec must, or is a JPEG of 393,184 bytes or more. The bytes are read
// across the ring's wrap.
int RTSP_CheckRawData(const tIPCamClientView* rx, const RTSP_FrameRecord* frame);
