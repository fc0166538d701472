// Two-way talk for a web session ("/Talk.set"): the local playback switches
// the link, the web layer keeps only which session owns it.
#pragma once

#include "web/http_server.h"

struct StateDesc;

// The calls the talk makes below the web layer; defaults are the real
// functions, tests replace rows.
struct tRmtTalkOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event, int mon);
  int (*SetTwoWayAudioPeer)(const char* addr);
  int (*GetTwoWayAudioPort)();
  // The deterrent sound: its mode, the clips, and the audio route.
  int (*DVR_SetDeterrentMode)(int on);
  int (*DVR_PlayDeterrentClip)(int ch, int mode, int clip);
  void (*UI_SetAudioRoute)(StateDesc* sd, int route, int ch);
  void (*UI_AudioByLayout)(StateDesc* sd, int mon, bool playback);
};
tRmtTalkOps* RMT_TalkOps();
void RMT_ResetTalkOps();

// Switches the link on (1) or off (0) for the client at peer (on only):
// 0 done, -1 the playback refused, -2 the playback is busy with something
// else (its state in *state), -3 already on.
int implementTwoWayTalk(int on, const char* peer, int* state);

void setTwoWayTalk(MaRequest* rq, const char* script, const char* path, const char* query);

// "/deterrent.set": acts only while monitor 0 shows live view; needs a
// session with authority item 5.
void setDD(MaRequest* rq, const char* script, const char* path, const char* query);
