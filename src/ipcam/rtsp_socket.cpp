/*
 * Opens and closes a camera channel's descriptors: the RTSP connection, the media sockets its
 * transport method needs, or for model 0 a recorded stream file. RTSP_AssertRtspSocket starts it
 * all: it has the camera's address looked up, connects, and the connect step then opens the media
 * sockets. When connecting or opening them fails, RTSP_ClientCloseAllSocket puts the context back
 * to its unconnected state. A descriptor of -1 means closed throughout, and RTSP_IsStreamDown
 * judges the stream by counting those.
 */
#include "ipcam/rtsp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/hx320_wrap.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_settings.h"

namespace {

constexpr tRtspLinkOps kDefaultLinkOps = {DVR_SetIpcamLink};
// A changeable copy: RTSP_LinkOps hands out its address, so an entry replaced there takes effect
// at the next call, until RTSP_ResetLinkOps restores the default.
tRtspLinkOps g_link_ops = kDefaultLinkOps;

// Disk numbers run from 0 to 31, that is from /ext_000 to /ext_031.
constexpr int kDisks = 32;
constexpr int64_t kBindRetryMs = 1000;

// Per channel: the connection steps log their details until the first
// connection, then only when the record asks for it.
uint8_t g_connect_dump[kRtspClients];

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }

// A zero entry means that details are logged. A channel number beyond the array logs as well and
// is never used as an index.
bool dumping(const RTSP_ClientContext* c) { return c->ch >= kRtspClients || !g_connect_dump[c->ch]; }

// Setting -1 makes a second call harmless and lets RTSP_CountClosedSockets see the descriptor as
// closed.
void close_fd(int32_t* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

struct sockaddr_in camera_addr(const RTSP_ClientContext* c) {
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(c->cfg->rtsp_port));
  // The port is converted to network order but the address is not: cam_addr is already kept in
  // that order.
  sa.sin_addr.s_addr = c->cam_addr;
  return sa;
}

// The port on this side of the socket, which the system chose during connect, or -1.
int local_port(int fd) {
  struct sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    COM_DBG("getsockname(%d) failed : %s\n", fd, strerror(errno));
    return -1;
  }
  return ntohs(sa.sin_port);
}

// "/ext_NNN/..." with a disk number and something after it.
bool on_a_disk(const char* path) {
  if (strncmp(path, "/ext_", 5) != 0) return false;
  // The loop stops at the first character that is no digit, including the final NUL, so a short
  // path is not read past its end.
  for (int i = 5; i < 8; ++i)
    if (!isdigit(static_cast<unsigned char>(path[i]))) return false;
  // atoi stops at the slash: "/ext_031/a" passes, "/ext_032/a" does not, and "/ext_031/" fails for
  // want of a name.
  return atoi(path + 5) < kDisks && path[8] == '/' && path[9] != '\0';
}

bool has_dotdot(const char* path) {
  // Only a whole path component counts: "a/../b" is found, "a..b" is an ordinary name.
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2)
    if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) return true;
  return false;
}

// The stream file of model 0: a bare name on the first recording disk that
// has it, or a full path on one of them; nothing outside the disks.
int open_stream_file(RTSP_ClientContext* c) {
  const RtspHostText host = RTSP_HostText(c);
  // The extra 64 bytes hold the "/ext_NNN/" prefix in front of the longest host text.
  char path[64 + sizeof host.text];
  if (host.text[0] == '/') {
    snprintf(path, sizeof path, "%s", host.text);
    // Both tests are needed: "/ext_001/../x" has a valid disk prefix and yet leads off the disk.
    if (has_dotdot(path) || !on_a_disk(path)) {
      COM_DBG("open(%s) failed : %s\n", path, strerror(EXDEV));
      return -1;
    }
    const int fd = ROOT_OpenBeneath(path, O_RDONLY);
    if (fd < 0) COM_DBG("open(%s) failed : %s\n", path, strerror(errno));
    return fd;
  }
  if (has_dotdot(host.text)) {
    COM_DBG("open(%s) failed : %s\n", host.text, strerror(EXDEV));
    return -1;
  }
  // Lower disk numbers win. The first disk that has the name decides, so if opening the file fails
  // there, no other disk is tried.
  for (int disk = 0; disk < kDisks; ++disk) {
    snprintf(path, sizeof path, "/ext_%03d/%s", disk, host.text);
    struct stat st;
    if (ROOT_LstatBeneath(path, &st) != 0) continue;
    COM_DBG("Ch%02d : found [%s]\n", ch_of(c), path);
    const int fd = ROOT_OpenBeneath(path, O_RDONLY);
    if (fd < 0) COM_DBG("open(%s) failed : %s\n", path, strerror(errno));
    return fd;
  }
  COM_DBG("open(%s) failed : %s\n", host.text, strerror(ENOENT));
  return -1;
}

