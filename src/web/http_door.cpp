// The door's bookkeeping and its thread. civetweb tells nothing of a
// connection before its first head, so the thread finds the server's
// accepted sockets among the process's descriptors, knows each by its peer
// (address and port), and shuts the ones it ends: civetweb's thread then
// sees the peer gone and closes.
#include "web/http_door.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

// A summary of what was ended, at most this often, so an attack does not
// flood the log.
constexpr int64_t kReportMs = 10000;
// Looks at the sockets at most this often: a flood of connections is
// handled in batches.
constexpr int64_t kScanGapMs = 10;

using Peer = std::pair<std::string, int>;

struct DoorConn {
  int64_t since_ms = 0;  // when the wait for a head began (host monotonic)
  bool in_head = true;
  bool shut = false;     // ended by the door
  bool seen = false;     // among the sockets at the last look
};

// The peer of an accepted socket of local_port, as civetweb writes it.
bool peer_of(int fd, int local_port, Peer* out) {
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) return false;
  int lport = -1;
  if (local.ss_family == AF_INET)
    lport = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  else if (local.ss_family == AF_INET6)
    lport = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  if (lport != local_port || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) return false;
  char addr[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &p->sin_addr, addr, sizeof addr);
    *out = {addr, ntohs(p->sin_port)};
  } else {
    const auto* p = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &p->sin6_addr, addr, sizeof addr);
    *out = {addr, ntohs(p->sin6_port)};
  }
  return true;
}

// The accepted sockets of the server's port: descriptor by peer.
std::map<Peer, int> accepted(int local_port) {
  std::map<Peer, int> out;
  DIR* d = ROOT_Opendir("/proc/self/fd");
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    Peer p;
    if (fd > 2 && peer_of(fd, local_port, &p)) out[p] = fd;
  }
  closedir(d);
  return out;
}

}  // namespace

struct WebDoor {
  int local_port = 0;
  int threads = 0;
  int per_peer = 0;
  int head_ms = 0;
  int wake_fd = -1;
  std::mutex mu;  // guards what follows
  bool stop = false;
  std::map<Peer, DoorConn> conns;
  uint64_t refused = 0, timed_out = 0;
  uint64_t reported_refused = 0, reported_timed_out = 0;
  int64_t reported_ms = 0;
  std::thread th;
};

namespace {

void wake(WebDoor* door) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(door->wake_fd, &one, sizeof one);
}

void report(WebDoor* door, int64_t now) {
  if (now - door->reported_ms < kReportMs) return;
  const uint64_t r = door->refused - door->reported_refused, t = door->timed_out - door->reported_timed_out;
  if (r == 0 && t == 0) return;
  COM_DBG("web door: %llu connections over their address's share of %d, %llu without a whole head in %d ms\n",
          static_cast<unsigned long long>(r), door->per_peer, static_cast<unsigned long long>(t), door->head_ms);
  door->reported_refused = door->refused;
  door->reported_timed_out = door->timed_out;
  door->reported_ms = now;
}

// One look: takes in new sockets, forgets closed ones, and picks those to
// end. The earliest head deadline left, or -1.
int64_t look(WebDoor* door, const std::map<Peer, int>& sockets, std::vector<std::pair<int, Peer>>* to_shut) {
  std::lock_guard<std::mutex> g(door->mu);
  const int64_t now = CLK_HostMonoMs();
  for (auto& [peer, c] : door->conns) c.seen = false;
  // Connections known before keep their places; new ones take what is left
  // of their address's share.
  std::unordered_map<std::string, int> kept;
  std::vector<std::pair<const Peer*, int>> fresh;
  for (const auto& [peer, fd] : sockets) {
    auto [it, added] = door->conns.try_emplace(peer);
    DoorConn& c = it->second;
    c.seen = true;
    if (added) {
      c.since_ms = now;
      fresh.emplace_back(&it->first, fd);
    } else if (!c.shut) {
      ++kept[peer.first];
    }
  }
  for (const auto& [peer, fd] : fresh) {
    if (kept[peer->first] < door->per_peer) {
      ++kept[peer->first];
      continue;
    }
    door->conns[*peer].shut = true;
    ++door->refused;
    to_shut->emplace_back(fd, *peer);
  }
  int64_t next = -1;
  int live = 0;
  std::vector<std::pair<int64_t, const Peer*>> waiting;  // in their heads: since when
  for (auto it = door->conns.begin(); it != door->conns.end();) {
    DoorConn& c = it->second;
    if (!c.seen) {
      it = door->conns.erase(it);
      continue;
    }
    const int64_t deadline = c.since_ms + door->head_ms;
    if (!c.shut && c.in_head && deadline <= now) {
      c.shut = true;
      ++door->timed_out;
      to_shut->emplace_back(sockets.at(it->first), it->first);
    } else if (!c.shut) {
      ++live;
      if (c.in_head) {
        waiting.emplace_back(c.since_ms, &it->first);
        if (next < 0 || deadline < next) next = deadline;
      }
    }
    ++it;
  }
  // Few threads left: the longest waiting make room.
  const int room = door->threads - kWebDoorReserve;
  if (live > room) {
    std::sort(waiting.begin(), waiting.end());
    for (const auto& [since, peer] : waiting) {
      if (live <= room) break;
      if (now - since < kWebDoorPressedHeadMs) {
        // Not yet: look again when it has had its time.
        if (next < 0 || since + kWebDoorPressedHeadMs < next) next = since + kWebDoorPressedHeadMs;
        break;
      }
      door->conns[*peer].shut = true;
      ++door->timed_out;
      to_shut->emplace_back(sockets.at(*peer), *peer);
      --live;
    }
  }
  report(door, now);
  return next;
}

