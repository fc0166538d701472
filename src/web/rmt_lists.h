// List queries of the web layer: the data-protection list, the devices on
// the LAN, the account table, the POS text search in pages of 1000, and
// the event log in its three forms.
#pragma once

#include <cstdint>

#include "web/http_server.h"

struct tPosListEntry;
struct tPosSearchCond;
struct UnitInfo;
struct tSysLogEntry;
struct file_db_node;

// The calls the lists make below the web layer; defaults are the real
// functions, tests replace rows.
struct tRmtListOps {
  int (*POS_search_list)(tPosListEntry** list, int* count, const tPosSearchCond* cond);
  int (*DVR_DiscoverNetDevices)(int methods, UnitInfo** list);
  int (*system_log_get)(int i, tSysLogEntry* out);
  int (*system_log_get_num)();
  int (*playback_get_file_nodes)(int32_t from, int32_t to, int kind, file_db_node** nodes);
};
tRmtListOps* RMT_ListOps();
void RMT_ResetListOps();

constexpr int kRmtTextPage = 1000;

void getDataProtectList(MaRequest* rq, const char* script, const char* path, const char* query);
void getUPnP(MaRequest* rq, const char* script, const char* path, const char* query);
void getAccountInfo(MaRequest* rq, const char* script, const char* path, const char* query);
void getText(MaRequest* rq, const char* script, const char* path, const char* query);
void getLog(MaRequest* rq, const char* script, const char* path, const char* query);

// Frees every slot's text-search list (web layer stop and tests).
void RMT_FreeTextLists();
// A slot's page end after the last request (tests).
int RMT_TextPageEnd(int slot);
