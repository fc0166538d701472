/*
 * Turns motion reports of network cameras into DVR_SetIpcamEvent calls for the camera's channel.
 * Each pass of RTSP_GetEventInfoThread reads the configured model, lets serve_camera hold one
 * client or listening socket for as long as keep_going allows, then closes it and pauses. Received
 * text goes through raise_if_motion to RTSP_IsMotionMessage, while models 3 and 14 bypass the
 * thread and come in through RTSP_CheckStreamMotion. c->lock guards run_state and event_sock; the
 * model 7 threshold and the ops table are shared by all channels.
 */
#include "ipcam/rtsp_event.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/hx320_wrap.h"
#include "common/byte_codec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "ipcam/rtsp_client.h"
#include "net/ip_query.h"

namespace {

constexpr int64_t kIdleStepMs = 10000;
// Bounds each poll on a socket, and so roughly how long a destroy or a changed record can go
// unnoticed while a loop waits.
constexpr int64_t kWaitMs = 3000;
constexpr int64_t kStartPollMs = 250;
constexpr int kServerPortBase = 7600;
constexpr int kMaxAcceptFailures = 10;
constexpr int kMessageSize = 4096;  // one byte stays for the NUL

constexpr tRtspEventOps kOps = {DVR_SetIpcamEvent};
tRtspEventOps g_ops = kOps;

// Model 7's baseline is one for the recorder, whatever channel reads it.
std::atomic<int32_t> g_threshold{0};
// False makes the next model 7 message other than "ff" set the threshold from its own value.
std::atomic<bool> g_baseline{false};

constexpr const char* kUserAgent = "HVR-EventClient/1.0";

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

bool destroyed(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  const bool d = c->run_state == 2;
  pthread_mutex_unlock(&c->lock);
  return d;
}

// The connection lives while the record is on, the channel runs and the
// camera is still of this model.
bool keep_going(RTSP_ClientContext* c, int model) {
  // The caller must have checked c->cfg for null. The model is read afresh on each call, so a
  // changed camera type in the record ends a running loop.
  pthread_mutex_lock(&c->lock);
  const bool run = c->run_state == 1;
  pthread_mutex_unlock(&c->lock);
  return run && IPCAM_On(c->cfg) && IPCAM_Model(c->cfg->flags) == model;
}

// Waits up to ms, or until the channel is destroyed.
void pause_ms(RTSP_ClientContext* c, int64_t ms) {
  // The deadline is absolute, so a wakeup for another reason goes back to waiting without
  // lengthening the pause.
  const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, ms);
  pthread_mutex_lock(&c->lock);
  while (c->run_state != 2 && CLK_CondTimedWait(&c->cmd_cond, &c->lock, &until, CLOCK_MONOTONIC) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&c->lock);
}

void set_event_sock(RTSP_ClientContext* c, int fd) {
  pthread_mutex_lock(&c->lock);
  c->event_sock = fd;
  pthread_mutex_unlock(&c->lock);
}

void close_event_sock(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lock);
  // The descriptor is taken and replaced by -1 in one locked step, so it can be closed once only;
  // the close itself happens outside the lock.
  int fd = c->event_sock;
  c->event_sock = -1;
  pthread_mutex_unlock(&c->lock);
  if (fd >= 0) COM_CloseFd(&fd);
}

// A record field that need not end in a NUL.
template <size_t N>
void field_text(char (&out)[N + 1], const char (&in)[N]) {
  // The array references fix both sizes at compile time: a 16-byte field needs a 17-byte buffer,
  // and a field filled to its last byte still comes out terminated.
  memcpy(out, in, N);
  out[N] = '\0';
}

void raise_if_motion(RTSP_ClientContext* c, int model, const char* msg, int len) {
  if (RTSP_IsMotionMessage(model, msg, len)) g_ops.DVR_SetIpcamEvent(ch_of(c));
}

// One message: its length, 0 when the peer closed, -1 on an error or
// when nothing came within the wait.
int read_message(int fd, char* buf) {
  // buf must hold kMessageSize bytes. At most 4095 are received, so the NUL at buf[got] stays
  // inside even after a full read.
  if (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + kWaitMs) <= 0) return -1;
  const ssize_t got = recv(fd, buf, kMessageSize - 1, 0);
  if (got < 0) return -1;
  buf[got] = '\0';
  return static_cast<int>(got);
}

