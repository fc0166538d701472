// The data getters a camera driver or the model lookup puts on a stream:
// RTP over UDP, RTP interleaved in the RTSP connection, the audio packet
// accounting, the HTTP byte stream and the native-frame stream.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

int RTSP_SubGetRTPData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetInterleavedData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetAudioRTPData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetHttpData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
int RTSP_SubGetDrvData(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);
