/*
 * Drives each camera channel from creation to destruction on behalf of whichever thread calls.
 * Starting a channel creates its threads if it has none, marks it running and queues the
 * connection requests, which the command thread later takes from the queue and sends. Stopping
 * works directly: it sends the teardown, drops the run state, waits for the receive loop to leave
 * and closes the sockets. The block is built first, then frame sinks are set, then create runs,
 * because create skips channels without a sink. Run state, queue and thread marks are shared under
 * the channel lock, which is released before joining a thread or queueing a command.
 */
#include "ipcam/rtsp_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_cmd_thread.h"
#include "ipcam/rtsp_event.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_settings.h"
#include "ipcam/rtsp_socket.h"

// Indexed by command id, so the order must follow RTSP_CMD_ID. SETUP stands twice because ids 3
// and 4 are its video and audio forms.
const char* const RTSP_CMD_NAME[kRtspCmdCount] = {
    "None",          "OPTIONS", "DESCRIBE", "SETUP",   "SETUP",    "PLAY",      "TEARDOWN",
    "Sender Report", "Receiver Report",     "Status Report",       "Start",     "Stop",
    "Restart",       "Destroy", "HTTP Get", "HTTP Post", "HTTP Tunenl", "HTTP Get RAW"};

const char* RTSP_CmdName(int cmd) { return cmd >= 0 && cmd < kRtspCmdCount ? RTSP_CMD_NAME[cmd] : "Unknown"; }

namespace {

// Stop waits this long between its reports while the receive loop runs.
constexpr int64_t kRecvWaitReportMs = 3000;

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

// Up to 96 channel threads: stacks this small stay in the C library's cache
// of stacks, so channels restart without mapping fresh ones. Their buffers
// of any size are on the heap.
constexpr size_t kThreadStack = 256 * 1024;

// Returns pthread_create's own error number, which is why callers pass the result to strerror
// instead of reading errno.
int start_thread(pthread_t* t, void* (*body)(void*), RTSP_ClientContext* c, const char* tag) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  const int rc = pthread_create(t, &attr, body, c);
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    char name[16];
    // A thread name holds 15 characters and a NUL. The remainder keeps the number to two digits,
    // so RtspRecv on channel 7 becomes RtspRecv07.
    snprintf(name, sizeof(name), "%s%02d", tag, ch_of(c) % 100);
    pthread_setname_np(*t, name);  // top and /proc tell the channels apart
  }
  return rc;
}

// Ends a thread that leaves on run state 2; the command thread destroying
// its own channel lets itself go instead of waiting for itself.
void end_thread(pthread_t t) {
  if (pthread_equal(t, pthread_self()))
    pthread_detach(t);
  else
    pthread_join(t, nullptr);
}

// Callers hold the channel lock and change the run state under it, so a thread between its check
// and its wait cannot miss the wake-up.
void wake_all(RTSP_ClientContext* c) {
  pthread_cond_broadcast(&c->cmd_cond);
  pthread_cond_broadcast(&c->recv_cond);
  pthread_cond_broadcast(&c->idle_cond);
}

