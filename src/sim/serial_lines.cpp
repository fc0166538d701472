#include "sim/serial_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "sim/board.h"

namespace {

constexpr const char* kUnitDir = "/board/serial/dvr";

struct Line {
  const SimSerialLine* kind = nullptr;
  bool ours = false;      // made by the board this run
  int unit_master = -1;   // the recorder's pair
  int unit_hold = -1;     // its terminal end, held so the recorder never sees a hang-up
  int peer_master = -1;   // the peer's pair
  std::string peer_pts;
  int watch = -1;         // inotify watch on the peer's terminal (opens)
  bool attached = false;  // a peer holds its terminal open
  bool check = false;     // it was opened since the last look
  unsigned long long to_peer = 0, from_peer = 0, dropped = 0;
};

struct Lines {
  std::mutex mu;  // the lines' state and counters, read by the console
  std::vector<Line> lines;
  int notify = -1;
  int stop = -1;
  std::thread relay;
};

Lines& lines() {
  static Lines* l = new Lines;  // never destroyed: its descriptors live with the process
  return *l;
}

std::string dev_path(const Line& l) { return std::string("/dev/") + l.kind->name; }
std::string peer_path(const Line& l) { return std::string(kSimSerialPeerDir) + "/" + l.kind->name; }
std::string unit_path(const Line& l) { return std::string(kUnitDir) + "/" + l.kind->name; }
// The board's own "/dev/<line>", relative so the root can move.
std::string own_target(const Line& l) { return std::string("../board/serial/dvr/") + l.kind->name; }

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A new pseudo-terminal pair: its master (non-blocking), and the terminal's name.
int open_pair(std::string* pts) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) {
    COM_DBG("posix_openpt() failed: %s\n", strerror(errno));
    return -1;
  }
  char name[PATH_MAX];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0 ||
      fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK) != 0) {
    COM_DBG("pseudo-terminal set-up failed: %s\n", strerror(errno));
    close(m);
    return -1;
  }
  *pts = name;
  return m;
}

