// The RTSP server's listener, session threads and request handling.
#include "ipcam/rtsp_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/buffer_util.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "common/net_info.h"
#include "common/text_util.h"

namespace {

// Also the sign of a complete request: a read that brings fewer bytes than this ends the
// collecting loop.
constexpr int kPieceBytes = 512;
constexpr int kIdleSeconds = 30;
constexpr int kEmptyReadLimit = 100;
// Bounds each poll, so the listener and the commander look at their run flags again about once a
// second.
constexpr int64_t kWaitMs = 1000;
constexpr int64_t kNonceLifetimeMs = 300000;

const char* const kPublic = "Public: OPTIONS, DESCRIBE, PLAY, SETUP, TEARDOWN";

const char* cmd_name(int cmd) {
  switch (cmd) {
    case kRtspSrvOptions: return "OPTIONS";
    case kRtspSrvDescribe: return "DESCRIBE";
    case kRtspSrvSetup: return "SETUP";
    case kRtspSrvPlay: return "PLAY";
    case kRtspSrvTeardown: return "TEARDOWN";
    case kRtspSrvStart: return "Start";
    case kRtspSrvStop: return "Stop";
    case kRtspSrvRestart: return "Restart";
    case kRtspSrvDestroy: return "Destroy";
    default: return "Unknown";
  }
}

// Monotonic, so setting the wall clock neither ends a session early nor keeps an idle one alive.
time_t mono_seconds() { return CLK_Now(CLOCK_MONOTONIC).tv_sec; }

void date_text(char* out, size_t cap) {
  const time_t now = CLK_Time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(out, cap, "%a, %d %b %Y %H:%M:%S", &tm);
}

// Payload types 0 and 8 are PCMU and PCMA. The audio track follows the video track into playing
// and torn down only for these two.
bool is_g711(const tRTSPTrack& t) { return t.payload_type == 0 || t.payload_type == 8; }

void close_track_sockets(tRTSPSession* s, tRTSPTrack* t) {
  // Interleaved tracks borrow the client socket: it is closed once, as such.
  for (int* fd : {&t->rtp_sock, &t->rtcp_sock}) {
    if (*fd >= 0 && *fd != s->sock) close(*fd);
    *fd = -1;
  }
}

// The reply of a refused request.
int reply_bad(tRTSPSession* s) {
  char date[64];
  date_text(date, sizeof date);
  // The commander reads this status after sending the reply and then stops the session, so a
  // refused request also ends its connection.
  s->status = 400;
  return snprintf(s->reply, sizeof s->reply, "RTSP/1.0 400 Bad Request\r\nDate: %s\r\n\r\n", date);
}

// A header's value up to the end of its line, cut to cap; false when absent.
bool header_value(const char* req, const char* name, char* out, int cap) {
  // Emptied first, so the caller has a valid text even when the header is absent. The name is
  // passed with its colon and space, as the value starts right behind it.
  out[0] = '\0';
  const char* at = COM_StrCaseStr(req, name);
  if (!at) return false;
  at += strlen(name);
  size_t n = strcspn(at, "\r\n");
  if (n >= static_cast<size_t>(cap)) n = static_cast<size_t>(cap) - 1;
  memcpy(out, at, n);
  out[n] = '\0';
  return true;
}

// The media entry whose path the URL names, followed by its end or "/".
tRTSPMedia* match_media(tRTSPServer* srv, char* url) {
  tRTSPMedia* head = srv ? srv->media : nullptr;
  if (!head) return nullptr;
  tRTSPMedia* m = head;
  // The list may be a ring or end in nullptr; the loop stops at either.
  do {
    const size_t n = strlen(m->path);
    char* at = n ? strcasestr(url, m->path) : nullptr;
    if (at) {
      char* after = at + n;
      if (!strchr(m->path, '?') && *after == '?') *after = '&';
      // A path "live" matches URLs ending in "live" or going on with "/VideotrackID=1", but not
      // "live2".
      if (*after == '\0' || *after == '/') return m;
    }
    m = m->next;
  } while (m && m != head);
  return nullptr;
}

// Request line, URL copy, media entry, CSeq and session header; false when
// the request is to be refused.
bool get_rtsp_control(const char* req, tRTSPSession* s) {
  char method[32], url[1024], ver[32];
  const char* p = req;
  char* parts[3] = {method, url, ver};
  const size_t caps[3] = {sizeof method, sizeof url, sizeof ver};
  // Takes three words: method, URL and version. A word that is missing or does not fit its buffer
  // refuses the request, so no cut URL is ever compared with the media paths.
  for (int i = 0; i < 3; ++i) {
    p += strspn(p, " \t");
    const size_t n = strcspn(p, " \t\r\n");
    if (n == 0 || n >= caps[i]) return false;
    memcpy(parts[i], p, n);
    parts[i][n] = '\0';
    p += n;
    if (i < 2 && (*p == '\r' || *p == '\n')) return false;
  }
  if (strcasecmp(ver, "RTSP/1.0") != 0) {
    COM_DBG("pVer = [%s] - not supported\n", ver);
    return false;
  }
  free(s->url);
  s->url_size = static_cast<int>(strlen(url)) + 1;
  s->url = static_cast<char*>(calloc(1, static_cast<size_t>(s->url_size)));
  if (!s->url) {
    COM_DBG("calloc(%d) fail : %s\n", s->url_size, strerror(errno));
    s->url_size = 0;
    return false;
  }
  memcpy(s->url, url, static_cast<size_t>(s->url_size));
  // Needed for OPTIONS as well: a request whose URL names no media entry is refused whatever its
  // method. The DESCRIBE reply relies on s->media being set here.
  s->media = match_media(s->server, s->url);
  if (!s->media) return false;

  char cseq[80];
  if (header_value(req, "CSeq: ", cseq, sizeof cseq)) {
    const int v = atoi(cseq);
    // Numbers must rise by one: after 3 only 4 is taken. A stored 0 means that no number is known
    // yet, so the first request may start anywhere. A request without the header leaves the stored
    // number as it was.
    if (s->cseq != 0 && v != s->cseq + 1) {
      s->cseq = 0;
      return false;
    }
    s->cseq = v;
  }
  char sess[kRtspSessionIdBytes];
  // Worked out anew for each request. An empty identifier matches nothing; PLAY and TEARDOWN are
  // refused without kSessHdrMatches.
  s->session_flags = 0;
  if (header_value(req, "Session: ", sess, sizeof sess)) {
    s->session_flags |= kSessHdrPresent;
    if (s->id[0] && strcmp(sess, s->id) == 0) s->session_flags |= kSessHdrMatches;
  }
  return true;
}

int reply_options(tRTSPSession* s) {
  char date[64];
  date_text(date, sizeof date);
  s->status = 200;
  if (s->cseq)
    return snprintf(s->reply, sizeof s->reply, "RTSP/1.0 200 OK\r\nCSeq: %d\r\n%s\r\nDate: %s GMT\r\n\r\n", s->cseq,
                    kPublic, date);
  return snprintf(s->reply, sizeof s->reply, "RTSP/1.0 200 OK\r\n%s\r\nDate: %s GMT\r\n\r\n", kPublic, date);
}

// The 401 challenge, with a fresh nonce kept for this connection.
int reply_challenge(tRTSPSession* s) {
  // Replaces the nonce of an earlier challenge, so an answer to that one no longer fits. A failure
  // here becomes a 400 in RTSP_ProcessRtspCommand. The status is not touched on success, so the
  // commander keeps the connection open for the client's second DESCRIBE.
  if (COM_DigestNewNonce(&s->server->digest, s->nonce, sizeof s->nonce) != 0) return -1;
  char date[64];
  date_text(date, sizeof date);
  return snprintf(s->reply, sizeof s->reply,
                  "RTSP/1.0 401 Unauthorized\r\nCSeq: %d\r\n"
                  "WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", stale=FALSE\r\n"
                  "WWW-Authenticate: Basic realm=\"%s\"\r\nDate: %s GMT\r\n\r\n",
                  s->cseq, kRtspServerRealm, s->nonce, kRtspServerRealm, date);
}

// The Authorization header answers this connection's last challenge for
// this request, with an account the lookup admits.
bool admitted(const char* req, const char* method, const char* uri, tRTSPSession* s) {
  tRTSPServer* srv = s->server;
  // Without an account lookup, or before a challenge has been sent on this connection, nobody is
  // admitted.
  if (!srv->lookup || !s->nonce[0]) return false;
  char value[2048];
  if (!header_value(req, "Authorization: ", value, sizeof value)) return false;
  tDigestAuth a;
  // The nonce has to be the one sent on this connection, so an answer computed for another
  // session's challenge does not pass.
  if (COM_ParseDigestAuth(value, &a) != 0 || !COM_ConstTimeEqual(a.nonce, s->nonce)) return false;
  char user[64];
  return COM_DigestCheck(&srv->digest, method, uri, value, kRtspServerRealm, 0, srv->lookup, srv->lookup_ctx,
                         user, sizeof user) == DIGEST_OK;
}

int reply_describe(const char* req, const char* uri, tRTSPSession* s) {
  // The usual course is two requests: the first has no credentials and gets the challenge, the
  // second answers it. The challenge repeats the CSeq, so a request without one is refused
  // instead.
  if (!COM_StrCaseStr(req, "Authorization: Digest")) {
    if (!s->cseq) return reply_bad(s);
    return reply_challenge(s);
  }
  if (!admitted(req, "DESCRIBE", uri, s)) {
    if (!s->cseq) return reply_bad(s);
    return reply_challenge(s);
  }
  // Holds until reset_session; reply_setup refuses a connection on which this was not reached.
  s->admitted = 1;
  tRTSPMedia* m = s->media;
  tRTSPServer* srv = s->server;
  const tRTSPSdpMedia* found[64];
  int nfound = 0;
  if (m->channel < static_cast<uint32_t>(kRtspServerChannels) && srv->sdp[m->channel]) {
    const tRTSPSdpMedia* head = srv->sdp[m->channel];
    const tRTSPSdpMedia* d = head;
    do {
      // A description belongs to the media entry when payload type, width and height all agree. Up
      // to 64 are collected and further ones are passed over.
      if (d->payload_type == m->payload_type && d->width == static_cast<int>(m->width) &&
          d->height == static_cast<int>(m->height) && d->text && nfound < 64)
        found[nfound++] = d;
      d = d->next;
    } while (d && d != head);
  }
  if (nfound == 0 || !s->cseq) {
    COM_DBG("None of media config match.\n");
    return reply_bad(s);
  }
  char date[64];
  date_text(date, sizeof date);
  const long now = static_cast<long>(CLK_Time(nullptr));
  char body[kRtspReplyBytes];
  // The body is written first because the head must state its length.
  int blen = snprintf(body, sizeof body,
                      "v=0\r\no=- %ld %ld IN IP4 %s\r\ns=Media Presentation\r\ne=NONE\r\nc=IN IP4 0.0.0.0\r\n"
                      "b=AS:50000\r\nt=0 0\r\na=control:*\r\na=range:npt=0.000000-\r\n",
                      now, now, srv->address);
  // snprintf returns the length it wanted, so blen can pass the buffer's size. The loop must stop
  // then: the subtraction would wrap to a huge size and the next write would land outside the
  // body.
  for (int i = 0; i < nfound && blen > 0 && blen < static_cast<int>(sizeof body); ++i)
    blen += snprintf(body + blen, sizeof body - static_cast<size_t>(blen), "%s", found[i]->text);
  if (blen <= 0 || blen >= static_cast<int>(sizeof body)) {
    COM_DBG("sprintf() error : %s\n", "the description does not fit");
    return reply_bad(s);
  }
  const int n = snprintf(s->reply, sizeof s->reply,
                         "RTSP/1.0 200 OK\r\nCSeq: %d\r\nContent-Type: application/sdp\r\nContent-Base: %s/\r\n"
                         "Date: %s GMT\r\nContent-Length: %d\r\n\r\n%s",
                         s->cseq, s->url, date, blen, body);
  // A body that fits its own buffer can still be too long once the head stands in front of it.
  if (n <= 0 || n >= static_cast<int>(sizeof s->reply)) {
    COM_DBG("fail to insert Content-Length : %s\n", "the reply does not fit");
    return reply_bad(s);
  }
  s->status = 200;
  return n;
}

int reply_setup(const char* req, tRTSPSession* s) {
  // Without a login on this connection nobody gets a stream.
  if (!s->admitted) return reply_bad(s);
  // The commander makes the same test on the request when it marks a track as set up, so the two
  // must stay alike.
  tRTSPTrack* t = &s->tracks[COM_StrCaseStr(req, "AudiotrackID=") ? 1 : 0];
  char sess[kRtspSessionIdBytes], transport[161];
  // The header may be missing, as in a client's first SETUP, but one that is present must carry
  // this session's identifier.
  if (header_value(req, "Session: ", sess, sizeof sess) && strcmp(sess, s->id) != 0) {
    COM_DBG("S%02d : session[%s] not valid\n", s->index, sess);
    return reply_bad(s);
  }
  if (!header_value(req, "Transport: ", transport, sizeof transport)) {
    COM_DBG("S%02d : No [%s] found\n", s->index, "Transport: ");
    return reply_bad(s);
  }
  pthread_mutex_lock(&t->mutex);
  t->seq = 0;
  t->rtp_ts = 0;
  t->octets = 0;
  pthread_mutex_unlock(&t->mutex);

  int n = -1;
  if (COM_StrCaseStr(transport, "RTP/AVP;unicast")) {
    // RTP over UDP is not offered: the client ports are noted, no socket is opened.
    int a = 0, b = 0;
    const char* cp = COM_StrCaseStr(transport, "client_port=");
    if (cp && COM_ParsePortRange(cp, static_cast<int>(strlen(cp)), &a, &b) == 2) {
      t->rtp_dest.sin_port = htons(static_cast<uint16_t>(a));
      t->rtcp_dest.sin_port = htons(static_cast<uint16_t>(b));
    }
    COM_DBG("Currently RTP+RTSP is disabled.\n");
    return reply_bad(s);
  }
  if (COM_StrCaseStr(transport, "RTP/AVP/TCP;unicast")) {
    int a = 0, b = 1;
    const char* il = COM_StrCaseStr(transport, "interleaved=");
    // Channels 0 and 1 stand when the header names none, and are put back when it gives less than
    // a full pair.
    if (il && COM_ParsePortRange(il, static_cast<int>(strlen(il)), &a, &b) < 2) {
      a = 0;
      b = 1;
    }
    // The frame header of interleaved RTP has one byte for the channel.
    t->rtp_port = static_cast<uint16_t>(a & 0xFF);
    t->rtcp_port = static_cast<uint16_t>(b & 0xFF);
    char date[64];
    date_text(date, sizeof date);
    n = snprintf(s->reply, sizeof s->reply,
                 "RTSP/1.0 200 OK\r\nCSeq: %d\r\nSession: %s; timeout=60\r\n"
                 "Transport: %s;ssrc=7792BE4E;mode=\"PLAY\"\r\nDate: %s GMT\r\n\r\n",
                 s->cseq, s->id, transport, date);
    s->interleaved = 1;
    s->status = 200;
  } else {
    COM_DBG("S%02d : [%s] not implement yet\n", s->index, transport);
    return reply_bad(s);
  }
  const char* id = COM_StrCaseStr(req, "VideotrackID=");
  if (id) id += strlen("VideotrackID=");
  else if ((id = COM_StrCaseStr(req, "AudiotrackID="))) id += strlen("AudiotrackID=");
  if (id) {
    const int ch = atoi(id);
    // A number outside the server's channels leaves the track's channel as it was; the reply is
    // unaffected.
    if (ch >= 0 && ch < kRtspServerChannels) t->channel = static_cast<uint8_t>(ch);
  }
  return n;
}

int reply_play(const char* req, tRTSPSession* s) {
  char range[81];
  // The Range value is repeated in the reply, so a PLAY without that header is refused, as is one
  // with a missing or foreign session identifier.
  if (!(s->session_flags & kSessHdrMatches) || !header_value(req, "Range: ", range, sizeof range))
    return reply_bad(s);
  char date[64];
  date_text(date, sizeof date);
  s->status = 200;
  return snprintf(s->reply, sizeof s->reply,
                  "RTSP/1.0 200 OK\r\nCSeq: %d\r\nSession: %s\r\nRange: %s\r\nDate: %s GMT\r\n\r\n", s->cseq, s->id,
                  range, date);
}

int reply_teardown(tRTSPSession* s) {
  if (!(s->session_flags & kSessHdrMatches)) return reply_bad(s);
  char date[64];
  date_text(date, sizeof date);
  s->status = 200;
  return snprintf(s->reply, sizeof s->reply, "RTSP/1.0 200 OK\r\nCSeq: %d\r\nDate: %s\r\n\r\n", s->cseq, date);
}

// Back to a free session: no connection, CSeq, identifier or sockets.
void reset_session(tRTSPSession* s) {
  // The tracks come before the client socket: close_track_sockets spares descriptors equal to
  // s->sock, and once that is -1 an interleaved track would close the same number a second time.
  for (tRTSPTrack& t : s->tracks) {
    close_track_sockets(s, &t);
    t.rtp_ts = 0;
    t.last_time = {};
    t.octets = 0;
  }
  if (s->sock >= 0) {
    // shutdown wakes a thread waiting on the socket, which close alone does not do.
    shutdown(s->sock, SHUT_RDWR);
    close(s->sock);
  }
  s->sock = -1;
  s->cseq = 0;
  s->id[0] = '\0';
  s->nonce[0] = '\0';
  s->admitted = 0;
  s->interleaved = 0;
  s->status = 0;
}

void fill_ssrc(tRTSPSession* s) {
  char text[24] = {0};
  unsigned b[4] = {0, 0, 0, 0};
  // The ssrc bytes change only when all four hex numbers are read: "0A:1B:2C:3D" gives the bytes
  // 0A, 1B, 2C and 3D.
  COM_GetNetInfo(NETINFO_MAC_LAST4_COLON, nullptr, text);
  if (sscanf(text, "%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3]) == 4)
    for (int i = 0; i < 4; ++i) s->ssrc[i] = static_cast<uint8_t>(b[i]);
}

// Both tracks stopped with their rings freed, and a sender waiting on a
// track woken; the caller holds the session mutex.
void stop_tracks(tRTSPSession* s) {
  // The order is session mutex first, then track mutex, as in RTSP_SessionTake; taking them the
  // other way round could deadlock.
  for (tRTSPTrack& t : s->tracks) {
    pthread_mutex_lock(&t.mutex);
    t.state = kTrackStopped;
    RTSP_FreeTrackRing(&t);
    pthread_cond_broadcast(&t.cond);
    pthread_mutex_unlock(&t.mutex);
  }
}

int session_stop(tRTSPSession* s) {
  pthread_mutex_lock(&s->mutex);
  // Leaving is final: a stop that comes during destruction must not send the threads back to
  // waiting.
  if (s->run != kRunLeaving) s->run = kRunStopped;
  stop_tracks(s);
  pthread_cond_broadcast(&s->cmd_cond);
  pthread_cond_broadcast(&s->snd_cond);
  reset_session(s);
  pthread_mutex_unlock(&s->mutex);
  return 0;
}

int session_start(tRTSPSession* s) {
  fill_ssrc(s);
  // The mutexes, conditions and threads are made once, while thread_state is 0. A later start, as
  // in a restart, only refreshes the ssrc and returns the run state.
  if (s->thread_state == 0) {
    s->teardown_pending = 0;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_mutex_init(&s->send_mutex, nullptr);
    pthread_cond_init(&s->cmd_cond, nullptr);
    pthread_cond_init(&s->snd_cond, nullptr);
    for (tRTSPTrack& t : s->tracks) {
      pthread_mutex_init(&t.mutex, nullptr);
      pthread_cond_init(&t.cond, nullptr);
      t.state = kTrackStopped;
    }
    // Set before the threads exist, so that they find a stopped session and wait for a connection.
    s->run = kRunStopped;
    int rc = pthread_create(&s->commander, nullptr, RTSP_SessionCommanderThread, s);
    if (rc != 0) {
      COM_DBG("pthread_create(t) error : %s\n", strerror(rc));
      return -1;
    }
    rc = pthread_create(&s->sender, nullptr, RTSP_SessionSenderThread, s);
    if (rc != 0) {
      COM_DBG("pthread_create(t) error : %s\n", strerror(rc));
      // The commander alone cannot serve: take it down again.
      pthread_mutex_lock(&s->mutex);
      s->run = kRunLeaving;
      pthread_cond_broadcast(&s->cmd_cond);
      pthread_mutex_unlock(&s->mutex);
      pthread_join(s->commander, nullptr);
      s->run = kRunStopped;
      return -1;
    }
    // Published last: the listener may already be handing out connections, and RTSP_SessionTake
    // must not touch the mutexes before it reads 1 here.
    __atomic_store_n(&s->thread_state, 1, __ATOMIC_RELEASE);
  }
  return s->run;
}

int session_destroy(tRTSPSession* s) {
  // Covers sessions that were not started and a second destroy; neither has threads to join.
  if (__atomic_load_n(&s->thread_state, __ATOMIC_ACQUIRE) != 1) return kRunLeaving;
  // The threads leave on their own: run state, signals and a shut-down
  // socket wake them; the descriptors close only after the joins.
  pthread_mutex_lock(&s->mutex);
  // State and run change under the mutex, so an RTSP_SessionTake that passed its first check and
  // waits for the lock then finds the session not stopped and refuses.
  __atomic_store_n(&s->thread_state, 2, __ATOMIC_RELEASE);
  s->run = kRunLeaving;
  stop_tracks(s);
  if (s->sock >= 0) shutdown(s->sock, SHUT_RDWR);
  pthread_cond_broadcast(&s->cmd_cond);
  pthread_cond_broadcast(&s->snd_cond);
  pthread_mutex_unlock(&s->mutex);
  // Joined without the mutex, since the commander needs it to read the run state and leave.
  pthread_join(s->commander, nullptr);
  pthread_join(s->sender, nullptr);
  pthread_mutex_lock(&s->mutex);
  reset_session(s);
  pthread_mutex_unlock(&s->mutex);
  return kRunLeaving;
}

// Hands an accepted connection to the first free session; false when none is.
bool dispatch(tRTSPServer* srv, int fd) {
  for (int i = 0; i < kRtspServerSessions; ++i)
    if (RTSP_SessionTake(&srv->sessions[i], fd)) return true;
  return false;
}

bool running(tRTSPServer* srv) { return __atomic_load_n(&srv->running, __ATOMIC_ACQUIRE) == 1; }

}  // namespace

bool RTSP_SessionTake(tRTSPSession* s, int fd) {
  if (__atomic_load_n(&s->thread_state, __ATOMIC_ACQUIRE) != 1) return false;
  pthread_mutex_lock(&s->mutex);
  // A stopped run state is not enough: a thread may still be busy with the previous connection.
  // The session is free once both have parked.
  if (s->run != kRunStopped || !s->cmd_parked || !s->snd_parked) {
    pthread_mutex_unlock(&s->mutex);
    return false;
  }
  COM_DBG("session=%d run=%d\n", s->index, s->run);
  // stop_tracks freed the rings of the last connection, so each new one gets its own.
  for (tRTSPTrack& t : s->tracks) {
    pthread_mutex_lock(&t.mutex);
    RTSP_CreateTrackRing(&t);
    pthread_mutex_unlock(&t.mutex);
  }
  s->run = kRunRunning;
  s->sock = fd;
  s->status = 0;
  // Fresh here, not only when the commander wakes: a commander that first
  // runs after the hand-over never parks, and would find the connection
  // idle since the session began.
  s->last_active = mono_seconds();
  s->teardown_pending = 0;
  socklen_t len = sizeof s->peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&s->peer), &len) != 0)
    COM_DBG("S%02d getsockname() fail : %s\n", s->index, strerror(errno));
  // Both destinations start as the client's address and port.
  for (tRTSPTrack& t : s->tracks) t.rtp_dest = t.rtcp_dest = s->peer;
  char seed[80] = {0};
  snprintf(seed, sizeof seed, "%ld:%s:%d", static_cast<long>(CLK_Time(nullptr)), "RTSP_ServerMasterThread", s->index);
  // The identifier is an MD5 text of 32 characters, which the next line terminates. The whole
  // zero-filled seed buffer is hashed, not just its text.
  COM_MakeBufMD5(s->id, seed, sizeof seed);
  s->id[32] = '\0';
  char addr[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &s->peer.sin_addr, addr, sizeof addr);
  COM_DBG("Dispatch S%02d(%d) with [%s:%d] - [%s]\n", s->index, fd, addr, ntohs(s->peer.sin_port), s->id);
  // Sent with the mutex held, after all fields are set, so the woken commander sees the complete
  // connection.
  pthread_cond_broadcast(&s->cmd_cond);
  pthread_mutex_unlock(&s->mutex);
  return true;
}

