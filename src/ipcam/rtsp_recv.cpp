#include "ipcam/rtsp_recv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/h264_parse.h"
#include "common/media_header.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_socket.h"

namespace {

constexpr int64_t kStartPollMs = 500;
constexpr int64_t kSetupWaitMs = 1000;
constexpr int64_t kStopSliceMs = 100;  // how soon a waiting run sees a Stop  // between looks while the stream is being set up
constexpr uint32_t kLinkOldest = 9, kLinkNewest = 1;

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

int8_t run_state(RTSP_ClientContext* c) { return __atomic_load_n(&c->run_state, __ATOMIC_RELAXED); }

struct Entry {
  int fd;
  RTSP_StreamRecord* st;
  int kind;  // 1 data, 2 RTCP
};

int build_list(RTSP_ClientContext* c, Entry* list, struct pollfd* pfd) {
  int n = 0;
  for (RTSP_StreamRecord& st : c->stream)
    for (int i = 0; i < 2; ++i)
      if (st.sock[i] >= 0) {
        list[n] = {st.sock[i], &st, i + 1};
        pfd[n] = {st.sock[i], POLLIN, 0};
        ++n;
      }
  return n;
}

// Reads one block of the stream file of model 0, rewinding at its end.
int read_file(RTSP_ClientContext* c, int fd, uint8_t* blk) {
  const struct timespec pause = {0, static_cast<long>(c->cfg->rtsp_port) * 1000};
  CLK_NanoSleep(&pause, nullptr);
  const ssize_t n = read(fd, blk, kRtspBlockSize);
  if (n == 0) {
    lseek(fd, 0, SEEK_SET);
    COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
    COM_DBG("ch%02d rewind [%s]\n", ch_of(c), RTSP_HostText(c).text);
  }
  return static_cast<int>(n);
}

constexpr int kConnectionGone = -2;

// Reads one block from a socket. Datagrams count only from the camera's
// address: anyone else on the network could put pictures into the recording.
// A connection the camera closed or broke gives kConnectionGone.
int read_socket(RTSP_ClientContext* c, int fd, uint8_t* blk, bool datagram) {
  struct sockaddr_in from = {};
  socklen_t from_len = sizeof from;
  const ssize_t n = recvfrom(fd, blk, kRtspBlockSize, MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n > 0 && datagram && (from.sin_family != AF_INET || from.sin_addr.s_addr != c->cam_addr)) return 0;
  if (!datagram && (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)))
    return kConnectionGone;
  return static_cast<int>(n);
}

// The data sockets of these methods are UDP; the others' are TCP.
bool datagram_method(int method) { return method == 0 || method > 4; }

// Hands one block to its stream: the frames completed.
int hand_over(RTSP_ClientContext* c, const Entry& e, uint8_t* blk, int n) {
  RTSP_StreamRecord* st = e.st;
  if (e.kind == 2) {
    RTSP_TakeSenderReport(st, blk, n);
    return 0;
  }
  int frames = st->data_getter ? st->data_getter(c, st, blk, n) : 0;
  if (frames > 0 && st->frame_sink) st->frame_sink(&st->view);
  if (frames < 0) frames = 0;
  // The feed's pace for the picture it just stored.
  if (st->view.pace_ms > 0) {
    CLK_SleepMs(st->view.pace_ms);
    st->view.pace_ms = 0;
  }
  return frames;
}

// Waits until a socket is readable or the budget's deadline passes; only
// while the channel runs, and in slices so that a Stop ends the wait.
int wait_readable(RTSP_ClientContext* c, struct pollfd* pfd, int n, int64_t deadline) {
  for (;;) {
    for (int i = 0; i < n; ++i) pfd[i].revents = 0;
    const int64_t now = CLK_MonoMs();
    const bool wait = run_state(c) == 1 && now < deadline;
    const int rc = CLK_PollFds(pfd, static_cast<unsigned>(n), wait ? std::min(deadline, now + kStopSliceMs) : now);
    if (rc != 0 || !wait) return rc;
  }
}

// With no socket left to wait on, the rest of the budget is waited out, so
// a channel whose camera is away costs nothing until its next run; a Stop
// ends the wait.
void wait_out(RTSP_ClientContext* c, int64_t deadline) {
  pthread_mutex_lock(&c->lock);
  for (int64_t left; c->run_state == 1 && (left = deadline - CLK_MonoMs()) > 0;)
    CLK_CondWaitMs(&c->recv_cond, &c->lock, left);
  pthread_mutex_unlock(&c->lock);
}

