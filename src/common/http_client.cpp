/*
 * Sends GET and POST requests over plain TCP and collects the replies in heap buffers. The public
 * calls funnel into COM_SubGetPostHttpContent, which splits the URL, gets the authorization text,
 * resolves the host and tries its addresses in turn through COM_SubSendHttpCmd. That one builds
 * the request, sends it and reads the reply until its length is reached, the peer closes or the
 * time is up. Reply sizes count a closing NUL, and the caller frees the buffer. A Digest request
 * without a nonce comes back through here once for the challenge.
 */
#include "common/http_client.h"
#include "common/url_text.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/http_net.h"

namespace {

constexpr int kRequestSize = 4096;
constexpr int kHostSize = 80;
constexpr int kWritableWaitMs = 3000;
// Covers the reply as a whole, not each read, so a peer that sends slowly cannot stretch it.
constexpr int kReplyBudgetMs = 6000;
constexpr int kChunk = 4096;
// No reply we ask for comes near this; a peer that sends more is refused.
constexpr size_t kReplyMax = 4u << 20;
const char kUserAgent[] = "User-Agent: $Id: COMMON 6129 2010-11-24 10:33:54Z vek $\r\n";

// Stand-in for COM_ReallocAndCopyBuf until the buffer utilities land.
char* realloc_and_copy(size_t new_size, char** buf, size_t len, const void* src, size_t count) {
  // On failure the old block stays valid and *buf still points to it.
  auto* grown = static_cast<char*>(realloc(*buf, new_size));
  if (!grown) return nullptr;
  memcpy(grown + len, src, count);
  *buf = grown;
  return grown;
}

// Grows the reply by doubling its block, so a reply in many small pieces
// costs linear time; *cap is the block's size.
bool append(char** reply, size_t* len, size_t* cap, const void* src, size_t count) {
  if (count == 0) return true;
  size_t want = *len + count;
  if (want > *cap) {
    // With an empty reply, 5000 bytes make the block 8192: 4096 is too small and is doubled once.
    size_t grown = *cap ? *cap : kChunk;
    while (grown < want) grown *= 2;
    auto* block = static_cast<char*>(realloc(*reply, grown));
    if (!block) {
      COM_DBG("COM_ReallocAndCopyBuf(%d) error\n", static_cast<int>(want));
      return false;
    }
    *reply = block;
    *cap = grown;
  }
  memcpy(*reply + *len, src, count);
  *len = want;
  return true;
}

// Grows to exactly the size needed, which suits a single append; the version above is for replies
// that come in many pieces.
bool append(char** reply, size_t* len, const void* src, size_t count) {
  if (count == 0) return true;
  if (!realloc_and_copy(*len + count, reply, *len, src, count)) {
    COM_DBG("COM_ReallocAndCopyBuf(%d) error\n", static_cast<int>(*len + count));
    return false;
  }
  *len += count;
  return true;
}

// Stand-in for COM_StripHtmlCode until the text utilities land.
int strip_html(const char* html, char** out) {
  // *out must be null or a heap block, as it is passed to realloc, and its old content is written
  // over. Returns the text's size with its NUL, or -1 when nothing but tags was there.
  if (!html || !*html) return -1;
  std::string text;
  for (const char* p = html; *p; ++p) {
    if (*p != '<') {
      text += *p;
      continue;
    }
    const char* end = strchr(p, '>');
    if (!end) break;
    if (strncasecmp(p + 1, "BR", 2) == 0) text += '\n';
    p = end;
  }
  if (text.empty()) return -1;
  size_t len = 0;
  if (!append(out, &len, text.c_str(), text.size() + 1)) return -1;
  return static_cast<int>(len);
}


// Builds the request in req, which holds kRequestSize bytes, and returns its length without the
// NUL, or -1 when it does not fit. Body and cookie may be null.
int build_request(char* req, const char* host, int port, const char* auth_text, const char* path,
                  int method, const char* body, const char* cookie) {
  std::string r;
  char line[kRequestSize];
  // A path too long for line is cut here, but the lines added after it then push r over
  // kRequestSize, so a cut request is refused below rather than sent.
  snprintf(line, sizeof line, method == HTTP_METHOD_POST ? "POST %s HTTP/1.0\r\n" : "GET %s HTTP/1.1\r\n",
           path);
  r += line;
  r += "Accept : */*\r\nAccept-Language: *\r\nAccept-Encoding: *\r\n";
  r += kUserAgent;
  snprintf(line, sizeof line, "Host: %s:%d\r\n", host, port);
  r += line;
  if (method == HTTP_METHOD_POST) {
    snprintf(line, sizeof line, "content-length: %d\r\n", static_cast<int>(strlen(body ? body : "")));
    r += line;
  }
  r += "Connection: Keep-Alive\r\n";
  if (cookie) {
    r += "Cookie: ";
    r += cookie;
    r += "\r\n";
  }
  // Must be the last header text, since it brings the blank line; a header added after it would be
  // read as body.
  r += auth_text;
  if (method == HTTP_METHOD_POST && body) r += body;
  if (r.size() >= kRequestSize) {
    COM_DBG("request too long (%d bytes), not sent\n", static_cast<int>(r.size()));
    return -1;
  }
  memcpy(req, r.c_str(), r.size() + 1);
  return static_cast<int>(r.size());
}

// Where the header ends in text: after "\r\n\r\n" or "\n\n", or npos. Only
// the bytes from `from` on are looked at (a piece's first bytes may finish
// an end begun in the one before), so a header in many pieces is scanned
// once.
size_t header_end(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    // The first line feed of the blank line is the anchor: in "\r\n\r\n" it has a CR before it and
    // CR LF after it, so the end is i + 3.
    if (i > 0 && text[i - 1] == '\r' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n')
      return i + 3;
  }
  return std::string::npos;
}

}  // namespace

