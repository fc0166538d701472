// Pages that list and end sessions, and the power-on page: "/who",
// "/disconnect", "/Forcekick.set", "/auth/linklist.get", "/auth/linklist.set"
// and "/SystemLog.get".
//
// Locks: the global lock while the slots are walked, each slot examined
// under its own mutex; closed sessions stop their workers after both are let
// go.
#pragma once

#include "web/http_server.h"

struct tPowerOnInfo;
struct tSysLogBootHistory;

// What the power-on page reads below the web layer; defaults are the real
// calls, tests replace rows.
struct tRmtSysPageOps {
  int (*PowerOnMonitor_GetCurInfo)(tPowerOnInfo* out);
  int (*system_log_get_boot_history)(tSysLogBootHistory* out);
};
tRmtSysPageOps* RMT_SysPageOps();
void RMT_ResetSysPageOps();

void getUserInfo(MaRequest* rq, const char* script, const char* path, const char* query);
void setDisconnect(MaRequest* rq, const char* script, const char* path, const char* query);
void setForcekick(MaRequest* rq, const char* script, const char* path, const char* query);
void getLinkList(MaRequest* rq, const char* script, const char* path, const char* query);
void setLinkList(MaRequest* rq, const char* script, const char* path, const char* query);
void getSystemLog(MaRequest* rq, const char* script, const char* path, const char* query);

// The power-on label of record n (0-31) in English, padded to its width.
const char* RMT_PowerOnLabel(int n);