void free_frames(RTSP_ClientContext* c, RTSP_StreamRecord& st) {
  if (!st.view.head) return;
  COM_DBG("ch%02d - [%d] (pCur, pPrev) = (%p, %p)\n", ch_of(c), st.index, static_cast<void*>(st.view.head),
          static_cast<void*>(st.view.tail));
  for (tIPCamFrameNode* cur = st.view.head; cur;) {
    // Read before the node is freed, as cur must not be touched afterwards.
    tIPCamFrameNode* next = cur->next;
    COM_DBG("ch%02d - (pCur, pPrev) = (%p, %p)\n", ch_of(c), static_cast<void*>(cur), static_cast<void*>(cur->prev));
    free(cur);
    cur = next;
  }
  st.view.head = st.view.tail = nullptr;
}

// What the receive loop and the getters use: only when the loop is not
// running, so nothing is freed under a getter.
void free_receive_state(RTSP_ClientContext* c, RTSP_StreamRecord& st) {
  if (st.view.ring_base) {
    COM_DBG("ch%02d - free pAcceptBuf(%p)\n", ch_of(c), static_cast<const void*>(st.view.ring_base));
    // The view shows the ring as const to its readers, but the block is owned here, hence the
    // cast.
    free(const_cast<uint8_t*>(st.view.ring_base));
    st.view.ring_base = nullptr;
  }
  st.view.ring_size = 0;
  st.fill = 0;
  free_frames(c, st);
  free(st.mp4_config);
  st.mp4_config = nullptr;
  st.mp4_config_len = 0;
  st.mp4_config_sc = 0;
  // A new session brings a new SSRC and sequence.
  st.rtp = RTSP_RtpState{};
  st.rr_pending = 0;
  st.drv_skip = 0;
  st.drv_collect = 0;
}

// Each connection is counted and sized afresh: the status report and the
// web status page show what this connection brought, and a camera that
// now sends another picture size or codec is measured anew.
void reset_counts(RTSP_StreamRecord& st) {
  st.stat = tRtspStatRing{};
  st.start_time = 0;
  st.last_recv = 0;
  st.n_key = st.n_other = st.n_third = 0;
  st.n_bytes = 0;
  st.n_packets = st.n_lost = 0;
  st.view.frame_rate = 0;
  st.view.stream_rate = 0;
  st.view.width = st.view.height = 0;
  st.view.param[0] = st.view.param[1] = 0;
  st.profile = 0;
}

}  // namespace

tRtspLinkOps* RTSP_LinkOps() { return &g_link_ops; }
void RTSP_ResetLinkOps() { g_link_ops = kDefaultLinkOps; }

uint16_t RTSP_UdpBasePort(uint16_t local, int ch) {
  // Starts 256 ports above the RTSP connection's own port, rounds up to an even number, as is
  // usual for RTP with RTCP on the next port, and spaces channels 8 apart. Local port 40001 on
  // channel 2 gives 40257, then 40258, then 40274.
  uint32_t base = (static_cast<uint32_t>(local) + 256) % 65536;
  base = (base + 1) & ~1u;
  return static_cast<uint16_t>((base + 8u * static_cast<uint32_t>(ch)) % 65536);
}

// Returns the newly opened descriptor. -1 also comes back when one is already open, so that a
// running connection is not overwritten and its descriptor lost.
int RTSP_AssertRtspSocket(RTSP_ClientContext* c) {
  if (IPCAM_Model(c->cfg->flags) != 0) {
    if (c->rtsp_sock >= 0) return -1;
    // Must run before connecting, since the socket address is built from the cam_addr it leaves.
    RTSP_GetInfoViaModel(c);
    // A lookup that found no address for this camera leaves none: connecting
    // anyway would send the channel's requests and credentials elsewhere.
    if (c->cam_addr == 0) {
      COM_DBG("ch%02d no address for [%s]\n", ch_of(c), RTSP_HostText(c).text);
      return -1;
    }
    if (RTSP_ClientConnect(c) != 0) COM_DBG("RTSP_ClientConnect(%s) fail\n", RTSP_HostText(c).text);
    // A failed connect has closed the socket and set it to -1, so this one value reports both
    // outcomes.
    return c->rtsp_sock;
  }
  RTSP_GetInfoViaModel(c);
  if (c->stream[0].sock[0] >= 0) return -1;
  // The file takes the place of the first video socket, and rtsp_sock is not used for this model.
  c->stream[0].sock[0] = open_stream_file(c);
  return c->stream[0].sock[0];
}

