// Remote burn: a web client sets up an export of a time span or of chosen
// events onto the unit's export device, starts it, and reads the estimate,
// the progress and the result. One client owns the burn at a time; a setup
// not started within 120 s, and a finished burn 120 s after its end, are
// cleared. A burn that cannot start says so and leaves no setup behind; the
// result a client reads is its own burn's, never an earlier export's.
//
// The owner, the state and the wait's generation are atomics shared with
// the burn threads; the request and its event list change only under the
// remote-burn mutex. The burn thread works on its own copy of the request.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "web/http_server.h"

struct tDevInfo;
struct tExpInfo;

// What the remote burn calls below the web layer; tests replace rows.
struct tRmtBurnOps {
  int (*Dev_RescanScsiBus)();
  int (*Dev_Get)(tDevInfo* devs);
  int (*FastBurn_Get_FB_Dev)(tDevInfo* list, int count, tDevInfo* out);
  uint64_t (*EXP_GetFreeSize)(tExpInfo* info);
  uint64_t (*EXP_EstSize)(tExpInfo* info);
  int (*EXP_Start)(tExpInfo* info);
  int (*EXP_GetStage)(int* percent);
  int (*EXP_GetLastResult)();
  int (*pthread_create)(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg);
};
tRmtBurnOps* RMT_BurnOps();
void RMT_ResetBurnOps();

constexpr int kRbSetupWaitSeconds = 120;

void setRemoteBurn(MaRequest* rq, const char* script, const char* path, const char* query);
void getRemoteBurn(MaRequest* rq, const char* script, const char* path, const char* query);

// The row indexes of an event setup's body: line n reads "Idx<n>=<index>";
// stops at the first line that does not, at an index outside 0..count-1,
// after count lines or max indexes. The number of indexes in idx.
int RMT_ParseEventLines(const char* body, size_t len, int count, int* idx, int max);

// Non-zero while a remote burn estimates its size.
int RMT_GetRemoteBurnState();
// The slot that owns the burn, -1 when free (255 for a request without a
// session).
int RMT_RemoteBurnOwner();
// Sets the owner, frees the request's event list and clears the request
// and its selection flags.
void RMT_ResetRemoteBurn(int owner);
// A copy of the request (its list pointers cleared) and its row count.
void RMT_RemoteBurnRequest(tExpInfo* out);
// The remote-burn threads still running (tests wait for 0).
int RMT_RemoteBurnThreads();

// The thread bodies: the burn (arg unused) and the timeout wait (arg the
// seconds, as an intptr_t).
void* remote_burn_start(void* arg);
void* remote_burn_timeout(void* arg);
