// Replies of an HTTP server (a camera, a DDNS or mail web service) through
// the client's real entry points on loopback: status line and headers,
// Content-Length, the body, and a Digest challenge answered on a second
// connection. The input: a mode byte, then the reply to each connection in
// turn (16-bit length before every reply but the last).
//
// The client pauses 30 ms after sending; the clock is pinned and this
// server moves it once the client sleeps, so a run costs no real time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/http_client.h"
#include "fuzz_support.h"

namespace {

struct Server {
  int listen_fd = -1;
  int port = 0;
  std::mutex mu;
  std::deque<std::string> replies;
};

Server& server() {
  static Server s;
  return s;
}

// Reads the request up to its blank line (or until the client stops).
void read_request(int fd) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
  }
}

void serve() {
  Server& s = server();
  for (;;) {
    int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    read_request(fd);
    // The client sleeps after sending: wake it, then answer.
    while (CLK_FakeWaiters() == 0) std::this_thread::yield();
    CLK_FakeAdvance(31'000'000);
    std::string reply;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      if (!s.replies.empty()) {
        reply = std::move(s.replies.front());
        s.replies.pop_front();
      }
    }
    size_t off = 0;
    while (off < reply.size()) {
      ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  }
}

void start_server() {
  Server& s = server();
  if (s.listen_fd >= 0) return;
  CLK_FakeEnable({1600000000, 0});
  s.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s.listen_fd < 0 || bind(s.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(s.listen_fd, 8) != 0 || getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    perror("loopback server");
    abort();
  }
  s.port = ntohs(a.sin_port);
  std::thread(serve).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 256 * 1024) return 0;
  start_server();
  FuzzInput in(data, size);
  const uint8_t mode = in.U8();
  std::string first = in.Piece();
  std::string second = in.Rest();
  {
    std::lock_guard<std::mutex> lk(server().mu);
    server().replies = {first, second};
  }
  char url[64];
  snprintf(url, sizeof url, "127.0.0.1:%d/cgi-bin/param.cgi?action=list", server().port);
  HttpAuth auth{};
  strcpy(auth.user, "admin");
  strcpy(auth.password, "1234");
  char* reply = nullptr;
  switch (mode % 4) {
    case 0:  // Digest: the challenge, then the answer to the authorised request
      auth.type = HTTP_AUTH_DIGEST;
      COM_GetHttpContent(url, &reply, &auth);
      break;
    case 1:  // the body without markup
      COM_GetHttpText(url, &reply, &auth);
      break;
    case 2:  // header and body
      COM_GetHttpContentWithHeader(url, &reply, &auth);
      if (reply) COM_ParseDigestChallenge(reply, &auth);
      break;
    default:  // a form post with Basic authorization
      auth.type = HTTP_AUTH_BASIC;
      COM_PostHttpContent(url, &reply, &auth, "a=1&b=2", "session=1");
      break;
  }
  free(reply);
  return 0;
}
