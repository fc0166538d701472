// The network and picture settings forms: the settings tables, the picture
// rates and qualities written at once, and the LAN address changes parked in
// the pending table until the apply thread carries them out (applying them
// ends every web session and restarts the network).
#pragma once

#include <cstdint>

#include "web/http_server.h"

void getVideoInfo(MaRequest* rq, const char* script, const char* path, const char* query);
void getNetworkConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void setNetworkConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void setVideoConfig(MaRequest* rq, const char* script, const char* path, const char* query);

// The apply thread, started by RMT_Create; ends when gRMT.bStop is set.
void* RMT_SetNetworkThread(void* arg);

// A dotted address of the network forms: digits and "." only, at least four
// numbers of at most 255 (the parts after the fourth are ignored). 0 with
// out filled, or -1.
int RMT_ParseNetAddr(const char* text, int32_t out[4]);