int RTSP_ProcessRtspCommand(const char* request, tRTSPSession* s) {
  static const struct {
    const char* name;
    int id;
  } kMethods[] = {{"OPTIONS", kRtspSrvOptions},
                  {"DESCRIBE", kRtspSrvDescribe},
                  {"SETUP", kRtspSrvSetup},
                  {"PLAY", kRtspSrvPlay},
                  {"TEARDOWN", kRtspSrvTeardown}};
  int id = 0;
  for (const auto& m : kMethods)
    if (strncasecmp(request, m.name, strlen(m.name)) == 0) {
      id = m.id;
      break;
    }
  // Once a SETUP has chosen interleaving, a request that cannot be read gets no reply, as the
  // client may send RTCP frames on the same connection. Before that it is answered with 400.
  if (id == 0 || !get_rtsp_control(request, s)) return s->interleaved ? -1 : reply_bad(s);

  // The request target as sent, for the login check (the copy may have changed).
  char uri[1024] = "";
  {
    const char* p = request + strcspn(request, " \t");
    p += strspn(p, " \t");
    const size_t n = strcspn(p, " \t\r\n");
    if (n < sizeof uri) {
      memcpy(uri, p, n);
      uri[n] = '\0';
    }
  }
  s->method = id;
  int n = -1;
  switch (id) {
    case kRtspSrvOptions: n = reply_options(s); break;
    case kRtspSrvDescribe: n = reply_describe(request, uri, s); break;
    case kRtspSrvSetup: n = reply_setup(request, s); break;
    // PLAY needs a track that an answered SETUP has marked, and TEARDOWN a playing one. Out of
    // order, n stays -1 and becomes the 400 below, which ends the session.
    case kRtspSrvPlay:
      n = s->tracks[0].state == kTrackSetUp || s->tracks[1].state == kTrackSetUp ? reply_play(request, s) : -1;
      break;
    case kRtspSrvTeardown:
      n = s->tracks[0].state == kTrackPlaying || s->tracks[1].state == kTrackPlaying ? reply_teardown(s) : -1;
      break;
  }
  // Also catches a reply that did not fit, so a cut text is not sent.
  if (n <= 0 || n >= static_cast<int>(sizeof s->reply)) n = reply_bad(s);
  return n;
}

