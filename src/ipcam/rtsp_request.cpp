/*
 * Builds a camera channel's RTSP and HTTP requests, sends them and files the replies in the
 * channel context. On the direct path RTSP_SendCmd has the request text built by RTSP_PrepareCmd,
 * sends it, reads one reply and passes it to RTSP_ParseReply. The tunnel path uses the same
 * builder and parser, but sends base64 text on a POST connection and reads the answers on a
 * separate GET connection. Order matters: SETUP needs the stream's control URL, PLAY and TEARDOWN
 * need a session, and CSeq advances with the requests sent. CGI calls go to the camera's HTTP port
 * through the common HTTP client.
 */
#include "ipcam/rtsp_request.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_codec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_sdp.h"

const char kRtspUserAgent[] = "DVR IP-camera client/1.0";

namespace {

constexpr int kTunnelReadSize = 4096;
constexpr int kReplySmall = 64;  // PLAY on an interleaved connection: the stream follows the reply
constexpr int kReplyRaw = 32;

// Quiet channels log their requests only until the first one went out.
uint8_t g_quiet[kRtspClients];

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

// A channel number beyond the table counts as not quiet, so g_quiet is never indexed past its
// kRtspClients entries.
bool quiet(const RTSP_ClientContext* c) { return c->ch < kRtspClients && g_quiet[c->ch]; }

const char* path_of(const RTSP_ClientContext* c) { return c->path ? c->path : ""; }

// A request for the logs: the credentials of an Authorization line (Basic
// is the password in base64) never reach them.
std::string masked(const char* text) {
  std::string out(text);
  static const char kAuth[] = "Authorization:";
  // Goes on past the first match, because a text may hold more than one such line. "Authorization:
  // Basic abc" becomes "Authorization: ***"; the line end stays, so the logged request keeps its
  // layout.
  for (size_t at = out.find(kAuth); at != std::string::npos; at = out.find(kAuth, at + 1)) {
    const size_t value = at + sizeof kAuth - 1;
    const size_t end = out.find_first_of("\r\n", value);
    out.replace(value, (end == std::string::npos ? out.size() : end) - value, " ***");
  }
  return out;
}

// snprintf into a fixed buffer; false (logged) when the text does not fit.
template <typename... Args>
bool format(char* buf, int cap, int* len, const char* fmt, Args... args) {
  // snprintf returns the length the whole text needs without its NUL, so n == cap is already one
  // byte too long: with cap 64, 63 characters fit and 64 do not. On failure *len is left as it
  // was.
  const int n = snprintf(buf, static_cast<size_t>(cap), fmt, args...);
  if (n < 0 || n >= cap) {
    COM_DBG("request does not fit (%d of %d bytes), not sent\n", n, cap);
    buf[0] = '\0';
    return false;
  }
  *len = n;
  return true;
}

// A digest answer is computed over the method word, so this must agree with the word that
// RTSP_PrepareCmd puts in the request line. The default covers both HTTP GET commands.
const char* method_word(int cmd) {
  switch (cmd) {
    case kRtspCmdOptions: return "OPTIONS";
    case kRtspCmdDescribe: return "DESCRIBE";
    case kRtspCmdSetupVideo:
    case kRtspCmdSetupAudio: return "SETUP";
    case kRtspCmdPlay: return "PLAY";
    case kRtspCmdTeardown: return "TEARDOWN";
    case kRtspCmdHttpPost: return "POST";
    default: return "GET";
  }
}

// Builds SETUP for the video or audio stream. Method 0 offers the stream's two client ports for
// RTP over UDP; the other methods ask for RTP interleaved on the RTSP connection. A stream without
// a control URL gives false, which RTSP_PrepareCmd turns into length 0, so nothing is sent.
bool prepare_setup(int cmd, char* buf, int* len, RTSP_ClientContext* c) {
  const RTSP_StreamRecord& st = c->stream[cmd == kRtspCmdSetupVideo ? 0 : 1];
  if (!st.control_url[0]) return false;
  const int cseq = static_cast<int>(c->cseq);
  const bool session = c->session[0] != '\0';
  if (IPCAM_Method(c->cfg->flags) == 0) {
    if (session)
      return format(buf, kRtspCmdTextSize, len,
                    "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n"
                    "Session: %s\r\nUser-Agent: %s\r\n",
                    st.control_url, cseq, st.client_port[0], st.client_port[1], c->session, kRtspUserAgent);
    return format(buf, kRtspCmdTextSize, len,
                  "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n"
                  "User-Agent: %s\r\n",
                  st.control_url, cseq, st.client_port[0], st.client_port[1], kRtspUserAgent);
  }
  // Within a session the two streams share one connection and need separate channel pairs: 0-1 for
  // video, 2-3 for audio.
  if (session)
    return format(buf, kRtspCmdTextSize, len,
                  "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP/TCP;unicast;interleaved=%s\r\n"
                  "Session: %s\r\nUser-Agent: %s\r\n",
                  st.control_url, cseq, cmd == kRtspCmdSetupVideo ? "0-1" : "2-3", c->session, kRtspUserAgent);
  // Without a session, channels 0-1 are requested whichever stream is being set up.
  return format(buf, kRtspCmdTextSize, len,
                "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                "User-Agent: %s\r\n",
                st.control_url, cseq, kRtspUserAgent);
}

bool prepare_stream_get(char* buf, int* len, RTSP_ClientContext* c) {
  const int model = IPCAM_Model(c->cfg->flags);
  const char* path = path_of(c);
  // A login on a menu thread may replace the session meanwhile.
  char session[kRtspSessionSize];
  RTSP_SessionGet(c, session);
  // Where the session goes depends on the model: 1, 7 and 14 take it as THREAD_ID in the query, 10
  // as a cookie. With an empty session these models fall through to the requests below.
  if (session[0] && (model == 1 || model == 7 || model == 14))
    return format(buf, kRtspCmdTextSize, len,
                  "GET /%s?START&THREAD_ID=%s HTTP/1.0\r\nAccept : */*\r\nPragma: no-cache\r\n"
                  "Cache-Control: no-cache\r\nExpires: Sun, 9 Jan 1970 00:00:00 GMT\r\n",
                  path, session);
  if (session[0] && model == 10)
    return format(buf, kRtspCmdTextSize, len, "GET /%s HTTP/1.1\r\nConnection: Keep-Alive\r\nCookie: %s;\r\n",
                  path, session);
  // Family 3 gets the bare request line, with none of the Accept and cache headers used below.
  if (RTSP_QuelorGetFamily(ch_of(c)) == 3) return format(buf, kRtspCmdTextSize, len, "GET /%s HTTP/1.0\r\n", path);
  return format(buf, kRtspCmdTextSize, len,
                "GET /%s HTTP/1.0\r\nAccept : */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                "Expires: Sun, 9 Jan 1970 00:00:00 GMT\r\n",
                path);
}

// Waits for events on fd until the monotonic deadline: > 0 ready. A socket
// closed meanwhile (the channel stopped during the reply pause) fails at
// once instead of waiting out the budget.
int wait_fd(int fd, short events, int64_t deadline) {
  if (fd < 0) return -1;
  struct pollfd p = {fd, events, 0};
  return CLK_PollFds(&p, 1, deadline);
}

// Gives the most bytes to read as the reply to a command. Zero marks a command that RTSP_SendCmd
// refuses, which includes the tunnel's GET and POST.
int reply_size(int cmd, const RTSP_ClientContext* c) {
  switch (cmd) {
    case kRtspCmdOptions:
    case kRtspCmdDescribe:
    case kRtspCmdSetupVideo:
    case kRtspCmdSetupAudio:
    case kRtspCmdTeardown: return kRtspReplySize;
    case kRtspCmdPlay: return IPCAM_Method(c->cfg->flags) == 1 ? kReplySmall : kRtspReplySize;
    // The stream follows the reply on the same socket, so the read is kept to 32 bytes and what
    // comes after them stays queued for the receive loop.
    case kRtspCmdHttpGetRaw: return kReplyRaw;
    default: return 0;
  }
}

// One request on the RTSP socket and its reply: ParseReply's result, or -1.
// False in *sent when the request never went out.
int exchange(int cmd, RTSP_ClientContext* c, int size, bool* sent) {
  *sent = false;
  const int ch = ch_of(c);
  char text[kRtspCmdTextSize];
  const int len = RTSP_PrepareCmd(cmd, text, c);
  if (len < 1 || !text[0]) return -1;
  if (!quiet(c))
    COM_DBG("\n==== ch%02d [%s] CMD START ====\n%s==== ch%02d [%s] CMD END ====\n", ch, RTSP_CmdName(cmd),
            masked(text).c_str(), ch, RTSP_CmdName(cmd));
  // One deadline covers the wait to send, the pause and the wait for the reply, so a slow send
  // leaves less time for the answer.
  const int64_t deadline = CLK_MonoMs() + kRtspBudgetMs;
  if (wait_fd(c->rtsp_sock, POLLOUT, deadline) <= 0) {
    COM_DBG("ch%02d select(%d[%s]) timeout\n", ch, cmd, RTSP_CmdName(cmd));
    return -1;
  }
  // MSG_NOSIGNAL turns a connection the camera has closed into an error return; without it SIGPIPE
  // could end the process.
  const ssize_t n = send(c->rtsp_sock, text, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 1) {
    COM_DBG("ch%02d send()=%d failed : %s\n", ch, static_cast<int>(n), strerror(errno));
    return -1;
  }
  if (!quiet(c)) COM_DBG("ch%02d CMD Send (%d bytes)\n", ch, static_cast<int>(n));
  CLK_SleepMs(kRtspReplyPauseMs);
  *sent = true;
  // The request now counts as sent, so a time-out or failed read from here on returns -1 but still
  // advances CSeq in RTSP_SendCmd.
  if (wait_fd(c->rtsp_sock, POLLIN, deadline) <= 0) {
    COM_DBG("ch%02d select(%d[%s]) timeout - [%s]\n", ch, cmd, RTSP_CmdName(cmd), c->base_url);
    return -1;
  }
  // One byte of the buffer stays a NUL: the reply is parsed as text.
  auto* reply = static_cast<char*>(calloc(kRtspReplySize, 1));
  if (!reply) return -1;
  const ssize_t got = recv(c->rtsp_sock, reply, static_cast<size_t>(std::min(size, kRtspReplySize - 1)), 0);
  int rc = -1;
  if (got > 0) {
    if (!quiet(c)) COM_DBG("ch%02d Reply %d bytes\n========\n%s\n========\n", ch, static_cast<int>(got), reply);
    rc = RTSP_ParseReply(cmd, reply, c);
  }
  free(reply);
  return rc;
}

}  // namespace