// A camera that does not answer must not hold the thread past a destroy.
bool connect_within(int fd, const struct sockaddr_in& to) {
  // Non-blocking mode makes connect() return at once with EINPROGRESS, which turns the system's
  // long connect timeout into a poll of kWaitMs.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!ok && errno == EINPROGRESS && CLK_PollFd(fd, POLLOUT, CLK_MonoMs() + kWaitMs) > 0) {
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also becomes writable when its connect has failed, so only SO_ERROR tells success
    // from refusal.
    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  // The saved flags go back on success and failure alike; later sends and reads do their own
  // polling first.
  fcntl(fd, F_SETFL, flags);
  return ok;
}

void send_notify_request(RTSP_ClientContext* c, int fd) {
  if (CLK_PollFd(fd, POLLOUT, CLK_MonoMs() + kWaitMs) <= 0) return;
  char user[17], pass[17];
  field_text<16>(user, c->cfg->user);
  field_text<16>(pass, c->cfg->password);
  char cred[80];
  snprintf(cred, sizeof cred, "%s:%s", user, pass);
  // Base64 needs 4 characters for each started group of 3 bytes, plus the NUL: 80 bytes make 27
  // groups, so 109. User, colon and password come to 33 characters at most.
  char b64[4 * ((sizeof cred + 2) / 3) + 1];
  COM_Base64Encode(b64, reinterpret_cast<const uint8_t*>(cred), static_cast<int>(strlen(cred)));
  char req[512];
  // With credentials of at most 44 Base64 characters the request stays well below 512 bytes, so n
  // is the length really written and can be passed to send() as it is.
  const int n = snprintf(req, sizeof req,
                         "GET /config/notify_stream.cgi HTTP/1.1\r\nAccept : */*\r\nAccept-Language: *\r\n"
                         "Accept-Encoding: *\r\nUser-Agent: %s\r\nConnection: Keep-Alive\r\n"
                         "Authorization: Basic %s\r\n\r\n",
                         kUserAgent, b64);
  if (send(fd, req, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) COM_DBG("send() failed : %s\n", strerror(errno));
}

void client_mode(RTSP_ClientContext* c, int model, const struct sockaddr_in& cam, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("ch%d socket() error : %s\n", ch_of(c), strerror(errno));
    return;
  }
  // Stored before connecting, so the early returns below need no close of their own: the thread
  // closes event_sock after serve_camera returns.
  set_event_sock(c, fd);
  struct sockaddr_in to = cam;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!connect_within(fd, to)) return;
  COM_DBG("ch%d after connect()\n", ch_of(c));
  if (model == 20) send_notify_request(c, fd);
  char* buf = static_cast<char*>(malloc(kMessageSize));
  if (!buf) return;
  while (keep_going(c, model)) {
    CLK_SleepMs(1);
    // A result of -1 also covers a camera that merely had nothing to say, so the loop goes on and
    // checks keep_going again.
    const int got = read_message(fd, buf);
    if (got == 0) break;  // the camera closed: connect afresh after the pause
    if (got > 0) raise_if_motion(c, model, buf, got);
  }
  free(buf);
}

void register_notify_url(RTSP_ClientContext* c) {
  uint8_t ip[4], mask[4], gw[4], dns[4];
  query_ip_get_lan_setting(ip, mask, gw, dns, "LAN");
  const RtspHostText host = RTSP_HostText(c);
  char url[256];
  // The camera is told to report to the recorder's LAN address on the port server_mode binds next,
  // for example 7602 for channel 2.
  snprintf(url, sizeof url, "%s:%d/%s%d.%d.%d.%d:%d", host.text, static_cast<int>(c->cfg->http_port),
           "MotionDetectionHttpNotify.cgi?M_NotifyEn=1&HttpUrl=http://", ip[0], ip[1], ip[2], ip[3],
           kServerPortBase + ch_of(c));
  // The command thread's dialogue keeps its own authorization.
  HttpAuth auth{};
  auth.type = HTTP_AUTH_BASIC;
  char user[17], pass[17];
  field_text<16>(user, c->cfg->user);
  field_text<16>(pass, c->cfg->password);
  snprintf(auth.user, sizeof auth.user, "%s", user);
  snprintf(auth.password, sizeof auth.password, "%s", pass);
  char* reply = nullptr;
  // A failed registration does not stop the caller, which goes on to listen. The request is
  // repeated whenever serve_camera runs again for model 9.
  if (COM_GetHttpContent(url, &reply, &auth) > 0 && reply) COM_DBG("pReply = [%s]\n", reply);
  free(reply);
}

