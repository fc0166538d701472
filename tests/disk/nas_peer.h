// A NAS unit for the tests: an HTTP peer on 127.0.0.1 that keeps every
// request target and answers with what the test's script returns, plus
// the reply texts units send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/net_info.h"

namespace nastest {

// One storage block of an "info.get" reply.
struct Storage {
  // The defaults describe a storage that can be mounted, being Active with a path that starts with
  // a slash. A test changes just the field it is about.
  std::string mpt = "/share0";
  std::string status = "Active";
  std::string key = "k0";
  std::string percent = "Not available";
  std::string extra;  // more lines, each ending in "\n"
};

// MDNAME leads because the lines after it belong to that storage until the next MDNAME. extra
// comes last, so a key repeated there, such as a second MDSTATUS, follows the regular value.
inline std::string Block(int n, const Storage& s) {
  return "MDNAME=[md" + std::to_string(n) + "]\nMDMPT=[" + s.mpt + "]\nMDSTATUS=[" + s.status +
         "]\nMDKEY=[" + s.key + "]\nMDSTATUSPERCENT=[" + s.percent + "]\n" + s.extra;
}

// A whole reply: every storage, md0 first, wrapped as units do.
inline std::string Reply(const std::vector<Storage>& storages) {
  std::string body = "<HTML><BODY>\nInput uri : [info.get]\n";
  for (size_t i = 0; i < storages.size(); ++i) body += Block(static_cast<int>(i), storages[i]);
  return body + "</BODY></HTML>\n";
}

// n storages "/share<i>", all Active.
inline std::vector<Storage> Shares(int n) {
  std::vector<Storage> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    v[i].mpt = "/share" + std::to_string(i);
    v[i].key = "k" + std::to_string(i);
  }
  return v;
}

class Peer {
 public:
  using Script = std::function<std::string(const std::string& target)>;

  // Port 0 lets the kernel choose a free port. The socket stays in the network namespace in which
  // the constructor runs, so a test that needs its own namespace enters it first.
  explicit Peer(int port = 0) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // On failure listen_ goes back to -1 and no thread is started. ok() then returns false and the
    // destructor has nothing to join or close.
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) {
      close(listen_);
      listen_ = -1;
      return;
    }
    // Reads the bound port back, since with port 0 it is known only after the bind.
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Must exist before the thread starts, because Serve polls it from its first round.
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    if (listen_ < 0) return;
    // Any non-zero value makes the eventfd readable, which wakes Serve from its endless poll. The
    // descriptors are closed after the join, as the thread uses them until then.
    uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(listen_);
    close(stop_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return listen_ >= 0; }
  int port() const { return port_; }
  void SetScript(Script s) {
    std::lock_guard<std::mutex> lk(mu_);
    script_ = std::move(s);
  }
  // Answers every request with the same body.
  void SetReply(const std::string& body) {
    SetScript([body](const std::string&) { return body; });
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_.size();
  }
  // The unit record the discovery would deliver for this peer.
  UnitInfo Unit(const char* name = "nas-1") const {
    UnitInfo u{};
    snprintf(u.model, sizeof u.model, "NAS");
    snprintf(u.proj, sizeof u.proj, "NAS");
    snprintf(u.name, sizeof u.name, "%s", name);
    snprintf(u.ip, sizeof u.ip, "127.0.0.1");
    snprintf(u.trigger_port, sizeof u.trigger_port, "%d", port_);
    return u;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      // Stop is looked at before a new connection, so a client that is still waiting to be
      // accepted is not served.
      if (fds[1].revents) return;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A client that connects and then sends nothing would otherwise hold this thread, and with
      // it the join in the destructor, for good.
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string req;
      char buf[2048];
      // Reads up to the blank line that ends the headers. A request may arrive in several pieces,
      // and a closed or timed-out connection ends the loop with what has come so far.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // "GET <target> HTTP/1.x"
      size_t a = req.find(' '), b = a == std::string::npos ? a : req.find(' ', a + 1);
      // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/x". A
      // request without two spaces is kept as an empty target.
      std::string target = b == std::string::npos ? "" : req.substr(a + 1, b - a - 1);
      std::string body;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // The target is stored before the reply goes out, so a client that has its answer is
        // already counted.
        requests_.push_back(target);
        // The script runs with mu_ held. It must not call Requests, Count, SetScript or SetReply
        // on the same peer, which would lock the mutex a second time.
        if (script_) body = script_(target);
      }
      std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
      (void)!send(c, out.data(), out.size(), MSG_NOSIGNAL);
      shutdown(c, SHUT_WR);
      close(c);
    }
  }

  int listen_ = -1, stop_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Script script_;
  std::vector<std::string> requests_;
};

}  // namespace nastest