// Writes the complete request into buf, which must hold kRtspCmdTextSize bytes, and returns its
// length. The command's own lines come first and the authorization text is appended last. Every
// failure returns 0 with buf empty, so a caller can test either one.
int RTSP_PrepareCmd(int cmd, char* buf, RTSP_ClientContext* c) {
  buf[0] = '\0';
  if (!c->cfg) return 0;
  const RtspHostText host = RTSP_HostText(c);
  const int port = c->cfg->rtsp_port;
  const char* path = path_of(c);
  int len = 0;
  bool ok = false;
  switch (cmd) {
    case kRtspCmdOptions:
      // OPTIONS opens a new sequence; the senders raise the number after each request that went
      // out.
      c->cseq = 1;
      ok = format(buf, kRtspCmdTextSize, &len, "OPTIONS rtsp://%s:%d/%s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\n",
                  host.text, port, path, static_cast<int>(c->cseq), kRtspUserAgent);
      break;
    case kRtspCmdDescribe:
      ok = format(buf, kRtspCmdTextSize, &len,
                  "DESCRIBE rtsp://%s:%d/%s RTSP/1.0\r\nCSeq: %d\r\nAccept: application/sdp\r\nUser-Agent: %s\r\n",
                  host.text, port, path, static_cast<int>(c->cseq), kRtspUserAgent);
      break;
    case kRtspCmdSetupVideo:
    case kRtspCmdSetupAudio: ok = prepare_setup(cmd, buf, &len, c); break;
    case kRtspCmdPlay: {
      if (!c->session[0]) break;
      char url[kRtspCmdTextSize];
      // Both calls write len; only the value from the second, the length of the request itself, is
      // used afterwards.
      ok = format(url, sizeof url, &len, "rtsp://%s:%d/%s", host.text, port, path) &&
           format(buf, kRtspCmdTextSize, &len,
                  "PLAY %s RTSP/1.0\r\nCSeq: %d\r\nRange: npt=0.000-\r\nSession: %s\r\nUser-Agent: %s\r\n", url,
                  static_cast<int>(c->cseq), c->session, kRtspUserAgent);
      break;
    }
    case kRtspCmdTeardown:
      // There is nothing to tear down without a session, so ok stays false and no request results.
      if (!c->session[0]) break;
      ok = format(buf, kRtspCmdTextSize, &len, "TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\nUser-Agent: %s\r\n",
                  c->base_url, static_cast<int>(c->cseq), c->session, kRtspUserAgent);
      break;
    case kRtspCmdHttpGet:
      // The GET and the POST below carry the same x-sessioncookie, by which the server joins the
      // two connections into one tunnel.
      ok = format(buf, kRtspCmdTextSize, &len,
                  "GET /%s HTTP/1.0\r\nUser-Agent: %s\r\nx-sessioncookie: %s\r\n"
                  "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                  "Expires: Sun, 9 Jan 1970 00:00:00 GMT\r\n",
                  path, kRtspUserAgent, c->cookie);
      break;
    case kRtspCmdHttpPost:
      // The body is the run of base64 requests that follows on this connection. Its size is not
      // known when the header goes out, hence a fixed Content-Length.
      ok = format(buf, kRtspCmdTextSize, &len,
                  "POST /%s HTTP/1.0\r\nUser-Agent: %s\r\nx-sessioncookie: %s\r\n"
                  "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\nPragma: no-cache\r\n"
                  "Cache-Control: no-cache\r\n",
                  path, kRtspUserAgent, c->cookie);
      break;
    case kRtspCmdHttpGetRaw: ok = prepare_stream_get(buf, &len, c); break;
    default: COM_DBG("Unsupport CMD : %d [%s]\n", cmd, RTSP_CmdName(cmd)); return 0;
  }
  if (!ok) {
    buf[0] = '\0';
    return 0;
  }
  char uri[kRtspCmdTextSize];
  int uri_len = 0;
  if (!format(uri, sizeof uri, &uri_len, "%s:%d/%s", host.text, port, path) ||
      COM_MakeHttpAuthHeader(method_word(cmd), uri, &c->auth, c->authorization) != 0) {
    buf[0] = '\0';
    return 0;
  }
  const size_t auth_len = strlen(c->authorization);
  // The comparison is >= because the NUL needs a byte too: text and authorization together may
  // fill at most kRtspCmdTextSize - 1 bytes.
  if (static_cast<size_t>(len) + auth_len >= kRtspCmdTextSize) {
    COM_DBG("ch%02d request does not fit (%d of %d bytes), not sent\n", ch_of(c),
            len + static_cast<int>(auth_len), kRtspCmdTextSize);
    buf[0] = '\0';
    return 0;
  }
  // The extra byte copies the NUL along, which the senders and the log rely on when they treat buf
  // as a string.
  memcpy(buf + len, c->authorization, auth_len + 1);
  return len + static_cast<int>(auth_len);
}

