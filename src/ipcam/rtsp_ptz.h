// The PTZ operation tables the camera drivers copy into a channel, by
// vendor. The Hunt, Sanyo, ICANTEK and Quelor tables share one set of
// operations that pick their request by the model code (and the Quelor
// family); the ACTi and "serial" (ICANTEK with a dome behind it) tables
// forward the dome's RS-485 frame to the video server.
//
// Every operation returns 0 when its request was answered and -1 when not;
// one that sends several requests returns their sum unless said otherwise.
// A request that does not fit its buffer is not sent (-1, logged).
#pragma once

#include "ipcam/rtsp_client.h"

extern const tRTSPPtzTable kRtspPtzM3864;
extern const tRTSPPtzTable kRtspPtzKJ;
extern const tRTSPPtzTable kRtspPtzVivotek;
extern const tRTSPPtzTable kRtspPtzAxis;
extern const tRTSPPtzTable kRtspPtzSony;
extern const tRTSPPtzTable kRtspPtzActi;
extern const tRTSPPtzTable kRtspPtzHunt;
extern const tRTSPPtzTable kRtspPtzSanyo;
extern const tRTSPPtzTable kRtspPtzIcantek;
extern const tRTSPPtzTable kRtspPtzQuelor;
extern const tRTSPPtzTable kRtspPtzSerial;
extern const tRTSPPtzTable kRtspAutoM3864;
extern const tRTSPPtzTable kRtspAutoKJ;
extern const tRTSPPtzTable kRtspAutoVivotek;
extern const tRTSPPtzTable kRtspAutoAxis;
extern const tRTSPPtzTable kRtspAutoActi;
extern const tRTSPPtzTable kRtspAutoSanyo;

// Forwards the dome frame's hex text (from the core's link table) to an
// ACTi video server: 0 when it answered, -1 otherwise. The preset is in
// the frame.
int RTSP_ActiPtzSerial(RTSP_ClientContext* ctx, int preset);
// The same to an ICANTEK server as a POST of "Ch1 custom:0x..,0x..".
int RTSP_IcantekPtzSerial(RTSP_ClientContext* ctx, int preset);
// The ICANTEK body of a frame's hex text ("0502" -> "Ch1 custom:0x05,0x02")
// into out: its length, or -1 when the text is not whole hex byte pairs or
// does not fit.
int RTSP_IcantekBody(const char* hex, char* out, int cap);
