// Debug dumps of a channel's stream, for bringing up a camera: nothing in
// the recorder calls them. Files land on the stand-in disks under the root.
#pragma once

struct RTSP_ClientContext;
struct RTSP_StreamRecord;
struct tIPCamFrameNode;

constexpr int kRtspRawDumpBlocks = 5120;

// Appends one frame of the stream's receive ring to fd: bytes written, or -1.
int RTSP_SaveRawData(int fd, const RTSP_StreamRecord* st, const tIPCamFrameNode* frame);
// Writes every completed frame of the pending list to a new file made from
// "/ext_016/<name>_XXXXXX": the number of frames, or -1 (a name with a
// slash or "..", or no file).
int RTSP_SaveLinkList(RTSP_StreamRecord* st, const char* name);
// Copies at most 5,120 blocks of 4,096 bytes from fd to a new file made from
// "/ext_000/<name>_XXXXXX.raw": the blocks copied, or -1.
int save_r_stream(int fd, const char* name);
