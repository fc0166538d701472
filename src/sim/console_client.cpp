/*
 * Carries one request over a Unix stream socket and turns the reply into a status and text.
 * SIM_ConsoleRequest connects, sends the line, gathers bytes until the board ends the connection
 * or the deadline passes, and only then splits them into lines. readable does each wait against
 * that one deadline, so a slow trickle of bytes cannot extend it.
 */
#include "sim/console_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim/board.h"

namespace {

// Waits for fd to be readable before the deadline (none when unbounded).
bool readable(int fd, bool bounded, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int left = -1;
    if (bounded) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // Less than a whole millisecond left rounds to 0 and counts as over.
      if (ms <= 0) return false;
      left = static_cast<int>(ms);
    }
    struct pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, left);
    if (n > 0) return true;
    // An interrupted or expired poll goes round again, where the time left is worked out afresh.
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int SIM_ConsoleRequest(const std::string& root, const std::string& line, std::string* out, std::string* err,
                       int timeout_ms) {
  out->clear();
  err->clear();
  const std::string path = root + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // An equal size is refused too, as the copy below needs a byte for the closing zero.
  if (path.size() >= sizeof(addr.sun_path)) {
    *err = "socket path too long: " + path + "\n";
    return 2;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    *err = "cannot reach the board at " + path + ": " + strerror(errno) + "\n";
    if (fd >= 0) close(fd);
    return 2;
  }
  const bool bounded = timeout_ms > 0;
  // The time runs from here, after the connect, and covers the whole reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string sent_line = line + "\n";
  // A board that refuses the line (too long, busy) answers before it ends
  // the connection: its reply is read even when the line did not all go.
  const bool sent = send(fd, sent_line.data(), sent_line.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(sent_line.size());
  // Kept now, as the calls below may change errno.
  const int send_errno = errno;
  std::string reply;
  char buf[4096];
  bool timed_out = false;
  for (;;) {
    if (!readable(fd, bounded, deadline)) {
      timed_out = true;
      break;
    }
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!sent && reply.empty()) {
    *err = std::string("write failed: ") + strerror(send_errno) + "\n";
    return 2;
  }
  // Every line but the closing ".".
  int status = 2;
  size_t pos = 0;
  bool first = true;
  while (pos < reply.size()) {
    size_t nl = reply.find('\n', pos);
    if (nl == std::string::npos) nl = reply.size();
    const std::string l = reply.substr(pos, nl - pos);
    pos = nl + 1;
    if (l == ".") {
      // 2 stands until the closing "." shows the reply is complete, and a 1 from an ERR line is
      // kept: "ERR busy" then "." gives 1, "clock 5" then "." gives 0.
      if (status == 2) status = 0;
      break;
    }
    if (first && l.rfind("ERR ", 0) == 0) status = 1;
    first = false;
    *out += l + "\n";
  }
  if (timed_out && status == 2) *err = "the board at " + path + " did not answer in time\n";
  return status;
}
