// The PTZ operation tables the camera drivers copy into a channel, by
// vendor; "common" switches on the model code (and the Quelor family) in
// its operations, "serial" carries the dome's RS-485 frames to a video
// server.
#pragma once

#include "ipcam/rtsp_client.h"

extern const tRTSPPtzTable kRtspPtzM3864;
extern const tRTSPPtzTable kRtspPtzKJ;
extern const tRTSPPtzTable kRtspPtzVivotek;
extern const tRTSPPtzTable kRtspPtzAxis;
extern const tRTSPPtzTable kRtspPtzSony;
extern const tRTSPPtzTable kRtspPtzActi;
extern const tRTSPPtzTable kRtspPtzQuelor;
extern const tRTSPPtzTable kRtspPtzCommon;
extern const tRTSPPtzTable kRtspPtzSerial;
extern const tRTSPPtzTable kRtspAutoM3864;
extern const tRTSPPtzTable kRtspAutoKJ;
extern const tRTSPPtzTable kRtspAutoVivotek;
extern const tRTSPPtzTable kRtspAutoAxis;
extern const tRTSPPtzTable kRtspAutoActi;
extern const tRTSPPtzTable kRtspAutoSanyo;