int RTSP_ClientConnect(RTSP_ClientContext* c) {
  const int ch = ch_of(c);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() failed : %s\n", strerror(errno));
    RTSP_ClientCloseAllSocket(c);
    return -1;
  }
  // Stored before connecting, so that the failure path below closes it along with the rest.
  c->rtsp_sock = fd;
  const int method = IPCAM_Method(c->cfg->flags);
  if (method != 0 && method != 1 && method != 2 && method != 4) COM_DBG("unsupport method = %d\n", method);
  const RtspHostText host = RTSP_HostText(c);
  const int port = c->cfg->rtsp_port;
  if (dumping(c)) COM_DBG("ch%02d connect to %s:%d\n", ch, host.text, port);
  const struct sockaddr_in sa = camera_addr(c);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    COM_DBG("connect([%s:%d], 0x%08X) error! : %s\n", host.text, port, ntohl(c->cam_addr), strerror(errno));
    RTSP_ClientCloseAllSocket(c);
    return -1;
  }
  const int local = local_port(fd);
  if (local < 0) return 0;
  c->local_rtsp_port = static_cast<uint16_t>(local);
  if (dumping(c)) {
    COM_DBG("ch%02d rtsp_local_port = %d(0x%X)\n", ch, local, local);
    if (c->ch < kRtspClients) g_connect_dump[c->ch] = (c->cfg->flags & kIpCamFlagPerRequest) ? 1 : 0;
  }
  // Derived from the connection's local port, so it can only be worked out after connecting. It is
  // passed by address because opening the sockets moves it on.
  uint16_t base = RTSP_UdpBasePort(c->local_rtsp_port, ch);
  const int rc = RTSP_OpenContainerSocket(&base, c);
  if (rc == -1) {
    RTSP_ClientCloseAllSocket(c);
    return -1;
  }
  return rc;
}

int RTSP_OpenContainerSocket(uint16_t* base, RTSP_ClientContext* c) {
  RTSP_StreamRecord& video = c->stream[0];
  RTSP_StreamRecord& audio = c->stream[1];
  const int method = IPCAM_Method(c->cfg->flags);
  switch (method) {
    case 1:
    // These methods have no media sockets of their own, and RTSP_IsStreamDown allows for all of
    // them being closed.
    case 4: return 0;
    case 2:
    case 3: {
      const int rc = RTSP_OpenContainerTCPPortPair(1, c, &video);
      // Audio is optional: its failure is not reported, and the result is that of the video socket
      // alone.
      if (rc == 0) RTSP_OpenContainerTCPPortPair(1, c, &audio);
      return rc;
    }
    default: {
      if (method != 0) COM_DBG("unsupport method = %d\n", method);
      const int rc = RTSP_OpenContainerUDPPortPair(2, base, video.client_port, video.sock);
      // base now points behind the video ports: with video on 40274 and 40275, audio tries 40276
      // and 40277.
      if (rc == 0) RTSP_OpenContainerUDPPortPair(2, base, audio.client_port, audio.sock);
      return rc;
    }
  }
}