// Wakes threads blocked on the channel's sockets; the descriptors stay
// open until the threads are gone.
void shut_sockets(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  // Only the copy is made under the lock. Shutdown, unlike close, keeps the descriptor numbers
  // taken, so a thread still using one cannot hit an unrelated file that was given the same
  // number.
  int fds[] = {c->rtsp_sock,         c->event_sock,        c->stream[0].sock[0],
               c->stream[0].sock[1], c->stream[1].sock[0], c->stream[1].sock[1]};
  pthread_mutex_unlock(&c->lock);
  for (int fd : fds)
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void queue_start(RTSP_ClientContext* c) {
  // Methods 2 and 4 need a single command. The others queue the whole RTSP handshake, and since
  // the queue is first in, first out, the order of this list is the order of the requests.
  switch (IPCAM_Method(c->cfg->flags)) {
    case 2: RTSP_AddCmd(kRtspCmdHttpTunnel, c); break;
    case 4: RTSP_AddCmd(kRtspCmdHttpGetRaw, c); break;
    default:
      for (int id : {kRtspCmdOptions, kRtspCmdDescribe, kRtspCmdSetupVideo, kRtspCmdSetupAudio, kRtspCmdPlay})
        RTSP_AddCmd(id, c);
  }
}

// Creates the threads of a channel that has none.
int start_threads(RTSP_ClientContext* c) {
  int result = 0;
  int rc = start_thread(&c->t_cmd, RTSP_CmdThread, c, "RtspCmd");
  if (rc != 0) {
    COM_DBG("pthread_create(t_cmd) error : %s\n", strerror(rc));
  } else if ((rc = start_thread(&c->t_recv, RTSP_RecvDataThread, c, "RtspRecv")) != 0) {
    COM_DBG("pthread_create(t_recv) error : %s\n", strerror(rc));
    // Without its receive thread the channel keeps no threads at all.
    pthread_mutex_lock(&c->lock);
    // The command thread is still in its start-up wait, as threads started is 0, and only run
    // state 2 gets it out. The old state is put back after the join so that a later Start can try
    // again.
    const int8_t was = c->run_state;
    c->run_state = 2;
    wake_all(c);
    pthread_mutex_unlock(&c->lock);
    // Joined with the lock released, because the command thread needs the lock to see the state
    // and leave.
    pthread_join(c->t_cmd, nullptr);
    pthread_mutex_lock(&c->lock);
    c->run_state = was;
    pthread_mutex_unlock(&c->lock);
  } else {
    pthread_mutex_lock(&c->lock);
    c->threads_started = 1;
    pthread_cond_broadcast(&c->cmd_cond);  // the command thread waits for this
    pthread_mutex_unlock(&c->lock);
  }
  // Tracked apart from the other two threads: it is tried even when they failed, and a later Start
  // does not create it twice.
  if (!c->event_started) {
    rc = start_thread(&c->t_event, RTSP_GetEventInfoThread, c, "RtspEvt");
    if (rc != 0) {
      COM_DBG("pthread_create(t_event) error : %s\n", strerror(rc));
      result = rc;
    } else {
      c->event_started = true;
    }
  }
  return result;
}

// Stop, then the end of the channel's threads; always 2.
int client_destroy(RTSP_ClientContext* c) {
  // Comes first so that the teardown is sent before the sockets are shut down.
  RTSP_ClientStop(c);
  pthread_mutex_lock(&c->lock);
  const bool had = c->threads_started == 1;
  // With 2 here a later Start neither creates threads (it needs 0) nor runs the channel (it needs
  // 1), and a second destroy finds had false and joins nothing.
  c->threads_started = 2;
  c->run_state = 2;
  wake_all(c);
  pthread_mutex_unlock(&c->lock);
  shut_sockets(c);
  if (had) {
    end_thread(c->t_cmd);
    end_thread(c->t_recv);
  }
  if (c->event_started) end_thread(c->t_event);
  c->event_started = false;
  RTSP_ClientCloseAllSocket(c);
  return 2;
}

// An event thread whose channel never got its other threads.
void end_lone_event_thread(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  c->run_state = 2;
  wake_all(c);
  pthread_mutex_unlock(&c->lock);
  end_thread(c->t_event);
  c->event_started = false;
}

// Each pointer is nulled once freed, so repeated calls do no harm. The pointers must be null or
// from malloc on entry, as they are in the zeroed static block.
void free_buffers(RTSP_ClientContext* c) {
  RTSP_ClearSettingSlots(c);
  free(c->path);
  c->path = nullptr;
  for (RTSP_StreamRecord& st : c->stream) {
    free(st.work);
    st.work = nullptr;
    free(st.mp4_config);
    st.mp4_config = nullptr;
    free(st.rr_buf);
    st.rr_buf = nullptr;
  }
}

// Marks the sockets closed without closing them, so they must be closed already. The frame sink,
// data getter and buffers are left as they are.
void reset_stream(RTSP_StreamRecord& st, int index, uint32_t ch) {
  st.kind = index ? 'A' : 'V';
  st.index = static_cast<uint8_t>(index);
  st.ch = static_cast<uint8_t>(ch);
  st.view.ch = static_cast<uint8_t>(ch);
  st.view.pace_ms = 0;
  st.sock[0] = st.sock[1] = -1;
  st.fill = 0;
  st.view.head = st.view.tail = nullptr;
}

}  // namespace

RTSP_ClientContext* RTSP_GetClientBlock() {
  // A local static is initialised once even if several threads make the first call together. The
  // records are pointed at, not copied, so pCfg must be set before that call.
  static RTSP_ClientContext* const all = [] {
    static RTSP_ClientContext block[kRtspClients];
    for (int ch = 0; ch < kRtspClients; ++ch) {
      block[ch].ch = static_cast<uint32_t>(ch);
      block[ch].cfg = reinterpret_cast<tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(ch));
      RTSP_ClientInit(&block[ch]);
    }
    return block;
  }();
  return all;
}

void RTSP_ClientInit(RTSP_ClientContext* c) {
  // Must precede the assignment below, which would otherwise overwrite the only pointers to these
  // buffers.
  free_buffers(c);
  const uint32_t ch = c->ch;
  tRTSPClientConfig* cfg = c->cfg;
  *c = RTSP_ClientContext{};
  c->ch = ch;
  c->cfg = cfg;
  pthread_mutex_init(&c->lock, nullptr);
  pthread_cond_init(&c->cmd_cond, nullptr);
  pthread_cond_init(&c->recv_cond, nullptr);
  pthread_cond_init(&c->idle_cond, nullptr);
  pthread_mutex_init(&c->lookup_lock, nullptr);
  pthread_mutex_init(&c->session_lock, nullptr);
  // Zero is a valid descriptor, so the cleared context needs -1 to mean closed.
  c->event_sock = c->rtsp_sock = c->spare_fd = -1;
  c->cseq = 1;
  for (int i = 0; i < 2; ++i) {
    pthread_mutex_init(&c->stream[i].lock, nullptr);
    reset_stream(c->stream[i], i, ch);
  }
}