// Sends one command and returns RTSP_ParseReply's result, or -1 when there was no socket, no
// request or no reply. With digest authentication a failed exchange may be repeated, and the
// request is then built anew so that it carries the new CSeq and authorization.
int RTSP_SendCmd(int cmd, RTSP_ClientContext* c) {
  const int ch = ch_of(c);
  int rc = -1;
  for (;;) {
    if (c->rtsp_sock < 0) {
      COM_DBG("invalid rtsp_socket = %d\n", c->rtsp_sock);
      return -1;
    }
    const int size = reply_size(cmd, c);
    if (size == 0) {
      if (!quiet(c)) COM_DBG("ch%02d Unsupport CMD : %d [%s]\n", ch, cmd, RTSP_CmdName(cmd));
      return -1;
    }
    bool sent = false;
    rc = exchange(cmd, c, size, &sent);
    // A request that never went out uses up no CSeq and is not repeated.
    if (!sent) return rc;
    ++c->cseq;
    if (rc == 0 || c->cseq >= kRtspLastResendCSeq || c->auth_kind != HTTP_AUTH_DIGEST) break;
    // The 401 stored the challenge: the same request goes again with its answer.
    c->authorization[0] = '\0';
    COM_DBG("ch%02d [CSeq = %d] resend [%s]\n", ch, static_cast<int>(c->cseq), RTSP_CmdName(cmd));
  }
  if (!quiet(c)) COM_DBG("ch%02d (type, result) = (%d[%s], %d)\n", ch, cmd, RTSP_CmdName(cmd), rc);
  // Set again after each finished command, so clearing the per-request flag in the configuration
  // brings the channel's logs back.
  if (c->ch < kRtspClients) g_quiet[c->ch] = (c->cfg->flags & kIpCamFlagPerRequest) ? 1 : 0;
  return rc;
}