// One picture per HTTP request: connect again and ask for the next one.
bool reconnect_per_picture(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  if (c->rtsp_sock >= 0) close(c->rtsp_sock);
  c->rtsp_sock = -1;
  c->stream[0].sock[0] = -1;
  pthread_mutex_unlock(&c->lock);
  if (RTSP_ClientConnect(c) != 0) {
    COM_DBG("RTSP_ClientConnect(%s) fail\n", RTSP_HostText(c).text);
    return false;
  }
  RTSP_SendCmd(kRtspCmdHttpGetRaw, c);
  pthread_mutex_lock(&c->lock);
  c->stream[0].sock[0] = c->rtsp_sock;
  pthread_mutex_unlock(&c->lock);
  return true;
}

}  // namespace

void RTSP_TakeSenderReport(RTSP_StreamRecord* st, const uint8_t* blk, int n) {
  // The middle of the sender report's NTP time, echoed in our receiver reports.
  if (n >= 14) st->rtp.last_sr = uint32_t{blk[10]} << 24 | uint32_t{blk[11]} << 16 | uint32_t{blk[12]} << 8 | blk[13];
}

int RTSP_ReportLink(RTSP_ClientContext* c) {
  const uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  uint32_t frames = 0;
  for (const tRtspStatSlot& s : c->stream[0].stat.slot)
    if (s.sec + kLinkNewest <= now && s.sec + kLinkOldest >= now) frames += s.key + s.other;
  const int lost = frames == 0 ? 1 : 0;
  RTSP_LinkOps()->DVR_SetIpcamLink(ch_of(c), lost);
  return lost;
}

void* RTSP_RecvDataThread(void* arg) {
  auto* c = static_cast<RTSP_ClientContext*>(arg);
  if (c->start_hook) c->start_hook();
  pthread_mutex_lock(&c->lock);
  while (c->threads_started == 0 && c->run_state != 2) CLK_CondWaitMs(&c->recv_cond, &c->lock, kStartPollMs);
  pthread_mutex_unlock(&c->lock);
  for (;;) {
    pthread_mutex_lock(&c->lock);
    switch (c->run_state) {
      case 1:
        while (c->run_state == 1 && RTSP_IsStreamDown(c)) pthread_cond_wait(&c->recv_cond, &c->lock);
        if (c->run_state == 1) RTSP_ReportLink(c);
        break;
      case 0: pthread_cond_wait(&c->recv_cond, &c->lock); break;
      case 2: pthread_mutex_unlock(&c->lock); return nullptr;
      default: COM_DBG("unknown flag : ch%02d - run = %d\n", ch_of(c), c->run_state);
    }
    const uint32_t last = __atomic_load_n(&c->last_done, __ATOMIC_RELAXED);
    const bool playing = c->run_state == 1 && (last == kRtspCmdPlay || last == kRtspCmdHttpGetRaw);
    // Until PLAY the sockets may be open with nothing to read yet.
    if (!playing && c->run_state == 1) CLK_CondWaitMs(&c->recv_cond, &c->lock, kSetupWaitMs);
    pthread_mutex_unlock(&c->lock);
    if (playing) RTSP_RecvData(c);
  }
}

