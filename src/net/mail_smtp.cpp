// The SMTP dialogue of the mail worker: plain TCP or TLS from the first
// byte, a fixed list of commands with the body file in its place, and each
// reply checked against the code the step needs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <cstring>
#include <string>

#include "common/byte_codec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/dns_entry.h"
#include "hal/root_path.h"
#include "net/dns_resolver.h"
#include "net/mail_info.h"
#include "net/smtp_reply.h"

namespace {

// The dialogue budget starts once connect() has succeeded and covers the TLS handshake, the
// greeting, the command writes and the waits for replies. The fixed pauses before replies count
// against it too.
constexpr int64_t kDialogueBudgetMs = 6000;
constexpr int64_t kBodyBudgetMs = 10000;
// A login dialogue has eight checked steps, so it sleeps 8 x 2500 = 20000 ms in all; one without
// login has five, 12500 ms.
constexpr int64_t kStepPauseMs = 2500;
constexpr size_t kBodyChunk = 20480;
// The array holds six bytes with its terminating NUL, so comparisons and writes pass the length 5
// and not sizeof.
constexpr char kEndPattern[] = "\r\n.\r\n";

// One connection, plain or under TLS, with the dialogue's wait budget.
struct Link {
  int fd = -1;
  SSL* ssl = nullptr;
  int64_t deadline = 0;  // CLK_HostMonoMs
};

// Waits for fd to show events within the link's deadline; after the
// budget is spent only looks.
bool wait_fd(const Link& l, short events) {
  for (;;) {
    // The time left is worked out again on each pass, so a poll() cut short by a signal does not
    // restart the full wait. A negative value must become 0, because poll() takes a negative
    // timeout as "wait for ever".
    int64_t left = l.deadline - CLK_HostMonoMs();
    if (left < 0) left = 0;
    struct pollfd p = {l.fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // A hang-up or error counts as ready: the send, recv or SSL call that follows then meets the
    // real condition and reports it, instead of the wait running on to the deadline.
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
}

// Returns true only when the whole buffer has gone out. Both branches rely on the socket being
// non-blocking, and the link's deadline is looked at only when the socket cannot take more.
bool write_all(Link& l, const char* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    if (l.ssl) {
      size_t n = 0;
      int rc = SSL_write_ex(l.ssl, buf + done, len - done, &n);
      if (rc > 0) {
        done += n;
        continue;
      }
      int e = SSL_get_error(l.ssl, rc);
      // TLS may need to read before it can go on writing, so the wait follows what the library
      // asks for and not the direction of the call. Any other error is final. On a retry done has
      // not moved, so SSL_write_ex gets the same buffer and length again, as OpenSSL requires.
      if (e == SSL_ERROR_WANT_READ ? !wait_fd(l, POLLIN) : e == SSL_ERROR_WANT_WRITE ? !wait_fd(l, POLLOUT) : true)
        return false;
      continue;
    }
    if (!wait_fd(l, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error here; without it
    // SIGPIPE would by default end the process.
    ssize_t n = send(l.fd, buf + done, len - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      COM_DBG("send() failed : %s\n", strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole reply (to its last line): its code, or -1 when none
// came within the budget or it was no SMTP reply.
int read_reply(Link& l) {
  char buf[2048];
  size_t len = 0;
  for (;;) {
    int code = 0;
    const int done = SMTP_ReplyDone(buf, len, &code);
    if (done == 1) return code;
    // The size test comes after the completeness test, so a reply that fills the buffer exactly is
    // still accepted. It also keeps the reads below from being called with no room left.
    if (done < 0 || len == sizeof(buf)) return -1;
    if (l.ssl) {
      size_t n = 0;
      int rc = SSL_read_ex(l.ssl, buf + len, sizeof(buf) - len, &n);
      if (rc > 0) {
        len += n;
        continue;
      }
      int e = SSL_get_error(l.ssl, rc);
      if (e == SSL_ERROR_WANT_READ ? !wait_fd(l, POLLIN) : e == SSL_ERROR_WANT_WRITE ? !wait_fd(l, POLLOUT) : true)
        return -1;
      continue;
    }
    if (!wait_fd(l, POLLIN)) return -1;
    ssize_t n = recv(l.fd, buf + len, sizeof(buf) - len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return -1;
    len += static_cast<size_t>(n);
  }
}

// The greeting: checks its code and, when the "Date:" header waits for a
// zone, writes the server's zone there ("+0900" for a ".jp" recipient of a
// server that names none).
int read_greeting(MailInfo* info, Link& l) {
  char buf[512];
  size_t len = 0;
  int code = -1;
  for (;;) {
    const int done = SMTP_ReplyDone(buf, len, &code);
    if (done != 0) break;
    // One byte is kept back for the NUL stored after the loop, so the greeting may take at most
    // 511 bytes.
    if (len == sizeof(buf) - 1) return -1;
    size_t n = 0;
    if (l.ssl) {
      int rc = SSL_read_ex(l.ssl, buf + len, sizeof(buf) - 1 - len, &n);
      if (rc <= 0) {
        int e = SSL_get_error(l.ssl, rc);
        if (e == SSL_ERROR_WANT_READ ? !wait_fd(l, POLLIN) : e == SSL_ERROR_WANT_WRITE ? !wait_fd(l, POLLOUT) : true)
          return -1;
        continue;
      }
    } else {
      if (!wait_fd(l, POLLIN)) {
        COM_DBG("Select timeout or receive error!\n");
        return -1;
      }
      ssize_t r = recv(l.fd, buf + len, sizeof(buf) - 1 - len, 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (r <= 0) return -1;
      n = static_cast<size_t>(r);
    }
    len += n;
  }
  buf[len] = '\0';
  if (code != 220) return code;
  // The body file is already written at this point, and the zone is known only from the greeting.
  // It therefore has to be patched in now, before the dialogue reaches the body step.
  if (info->ZonePos != 0 && info->Body) {
    char zone[6];
    const char* rcpt = info->cfg.pRcpt ? info->cfg.pRcpt : "";
    const size_t rl = strlen(rcpt);
    bool have = SMTP_GreetingZone(buf, len, zone) == 1;
    if (!have && rl >= 3 && strcmp(rcpt + rl - 3, ".jp") == 0) {
      memcpy(zone, "+0900", 6);
      have = true;
    }
    if (have) {
      if (fseek(info->Body, info->ZonePos, SEEK_SET) != 0) {
        COM_DBG("fseek() failed!\n");
      } else {
        // Exactly five characters are overwritten in place, as in "+0900", so the text after the
        // zone keeps its position. The stream is left in mid-file; both body senders rewind before
        // they read.
        fprintf(info->Body, "%.5s", zone);
        fflush(info->Body);
      }
    }
  }
  return code;
}

std::string ssl_error_text() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return text;
}

// TLS from the first byte, checking the certificate chain and the server's
// name when asked: false fails the mail before any SMTP byte is sent.
bool start_tls(MailInfo* info, Link& l, SSL_CTX** ctx_out) {
  // The context is handed out before any check, and the SSL object is kept in the link, so the
  // caller frees both on every failure path here.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  *ctx_out = ctx;
  if (!ctx) {
    COM_DBG("SSL_CTX_new() fail : %s\n", ssl_error_text().c_str());
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  const char* host = info->cfg.pAUTH_SRV ? info->cfg.pAUTH_SRV : "";
  if (info->tls.verify) {
    char ca[4096] = {};
    // A named CA file that cannot be resolved leaves ca empty, which makes loaded 0 and fails the
    // mail. There is no fall back to the system store.
    if (info->tls.ca_file[0] && ROOT_Resolve(info->tls.ca_file, ca, sizeof ca) != 0) ca[0] = '\0';
    const int loaded = info->tls.ca_file[0] ? (ca[0] ? SSL_CTX_load_verify_locations(ctx, ca, nullptr) : 0)
                                            : SSL_CTX_set_default_verify_paths(ctx);
    if (loaded != 1) {
      COM_DBG("CA load fail : %s\n", ssl_error_text().c_str());
      return false;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  l.ssl = SSL_new(ctx);
  if (!l.ssl) {
    COM_DBG("SSL_new() fail : %s\n", ssl_error_text().c_str());
    return false;
  }
  if (host[0]) SSL_set_tlsext_host_name(l.ssl, host);
  if (info->tls.verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(l.ssl);
    struct in_addr a;
    // A server given as a dotted address is matched against the certificate's IP entries, any
    // other text against its host names. The length 0 tells OpenSSL to measure the string itself.
    const int set = inet_pton(AF_INET, host, &a) == 1 ? X509_VERIFY_PARAM_set1_ip_asc(param, host)
                                                      : X509_VERIFY_PARAM_set1_host(param, host, 0);
    // An empty name has to be refused explicitly: OpenSSL accepts it, but then performs no name
    // check at all.
    if (set != 1 || !host[0]) {
      COM_DBG("no server name to check\n");
      return false;
    }
  }
  if (SSL_set_fd(l.ssl, l.fd) != 1) {
    COM_DBG("SSL_set_fd() fail : %s\n", ssl_error_text().c_str());
    return false;
  }
  // On a non-blocking socket the handshake returns whenever it needs the network, so SSL_connect
  // is called again after each wait until it is done, fails or the deadline passes.
  for (;;) {
    int rc = SSL_connect(l.ssl);
    if (rc == 1) return true;
    int e = SSL_get_error(l.ssl, rc);
    if (e == SSL_ERROR_WANT_READ && wait_fd(l, POLLIN)) continue;
    if (e == SSL_ERROR_WANT_WRITE && wait_fd(l, POLLOUT)) continue;
    COM_DBG("SSL_connect() fail : %s\n", ssl_error_text().c_str());
    return false;
  }
}

// The body over TLS, line by line as the file holds it.
int send_body_tls(MailInfo* info, Link& l) {
  if (!info->Body) {
    COM_DBG("pInfo->Body == NULL\n");
    return -1;
  }
  fflush(info->Body);
  rewind(info->Body);
  // This moves the deadline of the dialogue's own link, so the reply to the body is also waited
  // for under the new budget. On a plain connection Mail_SendBody uses a link of its own and the
  // dialogue's deadline stays as it was.
  l.deadline = CLK_HostMonoMs() + kBodyBudgetMs;
  char line[512];
  size_t n;
  bool ends = false;
  long sent = 0;
  while (sent < info->BodyLen && (n = fread(line, 1, sizeof(line) - 1, info->Body)) > 0) {
    // Never sends past BodyLen, even if the file is longer: with BodyLen 600 the first read gives
    // 511 bytes and the second is cut to 89.
    if (sent + static_cast<long>(n) > info->BodyLen) n = static_cast<size_t>(info->BodyLen - sent);
    if (!write_all(l, line, n)) return -1;
    sent += static_cast<long>(n);
    ends = n >= 5 && memcmp(line + n - 5, kEndPattern, 5) == 0;
  }
  if (!ends) {
    COM_DBG("Force added end pattern!!(%ld/%ld)\n", sent, info->BodyLen);
    if (!write_all(l, kEndPattern, 5)) return -1;
  }
  return 0;
}

bool stopping(MailInfo* info) { return info->stop.load(); }

// A command is one line: its only CR and LF are the CR LF that end it. An
// address with a line end in it would add commands of its own.
bool one_line(const char* text) {
  const size_t n = strlen(text);
  // For "QUIT\r\n" n is 6 and the first line end is at 4, which is n - 2, so it passes. "RCPT
  // TO:<a\r\nDATA>\r\n" has n = 19 but its first line end at 10, not 17, and is refused. The n >=
  // 2 test comes first because n - 2 would wrap round on a shorter text.
  return n >= 2 && strcspn(text, "\r\n") == n - 2 && text[n - 2] == '\r' && text[n - 1] == '\n';
}

}  // namespace

int Mail_SendBody(MailInfo* info, int sock) {
  if (!info->Body) {
    COM_DBG("pInfo->Body == NULL\n");
    return -1;
  }
  if (fflush(info->Body) != 0) COM_DBG("fflush(pInfo->Body) failed : %s\n", strerror(errno));
  rewind(info->Body);
  Link l;
  l.fd = sock;
  l.deadline = CLK_HostMonoMs() + kBodyBudgetMs;
  static thread_local char chunk[kBodyChunk];
  long sent = 0;
  char tail[5] = {};
  size_t tail_len = 0;
  while (sent < info->BodyLen) {
    size_t want = static_cast<size_t>(info->BodyLen - sent);
    if (want > kBodyChunk) want = kBodyChunk;
    const size_t n = fread(chunk, 1, want, info->Body);
    if (n == 0) {
      COM_DBG("Error!! offset = %ld\n", sent);
      // A file shorter than BodyLen is not a failure by itself: what was read has been sent, and
      // the end pattern is still checked and added below.
      break;
    }
    if (!write_all(l, chunk, n)) return -1;
    sent += static_cast<long>(n);
    // Keep the last five bytes sent, across chunk edges.
    for (size_t i = n > 5 ? n - 5 : 0; i < n; ++i) {
      // The window slides one byte at a time, so a short last chunk keeps bytes of the one before.
      // If one chunk ends in CR LF and the last is ".\r\n", the tail holds the full pattern and no
      // second one is sent.
      if (tail_len == 5) {
        memmove(tail, tail + 1, 4);
        tail_len = 4;
      }
      tail[tail_len++] = chunk[i];
    }
  }
  if (tail_len < 5 || memcmp(tail, kEndPattern, 5) != 0) {
    COM_DBG("Force added end pattern!!(%ld/%ld)\n", sent, info->BodyLen);
    if (!write_all(l, kEndPattern, 5)) return -1;
  }
  return 0;
}

int Mail_ConnectIP(MailInfo* info, uint32_t ip, uint16_t port, const MailStep* steps, int count, int* err) {
  // All commands are checked before a socket exists, so a bad address in a later step cannot leave
  // a half-run dialogue behind. The log names the step by number only, since its text may be a
  // login line.
  for (int i = 0; i < count; ++i) {
    if (steps[i].text && !one_line(steps[i].text)) {
      COM_DBG("[%d/%d] command refused: a line end inside it, nothing sent\n", i + 1, count);
      if (err) *err = EINVAL;
      return -1;
    }
  }
  Link l;
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) {
    if (err) *err = errno;
    COM_DBG("create socket error! : %s\n", strerror(errno));
    return -1;
  }
  // The socket is published before the stop flag is tested. A stopper that sets the flag first and
  // then reads sock is therefore either noticed below or finds the socket to shut down.
  info->sock.store(l.fd);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ip;
  SSL_CTX* ctx = nullptr;
  int result = -1;
  if (stopping(info) || connect(l.fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0) {
    if (err) *err = errno;
    COM_DBG("connect() error! : %s\n", strerror(errno));
  } else {
    // connect() ran on a blocking socket, so its duration is outside the budget. From here the
    // socket must not block, or a read or write could outlast the deadline.
    fcntl(l.fd, F_SETFL, fcntl(l.fd, F_GETFL) | O_NONBLOCK);
    l.deadline = CLK_HostMonoMs() + kDialogueBudgetMs;
    const bool tls = info->cfg.pSSL && *info->cfg.pSSL;
    if (!tls || start_tls(info, l, &ctx)) {
      int code = read_greeting(info, l);
      if (code == 220) {
        result = 0;
        for (int i = 0; i < count && !stopping(info); ++i) {
          const MailStep& s = steps[i];
          bool ok;
          if (s.text) {
            ok = write_all(l, s.text, strlen(s.text));
          } else {
            ok = (l.ssl ? send_body_tls(info, l) : Mail_SendBody(info, l.fd)) == 0;
            if (!ok) COM_DBG("Mail_SendBody() failed!\n");
          }
          if (!ok) {
            result = -1;
            break;
          }
          // QUIT carries 0: it gets neither the pause nor a read, so the server's goodbye has no
          // influence on the result.
          if (s.want == 0) continue;
          // The pause gives the server time to answer before the read. Two pauses use 5000 of the
          // 6000 ms; from the third one on, a plain connection's budget is spent, so the reply
          // must already have arrived when read_reply looks.
          CLK_SleepMs(kStepPauseMs);
          code = read_reply(l);
          if (code != s.want) {
            COM_DBG("[%d/%d] reply %d where %d was due\n", i + 1, count, code, s.want);
            write_all(l, "QUIT\r\n", 6);
            result = -1;
            break;
          }
        }
        // A stop ends the step loop early with result still 0, so it is turned into a failure
        // here.
        if (stopping(info)) result = -1;
      } else {
        COM_DBG("greeting %d where 220 was due\n", code);
        if (code > 0) write_all(l, "QUIT\r\n", 6);
      }
    }
  }
  // Withdrawn before close(), so that a later reader of sock does not get the number of a
  // descriptor that is already closed and may be in use again.
  info->sock.store(-1);
  if (l.ssl) {
    // Only a dialogue that went through sends the TLS close notice; OpenSSL forbids SSL_shutdown
    // after a fatal error on the connection. SSL_free leaves the descriptor open, as SSL_set_fd
    // does not take it over, hence the close() below.
    if (result == 0) SSL_shutdown(l.ssl);
    SSL_free(l.ssl);
  }
  if (ctx) SSL_CTX_free(ctx);
  close(l.fd);
  return result;
}

int Mail_SendMail(MailInfo* info) {
  const MailCfg& c = info->cfg;
  // A missing setting becomes -1 and is refused below like any other value than 0 and 1.
  const int auth = c.pAUTH ? *c.pAUTH : -1;
  const char* rcpt = c.pRcpt ? c.pRcpt : "";
  // Converted to host order here, because Mail_ConnectIP applies htons itself. The configured port
  // is used for direct delivery as well; 25 stands in only when the pointer is null.
  const uint16_t port = c.pAUTH_PORT ? static_cast<uint16_t>(*c.pAUTH_PORT) : 25;
  if (auth != 0 && auth != 1) {
    COM_DBG("Check AUTH SMTP ON/OFF ==>WRONG!!\n");
    return -1;
  }
  COM_DBG("pAUTH = %s\n", auth == 0 ? "ON" : "OFF");
  // The recipient's address also serves as the envelope sender, so both commands carry the same
  // text.
  const std::string from = std::string("MAIL FROM:<") + rcpt + ">\r\n";
  const std::string to = std::string("RCPT TO:<") + rcpt + ">\r\n";
  int err = 0;
  int result;
  if (auth == 0) {
    // The account lines are secrets: built here, never logged.
    const char* id = c.pAUTH_ID ? c.pAUTH_ID : "";
    const char* pw = c.pAUTH_PW ? c.pAUTH_PW : "";
    // Room for the base64 text and its terminator, cut afterwards to the length the encoder
    // returns. A 5-character name gets 4 * 7 / 3 + 4 = 13 bytes for 8 characters.
    std::string id64(4 * (strlen(id) + 2) / 3 + 4, '\0');
    std::string pw64(4 * (strlen(pw) + 2) / 3 + 4, '\0');
    id64.resize(COM_Base64Encode(id64.data(), reinterpret_cast<const uint8_t*>(id), static_cast<int>(strlen(id))));
    pw64.resize(COM_Base64Encode(pw64.data(), reinterpret_cast<const uint8_t*>(pw), static_cast<int>(strlen(pw))));
    id64 += "\r\n";
    pw64 += "\r\n";
    // The steps hold bare pointers into these strings, so they are taken after the line ends are
    // appended, and the strings must stay unchanged until the dialogue is over.
    const MailStep login[] = {{"EHLO localhost\r\n", 250}, {"AUTH LOGIN\r\n", 334}, {id64.c_str(), 334},
                              {pw64.c_str(), 235},         {from.c_str(), 250},      {to.c_str(), 250},
                              {"DATA\r\n", 354},           {nullptr, 250},           {"QUIT\r\n", 0}};
    // An account left empty logs in as nobody: the server is one that
    // takes mail without a login.
    const MailStep open[] = {{"EHLO localhost\r\n", 250}, {from.c_str(), 250}, {to.c_str(), 250},
                             {"DATA\r\n", 354},           {nullptr, 250},      {"QUIT\r\n", 0}};
    // Only the account name decides: a password without a name is not sent.
    const bool anonymous = id[0] == '\0';
    const MailStep* steps = anonymous ? open : login;
    const int step_count = static_cast<int>(anonymous ? std::size(open) : std::size(login));
    const char* srv = c.pAUTH_SRV ? c.pAUTH_SRV : "";
    struct in_addr a;
    // A dotted address is used as it is; only a name goes to the resolver, and then just its first
    // entry is tried.
    if (inet_pton(AF_INET, srv, &a) != 1) {
      DNS_Entry e[DNS_MAX_ENTRIES] = {};
      if (DNS_GetA(srv, e) != 0 || !e[0].valid) {
        COM_DBG("DNS_GetA(%s) error\n", srv);
        COM_DBG("convert \"%s\" failed\n", srv);
        // Both ways out from here wipe the encoded password; explicit_bzero is used because a
        // plain memset before the string dies may be optimised away.
        explicit_bzero(pw64.data(), pw64.size());
        return -1;
      }
      a.s_addr = e[0].addr;
    }
    result = Mail_ConnectIP(info, a.s_addr, port, steps, step_count, &err);
    explicit_bzero(pw64.data(), pw64.size());
    COM_DBG("Mail_ConnectIP(%s:%d) : 0x%08X\n", srv, port, static_cast<unsigned>(ntohl(a.s_addr)));
  } else {
    const char* at = strchr(rcpt, '@');
    // Direct delivery looks up the mail server of the part after the first "@"; a recipient
    // without one is taken whole as the domain.
    const char* domain = at ? at + 1 : rcpt;
    DNS_Entry e[DNS_MAX_ENTRIES] = {};
    int rc = DNS_GetMX(domain, e);
    if (rc != 0 || !e[0].valid) {
      COM_DBG("%s : lookup failed!\n", domain);
      return rc != 0 ? rc : -1;
    }
    const MailStep steps[] = {{"HELO localhost\r\n", 250}, {from.c_str(), 250}, {to.c_str(), 250},
                              {"DATA\r\n", 354},           {nullptr, 250},      {"QUIT\r\n", 0}};
    result = Mail_ConnectIP(info, e[0].addr, port, steps, 6, &err);
    COM_DBG("Mail_ConnectIP() : 0x%08X\n", static_cast<unsigned>(ntohl(e[0].addr)));
  }
  COM_DBG("result = %d\n", result);
  return result;
}