int RTSP_ParseReply(int cmd, const char* reply, RTSP_ClientContext* c) {
  int rc = 0;
  switch (cmd) {
    case kRtspCmdDescribe: rc = RTSP_ParseDescribeReply(reply, c); break;
    case kRtspCmdSetupVideo: rc = RTSP_ParserSetupReply(reply, c, 0); break;
    case kRtspCmdSetupAudio: rc = RTSP_ParserSetupReply(reply, c, 1); break;
    // Only DESCRIBE and SETUP replies hold data to extract. For the other commands rc stays 0
    // whatever the reply says.
    default: break;
  }
  // RTSP_RecvDataThread reads the sockets only while this holds PLAY or the raw GET, so a failed
  // parse must leave the earlier value in place.
  if (rc == 0) c->last_done = static_cast<uint32_t>(cmd);
  return rc;
}

// Tells how many of the n buffered bytes belong to the first reply. With a 100-byte head,
// Content-Length 50 and 600 bytes buffered the result is 150; without a body length it is 100;
// with only 120 bytes buffered it is 120. If the blank line has not arrived, all n bytes count as
// reply.
int RTSP_ReplyLength(const char* buf, int n) {
  if (!buf || n <= 0) return 0;
  const void* end = memmem(buf, static_cast<size_t>(n), "\r\n\r\n", 4);
  if (!end) return n;
  const int head = static_cast<int>(static_cast<const char*>(end) - buf) + 4;
  const int body = COM_GetContentLength(buf, head);
  // The sum is made in 64 bits because a huge Content-Length from the camera could overflow an
  // int.
  return body > 0 ? static_cast<int>(std::min<int64_t>(int64_t{head} + body, n)) : head;
}

