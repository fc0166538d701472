// Deterrent sound clips over the web: "/deterrent.get", "/DDUploadFile.set",
// "/DDUpgrade.set" and "/DDDownloadFile.set". Clips live in
// "/mtd0/digital_deterrent/deterrent_NN.adpcm", NN from 01 to 50.
#pragma once

#include "web/http_server.h"

constexpr int kRmtClipFirst = 1;
constexpr int kRmtClipLast = 50;

void getDD(MaRequest* rq, const char* script, const char* path, const char* query);
// Both need a session of rank 99; the page takes "FileIndex" 1-50.
void setDDUploadFile(MaRequest* rq, const char* script, const char* path, const char* query);
void DDremoteUpgrade(MaRequest* rq, const char* script, const char* path, const char* query);
void setDDDownloadFile(MaRequest* rq, const char* script, const char* path, const char* query);

// The clip number the next install takes (65535: none chosen).
void RMT_SetClipNumber(int n);
int RMT_ClipNumber();