void door_thread(WebDoor* door) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(door->mu);
      if (door->stop) return;
    }
    std::vector<std::pair<int, Peer>> to_shut;
    const int64_t next = look(door, accepted(door->local_port), &to_shut);
    // The connection may have closed since the look and its descriptor gone
    // to another: only its own peer is shut.
    for (const auto& [fd, peer] : to_shut) {
      Peer now;
      if (peer_of(fd, door->local_port, &now) && now == peer) shutdown(fd, SHUT_RDWR);
    }
    int wait_ms = -1;
    if (next >= 0) {
      const int64_t left = next - CLK_HostMonoMs();
      wait_ms = left < kScanGapMs ? static_cast<int>(kScanGapMs) : static_cast<int>(left);
    }
    pollfd p{door->wake_fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
      uint64_t n = 0;
      [[maybe_unused]] const ssize_t r = read(door->wake_fd, &n, sizeof n);
      // New connections come in bursts: take them in one look.
      poll(nullptr, 0, static_cast<int>(kScanGapMs));
    }
  }
}

}  // namespace

WebDoor* WEB_DoorStart(int local_port, int threads, int per_peer, int head_ms) {
  auto* door = new WebDoor;
  door->local_port = local_port;
  door->threads = threads;
  door->per_peer = per_peer;
  door->head_ms = head_ms;
  door->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (door->wake_fd < 0) {
    COM_DBG("eventfd: %s\n", strerror(errno));
    delete door;
    return nullptr;
  }
  try {
    door->th = std::thread(door_thread, door);
  } catch (const std::system_error& e) {
    COM_DBG("web door thread: %s\n", e.what());
    close(door->wake_fd);
    delete door;
    return nullptr;
  }
  return door;
}

void WEB_DoorStop(WebDoor* door) {
  if (!door) return;
  {
    std::lock_guard<std::mutex> g(door->mu);
    door->stop = true;
  }
  wake(door);
  door->th.join();
  close(door->wake_fd);
  delete door;
}

void WEB_DoorOpen(WebDoor* door) {
  if (door) wake(door);
}

bool WEB_DoorBusy(WebDoor* door, const mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!door || !ri) return true;
  std::lock_guard<std::mutex> g(door->mu);
  DoorConn& c = door->conns[{ri->remote_addr, ri->remote_port}];
  c.in_head = false;
  return !c.shut;
}

void WEB_DoorIdle(WebDoor* door, const mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!door || !ri) return;
  std::lock_guard<std::mutex> g(door->mu);
  const auto it = door->conns.find({ri->remote_addr, ri->remote_port});
  if (it == door->conns.end()) return;
  it->second.in_head = true;
  it->second.since_ms = CLK_HostMonoMs();
}

tWebDoorStats WEB_DoorStats(WebDoor* door) {
  tWebDoorStats s{};
  if (!door) return s;
  std::lock_guard<std::mutex> g(door->mu);
  s.refused = door->refused;
  s.timed_out = door->timed_out;
  s.open = static_cast<int>(door->conns.size());
  return s;
}
