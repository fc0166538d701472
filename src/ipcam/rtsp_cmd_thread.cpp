#include "ipcam/rtsp_cmd_thread.h"

#include <cerrno>

#include "common/clock.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/rtsp_rtcp.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_socket.h"

namespace {

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

bool destroyed(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  const bool gone = c->run_state == 2;
  pthread_mutex_unlock(&c->lock);
  return gone;
}

// The pause between passes; Destroy cuts it short.
void pause_pass(RTSP_ClientContext* c) {
  const int64_t until = CLK_MonoMs() + kRtspPassPauseMs;
  pthread_mutex_lock(&c->lock);
  for (int64_t left; c->run_state != 2 && (left = until - CLK_MonoMs()) > 0;)
    CLK_CondWaitMs(&c->cmd_cond, &c->lock, left);
  pthread_mutex_unlock(&c->lock);
}

void wake_receiver(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  pthread_cond_broadcast(&c->recv_cond);
  pthread_mutex_unlock(&c->lock);
}

// The next command, 0 for a pass without one, or -1 once the channel is
// destroyed. An empty queue of a working channel is waited on for 50 s at
// a time; a camera silent for longer gets a Restart queued.
int next_command(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  if (c->run_state == 2) {
    pthread_mutex_unlock(&c->lock);
    return -1;
  }
  if (c->run_state != 1 && !IPCAM_On(c->cfg)) {
    // A channel stopped and switched off sleeps until started or destroyed.
    if (c->run_state == 0) pthread_cond_wait(&c->cmd_cond, &c->lock);
    const int gone = c->run_state == 2;
    pthread_mutex_unlock(&c->lock);
    return gone ? -1 : kRtspCmdNone;
  }
  while (c->q_read == c->q_write) {
    const int rc = CLK_CondWaitMs(&c->cmd_cond, &c->lock, kRtspIdleWaitMs);
    if (c->run_state == 2) {
      pthread_mutex_unlock(&c->lock);
      return -1;
    }
    if (rc != ETIMEDOUT || c->q_read != c->q_write) continue;
    const long now = static_cast<long>(CLK_Time(nullptr));
    const long last = static_cast<long>(c->stream[0].last_recv);
    if (last + kRtspIdleLimitS < now) {
      pthread_mutex_unlock(&c->lock);
      COM_DBG("ch%02d Try to restart : (%ld vs %ld)\n", ch_of(c), now, last);
      RTSP_AddCmd(kRtspCmdRestart, c);
      pthread_mutex_lock(&c->lock);
      ++c->restart_count;  // counted once logged and queued, so a reader of the count finds both
    }
  }
  const int cmd = static_cast<int>(c->queue[c->q_read]);
  c->q_read = (c->q_read + 1) % kRtspQueueSlots;
  pthread_mutex_unlock(&c->lock);
  return cmd;
}

// Sends a request, logging in first when the camera wants a session we do
// not have; PLAY and the raw HTTP GET wake the receive thread.
int send(RTSP_ClientContext* c, int cmd) {
  if (c->auth_kind != 0 && c->prepare_hook) {
    char session[kRtspSessionSize];
    RTSP_SessionGet(c, session);
    if (session[0] == '\0') c->prepare_hook(c);
  }
  int result = RTSP_SendCmd(cmd, c);
  if (result == 0 && (cmd == kRtspCmdPlay || cmd == kRtspCmdHttpGetRaw)) {
    wake_receiver(c);
    result = 0;
  }
  return result;
}

void run_stream_file(RTSP_ClientContext* c, int cmd) {
  if (cmd == kRtspCmdStop || cmd == kRtspCmdDestroy) {
    RTSP_ClientStop(c);
  } else {
    __atomic_store_n(&c->last_done, static_cast<uint32_t>(kRtspCmdPlay), __ATOMIC_RELAXED);
  }
  wake_receiver(c);
}

// One command of a camera channel; the new last result.
int run_camera(RTSP_ClientContext* c, int cmd, int last) {
  const bool http_only = IPCAM_Method(c->cfg->flags) == 4;
  switch (cmd) {
    case kRtspCmdNone: return last;
    case kRtspCmdSetupVideo:
    case kRtspCmdSetupAudio:
      if (last == -1) {
        COM_DBG("Discard ch%02d SETUP command\n", ch_of(c));
        return 0;
      }
      return http_only ? last : send(c, cmd);
    case kRtspCmdOptions:
    case kRtspCmdDescribe:
    case kRtspCmdPlay:
    case kRtspCmdTeardown: return http_only ? last : send(c, cmd);
    case kRtspCmdReceiverReport: RTSP_SendRTCPRR(c); return last;
    case kRtspCmdStatusReport: RTSP_GetStatusReport(c, nullptr); return last;
    case kRtspCmdStart:
    case kRtspCmdStop:
    case kRtspCmdRestart:
    case kRtspCmdDestroy: RTSP_ClientControl(cmd, c); return last;
    case kRtspCmdHttpTunnel:
      RTSP_SendHttpTunnelCmd(c);
      wake_receiver(c);
      return last;
    case kRtspCmdHttpGetRaw: return send(c, cmd);
    default:
      COM_DBG("ch%02d Unsupport Cmd = %d [%s]\n", ch_of(c), cmd, RTSP_CmdName(cmd));
      return last;
  }
}

}  // namespace

void* RTSP_CmdThread(void* arg) {
  auto* c = static_cast<RTSP_ClientContext*>(arg);
  if (c->start_hook) c->start_hook();
  // Until the channel's other threads exist; Start signals when they do.
  pthread_mutex_lock(&c->lock);
  while (c->threads_started == 0 && c->run_state != 2) CLK_CondWaitMs(&c->cmd_cond, &c->lock, kRtspStartPollMs);
  pthread_mutex_unlock(&c->lock);
  int last = 0;
  for (;;) {
    const int cmd = next_command(c);
    if (cmd < 0) break;
    RTSP_AssertRtspSocket(c);
    if (destroyed(c)) break;
    if (IPCAM_Model(c->cfg->flags) == 0)
      run_stream_file(c, cmd);
    else
      last = run_camera(c, cmd, last);
    if (destroyed(c)) break;
    pause_pass(c);
  }
  return nullptr;
}
