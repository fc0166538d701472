#include "sim/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "sim/board.h"

namespace {

// A burst of connects up to the client limit waits in the queue, not EAGAIN.
constexpr int kBacklog = kSimConsoleClients;
constexpr long kTimeoutMsDefault = 5000;
constexpr int kReadsPerWake = 16;  // a chatty client does not starve the others
constexpr int64_t kAcceptPauseMs = 100;  // after running out of descriptors

struct Client {
  int fd = -1;
  std::string line;       // the request so far
  std::string out;        // the whole reply, once answered
  size_t sent = 0;
  bool answered = false;
  int64_t deadline = 0;   // CLK_MonoMs by which this step of the exchange ends
  int64_t active = 0;     // CLK_MonoMs of its connect or its last bytes
  void (*after)() = nullptr;
};

struct Control {
  std::thread thread;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::atomic<void (*)()> after_reply{nullptr};
};

Control& control() {
  static Control* c = new Control;  // never destroyed: the hal may call in at exit
  return *c;
}

int64_t timeout_ms() {
  long ms = SIM_SettingInt("console.timeout_ms", kTimeoutMsDefault);
  return ms > 0 ? ms : kTimeoutMsDefault;
}

void answer(Client& c, std::vector<std::string> reply, int rc) {
  if (rc != 0 && (reply.empty() || reply[0].rfind("ERR ", 0) != 0)) reply.insert(reply.begin(), "ERR failed");
  for (const std::string& r : reply) c.out += SIM_Printable(r) + "\n";
  c.out += ".\n";
  std::string().swap(c.line);
  c.answered = true;
  c.deadline = CLK_MonoMs() + timeout_ms();  // as long again to take the reply
}

void run_line(Client& c) {
  std::vector<std::string> reply;
  int rc = SIM_Execute(c.line, &reply);
  c.after = control().after_reply.exchange(nullptr);
  answer(c, std::move(reply), rc);
}

void refuse_long(Client& c) {
  answer(c, {"ERR line too long (over " + std::to_string(kSimConsoleLineMax) + " bytes)"}, -1);
  shutdown(c.fd, SHUT_RD);  // the rest is not read: its sender learns so at once
}

// Reads what came; false when the client is gone.
bool take_input(Client& c) {
  char buf[4096];
  for (int i = 0; i < kReadsPerWake && !c.answered; ++i) {
    ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) {  // a line may end with the connection
      if (c.line.empty()) return false;
      run_line(c);
      return true;
    }
    c.active = CLK_MonoMs();
    const char* nl = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(n)));
    c.line.append(buf, nl ? static_cast<size_t>(nl - buf) : static_cast<size_t>(n));
    if (c.line.size() > kSimConsoleLineMax)
      refuse_long(c);
    else if (nl)
      run_line(c);
  }
  return true;
}

// Sends what the socket takes; false once the reply is out or the client gone.
bool give_output(Client& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.sent += static_cast<size_t>(n);
  }
  return false;
}

// Best effort: a client that does not read is not waited for.
void say(int fd, const char* text) {
  ssize_t n = send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
}

// Only root and the board's own user may drive the board, whatever the
// socket's mode became.
bool peer_allowed(int fd) {
  struct ucred cred = {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

void drop(Client& c) {
  close(c.fd);
  c.fd = -1;
  // The request was taken: a halt happens even if its client left early.
  if (auto fn = std::exchange(c.after, nullptr)) fn();
}

void serve() {
  Control& k = control();
  std::vector<Client> clients;
  std::vector<struct pollfd> fds;
  int64_t accept_at = 0;
  for (;;) {
    const int64_t now = CLK_MonoMs();
    int64_t wait = now < accept_at ? accept_at - now : -1;
    for (const Client& c : clients) {
      const int64_t left = std::max<int64_t>(0, c.deadline - now);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    fds.clear();
    fds.push_back({k.stop_pipe[0], POLLIN, 0});
    fds.push_back({now >= accept_at ? k.listen_fd : -1, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
    int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    if (n < 0 && errno != EINTR) {
      COM_DBG("control socket: poll failed: %s\n", strerror(errno));
      break;
    }
    if (n > 0 && fds[0].revents) break;

    for (size_t i = 0; n > 0 && i < clients.size(); ++i) {
      Client& c = clients[i];
      if (!fds[i + 2].revents) continue;
      bool keep = c.answered || take_input(c);
      if (keep && c.answered) keep = give_output(c);
      if (!keep) drop(c);
    }
    const int64_t after = CLK_MonoMs();
    for (Client& c : clients) {
      if (c.fd < 0 || after < c.deadline) continue;
      if (!c.answered) say(c.fd, "ERR time-out\n.\n");
      drop(c);
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());

    if (n > 0 && (fds[1].revents & POLLIN)) {
      for (int i = 0; i < kBacklog; ++i) {
        int fd = accept4(k.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) accept_at = CLK_MonoMs() + kAcceptPauseMs;
          break;
        }
        if (!peer_allowed(fd)) {
          say(fd, "ERR not allowed\n.\n");
          close(fd);
          continue;
        }
        if (clients.size() >= static_cast<size_t>(kSimConsoleClients)) {
          // Idle clients cannot lock the board out: the longest-idle one
          // (one still to send its line before one taking a reply) makes room.
          auto idlest = std::min_element(clients.begin(), clients.end(), [](const Client& a, const Client& b) {
            return std::make_pair(a.answered, a.active) < std::make_pair(b.answered, b.active);
          });
          say(idlest->fd, "ERR busy\n.\n");
          drop(*idlest);
          clients.erase(idlest);
        }
        Client c;
        c.fd = fd;
        c.active = CLK_MonoMs();
        c.deadline = CLK_MonoMs() + timeout_ms();
        clients.push_back(std::move(c));
      }
    }
  }
  // The board goes away: what was asked after a reply is not done.
  for (Client& c : clients) close(c.fd);
}

}  // namespace

void SIM_AfterReply(void (*fn)()) { control().after_reply = fn; }

int SIM_ControlOpen() {
  Control& k = control();
  ROOT_Mkdir("/var", 0755);
  ROOT_Mkdir("/var/run", 0755);
  ROOT_Mkdir(kSimSocketDir, 0700);
  // Whoever may enter the folder may drive the board: only its owner. The
  // socket is made inside it, so it is never reachable before its chmod.
  const std::string dir = ROOT_Path(kSimSocketDir);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(dir.c_str(), 0700) != 0) {
    COM_DBG("the control socket's folder %s is not a folder of ours: %s\n", dir.c_str(), strerror(errno));
    return -1;
  }
  const std::string path = ROOT_Path(kSimSocketPath);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    COM_DBG("control socket path too long: %s\n", path.c_str());
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    COM_DBG("socket() failed: %s\n", strerror(errno));
    return -1;
  }
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, kBacklog) != 0) {
    COM_DBG("bind(%s) failed: %s\n", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  if (pipe2(k.stop_pipe, O_CLOEXEC) != 0) {
    COM_DBG("pipe2() failed: %s\n", strerror(errno));
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  k.listen_fd = fd;
  return 0;
}

void SIM_ControlServe() { control().thread = std::thread(serve); }

void SIM_ControlClose() {
  Control& k = control();
  char c = 'q';
  ssize_t w = write(k.stop_pipe[1], &c, 1);
  (void)w;
  if (k.thread.joinable()) k.thread.join();
  close(k.listen_fd);
  close(k.stop_pipe[0]);
  close(k.stop_pipe[1]);
  k.listen_fd = k.stop_pipe[0] = k.stop_pipe[1] = -1;
  unlink(ROOT_Path(kSimSocketPath).c_str());
}
