// Look-ups of an IP-camera channel for the menus and the recorder core: its
// receive statistics.
#pragma once

struct RTSP_ClientContext;

// Logs the channel's receive statistics and, given an area of two 64-byte
// blocks (video, then audio), fills their texts; returns the two streams'
// receive rate together in bytes per second.
float RTSP_GetStatusReport(RTSP_ClientContext* client, char* area);