// The caller's buffer must hold kRtspSessionSize bytes, as the whole field is copied whatever the
// length of the text.
void RTSP_SessionGet(RTSP_ClientContext* c, char* out) {
  pthread_mutex_lock(&c->session_lock);
  memcpy(out, c->cookie, sizeof c->cookie);
  pthread_mutex_unlock(&c->session_lock);
  out[kRtspSessionSize - 1] = '\0';
}

void RTSP_SessionSet(RTSP_ClientContext* c, const char* text, size_t len) {
  // Leaves room for the NUL: 200 bytes are cut to 127, with the NUL at index 127. A length of 0
  // empties the session, and text may then be null.
  if (len > sizeof c->cookie - 1) len = sizeof c->cookie - 1;
  pthread_mutex_lock(&c->session_lock);
  if (len) memcpy(c->cookie, text, len);
  c->cookie[len] = '\0';
  pthread_mutex_unlock(&c->session_lock);
}

int RTSP_ClientCreate(RTSP_ClientContext* ctxs) {
  int failed = 0;
  for (int ch = 0; ch < kRtspClients; ++ch) {
    RTSP_ClientContext* c = &ctxs[ch];
    if (!c->stream[0].frame_sink) continue;
    for (int i = 0; i < 2; ++i) {
      RTSP_StreamRecord& st = c->stream[i];
      reset_stream(st, i, c->ch);
      if (!st.work) st.work = static_cast<uint8_t*>(malloc(kRtspWorkSize));
      if (st.work) memset(st.work, 0, kRtspWorkSize);
    }
    c->rtsp_sock = -1;
    c->cseq = 1;
    c->session[0] = '\0';
    c->local_rtsp_port = 0;
    c->spare_fd = -1;
    if (c->cfg) {
      // The defaults are written into the connection record itself, so other readers of the record
      // see them too.
      if (c->cfg->http_port == 0) c->cfg->http_port = 80;
      if (c->cfg->rtsp_port == 0) c->cfg->rtsp_port = 554;
    }
    if (!c->path) {
      c->path = static_cast<char*>(calloc(1, kRtspPathSize));
      if (!c->path) COM_DBG("I YA ..MALLOC(%d) fail : %s\n", kRtspPathSize, strerror(errno));
    }
    // A switched-off channel still gets its threads here, but Start returns 0 for it, so it counts
    // as failed.
    if (RTSP_ClientControl(kRtspCmdStart, c) != 1) {
      ++failed;
      if (IPCAM_On(c->cfg))
        COM_DBG("[%d] [%s] - start up fail - fail count = %d\n", ch, RTSP_HostText(c).text, failed);
    }
  }
  return failed;
}

int RTSP_ClientDestroy(RTSP_ClientContext* ctxs) {
  int failed = 0;
  for (int ch = 0; ch < kRtspClients; ++ch) {
    RTSP_ClientContext* c = &ctxs[ch];
    COM_DBG("[%d] - %s\n", ch, IPCAM_On(c->cfg) ? "Enable" : "Disable");
    pthread_mutex_lock(&c->lock);
    const bool started = c->threads_started == 1;
    pthread_mutex_unlock(&c->lock);
    if (started) {
      if (client_destroy(c) != 2) {
        ++failed;
        COM_DBG("[%d] [%s] - stop fail - fail count = %d\n", ch, RTSP_HostText(c).text, failed);
      }
    } else if (c->event_started) {
      // Reached when the command or receive thread could not be created but the event thread
      // could.
      end_lone_event_thread(c);
    }
    // Done once the threads have been ended, and also for channels that never started.
    free_buffers(c);
    if (c->spare_fd >= 0) close(c->spare_fd);
    c->spare_fd = -1;
  }
  return failed;
}

int RTSP_ClientControl(int cmd, RTSP_ClientContext* c) {
  switch (cmd) {
    case kRtspCmdStart: return RTSP_ClientSubStart(c);
    case kRtspCmdStop: return RTSP_ClientStop(c);
    case kRtspCmdRestart:
      RTSP_ClientStop(c);
      return RTSP_ClientSubStart(c);
    case kRtspCmdDestroy: return client_destroy(c);
    default:
      COM_DBG("%s : Unsupport Cmd = %d [%s]\n", RTSP_HostText(c).text, cmd, RTSP_CmdName(cmd));
      return -1;
  }
}