void server_mode(RTSP_ClientContext* c, int model, const struct sockaddr_in& cam) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("ch%d socket() error : %s\n", ch_of(c), strerror(errno));
    return;
  }
  set_event_sock(c, fd);
  // Without SO_REUSEADDR, connections closed shortly before could linger in TIME_WAIT and make the
  // bind of the same port fail on the next pass.
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    COM_DBG("ch%d setsockopt error() : %s\n", ch_of(c), strerror(errno));
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(kServerPortBase + ch_of(c)));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    COM_DBG("ch%d bind() error : %s\n", ch_of(c), strerror(errno));
    return;
  }
  if (listen(fd, 1) != 0) {
    COM_DBG("ch%d listen() error : %s\n", ch_of(c), strerror(errno));
    return;
  }
  char* buf = static_cast<char*>(malloc(kMessageSize));
  if (!buf) return;
  int failures = 0;
  while (keep_going(c, model)) {
    CLK_SleepMs(1);
    if (failures >= kMaxAcceptFailures) {  // this socket is given up on until the pause
      pause_ms(c, kWaitMs);
      continue;
    }
    // Polling before accept4() lets the loop return to keep_going when no camera calls; a timeout
    // is not counted as a failure.
    if (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + kWaitMs) <= 0) continue;
    struct sockaddr_in from {};
    socklen_t flen = sizeof from;
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&from), &flen, SOCK_CLOEXEC);
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    if (conn < 0) {
      COM_DBG("ch%d accept(%s) error(%s)\n", ch_of(c), peer, strerror(errno));
      ++failures;
      continue;
    }
    // Only the camera may raise this channel's events.
    if (from.sin_addr.s_addr != cam.sin_addr.s_addr) {
      COM_DBG("ch%d event connection from %s refused\n", ch_of(c), peer);
      COM_CloseFd(&conn);
      continue;
    }
    // One message is read per connection. The descriptor stays local and is closed here, and a
    // silent peer holds up the loop for no longer than kWaitMs.
    const int got = read_message(conn, buf);
    if (got > 0) raise_if_motion(c, model, buf, got);
    COM_CloseFd(&conn);
  }
  free(buf);
}

// One connection or listening socket for the camera of this model.
void serve_camera(RTSP_ClientContext* c, int model) {
  struct sockaddr_in cam {};
  cam.sin_family = AF_INET;
  const RtspHostText host = RTSP_HostText(c);
  // Only a dotted IPv4 address passes; a host name ends this pass, and the thread tries again
  // after its pause.
  if (inet_pton(AF_INET, host.text, &cam.sin_addr) != 1) {
    COM_DBG("ch%d event camera [%s] is no IPv4 address\n", ch_of(c), host.text);
    return;
  }
  switch (model) {
    case 7: client_mode(c, model, cam, 5656); break;
    case 16: client_mode(c, model, cam, 19999); break;
    case 20: client_mode(c, model, cam, 80); break;
    case 9:
      register_notify_url(c);
      server_mode(c, model, cam);
      break;
    case 12: server_mode(c, model, cam); break;
    default: break;
  }
}

// Takes lowercase digits only and leaves *v unset on failure, so callers must test the result
// before using it.
bool hex_digit(char ch, int* v) {
  if (ch >= '0' && ch <= '9') *v = ch - '0';
  else if (ch >= 'a' && ch <= 'f') *v = ch - 'a' + 10;
  else return false;
  return true;
}

int model7(const char* msg, int len) {
  if (len < 2) return 0;
  int32_t v;
  if (msg[0] == 'f' && msg[1] == 'f') {
    // Only the flag is cleared here; the old threshold stands until the next message replaces it.
    g_baseline.store(false);
    v = 0;
  } else {
    int hi, lo;
    if (!hex_digit(msg[0], &hi) || !hex_digit(msg[1], &lo)) return 0;
    v = hi * 16 + lo;
    // exchange() lets just one caller see false, so a single message becomes the baseline. A first
    // "32" is 50 and gives threshold 150; afterwards "97" (151) counts as motion and "96" (150)
    // does not.
    if (!g_baseline.exchange(true)) {
      g_threshold.store(200 - v);
      v = 0;
    }
  }
  return v > g_threshold.load() ? 1 : 0;
}

int model20(const char* msg, int len) {
  // Positions past the end read as NUL, which differs from the excluded letters, so an 'm' as the
  // last character counts as motion.
  auto at = [&](int i) { return i < len ? msg[i] : '\0'; };
  for (int i = 0; i < len; ++i)
    if (msg[i] == 'm' && at(i + 1) != 'd' && at(i + 4) != 'o' && at(i + 5) != 'f') return 1;
  return 0;
}

const uint8_t* find_bytes(const uint8_t* hay, size_t n, const void* needle, size_t k) {
  return static_cast<const uint8_t*>(memmem(hay, n, needle, k));
}

}  // namespace

// Hands out the live table, which is read without a lock: change entries only while no thread is
// raising events.
tRtspEventOps* RTSP_EventOps() { return &g_ops; }
void RTSP_ResetEventOps() { g_ops = kOps; }

