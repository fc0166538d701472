// One received picture on a stream's pending list, and the rules every
// data getter follows to fill the stream's receive ring with pictures:
// open a frame at the write position, append bytes, complete it when the
// next one begins. The frame sink takes completed frames in list order.
//
// Kinds: 1 key, 2 other (P), 3 B picture, -1 to be skipped. While the
// stream waits for a key frame (after a loss, or always in key-frames-only
// mode) other pictures get -1.
//
// Invariant: the frames of the pending list never cover more than the ring
// holds; a picture that would overrun the oldest frame is dropped.
#pragma once

#include <cstdint>

#include "core/ipcam_feed.h"

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

struct RTSP_FrameRecord {
  tIPCamFrameNode node;      // place (data) and size in the receive ring, kind, codec, serial, time
  const uint8_t* end;        // the write position after the last byte; null while open
  uint64_t recv_ms;
  int32_t suppose_size;      // announced by the stream; 0 none
  RTSP_StreamRecord* stream;
};
static_assert(__builtin_offsetof(RTSP_FrameRecord, node) == 0, "the feed frees the node as the record");

constexpr int kRtspVideoRingSize = 921600;
constexpr int kRtspAudioRingSize = 8192;

// Gives the stream a zeroed receive ring of size bytes when it has none: 0, or -1.
int RTSP_AllocRecvBuffer(RTSP_StreamRecord* st, int size);
// The stream's picture size, and the size words the ring feed checks
// before it stores a frame: both or none.
void RTSP_SetPictureSize(RTSP_StreamRecord* st, int width, int height);
// Stamps the record with the current wall-clock time.
void RTSP_SetTimeNow(RTSP_FrameRecord* f);
// The tail of the pending list while it is still open, else null.
RTSP_FrameRecord* RTSP_OpenFrame(const RTSP_StreamRecord* st);
// Counts a picture of the given kind (key, or a B picture) and returns the
// kind it gets; also moves the stream's last frame time.
int RTSP_FrameKind(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, bool key, bool b_picture);
// Opens a frame at the write position and appends it: the record, or null
// (logged) when none could be allocated.
RTSP_FrameRecord* RTSP_NewFrame(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, bool key, bool b_picture);
// Completes the open tail, if any: 1 when a frame was completed.
int RTSP_CompleteFrame(RTSP_StreamRecord* st);
// Unlinks and frees the open tail, returning the write position to its start.
void RTSP_DropOpenFrame(RTSP_StreamRecord* st);
// Appends n bytes to the open frame: 0, or -1 when they would overrun the
// oldest pending frame (the open frame is then dropped and the stream waits
// for a key frame).
int RTSP_FrameAppend(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* bytes, int n);
// Checks and frees every record of the stream's pending list; the number freed.
int RTSP_FlushFrameList(RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