int RTSP_AddCmd(int cmd, RTSP_ClientContext* c) {
  if (!c || !c->cfg) return -1;
  // Stop and Restart pass so that a channel just switched off in its record can still be brought
  // down.
  if (!IPCAM_On(c->cfg) && cmd != kRtspCmdStop && cmd != kRtspCmdRestart) return -1;
  pthread_mutex_lock(&c->lock);
  int rc = 0;
  // One slot stays free so that full differs from empty. With read at 0 and write at 31, next is 0
  // and the command is refused with 31 queued; equal indexes mean empty.
  const uint32_t next = (c->q_write + 1) % kRtspQueueSlots;
  if (next == c->q_read) {
    COM_DBG("ch%02d Cmd buffer full\n", ch_of(c));
    rc = -1;
  } else {
    c->queue[c->q_write] = static_cast<uint32_t>(cmd);
    c->q_write = next;
    // Running from now on; a destroyed channel stays destroyed.
    if (cmd == kRtspCmdStart && c->run_state != 2) c->run_state = 1;
  }
  pthread_cond_broadcast(&c->cmd_cond);
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int RTSP_RequestStatusReport(RTSP_ClientContext* ctxs) {
  for (int ch = 0; ch < kRtspClients; ++ch)
    if (IPCAM_On(ctxs[ch].cfg)) RTSP_AddCmd(kRtspCmdStatusReport, &ctxs[ch]);
  return 0;
}

int RTSP_ClientSubStart(RTSP_ClientContext* c) {
  int result = 0;
  pthread_mutex_lock(&c->lock);
  const bool none = c->threads_started == 0;
  pthread_mutex_unlock(&c->lock);
  if (none) result = start_threads(c);

  pthread_mutex_lock(&c->lock);
  // Read again because start_threads may have failed and left threads started at 0.
  const bool go = c->threads_started == 1 && IPCAM_On(c->cfg);
  if (go) {
    if (c->run_state == 0) {
      c->run_state = 1;
      pthread_cond_broadcast(&c->cmd_cond);
      result = 1;
    } else {
      COM_DBG("Already running [ch%d : %s]\n", ch_of(c), RTSP_HostText(c).text);
    }
  }
  pthread_mutex_unlock(&c->lock);
  // Runs after the unlock because RTSP_AddCmd takes the same lock. It also runs for a channel
  // already running: a Start that came through the queue had its run state set to 1 by RTSP_AddCmd
  // and still needs its requests queued.
  if (go) queue_start(c);
  return result;
}

int RTSP_ClientStop(RTSP_ClientContext* c) {
  // Sent on the calling thread, not queued, so it goes out before the connection is closed below.
  RTSP_SendCmd(kRtspCmdTeardown, c);
  pthread_mutex_lock(&c->lock);
  // Lowered before the wait in RTSP_ClientDisConnect, so the receive side can see the stop. A
  // destroyed channel keeps its 2.
  if (c->run_state != 2) c->run_state = 0;
  pthread_cond_broadcast(&c->cmd_cond);
  pthread_cond_broadcast(&c->recv_cond);
  pthread_mutex_unlock(&c->lock);
  RTSP_ClientDisConnect(c);
  return 0;
}

void RTSP_ClientDisConnect(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  bool report = true;
  // Waits without a limit, so the receive loop must not call this itself while it is marked
  // active.
  while (c->recv_active || c->spare) {
    if (report) COM_DBG("ch%02d (recv, proc) = (%d, %d)\n", ch_of(c), c->recv_active, c->spare);
    // Only a timeout brings another report: a loop that takes 7 seconds to leave is logged at
    // about 0, 3 and 6 seconds, and other wake-ups log nothing.
    report = CLK_CondWaitMs(&c->idle_cond, &c->lock, kRecvWaitReportMs) == ETIMEDOUT;
  }
  COM_DBG("ch%02d both (recv, proc) are stopped\n", ch_of(c));
  pthread_mutex_unlock(&c->lock);
  RTSP_ClientCloseAllSocket(c);
  pthread_mutex_lock(&c->lock);
  c->cseq = 1;
  c->session[0] = '\0';
  c->stream[0].last_start_code = kRtspStartCodeIdle;
  pthread_mutex_unlock(&c->lock);
}

void RTSP_SetRecvActive(RTSP_ClientContext* c, int active) {
  pthread_mutex_lock(&c->lock);
  c->recv_active = active ? 1 : 0;
  // Only the drop to 0 matters to the waiter in RTSP_ClientDisConnect. Signalling under the lock
  // keeps it from being missed between that waiter's check and its sleep.
  if (!active) pthread_cond_broadcast(&c->idle_cond);
  pthread_mutex_unlock(&c->lock);
}

