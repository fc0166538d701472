// The PTZ forms: named dome commands, raw RS-485 frames with their line
// settings, the last frames heard on the bus, the tunnel to an IP camera's
// own PTZ page, and the unit's serial-number record.
#pragma once

#include <cstdint>

#include "web/http_server.h"

void setDome(MaRequest* rq, const char* script, const char* path, const char* query);
void getDome(MaRequest* rq, const char* script, const char* path, const char* query);
void setCustomPtz(MaRequest* rq, const char* script, const char* path, const char* query);
void getCustomPtz(MaRequest* rq, const char* script, const char* path, const char* query);
void setPost485Cmd(MaRequest* rq, const char* script, const char* path, const char* query);
void getSerial(MaRequest* rq, const char* script, const char* path, const char* query);
void setSerial(MaRequest* rq, const char* script, const char* path, const char* query);

// The command names at the start of a query: the command word, *found set
// when a name matched ("STOP" gives word 0 and found).
uint32_t RMT_ScanDomeCmds(const char* query, bool* found);
// "MSG": each group of four characters a hexadecimal number (an "0x" prefix
// allowed) whose low byte is one frame byte; at most cap bytes. The count.
int RMT_DecodePtzMsg(const char* msg, uint8_t* out, int cap);
// RS485_SET from the four texts of "nData", "nStop", "nParity" and "Baud".
uint32_t RMT_Rs485SetWord(const char* data, const char* stop, const char* parity, const char* baud);