// Keep this list in step with the switches in serve_camera and RTSP_IsMotionMessage; a model named
// only here would get no socket.
int RTSP_HasEventInterface(int model) {
  return model == 7 || model == 9 || model == 12 || model == 16 || model == 20 ? 1 : 0;
}

void RTSP_ResetModel7() {
  g_baseline.store(false);
  g_threshold.store(0);
}

int RTSP_IsMotionMessage(int model, const char* msg, int len) {
  if (!msg || len <= 0) return 0;
  // Text after the first NUL is ignored. The length may drop to 0 here, which ends in 0 for each
  // model below.
  len = static_cast<int>(strnlen(msg, static_cast<size_t>(len)));
  const auto* m = reinterpret_cast<const uint8_t*>(msg);
  const size_t n = static_cast<size_t>(len);
  switch (model) {
    case 7: return model7(msg, len);
    case 9: return find_bytes(m, n, "Message=motion", 14) ? 1 : 0;
    case 12: return find_bytes(m, n, "0x40", 4) ? 1 : 0;
    // A '=' followed by something other than '0' means motion: "a=0&b=1" gives 1, "a=0" gives 0,
    // and a '=' at the very end is not judged.
    case 16:
      for (int i = 0; i + 1 < len; ++i)
        if (msg[i] == '=' && msg[i + 1] != '0') return 1;
      return 0;
    case 20: return model20(msg, len);
    default: return 0;
  }
}

int RTSP_StreamMotionWindows(const uint8_t* nal, int len) {
  // In H.264, NAL type 6 is an SEI unit and payload type 5 is unregistered user data, which starts
  // with a 16-byte identifier.
  if (!nal || len < 2 || (nal[0] & 0x1F) != 6 || nal[1] != 5) return 0;
  // The identifier counts only before the first NUL of the unit.
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(nal, 0, static_cast<size_t>(len)));
  const size_t head = nul ? static_cast<size_t>(nul - nal) : static_cast<size_t>(len);
  static const uint8_t kId[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                  0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const uint8_t* id = find_bytes(nal, head, kId, sizeof kId);
  if (!id) return 0;
  // Four bytes after the identifier are skipped. In a short unit this lands at or past the end,
  // and the loop below then does not run.
  const uint8_t* p = id + sizeof kId + 4;
  const uint8_t* end = nal + len;
  int active = 0;
  // Labels are looked up in rising order, each search starting behind the previous label, and the
  // first missing number ends the count: "M0:1M1:0M2:1" gives 2.
  for (int n = 0; p < end; ++n) {
    char label[16];
    const int k = snprintf(label, sizeof label, "M%d:", n);
    const uint8_t* at = find_bytes(p, static_cast<size_t>(end - p), label, static_cast<size_t>(k));
    if (!at) break;
    p = at + k;
    if (p < end && *p == '1') ++active;
  }
  return active;
}

// nal must point at the NAL header, past the start code, as the H.264 getter passes it. Several
// active windows still raise a single event per unit.
int RTSP_CheckStreamMotion(const uint8_t* nal, int len, RTSP_ClientContext* c, RTSP_StreamRecord*) {
  if (!c || !c->cfg) return 0;
  const int model = IPCAM_Model(c->cfg->flags);
  if ((model == 3 || model == 14) && RTSP_StreamMotionWindows(nal, len) > 0) g_ops.DVR_SetIpcamEvent(ch_of(c));
  return 0;
}

void* RTSP_GetEventInfoThread(void* arg) {
  auto* c = static_cast<RTSP_ClientContext*>(arg);
  if (c->start_hook) c->start_hook();
  // Nothing is served before threads_started is set. A destroy during this wait also ends it, and
  // the loop below is then never entered.
  pthread_mutex_lock(&c->lock);
  while (c->threads_started == 0 && c->run_state != 2) CLK_CondWaitMs(&c->cmd_cond, &c->lock, kStartPollMs);
  pthread_mutex_unlock(&c->lock);
  while (!destroyed(c)) {
    // Without a record the model is 0, which has no event interface, so the condition below stops
    // before it touches c->cfg.
    const int model = c->cfg ? IPCAM_Model(c->cfg->flags) : 0;
    if (RTSP_HasEventInterface(model) && IPCAM_On(c->cfg) && keep_going(c, model)) serve_camera(c, model);
    // A failure, a stop or a record switched off: a fresh connection
    // later. The camera sees the old one closed at once.
    close_event_sock(c);
    pause_ms(c, kIdleStepMs);
  }
  close_event_sock(c);
  return nullptr;
}