// Opens a pair's terminal end and makes it raw: a peer reading with cat
// must not echo the recorder's bytes back to it.
int open_raw(const std::string& pts) {
  const int fd = open(pts.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s) failed: %s\n", pts.c_str(), strerror(errno));
    return -1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Points board_path at target, replacing what is there in one step.
int place_link(const std::string& target, const std::string& board_path) {
  const std::string path = ROOT_ResolveForWrite(board_path.c_str());
  const std::string tmp = path + ".new";
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    COM_DBG("link %s -> %s failed: %s\n", path.c_str(), target.c_str(), strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

// "/dev/<line>" is absent or the board's own link: the board makes the line.
bool board_owns(const Line& l) {
  const std::string path = ROOT_ResolveForWrite(dev_path(l).c_str());
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return false;
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n >= 0 && std::string(buf, static_cast<size_t>(n)) == own_target(l);
}

int make_line(Lines& L, Line& l) {
  std::string unit_pts;
  l.unit_master = open_pair(&unit_pts);
  if (l.unit_master < 0) return -1;
  l.unit_hold = open_raw(unit_pts);
  l.peer_master = open_pair(&l.peer_pts);
  // Opened once and closed: the peer's pair then reads as hung up until a
  // peer opens it, which the watch reports.
  const int peer = l.peer_master >= 0 ? open_raw(l.peer_pts) : -1;
  if (l.unit_hold < 0 || peer < 0) {
    if (peer >= 0) close(peer);
    return -1;
  }
  close(peer);
  l.watch = inotify_add_watch(L.notify, l.peer_pts.c_str(), IN_OPEN);
  if (l.watch < 0) {
    COM_DBG("inotify_add_watch(%s) failed: %s\n", l.peer_pts.c_str(), strerror(errno));
    return -1;
  }
  if (place_link(unit_pts, unit_path(l)) != 0 || place_link(l.peer_pts, peer_path(l)) != 0) return -1;
  if (!board_owns(l) || place_link(own_target(l), dev_path(l)) != 0) return -1;
  return 0;
}

void drop_line(Line& l) {
  close_fd(&l.unit_master);
  close_fd(&l.unit_hold);
  close_fd(&l.peer_master);
  l.ours = l.attached = l.check = false;
  l.watch = -1;
}

// Writes what fits without waiting; the rest is dropped (counted).
void pass(int to, const char* buf, size_t n, unsigned long long* passed, unsigned long long* dropped) {
  const ssize_t w = write(to, buf, n);
  const size_t done = w > 0 ? static_cast<size_t>(w) : 0;
  *passed += done;
  *dropped += n - done;
}

void from_unit(Line& l) {
  char buf[4096];
  const ssize_t n = read(l.unit_master, buf, sizeof buf);
  if (n <= 0) return;
  if (l.attached)
    pass(l.peer_master, buf, static_cast<size_t>(n), &l.to_peer, &l.dropped);
  else
    l.dropped += static_cast<unsigned long long>(n);
}

// The peer's bytes to the recorder; once it hung up, what it left is read
// out (a shell's "printf ... > line" closes at once) and it is detached.
void from_peer(Line& l, short revents) {
  const bool hung_up = revents & (POLLHUP | POLLERR);
  char buf[4096];
  if ((revents & POLLIN) || hung_up) do {
      const ssize_t n = read(l.peer_master, buf, sizeof buf);
      if (n <= 0) break;
      pass(l.unit_master, buf, static_cast<size_t>(n), &l.from_peer, &l.dropped);
    } while (hung_up);
  l.attached = !hung_up;
  l.check = false;
}

void take_opens(Lines& L) {
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(L.notify, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      for (Line& l : L.lines)
        if (l.ours && (e->wd == l.watch || (e->mask & IN_Q_OVERFLOW))) l.check = true;
      at += static_cast<ssize_t>(sizeof *e + e->len);
    }
  }
}

// A line whose peer's end was opened: attached unless that peer already
// hung up; what it wrote meanwhile goes on to the recorder.
void look_at_peer(Line& l) {
  struct pollfd p = {l.peer_master, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) p.revents = 0;
  from_peer(l, p.revents);
}

// The relay: every recorder end always, a peer's end while attached.
// Wakes only on bytes, opens and the stop.
void relay(Lines* L) {
  std::vector<struct pollfd> fds;
  std::vector<std::pair<Line*, bool>> who;  // the line, and whether it is the peer's end
  for (;;) {
    fds.assign({{L->stop, POLLIN, 0}, {L->notify, POLLIN, 0}});
    who.assign(2, {nullptr, false});
    {
      std::lock_guard<std::mutex> lk(L->mu);
      for (Line& l : L->lines) {
        if (!l.ours) continue;
        fds.push_back({l.unit_master, POLLIN, 0});
        who.push_back({&l, false});
        if (!l.attached) continue;
        fds.push_back({l.peer_master, POLLIN, 0});
        who.push_back({&l, true});
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      COM_DBG("poll() failed: %s\n", strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    std::lock_guard<std::mutex> lk(L->mu);
    if (fds[1].revents & POLLIN) {
      take_opens(*L);
      for (Line& l : L->lines)
        if (l.check) look_at_peer(l);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      Line& l = *who[i].first;
      if (who[i].second)
        from_peer(l, fds[i].revents);
      else if (fds[i].revents & POLLIN)
        from_unit(l);
    }
  }
}

int cmd_serial(const std::vector<std::string>&, std::vector<std::string>* reply) {
  Lines& L = lines();
  std::lock_guard<std::mutex> lk(L.mu);
  for (const Line& l : L.lines) {
    char text[1024];
    if (l.ours)
      snprintf(text, sizeof text, "%s %s %s to-peer %llu from-peer %llu dropped %llu (%s)", l.kind->name,
               l.attached ? "attached" : "waiting", ROOT_Path(peer_path(l).c_str()).c_str(), l.to_peer,
               l.from_peer, l.dropped, l.kind->role);
    else
      snprintf(text, sizeof text, "%s linked %s (%s)", l.kind->name, ROOT_Path(dev_path(l).c_str()).c_str(),
               l.kind->role);
    reply->push_back(text);
  }
  return 0;
}

void stop_relay(Lines& L) {
  if (!L.relay.joinable()) return;
  const uint64_t one = 1;
  if (write(L.stop, &one, sizeof one) != sizeof one) COM_DBG("eventfd write failed: %s\n", strerror(errno));
  L.relay.join();
  uint64_t drain;
  if (read(L.stop, &drain, sizeof drain) < 0) drain = 0;
}

}  // namespace

int SIM_SerialStart() {
  Lines& L = lines();
  SIM_SerialStop();
  SIM_RegisterCommand("serial", "the board's serial lines: state, the peer's end, bytes each way", cmd_serial);
  if (L.stop < 0) L.stop = eventfd(0, EFD_CLOEXEC);
  close_fd(&L.notify);  // the last start's watches go with it
  L.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (L.stop < 0 || L.notify < 0) {
    COM_DBG("the serial lines' relay cannot start: %s\n", strerror(errno));
    return -1;
  }
  ROOT_Mkdir("/dev", 0755);
  ROOT_Mkdir("/board", 0755);
  ROOT_Mkdir(kSimSerialPeerDir, 0755);
  ROOT_Mkdir(kUnitDir, 0755);
  int rc = 0;
  {
    std::lock_guard<std::mutex> lk(L.mu);
    for (Line& l : L.lines) drop_line(l);
    L.lines.assign(std::size(kSimSerialLines), Line{});
    for (size_t i = 0; i < L.lines.size(); ++i) {
      Line& l = L.lines[i];
      l.kind = &kSimSerialLines[i];
      if (!board_owns(l)) continue;
      if (make_line(L, l) != 0) {
        COM_DBG("serial line %s not made\n", l.kind->name);
        drop_line(l);
        rc = -1;
        continue;
      }
      l.ours = true;
    }
  }
  L.relay = std::thread(relay, &L);
  return rc;
}

void SIM_SerialStop() {
  Lines& L = lines();
  stop_relay(L);
  std::lock_guard<std::mutex> lk(L.mu);
  // Nobody attaches to a line of a board that stopped: its terminals could
  // be handed to another program once the process ends.
  for (const Line& l : L.lines) {
    if (!l.ours) continue;
    ROOT_Unlink(peer_path(l).c_str());
    ROOT_Unlink(unit_path(l).c_str());
  }
}

int SIM_WriteUsbSerialList(const std::string& root) {
  const std::string path = root + "/proc/tty/driver/usb-serial";
  if (access(path.c_str(), F_OK) == 0) return 0;
  for (const char* dir : {"/proc", "/proc/tty", "/proc/tty/driver"})
    if (mkdir((root + dir).c_str(), 0755) != 0 && errno != EEXIST) return -1;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return -1;
  fputs("usbserinfo:1.0 driver:2.0\n", f);
  static const char* const kSockets[] = {"1.3", "1.2", "1.1"};  // ttyUSB0, 1, 2
  for (int n = 0; n < 3; ++n)
    fprintf(f,
            "%d: module:pl2303 name:\"pl2303\" vendor:067b product:2303 num_ports:1 port:1 "
            "path:usb-0000:00:1d.0-%s\n",
            n, kSockets[n]);
  return fclose(f) == 0 ? 0 : -1;
}
