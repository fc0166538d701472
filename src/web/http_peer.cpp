// Whether a request's client is still there to read its answer.
#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "hal/root_path.h"
#include "web/http_internal.h"

namespace {

// The connection's socket: the descriptor whose two ends are this
// request's (civetweb keeps its own to itself).
int conn_socket(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  DIR* d = ROOT_Opendir("/proc/self/fd");
  if (!ri || !d) {
    if (d) closedir(d);
    return -1;
  }
  int found = -1;
  while (const dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    // Skips the standard streams, and "." and "..", which atoi turns into 0. Once a match is found
    // the remaining entries are just read past.
    if (fd <= 2 || found >= 0) continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    // Fails for plain files and for listening sockets, which have no peer, so only connected
    // sockets are compared.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0)
      continue;
    char addr[INET6_ADDRSTRLEN] = "";
    int peer_port = -1, local_port = -1;
    if (peer.ss_family == AF_INET) {
      const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
      inet_ntop(AF_INET, &p->sin_addr, addr, sizeof addr);
      peer_port = ntohs(p->sin_port);
      local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      const auto* p = reinterpret_cast<const sockaddr_in6*>(&peer);
      inet_ntop(AF_INET6, &p->sin6_addr, addr, sizeof addr);
      peer_port = ntohs(p->sin6_port);
      local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    // One client may hold several connections, and its own port tells them apart. Sockets of other
    // families keep -1 as ports and do not match.
    if (peer_port == ri->remote_port && local_port == ri->server_port && strcmp(addr, ri->remote_addr) == 0)
      found = fd;
  }
  closedir(d);
  return found;
}

}  // namespace

bool WEB_ClientGone(mg_connection* conn) {
  const int fd = conn_socket(conn);
  // An unidentified socket counts as still connected, so WEB_Serve goes on to send the answer.
  if (fd < 0) return false;
  // The zero timeout makes this a look at the present state, without waiting. POLLRDHUP also fires
  // when the client has closed just its sending side; POLLHUP and POLLERR are reported without
  // being asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