int RTSP_SessionControl(int cmd, tRTSPSession* s) {
  switch (cmd) {
    case kRtspSrvStart: return session_start(s);
    case kRtspSrvStop: return session_stop(s);
    case kRtspSrvRestart:
      session_stop(s);
      return session_start(s);
    case kRtspSrvDestroy: return session_destroy(s);
    default:
      COM_DBG("S%02d Unsupport Cmd = %d [%s]\n", s->index, cmd, cmd_name(cmd));
      return -1;
  }
}

void* RTSP_ServerMasterThread(void* arg) {
  auto* srv = static_cast<tRTSPServer*>(arg);
  srv->listen_sock = -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
  } else {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
      COM_DBG("setsockopt(SOL_SOCKET(%d), SO_REUSEADDR(%d)) error : %s\n", SOL_SOCKET, SO_REUSEADDR, strerror(errno));
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(kRtspServerPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      COM_DBG("bind error() : %s\n", strerror(errno));
      close(fd);
    } else if (listen(fd, 0) != 0) {
      COM_DBG("listen() error : %s\n", strerror(errno));
      close(fd);
    } else {
      srv->listen_sock = fd;
      int expected = 0;
      // Destroy may already have asked the listener to end.
      __atomic_compare_exchange_n(&srv->running, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
  }
  // When the socket could not be set up, running was not raised and the thread ends here at once.
  while (running(srv)) {
    struct pollfd p = {srv->listen_sock, POLLIN, 0};
    if (CLK_PollFds(&p, 1, CLK_MonoMs() + kWaitMs) <= 0) continue;
    // Close-on-exec keeps client connections out of programs the process may start.
    const int c = accept4(srv->listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      COM_DBG("accept() error : %s\n", strerror(errno));
      continue;
    }
    if (!dispatch(srv, c)) {
      COM_DBG("Sorry, RTSP connection full, please try again later.\n");
      // With no session free the client gets no RTSP reply, just the closed connection.
      close(c);
    }
  }
  COM_DBG("Server Master closed\n");
  return nullptr;
}

void* RTSP_SessionCommanderThread(void* arg) {
  auto* s = static_cast<tRTSPSession*>(arg);
  int empty_reads = 0;
  for (;;) {
    pthread_mutex_lock(&s->mutex);
    const int run = s->run;
    if (run == kRunStopped) {
      COM_DBG("[CMD]S%02d stop!!\n", s->index);
      // Tells RTSP_SessionTake that this thread is done with the old connection. The wait that
      // follows releases the mutex and checks the run state again after each wake-up.
      s->cmd_parked = 1;
      while (s->run == kRunStopped) pthread_cond_wait(&s->cmd_cond, &s->mutex);
      COM_DBG("[CMD]S%02d [%s] Wake Up!!\n", s->index, s->id);
      s->cmd_parked = 0;
      s->teardown_pending = 0;
      s->last_active = mono_seconds();
      empty_reads = 0;
      pthread_mutex_unlock(&s->mutex);
      // The state is read afresh, as the wake-up can mean a new connection or the order to leave.
      continue;
    }
    if (run != kRunRunning) {
      if (run == kRunLeaving)
        COM_DBG("[CMD]S%02d leave!!\n", s->index);
      else
        COM_DBG("[CMD]S%02d unknown flag : run = %d\n", s->index, run);
      s->cmd_parked = 0;
      pthread_mutex_unlock(&s->mutex);
      break;
    }
    // Copied under the lock so that the poll and the reads below run without it; holding it would
    // block a stop or destroy for the whole wait.
    const int sock = s->sock;
    const time_t last = s->last_active;
    pthread_mutex_unlock(&s->mutex);

    // last_active counts whole seconds: a difference of 30 is still accepted, 31 stops the
    // session.
    if (mono_seconds() - last > kIdleSeconds) {
      session_stop(s);
      continue;
    }
    struct pollfd p = {sock, POLLIN, 0};
    const int ready = CLK_PollFds(&p, 1, CLK_MonoMs() + kWaitMs);
    if (ready <= 0) continue;

    free(s->request);
    s->request = nullptr;
    s->request_len = 0;
    bool too_long = false;
    for (;;) {
      char piece[kPieceBytes];
      // Only the first read may block, since poll has just reported data. A request of exactly 512
      // bytes makes the loop read again, and MSG_DONTWAIT lets that read return empty-handed. One
      // of 1300 bytes arrives as 512, 512 and 276.
      const ssize_t got = recv(sock, piece, sizeof piece, s->request_len ? MSG_DONTWAIT : 0);
      if (got <= 0) break;
      if (s->request_len + got > kRtspReplyBytes) {
        too_long = true;
        break;
      }
      // One byte more than the data, for the terminator set before the request is parsed.
      if (!COM_ReallocAndCopyBuf(s->request_len + static_cast<int>(got) + 1, &s->request, s->request_len, piece,
                                 static_cast<int>(got))) {
        COM_DBG("[CMD]S%02d COM_ReallocAndCopyBuf(%d, %d) error\n", s->index, s->request_len, static_cast<int>(got));
        break;
      }
      s->request_len += static_cast<int>(got);
      if (got < kPieceBytes) break;
    }
    if (s->request_len == 0 && !too_long) {
      // poll reports a connection closed by the client as readable each time while recv brings
      // nothing. ready is 1 here, so the 101st such round in a row stops the session; a request
      // sets the count back to 0.
      empty_reads += ready;
      if (empty_reads > kEmptyReadLimit) {
        pthread_mutex_lock(&s->mutex);
        s->tracks[0].state = kTrackTornDown;
        if (is_g711(s->tracks[1])) s->tracks[1].state = kTrackTornDown;
        pthread_mutex_unlock(&s->mutex);
        session_stop(s);
      }
      continue;
    }

    int len;
    if (too_long) {
      len = reply_bad(s);  // longer than any reply could answer
    } else {
      s->request[s->request_len] = '\0';
      len = RTSP_ProcessRtspCommand(s->request, s);
    }
    pthread_mutex_lock(&s->mutex);
    const bool teardown = s->teardown_pending != 0;  // set by the sender
    pthread_mutex_unlock(&s->mutex);
    // The reply is dropped when a teardown is pending.
    if (teardown) {
      s->method = kRtspSrvTeardown;
    } else if (len > 0) {
      struct pollfd w = {sock, POLLOUT, 0};
      // Counts the bytes not sent. It starts at the full length, so a socket that does not become
      // writable within the wait is treated like a failed send.
      int sent = len;
      if (CLK_PollFds(&w, 1, CLK_MonoMs() + kWaitMs) > 0) {
        // Keeps the reply in one piece on a connection that may also carry interleaved packets:
        // another writer has to hold the same mutex.
        pthread_mutex_lock(&s->send_mutex);
        sent = COM_SendAll(sock, s->reply, len);
        pthread_mutex_unlock(&s->send_mutex);
      }
      if (sent != 0) {
        COM_DBG("[CMD]S%02d send(%d) = %d error : %s\n", s->index, len, len - sent, strerror(errno));
        s->method = kRtspSrvTeardown;
      }
    }

    tRTSPTrack* video = &s->tracks[0];
    tRTSPTrack* audio = &s->tracks[1];
    // The track states move only after the reply has gone out, so a track is not marked playing
    // before the PLAY answer is sent.
    pthread_mutex_lock(&s->mutex);
    bool stop = false;
    if (s->status == 400) {
      video->state = kTrackTornDown;
      stop = true;
    } else {
      switch (s->method) {
        case kRtspSrvSetup:
          if (s->status == 200)
            (s->request && COM_StrCaseStr(s->request, "AudiotrackID=") ? audio : video)->state = kTrackSetUp;
          break;
        case kRtspSrvPlay:
          if (s->status == 200) {
            video->state = kTrackPlaying;
            if (is_g711(*audio)) audio->state = kTrackPlaying;
          }
          break;
        case kRtspSrvTeardown:
          if (s->status == 200) {
            video->state = kTrackTornDown;
            if (is_g711(*audio)) audio->state = kTrackTornDown;
            stop = true;
          }
          break;
        case kRtspSrvOptions:
        case kRtspSrvDescribe:
          break;
        default:
          COM_DBG("This is not OPTIONS/DESCRIBE/SETUP/PLAY command.\n");
          break;
      }
    }
    s->last_active = mono_seconds();
    pthread_mutex_unlock(&s->mutex);
    empty_reads = 0;
    // session_stop locks the session mutex itself, and that mutex is not recursive, so the call
    // has to wait until after the unlock above.
    if (stop) session_stop(s);
  }
  free(s->request);
  s->request = nullptr;
  s->request_len = 0;
  return nullptr;
}

// The server must come in zeroed: session_start sets up only sessions whose thread_state is 0. The
// result is 0, the error number of pthread_create when there is no listener thread, or the number
// of sessions that did not start; listener_started tells the last two apart.
int RTSP_ServerCreate(tRTSPServer* srv, tDigestLookup lookup, void* lookup_ctx) {
  srv->lookup = lookup;
  srv->lookup_ctx = lookup_ctx;
  COM_DigestServerInit(&srv->digest, kNonceLifetimeMs);
  // Accounts, digest state and media list are ready before the listener starts, because a session
  // reads them as soon as a connection comes. Connections arriving before the sessions below are
  // started are turned away.
  RTSP_BuildDefaultMediaList(srv);
  srv->listen_sock = -1;
  const int rc = pthread_create(&srv->listener, nullptr, RTSP_ServerMasterThread, srv);
  if (rc != 0) {
    COM_DBG("pthread_create() error : %s\n", strerror(rc));
    return rc;
  }
  srv->listener_started = 1;
  int failed = 0;
  for (int i = 0; i < kRtspServerSessions; ++i) {
    tRTSPSession* s = &srv->sessions[i];
    s->sock = -1;
    for (tRTSPTrack& t : s->tracks) t.rtp_sock = t.rtcp_sock = -1;
    s->index = static_cast<int8_t>(i);
    s->server = srv;
    // Preset, so a session can take a connection even before its new threads have first run.
    s->cmd_parked = s->snd_parked = 1;
    // A started session is parked (run state 0) until a connection comes.
    if (RTSP_SessionControl(kRtspSrvStart, s) < 0) ++failed;
  }
  return failed;
}

int RTSP_ServerDestroy(tRTSPServer* srv) {
  __atomic_store_n(&srv->running, 0, __ATOMIC_RELEASE);
  if (srv->listener_started) {
    // The listener goes first: after the join no connection can be handed to a session being
    // destroyed, and nothing polls the listening socket any more when it is closed.
    pthread_join(srv->listener, nullptr);
    srv->listener_started = 0;
  }
  if (srv->listen_sock >= 0) close(srv->listen_sock);
  srv->listen_sock = -1;
  for (tRTSPSession& s : srv->sessions) {
    // A session that did not start is passed over, since its threads are not there to be joined.
    if (__atomic_load_n(&s.thread_state, __ATOMIC_ACQUIRE) != 1) continue;
    RTSP_SessionControl(kRtspSrvDestroy, &s);
    // Safe to release only now that both threads of the session have been joined, as with the
    // rings, mutexes and conditions below.
    free(s.url);
    s.url = nullptr;
    for (tRTSPTrack& t : s.tracks) {
      RTSP_FreeTrackRing(&t);
      pthread_mutex_destroy(&t.mutex);
      pthread_cond_destroy(&t.cond);
    }
    pthread_cond_destroy(&s.cmd_cond);
    pthread_cond_destroy(&s.snd_cond);
    pthread_mutex_destroy(&s.mutex);
    pthread_mutex_destroy(&s.send_mutex);
  }
  // The lists outlive the sessions because s->media points into one and DESCRIBE reads the other.
  // The sum of both results is returned.
  int freed = RTSP_FreeSdpMediaLists(srv);
  freed += RTSP_FreeMediaList(srv);
  COM_DigestServerDestroy(&srv->digest);
  return freed;
}
