// Least form until the PTZ operations are built: every table is empty.
#include "ipcam/rtsp_ptz.h"

// Gives the linker PTZ tables that hold no operations. The header's extern declarations must come
// first: they give the const objects they name external linkage, which C++ would otherwise keep
// private to this translation unit.
const tRTSPPtzTable kRtspPtzM3864 = {};
const tRTSPPtzTable kRtspPtzKJ = {};
const tRTSPPtzTable kRtspPtzVivotek = {};
const tRTSPPtzTable kRtspPtzAxis = {};
const tRTSPPtzTable kRtspPtzSony = {};
const tRTSPPtzTable kRtspPtzActi = {};
const tRTSPPtzTable kRtspPtzQuelor = {};
const tRTSPPtzTable kRtspPtzCommon = {};
const tRTSPPtzTable kRtspPtzSerial = {};
const tRTSPPtzTable kRtspAutoM3864 = {};
const tRTSPPtzTable kRtspAutoKJ = {};
const tRTSPPtzTable kRtspAutoVivotek = {};
const tRTSPPtzTable kRtspAutoAxis = {};
const tRTSPPtzTable kRtspAutoActi = {};
const tRTSPPtzTable kRtspAutoSanyo = {};
