// Network namespaces made by a test, and background peers for them.
#pragma once

#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace testutil {

// Moves this test process into fresh network (and, when asked, UTS)
// namespaces with loopback up, and tells the runner policy so. "" on
// success, else why the machine does not allow it.
inline std::string EnterTestNetns(bool uts = false) {
  if (unshare(CLONE_NEWNET | (uts ? CLONE_NEWUTS : 0)) != 0)
    return std::string("network namespaces not allowed here: unshare: ") + strerror(errno);
  setenv("DVR_TEST_NETNS", "1", 1);
  struct stat ns;
  if (uts && stat("/proc/self/ns/uts", &ns) == 0)
    setenv("DVR_TEST_UTSNS", std::to_string(ns.st_ino).c_str(), 1);
  RunResult r = Run({"/bin/sh", "-c", "ip link set lo up"});
  if (r.exit_code != 0) return "ip link set lo up failed: " + r.err;
  return "";
}

// Runs a shell line and fails the test when it does not exit 0.
inline bool Sh(const std::string& line) {
  RunResult r = Run({"/bin/sh", "-c", line});
  if (r.exit_code != 0) fprintf(stderr, "[%s] failed: %s\n", line.c_str(), r.err.c_str());
  return r.exit_code == 0;
}

// Waits until the link `dev` carries packets. The kernel gives a veth end
// its send queue only after the carrier comes up, on a worker a busy machine
// runs late, and drops what is sent before. `in_ns` prefixes the command
// ("" here, or "nsenter -t PID -n ").
inline bool WaitLinkCarries(const std::string& in_ns, const std::string& dev) {
  return WaitUntil([&] {
    RunResult r = Run({"/bin/sh", "-c", in_ns + "ip -o link show dev " + dev});
    return r.exit_code == 0 && r.out.find(" state UP ") != std::string::npos &&
           r.out.find(" qdisc noop ") == std::string::npos;
  });
}

// A child process left running in the background, ended at destruction.
// With first_line, its standard output comes back through a pipe and the
// constructor waits for its first line (a server's port, or its word that
// it listens): line() gives it, "" when the child ended without one.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv, bool first_line = false) {
    int out[2] = {-1, -1};
    if (first_line && pipe(out) != 0) return;
    // Built before fork: the child of a threaded test must not allocate.
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A test that crashes takes its peers along instead of leaving them
      // holding its output open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (first_line) {
        dup2(out[1], 1);
        close(out[0]);
      }
      execvp(a[0], a.data());
      _exit(127);
    }
    if (!first_line) return;
    close(out[1]);
    char buf[64] = {};
    FILE* f = fdopen(out[0], "r");
    if (f && fgets(buf, sizeof buf, f)) line_.assign(buf, strcspn(buf, "\n"));
    if (f) fclose(f);
  }
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  pid_t pid() const { return pid_; }
  const std::string& line() const { return line_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// A child process in a network namespace of its own, joined to the test's
// namespace by a veth pair: the test's end is named `here`, the child's end
// `there` (both may be "eth0"). The child runs the shell line `setup` in
// its namespace (addresses, routes), then `body`, which should not return;
// it ends with the test. ok() is false, with why(), when any step failed.
class NetnsChild {
 public:
  NetnsChild(const std::string& here, const std::string& there, const std::string& setup,
             const std::function<void()>& body) {
    int up[2], go[2];
    if (pipe(up) != 0 || pipe(go) != 0) {
      why_ = "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(up[0]);
      close(go[1]);
      char c = unshare(CLONE_NEWNET) == 0 ? 'u' : 'x';
      if (write(up[1], &c, 1) != 1 || c == 'x' || read(go[0], &c, 1) != 1) _exit(1);
      c = Sh("ip link set lo up && " + setup) ? 'r' : 'x';
      if (write(up[1], &c, 1) != 1 || c == 'x') _exit(1);
      close(up[1]);
      body();
      _exit(0);
    }
    close(up[1]);
    close(go[0]);
    char c = 0;
    if (read(up[0], &c, 1) != 1 || c != 'u') {
      why_ = "the child could not make its namespace";
    } else if (!Sh("ip link add " + here + " type veth peer name " + there + " netns " + std::to_string(pid_))) {
      why_ = "veth pair not made";
    } else if (write(go[1], "g", 1) != 1 || read(up[0], &c, 1) != 1 || c != 'r') {
      why_ = "the child's set-up failed";
    }
    close(up[0]);
    close(go[1]);
  }
  ~NetnsChild() { Stop(); }
  NetnsChild(const NetnsChild&) = delete;
  NetnsChild& operator=(const NetnsChild&) = delete;
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  // A shell line run in the child's namespace.
  bool InChild(const std::string& line) { return Sh("nsenter -t " + std::to_string(pid_) + " -n sh -c '" + line + "'"); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string why_;
};

// A TCP connection to a port on 127.0.0.1; -1 when refused.
inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP port nobody listens on at the moment.
inline int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace testutil