namespace {

// Reads one reply of the tunnel's GET connection: bytes read, 0 at its
// end, -1 on a failure or time-out (both logged).
int tunnel_read(RTSP_ClientContext* c, int fd, const char* what, int64_t deadline, char* buf) {
  if (wait_fd(fd, POLLIN, deadline) <= 0) {
    COM_DBG("ch%02d recv select(%s) timeout\n", ch_of(c), what);
    return -1;
  }
  memset(buf, 0, kTunnelReadSize);
  // The stream follows PLAY's reply on this connection, often in the same
  // segment: only the reply is taken, the rest is the receive loop's.
  ssize_t got = recv(fd, buf, kTunnelReadSize - 1, MSG_PEEK);
  if (got > 0) {
    const int n = RTSP_ReplyLength(buf, static_cast<int>(got));
    // Wipes the peeked stream bytes, so that the text parsed and logged ends with the reply.
    memset(buf, 0, kTunnelReadSize);
    got = recv(fd, buf, static_cast<size_t>(n), 0);
  }
  if (got < 0) COM_DBG("ch%02d recv()=%d failed : %s\n", ch_of(c), static_cast<int>(got), strerror(errno));
  return static_cast<int>(got);
}

bool tunnel_send(RTSP_ClientContext* c, int fd, const std::string& text, int cmd) {
  const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (n < 1) {
    COM_DBG("ch%02d send()=%d failed : %s\n", ch_of(c), static_cast<int>(n), strerror(errno));
    return false;
  }
  COM_DBG("ch%02d [%d] - [%s]\n", ch_of(c), cmd, masked(text.c_str()).c_str());
  return true;
}

}  // namespace

