// The alarm forms: live channel state, the three relays, the alert
// destinations with their channel filters and authorization codes, and the
// alert activation bytes. The destinations and codes are the alert
// sender's object, changed in place under its mutex.
#pragma once

#include <cstdint>

#include "web/http_server.h"

void getAlert(MaRequest* rq, const char* script, const char* path, const char* query);
void getAlertIP(MaRequest* rq, const char* script, const char* path, const char* query);
void setAlertIP(MaRequest* rq, const char* script, const char* path, const char* query);
void getAuthCode(MaRequest* rq, const char* script, const char* path, const char* query);
void setAuthCode(MaRequest* rq, const char* script, const char* path, const char* query);
void setMadsend(MaRequest* rq, const char* script, const char* path, const char* query);
void setRelayOut(MaRequest* rq, const char* script, const char* path, const char* query);
void getEventStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getRelaySatus(MaRequest* rq, const char* script, const char* path, const char* query);
void setRelaySatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getChannelRecordStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getSensorStatus(MaRequest* rq, const char* script, const char* path, const char* query);
void getChannelAlert(MaRequest* rq, const char* script, const char* path, const char* query);
void setChannelAlert(MaRequest* rq, const char* script, const char* path, const char* query);
void getRS485Activation(MaRequest* rq, const char* script, const char* path, const char* query);
void setRS485Activation(MaRequest* rq, const char* script, const char* path, const char* query);

// Bit ch - 1 of word for a channel of 1-32; 0 for any other number.
int RMT_ChannelBit(uint32_t word, long ch);
