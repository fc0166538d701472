// Look-ups of an IP-camera channel for the menus and the recorder core: its
// receive statistics and the camera's own settings.
#pragma once

#include <cstdint>

#include "ipcam/rtsp_client.h"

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

// A settings page's own copy of a channel's slots: values, ranges and
// option texts (owned by the copy; operations and replies left out), and
// the generation of the slots it was taken from. The command thread empties
// and refills the slots before every connection, so a page shows and edits
// this copy and never the slots.
struct tRtspCamSettingsCopy {
  uint32_t gen;
  RTSP_CamSetting slot[kRtspCamSettings];
};
// RTSP_ReadCamSettings, and the slots copied into out under the same lock
// (its old texts freed): the mask read.
int RTSP_ReadCamSettingsCopy(RTSP_ClientContext* client, tRtspCamSettingsCopy* out);
// Writes the copy's values of the changed mask to the camera as
// RTSP_ApplyCamSettings; 0 without writing when the slots were emptied or
// read again since the copy was taken (the options it shows may differ).
int RTSP_ApplyCamSettingsCopy(RTSP_ClientContext* client, const tRtspCamSettingsCopy* copy, uint32_t changed);
// Frees the copy's texts and empties it.
void RTSP_FreeCamSettingsCopy(tRtspCamSettingsCopy* copy);

// Whether a finished frame may go into the IP-camera ring: 0, or -1 when
// it lies outside rx's receive ring, does not start (a JPEG: nor end) as
// its codec must, or is a JPEG of 393,184 bytes or more. The bytes are read
// across the ring's wrap.
int RTSP_CheckRawData(const tIPCamClientView* rx, const RTSP_FrameRecord* frame);
