// The data getters a camera driver or the model lookup puts on a stream:
// RTP over UDP, RTP interleaved in the RTSP connection, the audio packet
// accounting, the HTTP byte stream and the native-frame stream.
//
// The RTP getters keep the stream's bookkeeping (SSRC, sequence, losses):
// a packet in order is taken; a gap within 254 drops the picture in
// progress, is counted lost and makes the stream wait for a key frame; a
// larger jump holds the packet back until the next one shows whether the
// sequence really moved. After every 255 packets a receiver report is
// built and command 8 queued to send it.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

// Each returns the number of frames completed (above 0: the receive loop
// calls the frame sink).
int RTSP_SubGetRTPData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetInterleavedData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetAudioRTPData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetHttpData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetDrvData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);

// The reassembler an accepted RTP video packet goes to, by the stream
// variant of the connection record (0 MPEG-4, 1 JPEG, 2 H.264, 3 none);
// a null row drops the packet.
using RTSP_RtpReassembler = int (*)(const uint8_t* pkt, int len, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
extern RTSP_RtpReassembler RTSP_RtpReassemblers[4];

// Checks an RTP header of len bytes against the stream: -1 unless version 2
// with the stream's payload type; learns the SSRC (0) or compares it (0
// same, -1 other).
int RTSP_CheckRTPHeader(const uint8_t* hdr, int len, RTSP_StreamRecord* st);
// Takes a packet's sequence number when its version is 2: 0, or -1.
int RTSP_UpdateRTPSeq(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* hdr, int len);
