// Look-ups of an IP-camera channel for the menus and the recorder core: its
// receive statistics and the camera's own settings.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;

// Logs the channel's receive statistics and, given an area of two 64-byte
// blocks (video, then audio), fills their texts; returns the two streams'
// receive rate together in bytes per second.
float RTSP_GetStatusReport(RTSP_ClientContext* client, char* area);

// Reads the camera's settings into the context's slots: the mask of the
// slots it offers (bit i, slot i), 0 when nothing could be read.
int RTSP_ReadCamSettings(RTSP_ClientContext* client);
// Writes the slots of the changed mask to the camera: non-zero on success,
// 0 when refused.
int RTSP_ApplyCamSettings(RTSP_ClientContext* client, uint32_t changed);
