// A small static file answered in one write. civetweb's own file answer
// leaves in eleven small writes (status line, each header, the blank line,
// the body), each its own segment with TCP_NODELAY: on a keep-alive
// connection that costs more than the rest of the request together. This
// path sends the same status line and headers, in the same order, with the
// body in one buffer; every case it does not cover goes to civetweb.
#include <civetweb.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "web/http_internal.h"

namespace {

constexpr off_t kSmallFileMax = 64 * 1024;
constexpr unsigned kCompressionFeature = 0x200;  // civetweb compresses answers on the fly

// civetweb's date form (strftime in the C locale).
void gmt_text(char* out, size_t cap, time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(out, cap, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

// True when the comma-separated header value lists option.
bool lists_option(const char* value, const char* option) {
  const size_t n = strlen(option);
  for (const char* p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* e = p;
    while (*e && *e != ',') ++e;
    const char* t = e;
    while (t > p && (t[-1] == ' ' || t[-1] == '\t')) --t;
    if (static_cast<size_t>(t - p) == n && strncasecmp(p, option, n) == 0) return true;
    p = e;
  }
  return false;
}

// What civetweb answers in its Connection header: the client's wish when
// it states one, else HTTP/1.1's keep-alive; never when the server has it off.
const char* connection_text(mg_connection* conn, bool keep_alive) {
  if (!keep_alive) return "close";
  const char* wish = mg_get_header(conn, "Connection");
  if (wish) return lists_option(wish, "keep-alive") ? "keep-alive" : "close";
  return "keep-alive";  // only HTTP/1.1 requests come here
}

// The cases civetweb answers differently from a plain 200 with the whole
// file: other methods or versions, ranges, conditions, compression.
bool plain_get(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!ri || !ri->request_method || strcmp(ri->request_method, "GET") != 0 || !ri->http_version ||
      strcmp(ri->http_version, "1.1") != 0)
    return false;
  for (const char* h : {"Range", "If-Range", "If-Modified-Since", "If-None-Match"})
    if (mg_get_header(conn, h)) return false;
  static const bool compresses = mg_check_feature(kCompressionFeature) != 0;
  return !(compresses && mg_get_header(conn, "Accept-Encoding"));
}

// The file at a board path under root when it is a regular file whose
// real place, links followed by the kernel, lies in the root: the unit's
// pages are links to their host path in its flash. Opened as a path first,
// so nothing outside the root or other than a file is ever opened for
// reading; anything else (a board-absolute link, say) is left to the
// general path, which follows links as board paths. Without a root, board
// paths are the host's.
int open_board_file(const std::string& root, const std::string& board, struct stat* st) {
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const bool rooted = !root.empty() && root != "/";
  if (rooted && board.find("/..") != std::string::npos) return -1;  // refused or not by the general path
  const std::string host = rooted ? root + board : board;
  const int at = open(host.c_str(), O_PATH | O_CLOEXEC);
  if (at < 0) return -1;
  char proc[32], real[4096];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", at);
  const ssize_t n = rooted ? readlink(proc, real, sizeof real) : 0;
  const bool inside = !rooted || (n > static_cast<ssize_t>(root.size()) && static_cast<size_t>(n) < sizeof real &&
                                  memcmp(real, root.data(), root.size()) == 0 && real[root.size()] == '/');
  int fd = -1;
  if (inside && fstat(at, st) == 0 && S_ISREG(st->st_mode) && st->st_size <= kSmallFileMax) fd = open(proc, flags);
  close(at);
  return fd;
}

bool read_whole(int fd, char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool WEB_SendSmallFile(mg_connection* conn, const std::string& root, const std::string& board, const char* type,
                       bool keep_alive) {
  if (!plain_get(conn)) return false;
  struct stat st;
  const int fd = open_board_file(root, board, &st);
  if (fd < 0) return false;
  // One buffer a worker, kept: headers and the largest small file.
  thread_local std::string answer;
  char modified[64], now[64];
  gmt_text(modified, sizeof modified, st.st_mtime);
  gmt_text(now, sizeof now, time(nullptr));
  char head[768];
  const int n = snprintf(head, sizeof head,
                         "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nContent-Type: %s\r\n"
                         "Last-Modified: %s\r\nEtag: \"%lx.%" PRId64 "\"\r\nContent-Length: %" PRId64
                         "\r\nAccept-Ranges: bytes\r\nDate: %s\r\nConnection: %s\r\n\r\n",
                         type, modified, static_cast<unsigned long>(st.st_mtime), static_cast<int64_t>(st.st_size),
                         static_cast<int64_t>(st.st_size), now, connection_text(conn, keep_alive));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof head) {
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  answer.assign(head, static_cast<size_t>(n));
  answer.resize(static_cast<size_t>(n) + size);
  const bool whole = read_whole(fd, answer.data() + n, size);
  close(fd);
  if (!whole) return false;  // changed under us: civetweb answers
  mg_write(conn, answer.data(), answer.size());
  return true;
}
