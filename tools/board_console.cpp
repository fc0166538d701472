// board-console [-r ROOT] COMMAND [ARGS...]: sends one request to the
// stand-in board's control socket and prints the reply. Exit status 0 on
// success, 1 when the board answered with an error, 2 when it cannot be reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/board.h"

int main(int argc, char** argv) {
  const char* root = getenv("DVR_ROOT");
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-r") == 0) {
    root = argv[i + 1];
    i += 2;
  }
  if (!root || !*root || i >= argc) {
    fprintf(stderr, "usage: %s [-r ROOT] COMMAND [ARGS...]   (or set DVR_ROOT)\n", argv[0]);
    return 2;
  }
  std::string line;
  for (; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  line += "\n";

  std::string path = std::string(root) + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    fprintf(stderr, "socket path too long: %s\n", path.c_str());
    return 2;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "cannot reach the board at %s: %s\n", path.c_str(), strerror(errno));
    return 2;
  }
  // A board that refuses the line (too long, busy) answers before it ends
  // the connection: its reply is read even when the line did not all go.
  const bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  const int send_errno = errno;
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(n));
  close(fd);
  if (!sent && reply.empty()) {
    fprintf(stderr, "write failed: %s\n", strerror(send_errno));
    return 2;
  }
  // Print every line but the closing ".".
  int status = 2;
  size_t pos = 0;
  bool first = true;
  while (pos < reply.size()) {
    size_t nl = reply.find('\n', pos);
    if (nl == std::string::npos) nl = reply.size();
    std::string l = reply.substr(pos, nl - pos);
    pos = nl + 1;
    if (l == ".") {
      if (status == 2) status = 0;
      break;
    }
    if (first && l.rfind("ERR ", 0) == 0) status = 1;
    first = false;
    printf("%s\n", l.c_str());
  }
  return status;
}
