// Disk requests of the configuration form ("INTERNALHDD[i]=cmd",
// "EXTERNALHDD[i]=cmd"): adding and removing run in the web worker; format
// and zero-fill are parked in a one-entry slot and run by the disk-request
// thread, which polls it once a second and frees the slot once the command
// has run: while it is taken every disk request is answered busy. Commands:
// 1 add, 2 remove, 3 format, 4 repair (refused over the web), 5 zero-fill
// and format.
//
// The slot's state, index and command change together under one mutex, so
// two requests can never mix one's index with the other's command.
#pragma once

#include <cstdint>

#include "web/http_server.h"

struct OptDesc;
struct StateDesc;

enum : int { kHddAdd = 1, kHddRemove = 2, kHddFormat = 3, kHddRepair = 4, kHddZeroFill = 5 };

// What a disk request calls below the web layer (and its disk command);
// tests replace rows.
struct tRmtDiskOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event, int mon);
  int (*CheckOptBusy)(StateDesc* sd, const OptDesc* rec);
  int (*EXP_GetStage)(int* percent);
  int (*RMT_SetHDDStatus)(int cmd, int index, int internal);
  int (*POS_SetReloadFlag)(int value);
  int (*POS_OpenDB)(int use_current, const char* mount_point);
  int (*POS_OpenFd)();
};
tRmtDiskOps* RMT_DiskOps();
void RMT_ResetDiskOps();

// The form's entry for a query starting "INTERNALHDD" (external 0) or
// "EXTERNALHDD" (external 1); rank is the session's. Writes the answer.
void RMT_SetHDDRequest(MaRequest* rq, const char* query, const OptDesc* rec, int external, int rank);
// The first key of a disk request: word, then an optional "[index]", "="
// and the command (decimal, 0 when empty). 0, or -1 without such a key.
int RMT_ParseHddKey(const char* query, const char* word, int* index, int* cmd);
// One disk command on the index-th disk of the kind: negative on failure,
// 0 nothing to do (or after a format), above 0 after an add, the format's
// result after a zero-fill.
int RMT_SetHDDStatus(int cmd, int index, int internal);
void* RMT_SetHDDStatusThread(void* arg);
// Parks a command for the disk-request thread: 0, or -1 while one waits.
int RMT_ParkHddRequest(int external, int index, int cmd);
// The parked (or running) request's state: 0 idle, 1 internal, 2 external.
int RMT_HddRequestState();
// Clears the slot (the layer's start).
void RMT_ClearHddRequest();
