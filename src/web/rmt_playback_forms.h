// Remote playback of a session: the worker's commands, the live and
// playback channel selections, and the event list a session pages through
// and starts playback from. Each slot keeps its own event list, so one
// session's listing never moves the rows another session indexes.
//
// Locks: the global lock, then the slot mutex; neither is held while the
// worker is asked. An outcome is applied only while the slot still holds
// the session that asked.
#pragma once

#include <cstdint>

#include "store/event_search.h"
#include "web/http_server.h"

// What the event forms read below the web layer; tests replace rows.
struct tRmtPbFormOps {
  int (*search_event_forward)(ent_list_row* rows, int max, int bReverse, int start_event_list_no, uint32_t ch_filter,
                              int bCopy, int* pbLastEvent, int32_t time_floor);
  int (*DVR_GetDataKeepDays)();
};
tRmtPbFormOps* RMT_PbFormOps();
void RMT_ResetPbFormOps();

void setPlayback(MaRequest* rq, const char* script, const char* path, const char* query);
void setChannel(MaRequest* rq, const char* script, const char* path, const char* query);
void getChannel(MaRequest* rq, const char* script, const char* path, const char* query);
void setPBChannel(MaRequest* rq, const char* script, const char* path, const char* query);
void getPBChannel(MaRequest* rq, const char* script, const char* path, const char* query);
void getEvent(MaRequest* rq, const char* script, const char* path, const char* query);
void setEvent(MaRequest* rq, const char* script, const char* path, const char* query);

// The speed word of a worker as the client reads it: "> *4", "< *2".
void RMT_SpeedText(int32_t speed, char* out, int cap);

// A slot's event list: its count (0 for a slot without one), and a copy of
// row idx (0, or -1 when idx is outside the list). The list is read under
// the slot's own lock.
int RMT_EventCount(int slot);
int RMT_EventRow(int slot, int idx, ent_list_row* out);
// Drops every slot's list (the layer's stop, and tests).
// A new session in a slot starts without the last one's listed events.
void RMT_ClearEventList(int slot);
void RMT_ClearEventLists();
