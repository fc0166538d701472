// Network namespaces made by a test, and background peers for them.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A child process left running in the background, ended at destruction.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
  }
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  pid_t pid() const { return pid_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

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
