// One received picture on a stream's pending list. The feed's node comes
// first, so the frame sink's node is the record itself.
#pragma once

#include <cstdint>

#include "core/ipcam_feed.h"

struct RTSP_StreamRecord;

struct RTSP_FrameRecord {
  tIPCamFrameNode node;      // place (data) and size in the receive ring, kind, codec, serial, time
  const uint8_t* end;        // the write position after the last byte; null while open
  uint64_t recv_ms;
  int32_t suppose_size;      // announced by the stream; 0 none
  RTSP_StreamRecord* stream;
};
