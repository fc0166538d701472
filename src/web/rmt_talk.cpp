#include "web/rmt_talk.h"

#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "board/audio_route.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/audio_path.h"
#include "core/playback.h"
#include "ui/play_keys.h"
#include "web/rmt_request.h"
#include "net/twoway_audio.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"

namespace {
const tRmtTalkOps kDefaults = {Playback_IssueCommand, SetTwoWayAudioPeer, GetTwoWayAudioPort,
                               DVR_SetDeterrentMode,  DVR_PlayDeterrentClip, UI_SetAudioRoute,
                               UI_AudioByLayout};
tRmtTalkOps g_ops = kDefaults;

int issue(int cmd) { return g_ops.Playback_IssueCommand("implementTwoWayTalk", cmd, 1000, 0, nullptr, 0); }
}  // namespace

tRmtTalkOps* RMT_TalkOps() { return &g_ops; }
void RMT_ResetTalkOps() { g_ops = kDefaults; }

int implementTwoWayTalk(int on, const char* peer, int* state) {
  const int st = issue(kPbCmdQuery);
  if (state) *state = st;
  if (st == kPbStop) {
    if (!on) return issue(kPbCmdTwoWayOff) == 0 ? 0 : -1;
    // Only this client may connect once the link runs.
    g_ops.SetTwoWayAudioPeer(peer);
    return issue(kPbCmdTwoWay) == 0 ? 0 : -1;
  }
  if (st == kPbTwoWay) {
    if (on) return -3;
    return issue(kPbCmdTwoWayOff) == 0 ? 0 : -1;
  }
  return -2;
}

void setTwoWayTalk(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  maWriteStr(rq, kRmtPageBegin);
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, "<HTML><TITLE>Authertication Error</TITLE><BODY>\r\n");
    RMT_WriteAuthError(rq);
    return;
  }
  // The switch waits on the local playback: no lock is held meanwhile, and
  // its outcome is applied only while the slot still holds this session.
  char id[sizeof gRMT.state[0].sessionId], host[sizeof gRMT.state[0].remoteHost];
  memcpy(id, gRMT.state[slot].sessionId, sizeof id);
  memcpy(host, gRMT.state[slot].remoteHost, sizeof host);
  pthread_mutex_unlock(&gRMT.lock);

  const bool on = strncmp(q, "ON", 2) == 0, off = strncmp(q, "OFF", 3) == 0;
  if (!on && !off) {
    maWriteStr(rq, "<H2>Server site: Not an available command!</H2>");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  int state = 0;
  const int rc = implementTwoWayTalk(on ? 1 : 0, host, &state);

  pthread_mutex_lock(&gRMT.lock);
  const bool same = strncmp(gRMT.state[slot].sessionId, id, sizeof id) == 0 && !gRMT.state[slot].closing;
  if (same) {
    if (on && rc == 0) gRMT.nTalkSlot = static_cast<uint8_t>(slot);
    if ((on && rc == -1) || (off && rc == 0)) gRMT.nTalkSlot = kRmtNoSlot;
  }
  pthread_mutex_unlock(&gRMT.lock);
  if (!same) {
    // The session ended meanwhile: a link it opened is nobody's.
    if (on && rc == 0) issue(kPbCmdTwoWayOff);
    maWriteStr(rq, "<p>Not available THREAD_ID</p>\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  if (on) {
    if (rc == 0) {
      maWriteFmt(rq, "<p>TwoWayAudioPort=[%d]</p>", g_ops.GetTwoWayAudioPort());
      maWriteStr(rq, "<p>SetTalkON=[Success]</p>");
    } else if (rc == -1) {
      maWriteStr(rq, "<H2>Server site: Not available! Please check state of DVR</H2>");
    } else if (rc == -3) {
      maWriteStr(rq, "<H2>Server site: This function is running.</H2>");
    } else {
      maWriteStr(rq, state == kPbLive ? "<H2>Server site: TwoWayAudio not available in NVR!</H2>"
                                      : "<H2>Server site: Audio mode is Not available !.</H2>");
    }
  } else {
    if (rc == -1) COM_DBG("TwoWayAudio PAUSE failed.\n");
    if (rc == -2) maWriteStr(rq, "<H2>Server site: Audio mode is Not available !.</H2>");
    else maWriteStr(rq, "<p>SetTalkOFF=[Success]</p>");
  }
  maWriteStr(rq, kRmtPageEnd);
}

namespace {

StateDesc* dd_sd() { return gRMT.sd ? gRMT.sd : DVR_GetStateDesc(); }

// The deterrent's own route: output on, audio mode 5.
void deterrent_on(StateDesc* sd) {
  g_ops.DVR_SetDeterrentMode(1);
  sd->audio.dsp_mode = 1;
  g_ops.UI_SetAudioRoute(sd, kAudioDeterrent, sd->audio.ach);
}

long dd_num(const char* text, long dflt) {
  char* end = nullptr;
  const long v = text && *text ? strtol(text, &end, 10) : dflt;
  return end && *end ? dflt : v;
}

}  // namespace

void setDD(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  if (RMT_SessionWithItem(rq, "setDD", 5, nullptr) < 0) return;
  StateDesc* sd = dd_sd();
  // Monitor 0's state by its id, never by naming the routine.
  const StateRoutine* st = sd->mon[0].cur_state.load();
  const bool live = st && st->sfidx == kStateLiveIdx;
  const int channels = sd->total_chnr;
  if (strncmp(q, "ON", 2) == 0) {
    maWriteStr(rq, kRmtPageBeginUpload);
    if (!live) {
      maWriteStr(rq, "<p>Warning: DVR not on Live mode</p>\r\n");
      maWriteStr(rq, kRmtPageEnd);
      return;
    }
    maWriteStr(rq, "<p>OK</p>\r\n");
    maWriteStr(rq, kRmtPageEnd);
    deterrent_on(sd);
    return;
  }
  if (strncmp(q, "OFF", 3) == 0) {
    g_ops.DVR_PlayDeterrentClip(channels, 0, 0);
    if (live) {
      sd->audio.dsp_mode = 0;
      g_ops.UI_AudioByLayout(sd, 0, false);
      maWriteStr(rq, kRmtPageBeginUpload);
      maWriteStr(rq, "<p>OK</p>\r\n");
      maWriteStr(rq, kRmtPageEnd);
    }
    g_ops.DVR_SetDeterrentMode(0);
    return;
  }
  const long ch = dd_num(RMT_GetVar(rq, "CH", "255"), 255);
  const int clip = static_cast<int8_t>(dd_num(RMT_GetVar(rq, "TYPE", "255"), 255));
  maWriteStr(rq, kRmtPageBeginUpload);
  if (!live) {
    maWriteStr(rq, "<p>Warring: DVR not Live mode</p>\r\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  maWriteStr(rq, "<p>OK</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
  if (ch == 16) {
    for (int c = 0; c < channels; ++c) g_ops.DVR_PlayDeterrentClip(c, 2, clip);
  } else if (ch >= 0 && ch < channels) {
    g_ops.DVR_PlayDeterrentClip(static_cast<int>(ch), 2, clip);
  }
  deterrent_on(sd);
}
