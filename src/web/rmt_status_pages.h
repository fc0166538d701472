// The status pages: the disk list, the record mode, the capture settings of
// the transcoder, the system load, the statistics callbacks, the units on
// the LAN and the small facts behind "/info.get".
#pragma once

#include <cstddef>

#include "web/http_server.h"

void getHDDList(MaRequest* rq, const char* script, const char* path, const char* query);
void getStatusHDD(MaRequest* rq, const char* script, const char* path, const char* query);
void getStatusHDD_RB510(MaRequest* rq, const char* script, const char* path, const char* query);
void getIPCamStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getRecordStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getJpegCfg(MaRequest* rq, const char* script, const char* path, const char* query);
void setJpegCfg(MaRequest* rq, const char* script, const char* path, const char* query);
void getSysLoading(MaRequest* rq, const char* script, const char* path, const char* query);
void getDebugInfo(MaRequest* rq, const char* script, const char* path, const char* query);
void getDevice(MaRequest* rq, const char* script, const char* path, const char* query);
void getChineseCameraTitleSupport(MaRequest* rq, const char* script, const char* path, const char* query);
void getSupportedChineseUnicode(MaRequest* rq, const char* script, const char* path, const char* query);
void RMT_get_PBAvailableTime(MaRequest* rq, const char* script, const char* path, const char* query);

