// A MOUNT server's reply to the UMNT notice sent when an NFS export is let
// go, through the product's call on loopback: the RPC reply header, its
// verifier and the accepted or rejected status. The input: a mode byte
// (bit 0: TCP, else UDP), then the reply. Over UDP it is one datagram
// behind the call's own transaction ID; over TCP it is the stream as sent,
// record marks included, with the call's ID put at bytes 4-7, and the
// server ends its side after it.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "disk/disk_mount.h"
#include "fuzz_support.h"

namespace {

struct Server {
  int udp_fd = -1, tcp_fd = -1;
  int udp_port = 0, tcp_port = 0;
  std::mutex mu;
  std::string reply;  // for every call until the next input
};

Server& server() {
  static Server s;
  return s;
}

std::string current_reply() {
  std::lock_guard<std::mutex> lk(server().mu);
  return server().reply;
}

int bound(int type, int* port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    perror("fuzz server socket");
    abort();
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Every call gets the reply with the call's transaction ID in front.
void serve_udp() {
  Server& s = server();
  for (;;) {
    uint8_t call[9000];
    struct sockaddr_in from = {};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(s.udp_fd, call, sizeof call, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 4) continue;
    const std::string out = std::string(reinterpret_cast<char*>(call), 4) + current_reply();
    sendto(s.udp_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

bool read_all(int fd, uint8_t* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One call record read whole, the stream sent, the server's side ended,
// and whatever the client sends after read until it closes.
void serve_tcp() {
  Server& s = server();
  for (;;) {
    const int fd = accept4(s.tcp_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    uint8_t mark[4], xid[4];
    if (read_all(fd, mark, 4) && read_all(fd, xid, 4)) {
      std::string rest((mark[0] & 0x7F) << 24 | mark[1] << 16 | mark[2] << 8 | mark[3], '\0');
      if (rest.size() >= 4 && rest.size() < 65536 &&
          read_all(fd, reinterpret_cast<uint8_t*>(rest.data()), rest.size() - 4)) {
        std::string out = current_reply();
        if (out.size() >= 8) memcpy(&out[4], xid, 4);
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    shutdown(fd, SHUT_WR);
    char drain[512];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0 || recv(fd, drain, sizeof drain, 0) <= 0) break;
    }
    close(fd);
  }
}

void start_server() {
  static bool done = false;
  if (done) return;
  done = true;
  signal(SIGPIPE, SIG_IGN);  // as the recorder runs
  Server& s = server();
  s.udp_fd = bound(SOCK_DGRAM, &s.udp_port);
  s.tcp_fd = bound(SOCK_STREAM, &s.tcp_port);
  listen(s.tcp_fd, 8);
  std::thread(serve_udp).detach();
  std::thread(serve_tcp).detach();
}

}  // namespace

// libtirpc's clients free a reply's verifier only when the call succeeds:
// a reply they cannot decode, or one that refuses the call, leaves its
// verifier body (allocated by xdr_bytes) behind. That is the library's
// leak, a few bytes per bad reply, and nothing of ours allocates there.
extern "C" const char* __lsan_default_suppressions() { return "leak:xdr_bytes\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 8000) return 0;  // the client's datagram room
  start_server();
  FuzzInput in(data, size);
  const bool tcp = in.U8() & 1;
  {
    std::lock_guard<std::mutex> lk(server().mu);
    server().reply = in.Rest();
  }
  char opts[128];
  snprintf(opts, sizeof opts, "rw,vers=3,addr=127.0.0.1,mountport=%d%s", tcp ? server().tcp_port : server().udp_port,
           tcp ? ",tcp" : ",udp");
  Dev_NfsUmountRpc("127.0.0.1:/share0", opts);
  return 0;
}