// Opens the tunnel and runs OPTIONS, DESCRIBE, video SETUP and PLAY through it. The video data
// socket is the GET connection, where the answers arrive; the RTSP socket carries the POST. The
// result is that of the last reply parsed, or -1 if none was.
int RTSP_SendHttpTunnelCmd(RTSP_ClientContext* c) {
  const int ch = ch_of(c);
  char stamp[24];
  // A 64-bit long needs at most 20 characters and a NUL, so the stamp is never cut and n is its
  // true length.
  const int n = snprintf(stamp, sizeof stamp, "%ld", static_cast<long>(CLK_Time(nullptr)));
  RTSP_SessionSet(c, stamp, static_cast<size_t>(n));
  if (c->rtsp_sock < 0) {
    COM_DBG("ch%02d invalid rtsp_socket = %d\n", ch, c->rtsp_sock);
    return -1;
  }
  // The GET and all four commands share this one budget; it is not renewed for each command.
  const int64_t deadline = CLK_MonoMs() + kRtspBudgetMs;
  const int get = c->stream[0].sock[0];
  auto* reply = static_cast<char*>(malloc(kTunnelReadSize));
  if (!reply) return -1;
  char text[kRtspCmdTextSize];
  // The answer to the GET is only logged, and a failure here does not stop the commands below.
  if (get >= 0 && RTSP_PrepareCmd(kRtspCmdHttpGet, text, c) > 0 && tunnel_send(c, get, text, kRtspCmdHttpGet)) {
    CLK_SleepMs(kRtspReplyPauseMs);
    if (tunnel_read(c, get, "HTTP Get", deadline, reply) > 0)
      COM_DBG("==== REPLY START ====\n%s==== REPLY END ====\n", reply);
  }
  int rc = -1;
  bool posted = false;
  for (int cmd : {kRtspCmdOptions, kRtspCmdDescribe, kRtspCmdSetupVideo, kRtspCmdPlay}) {
    if (wait_fd(c->rtsp_sock, POLLOUT, deadline) > 0) {
      const int len = RTSP_PrepareCmd(cmd, text, c);
      if (len > 0) {
        // Base64 makes 4 characters of every 3 bytes or part of them: 100 bytes give 4 * 34 = 136,
        // plus one spare byte. The string is then cut to the length the encoder returns.
        std::string b64(4 * ((static_cast<size_t>(len) + 2) / 3) + 1, '\0');
        b64.resize(static_cast<size_t>(COM_Base64Encode(b64.data(), reinterpret_cast<const uint8_t*>(text), len)));
        std::string msg;
        // The POST header goes in front of the first command only. posted is set after a
        // successful send, so if that send fails the next command carries the header instead. The
        // header has its own buffer because text is still needed for the log.
        if (!posted) {
          char post[kRtspCmdTextSize];
          if (RTSP_PrepareCmd(kRtspCmdHttpPost, post, c) > 0) msg = post;
        }
        msg += b64 + "\r\n\r\n";
        // The log shows the request, not its base64 form.
        const ssize_t n = send(c->rtsp_sock, msg.data(), msg.size(), MSG_NOSIGNAL);
        if (n < 1) {
          COM_DBG("ch%02d send()=%d failed : %s\n", ch, static_cast<int>(n), strerror(errno));
        } else {
          COM_DBG("ch%02d [%d] - [%s]\n", ch, cmd, masked(text).c_str());
          posted = true;
          ++c->cseq;
        }
      }
    }
    CLK_SleepMs(kRtspReplyPauseMs);
    // Without the GET connection no reply can be read, so the commands are still sent but the
    // result stays -1.
    if (get < 0) continue;
    const int got = tunnel_read(c, get, RTSP_CmdName(cmd), deadline, reply);
    if (got > 0) {
      COM_DBG("ch%02d %d bytes\n", ch, got);
      rc = RTSP_ParseReply(cmd, reply, c);
    }
  }
  free(reply);
  return rc;
}

// Fetches a CGI path from the camera's HTTP port, with the session as a cookie when there is one.
// The caller frees *reply, as RTSP_HttpCgiSend does.
int RTSP_HttpCgiGet(RTSP_ClientContext* c, const char* path, char** reply) {
  if (!c || !c->cfg || !path || !reply) return -1;
  char url[kRtspCmdTextSize];
  int len = 0;
  if (!format(url, sizeof url, &len, "%s:%d/%s", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port), path))
    return -1;
  char session[kRtspSessionSize];
  RTSP_SessionGet(c, session);
  const int rc = session[0] ? COM_GetHttpContentWithCookie(url, reply, &c->auth, session)
                            : COM_GetHttpContentWithHeader(url, reply, &c->auth);
  // Any result of zero or more becomes 0; negative codes reach the caller unchanged.
  return rc >= 0 ? 0 : rc;
}

// For requests whose answer does not matter: the reply is dropped and every failure becomes -1.
// Starting reply as null keeps free() valid when nothing was stored.
int RTSP_HttpCgiSend(RTSP_ClientContext* c, const char* path) {
  char* reply = nullptr;
  const int rc = RTSP_HttpCgiGet(c, path, &reply);
  free(reply);
  return rc == 0 ? 0 : -1;
}