namespace {

// A socket of the pair whose port may be bound again at once; -1 logged.
int reusable_socket(int type, int i) {
  // SOCK_CLOEXEC keeps the socket from passing to programs started with exec.
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("[%d] socket() error : %s\n", i, strerror(errno));
    return -1;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    COM_DBG("setsockopt(SO_REUSEADDR) error : %s\n", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Binds count neighbouring ports, all or none, and tries the whole set again after a failure. On
// success *base is one past the last port, ready for the next set.
int RTSP_OpenContainerUDPPortPair(int count, uint16_t* base, uint16_t* ports, int32_t* socks) {
  // Marks all as closed first, so that the cleanup after a failed attempt closes only what was
  // opened.
  for (int i = 0; i < count; ++i) socks[i] = -1;
  for (int attempt = 0; attempt < kRtspPortAttempts; ++attempt) {
    bool bind_failed = false, ok = true;
    for (int i = 0; i < count && ok; ++i) {
      const int fd = reusable_socket(SOCK_DGRAM, i);
      if (fd < 0) {
        ok = false;
        break;
      }
      struct sockaddr_in sa = {};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_ANY);
      sa.sin_port = htons(*base);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        bind_failed = true;
        ok = false;
        break;
      }
      socks[i] = fd;
      ports[i] = *base;
      ++*base;
    }
    if (ok) return 0;
    for (int i = 0; i < count; ++i) close_fd(&socks[i]);
    // Only a refused bind moves base away, by 512 to 767 ports depending on the process id, and
    // waits a second. Without a socket the next attempt follows at once.
    if (bind_failed) {
      *base = static_cast<uint16_t>(*base + getpid() % 256 + 512);
      const struct timespec pause = {kBindRetryMs / 1000, 0};
      if (CLK_NanoSleep(&pause, nullptr) != 0) COM_DBG("nanosleep(), error!!\n");
    }
  }
  return -1;
}

// Connects count more sockets to the camera's RTSP port. The system picks the local ports, so a
// retry needs no new number, and each port is recorded in client_port.
int RTSP_OpenContainerTCPPortPair(int count, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  for (int i = 0; i < count; ++i) st->sock[i] = -1;
  const struct sockaddr_in sa = camera_addr(c);
  for (int attempt = 0; attempt < kRtspPortAttempts; ++attempt) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      const int fd = reusable_socket(SOCK_STREAM, i);
      if (fd < 0) {
        ok = false;
        break;
      }
      if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        ok = false;
        break;
      }
      st->sock[i] = fd;
      const int port = local_port(fd);
      if (port >= 0) st->client_port[i] = static_cast<uint16_t>(port);
    }
    if (ok) return 0;
    for (int i = 0; i < count; ++i) close_fd(&st->sock[i]);
  }
  return -1;
}

// Brings the channel back to the state before connecting, also when little or nothing was open.
// Returns what close gave for the RTSP socket, or 0 when there was none.
int RTSP_ClientCloseAllSocket(RTSP_ClientContext* c) {
  const int ch = ch_of(c);
  pthread_mutex_lock(&c->lock);
  COM_DBG("ch%02d - close rtsp_socket = %d\n", ch, c->rtsp_sock);
  int rc = 0;
  if (c->rtsp_sock >= 0) rc = close(c->rtsp_sock);
  c->rtsp_sock = -1;
  // The next connection begins a new RTSP session, so its request numbering and session id must
  // not carry over.
  c->cseq = 1;
  c->session[0] = '\0';
  c->local_rtsp_port = 0;
  for (RTSP_StreamRecord& st : c->stream) {
    for (int i = 0; i < 2; ++i) {
      COM_DBG("ch%02d - close socket[%d][%d] = %d\n", ch, st.index, i, st.sock[i]);
      close_fd(&st.sock[i]);
      st.client_port[i] = st.server_port[i] = 0;
    }
    // While the receive loop is active its ring, frames and RTP state stay; the counters below are
    // reset in either case.
    if (!c->recv_active) free_receive_state(c, st);
    reset_counts(st);
    st.control_url[0] = '\0';
    st.payload_type = 0;
    st.last_seq = 0;
  }
  c->authorization[0] = '\0';
  // The settings requests use the same auth record, so they too start again without earlier
  // authentication state.
  c->auth = HttpAuth{};
  RTSP_SessionSet(c, "", 0);
  // The receive thread reads again only after the next PLAY.
  __atomic_store_n(&c->last_done, 0u, __ATOMIC_RELAXED);
  // Runs with c->lock held, which a replacement put into the table has to allow for.
  g_link_ops.DVR_SetIpcamLink(ch, 1);
  pthread_mutex_unlock(&c->lock);
  // The slots go under the lookup's lock, which a settings pass holds
  // across its requests; never both locks at once.
  pthread_mutex_lock(&c->lookup_lock);
  RTSP_ClearSettingSlots(c);
  pthread_mutex_unlock(&c->lookup_lock);
  return rc;
}

// Looks at the media descriptors only; the RTSP socket is not counted.
int RTSP_CountClosedSockets(const RTSP_ClientContext* c) {
  int n = 0;
  for (const RTSP_StreamRecord& st : c->stream)
    for (int32_t fd : st.sock) n += fd < 0;
  return n;
}

int RTSP_IsStreamDown(const RTSP_ClientContext* c) {
  const int n = RTSP_CountClosedSockets(c);
  // Two open descriptors are enough, for example a UDP video pair without audio, or one TCP socket
  // each for video and audio.
  if (n < 3) return 0;
  // A single open descriptor is the normal state of model 0, whose file fills one place; for any
  // other model the stream is down.
  if (n == 3) return IPCAM_Model(c->cfg->flags) == 0 ? 0 : 1;
  const int method = IPCAM_Method(c->cfg->flags);
  // With nothing open the stream is down, unless the method works without media sockets.
  return method == 1 || method == 4 ? 0 : 1;
}