// Returns -1 when no length is found, which differs from a stated length of 0. The name is matched
// ignoring case, and when it occurs more than once the last number wins. data needs no NUL, as
// reads stay below count.
int COM_GetContentLength(const char* data, int count) {
  static const char kName[] = "Content-Length";
  int length = -1;
  if (count <= 16) return -1;
  for (int i = 0; i < count - 15; ++i) {
    if (strncasecmp(data + i, kName, sizeof kName - 1) != 0) continue;
    for (int j = i + sizeof kName - 1; j < count; ++j) {
      if (data[j] == '\r' && j + 1 < count && data[j + 1] == '\n') break;
      if (isdigit(static_cast<unsigned char>(data[j]))) {
        long v = 0;
        while (j < count && isdigit(static_cast<unsigned char>(data[j])) && v < 0x7FFFFFFF)
          v = v * 10 + (data[j++] - '0');
        length = v > INT_MAX ? INT_MAX : static_cast<int>(v);
        break;
      }
    }
  }
  return length;
}

// One request to one address. Returns the bytes stored in *reply with the NUL, 0 when there is
// nothing to store, or -1 on a failure after which the caller may try the next address. *reply
// must be null or a heap block, since it is grown with realloc and may be freed here.
int COM_SubSendHttpCmd(const struct sockaddr_in* addr, const char* host, const char* auth_text,
                       const char* path, char** reply, HttpAuth* /*auth*/, int method,
                       const char* body, int with_header, const char* cookie) {
  if (!path) path = "/";
  char req[kRequestSize];
  int req_len = build_request(req, host, ntohs(addr->sin_port), auth_text, path, method, body, cookie);
  if (req_len < 0) return -1;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return 0;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) != 0) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text);
    COM_DBG("connect(%s:%d) error : %s\n", text, ntohs(addr->sin_port), strerror(errno));
    COM_DBG("Fail to send [%s]\n", COM_MaskQuerySecrets(path).c_str());
    COM_CloseFd(&fd);
    return -1;
  }
  int w = CLK_PollFd(fd, POLLOUT, CLK_MonoMs() + kWritableWaitMs);
  if (w < 0) {
    COM_DBG("select(%d, %d.%06d sec) error : %s\n", fd, 0, 0, strerror(errno));
    COM_CloseFd(&fd);
    return -1;
  }
  if (w == 0) {
    COM_DBG("select() timeout\n");
  } else if (send(fd, req, req_len, MSG_NOSIGNAL) < 0) {
    COM_DBG("send() failed : %s\n", strerror(errno));
  }
  struct timespec pause = {0, 30 * 1000 * 1000};
  if (CLK_NanoSleep(&pause, nullptr) != 0) COM_DBG("nanosleep(), error!!\n");

  // An absolute time, so each poll below waits only for what is left of the budget.
  const int64_t deadline = CLK_MonoMs() + kReplyBudgetMs;
  size_t len = 0, cap = 0;
  bool too_big = false;
  std::string header;
  bool in_body = false;
  long content_length = -1;
  size_t body_bytes = 0;
  char chunk[kChunk];
  for (;;) {
    // A timeout or poll error ends the reading, and what has arrived so far is still returned. A
    // reply without a Content-Length on a connection the peer keeps open ends this way.
    if (CLK_PollFd(fd, POLLIN, deadline) <= 0) break;
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_NOSIGNAL);
    if (n == 0) break;
    if (n < 0) {
      COM_DBG("recv() = %d : %s\n", static_cast<int>(n), strerror(errno));
      break;
    }
    const char* data = chunk;
    size_t count = static_cast<size_t>(n);
    // Both sizes are checked because the header is held in its own string: without with_header,
    // len stays 0 while the header grows.
    if (len + count > kReplyMax || header.size() + count > kReplyMax) {
      too_big = true;
      break;
    }
    if (!in_body) {
      // The header may come in pieces: hold it until its end is seen.
      size_t before = header.size();
      header.append(chunk, count);
      // The blank line is at most 4 bytes long, so at most 3 of them came with earlier pieces.
      size_t end = header_end(header, before < 3 ? 0 : before - 3);
      // Only the part of this piece that belongs to the header. With 200 bytes held, a piece of
      // 500 and the header ending at 300, 100 bytes are header and 400 are body.
      size_t header_part = end == std::string::npos ? count : end - before;
      if (with_header) append(reply, &len, &cap, data, header_part);
      if (end == std::string::npos) continue;
      content_length = COM_GetContentLength(header.data(), static_cast<int>(end));
      in_body = true;
      data += header_part;
      count -= header_part;
      // An empty body is complete at once; without this the loop would wait for the peer to close
      // or for the deadline.
      if (content_length == 0 && count == 0) break;
    }
    if (append(reply, &len, &cap, data, count)) body_bytes += count;
    // Only body bytes count against the length, so a header asked for never cuts the body.
    if (content_length >= 0 && body_bytes >= static_cast<size_t>(content_length)) break;
  }
  COM_CloseFd(&fd);
  if (too_big) {
    COM_DBG("reply over %zu bytes, refused\n", kReplyMax);
    // Cleared as well as freed, because the caller may pass the same pointer on to the next
    // address.
    free(*reply);
    *reply = nullptr;
    return -1;
  }
  // Ends the reply with a NUL so it can be used as a string; an empty reply gets none and leaves
  // *reply as it was.
  if (len > 0) append(reply, &len, &cap, "", 1);
  return static_cast<int>(len);
}