int RTSP_RecvData(RTSP_ClientContext* c) {
  RTSP_SetRecvActive(c, 1);
  const int64_t deadline = CLK_MonoMs() + kRtspRecvBudgetMs;
  const uint32_t flags = c->cfg->flags;
  const int method = IPCAM_Method(flags), model = IPCAM_Model(flags);
  RTSP_StreamRecord& video = c->stream[0];
  pthread_mutex_lock(&c->lock);
  bool borrowed = false;
  if ((method == 1 || method == 2 || method == 4) && video.sock[0] < 0 && c->rtsp_sock >= 0) {
    video.sock[0] = c->rtsp_sock;
    borrowed = true;
  }
  Entry list[4];
  struct pollfd pfd[4];
  int n = build_list(c, list, pfd);
  pthread_mutex_unlock(&c->lock);
  RTSP_AllocRecvBuffer(&c->stream[0], kRtspVideoRingSize);
  RTSP_AllocRecvBuffer(&c->stream[1], kRtspAudioRingSize);

  int count = 0;
  uint8_t area[kRtspBlockLead + kRtspBlockSize];
  uint8_t* blk = area + kRtspBlockLead;
  // Sockets still worth a wait: a connection the camera ended is left out
  // for the rest of the run (poll skips a negative descriptor).
  int live = n;
  for (int pass = 0; pass < kRtspRecvPasses; ++pass) {
    if (live == 0) {
      wait_out(c, deadline);
      break;
    }
    if (wait_readable(c, pfd, n, deadline) <= 0) continue;
    int frames = 0;
    for (int i = 0; i < n; ++i) {
      if (pfd[i].fd < 0) continue;
      if (pfd[i].revents & POLLNVAL) {
        pfd[i].fd = -1;
        --live;
        continue;
      }
      if (!(pfd[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      memset(area, 0, sizeof area);
      const int got =
          model == 0 ? read_file(c, list[i].fd, blk) : read_socket(c, list[i].fd, blk, datagram_method(method));
      if (got == kConnectionGone) {
        pfd[i].fd = -1;
        --live;
      }
      if (got <= 0) continue;
      ++count;
      frames += hand_over(c, list[i], blk, got);
    }
    const int8_t state = run_state(c);
    if (state == 0 || state == 2 || frames == 0) continue;
    if (method == 4 && (flags & kIpCamFlagPerRequest)) {
      const bool again = reconnect_per_picture(c);
      if (again) borrowed = true;
      // A failed connection closed every socket: nothing left to read.
      pthread_mutex_lock(&c->lock);
      n = live = build_list(c, list, pfd);
      pthread_mutex_unlock(&c->lock);
    }
  }
  if (borrowed) {
    pthread_mutex_lock(&c->lock);
    if (video.sock[0] == c->rtsp_sock) video.sock[0] = -1;  // the RTSP connection's, not ours to close
    pthread_mutex_unlock(&c->lock);
  }
  RTSP_SetRecvActive(c, 0);
  return count;
}

int RTSP_BlindRecvData(RTSP_ClientContext* c, int fd, RTSP_StreamRecord* st) {
  uint8_t area[kRtspBlockLead + kRtspBlockSize];
  uint8_t* blk = area + kRtspBlockLead;
  const int model = IPCAM_Model(c->cfg->flags);
  const Entry e = {fd, st, 1};
  int count = 0;
  for (int retry = 0; retry < kRtspRecvPasses && run_state(c) == 1; ++retry) {
    struct pollfd p = {fd, POLLIN, 0};
    const int result = CLK_PollFds(&p, 1, CLK_MonoMs() + kRtspRecvBudgetMs);
    if (result <= 0) {
      COM_DBG("(retry, result, sock) = (%d, %d, %d)\n", retry, result, fd);
      break;
    }
    memset(area, 0, sizeof area);
    const int got = model == 0 ? read_file(c, fd, blk) : read_socket(c, fd, blk, false);
    if (got <= 0) {
      COM_DBG("(retry, recv_size, fd) = (%d, %d, %d) - [%s]\n", retry, got, fd, RTSP_HostText(c).text);
      continue;
    }
    ++count;
    hand_over(c, e, blk, got);
  }
  return count;
}

int RTSP_ParseVideoHeader(int variant, const uint8_t* hdr, int len, RTSP_StreamRecord* st) {
  if (!hdr || len <= 0) return -1;
  int w = 0, h = 0, fps = 0, profile = 0, unused = 0, rc;
  switch (variant) {
    case 0: rc = COM_ProcMPEG4VOL(hdr, &w, &h, &fps, static_cast<size_t>(len)); break;
    case 1: rc = COM_ParseJpegSOF(hdr, &w, &h, static_cast<size_t>(len)); break;
    case 2: rc = COM_ProcH264SPS(hdr, &w, &h, &unused, &profile, static_cast<size_t>(len)); break;
    default: return -1;
  }
  if (rc != 0 || !st) return rc;
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return -1;
  st->view.width = static_cast<uint16_t>(w);
  st->view.height = static_cast<uint16_t>(h);
  st->view.param[0] = static_cast<int16_t>(w);
  st->view.param[1] = static_cast<int16_t>(h);
  if (fps > 0) st->view.frame_rate = static_cast<float>(fps) / 100.0f;
  st->profile = profile;
  COM_DBG("ch%02d (width, height, fps, profile_idc) = (%d, %d, %d.%02d, %d)\n", static_cast<int>(st->ch), w, h,
          fps / 100, fps % 100, profile);
  return rc;
}

int RTSP_ShowLinkList(RTSP_StreamRecord* st) {
  int n = 0;
  for (tIPCamFrameNode* cur = st->view.head; cur; cur = cur->next, ++n) {
    auto* f = reinterpret_cast<RTSP_FrameRecord*>(cur);
    COM_DBG("[%d] (data, end, size, kind, sn) = (%p, %p, %u, %d, %u)\n", n, static_cast<const void*>(cur->data),
            static_cast<const void*>(f->end), cur->size, cur->kind, cur->serial);
    if (!cur->size || !st->view.ring_base) continue;
    uint8_t head[16], tail[16];
    const int size = st->view.ring_size, first = static_cast<int>(cur->data - st->view.ring_base);
    const int k = cur->size < 16 ? static_cast<int>(cur->size) : 16;
    for (int i = 0; i < k; ++i) {
      head[i] = st->view.ring_base[(first + i) % size];
      tail[i] = st->view.ring_base[(first + static_cast<int>(cur->size) - k + i) % size];
    }
    COM_HexDump("Head 16 bytes", head, k);
    COM_HexDump("Tail 16 bytes", tail, k);
  }
  return n;
}
