// Two-way talk for a web session ("/Talk.set"): the local playback switches
// the link, the web layer keeps only which session owns it.
#pragma once

#include "web/http_server.h"

// The calls the talk makes below the web layer; defaults are the real
// functions, tests replace rows.
struct tRmtTalkOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event, int mon);
  int (*SetTwoWayAudioPeer)(const char* addr);
  int (*GetTwoWayAudioPort)();
};
tRmtTalkOps* RMT_TalkOps();
void RMT_ResetTalkOps();

// Switches the link on (1) or off (0) for the client at peer (on only):
// 0 done, -1 the playback refused, -2 the playback is busy with something
// else (its state in *state), -3 already on.
int implementTwoWayTalk(int on, const char* peer, int* state);

void setTwoWayTalk(MaRequest* rq, const char* script, const char* path, const char* query);
