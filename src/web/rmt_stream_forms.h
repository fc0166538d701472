// The stream and bandwidth forms of a session: its bandwidth setting, its
// stream type, the VStream level and the items a client may choose from.
// The form's value is the first item of the query besides THREAD_ID.
#pragma once

#include <string>

#include "web/http_server.h"

// The form value of a query: its first item that is not THREAD_ID=.
std::string RMT_FormValue(const char* query);

void setBandwidth(MaRequest* rq, const char* script, const char* path, const char* query);
void getBandwidth(MaRequest* rq, const char* script, const char* path, const char* query);
void setStreamType(MaRequest* rq, const char* script, const char* path, const char* query);
void getStreamType(MaRequest* rq, const char* script, const char* path, const char* query);
void getStreamItem(MaRequest* rq, const char* script, const char* path, const char* query);
void setStreamPPS(MaRequest* rq, const char* script, const char* path, const char* query);
void getStreamPPS(MaRequest* rq, const char* script, const char* path, const char* query);
void setStreamLevel(MaRequest* rq, const char* script, const char* path, const char* query);
void getStreamLevel(MaRequest* rq, const char* script, const char* path, const char* query);
