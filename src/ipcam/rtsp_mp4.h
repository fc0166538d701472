// MPEG-4 Part 2 video into frames of the stream's receive ring, split at
// start codes (00 00 01 X): a picture begins at the first of the headers it
// carries (visual object sequence 0xB0, visual object 0xB5, video object
// 0x00-0x1F, layer 0x20-0x2F, group of VOPs 0xB3) or, with none, at its VOP
// (0xB6); it is completed when the next begins. A key picture sent without
// its layer gets the SDP's configuration put in front, so every key frame
// can be decoded on its own.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

// Per-channel state that outlives connections.
struct tRtspMp4Channel {
  uint8_t vo_code;  // 0 until learned: the complement of the first video object code
  // The HTTP part in progress: bytes still missing, and its kind ('V'
  // video, 'A' audio, 0 none yet).
  int32_t part_missing;
  uint8_t part_kind;
};
// The state of channel ch (0-31), or null.
tRtspMp4Channel* RTSP_Mp4Channel(int ch);

// Scans buf[first, end) for start codes; a start code is recognised only
// when all its bytes lie in the range. The frames completed.
int RTSP_SubGetMP4Data(int first, const uint8_t* buf, int end, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
// One RTP packet whose payload is pkt[off, len): opens a frame at a packet
// carrying a VOP start code, ends it at the packet with the marker bit.
// The frames completed (0 or 1).
int RTSP_SubGetMP4DataViaMarker(int off, const uint8_t* pkt, int len, RTSP_ClientContext* ctx,
                                RTSP_StreamRecord* st);
// One block of an HTTP stream whose pictures come as parts with a
// "Content-Length: " header; a part whose body does not begin with a start
// code is audio and is skipped. 1 when a frame was completed or a new part
// followed another, else 0.
int RTSP_SubGetHttpMP4Data(int unused, const uint8_t* blk, int len, RTSP_ClientContext* ctx,
                           RTSP_StreamRecord* video);
// The MPEG-4 reassembler of an accepted RTP packet: the frames completed.
int RTSP_GetMP4InRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