// url carries no scheme: "cam:8080/a?b" gives host "cam", port 8080 and path "/a?b". Without a
// slash the path is "/", without a colon the port is 80.
int COM_SubGetPostHttpContent(const char* url, char** reply, HttpAuth* auth, int post,
                              const char* body, int with_header, const char* cookie) {
  if (!url || !reply) return -1;
  const char* slash = strchr(url, '/');
  size_t host_len = slash ? static_cast<size_t>(slash - url) : strlen(url);
  const char* path = slash ? slash : "/";
  // CR or LF would let the caller's text add header lines or whole requests.
  if (strpbrk(url, "\r\n") || (cookie && strpbrk(cookie, "\r\n"))) {
    COM_DBG("CR or LF in the URL or cookie, request refused\n");
    return -1;
  }
  char auth_text[HTTP_AUTH_TEXT_SIZE];
  // Done before the host is resolved here; for Digest this can itself run a whole request to fetch
  // the challenge.
  if (COM_MakeHttpAuthHeader(post ? "POST" : "GET", url, auth, auth_text) != 0) return -1;

  char host[kHostSize] = "";
  if (host_len >= kHostSize) COM_DBG("buffer overflow : (len, limit) = (%d, %d)\n", static_cast<int>(host_len), kHostSize);
  else memcpy(host, url, host_len), host[host_len] = '\0';
  int port = 80;
  if (char* colon = strchr(host, ':')) {
    port = atoi(colon + 1);
    *colon = '\0';
  }
  DNS_Entry entries[DNS_MAX_ENTRIES] = {};
  if (HTTP_NetOps()->DNS_GetA(host, entries) != 0) {
    COM_DBG("DNS_GetA(%s) return error [%s]\n", host, COM_MaskQuerySecrets(url).c_str());
    return -1;
  }
  for (const DNS_Entry& e : entries) {
    if (!e.valid || e.type != DNS_TYPE_A) continue;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Copied without conversion, so the entry's address is already in network byte order.
    sa.sin_addr.s_addr = e.addr;
    int rc = COM_SubSendHttpCmd(&sa, host, auth_text, path, reply, auth,
                                post ? HTTP_METHOD_POST : HTTP_METHOD_GET, body, with_header, cookie);
    // Only -1 moves on to the next address; 0, an empty reply, is handed back as the answer.
    if (rc != -1) return rc;
  }
  return -1;
}

int COM_GetHttpContent(const char* url, char** reply, HttpAuth* auth) {
  return COM_SubGetPostHttpContent(url, reply, auth, 0, nullptr, 0, nullptr);
}

int COM_GetHttpContentWithCookie(const char* url, char** reply, HttpAuth* auth, const char* cookie) {
  return COM_SubGetPostHttpContent(url, reply, auth, 0, nullptr, 0, cookie);
}

// Keeps the header in the reply, which the Digest code needs because the challenge is a header
// line.
int COM_GetHttpContentWithHeader(const char* url, char** reply, HttpAuth* auth) {
  return COM_SubGetPostHttpContent(url, reply, auth, 0, nullptr, 1, nullptr);
}

int COM_PostHttpContent(const char* url, char** reply, HttpAuth* auth, const char* body,
                        const char* cookie) {
  return COM_SubGetPostHttpContent(url, reply, auth, 1, body, 0, cookie);
}

// The raw reply is only a step on the way and is freed here; the caller owns *text. When the fetch
// gives 0 or -1, that is returned and *text stays untouched.
int COM_GetHttpText(const char* url, char** text, HttpAuth* auth) {
  char* reply = nullptr;
  int rc = COM_GetHttpContent(url, &reply, auth);
  if (rc > 0) rc = strip_html(reply, text);
  free(reply);
  return rc;
}
