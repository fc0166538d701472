/*
 * Serves one monitor's front end over two Unix stream sockets, command and data, with one client
 * at a time on each. A server thread accepts the client and starts three threads: a receiver reads
 * framed messages into a queue, a second thread hands them to IPC_Command_Action, and a sender
 * writes out what was put in the send queue. They share the run flags, sockets and queues in the
 * endpoint; conn_mu guards start and teardown, and g_state_mu the announcements of active flags.
 * When a client is lost only its threads end, and the server waits for the next one.
 */
#include "ui/ipc_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "ui/gui_presence.h"
#include "ui/keymap.h"
#include "ui/priority_q.h"

namespace {

constexpr const char* kCommandPath = "/var/MONITOR_%02d_IPC_COMMAND";
constexpr const char* kDataPath = "/var/MONITOR_%02d_IPC_DATA";
constexpr const char* kTriggerLog = "/var/TriggerPortLog";
// Failed reads the receiver accepts before it gives the client up; the count is refilled only by a
// message that gets queued.
constexpr int kReadRetries = 5;
constexpr int kServerWaitMs = 5000;
constexpr int64_t kRecvWaitMs = 500;
constexpr int64_t kIdlePauseMs = 200;
constexpr int64_t kReadyPollMs = 50;
// Only the recorder's own user (the front end runs as it) may connect.
constexpr mode_t kSocketMode = 0600;


// One descriptor for all links, -1 while closed. IPC_Create opens it on first use; IPC_Destroy
// leaves it open, and IPC_CloseTriggerLog closes it.
int g_trigger_fd = -1;
pthread_mutex_t g_trigger_mu = PTHREAD_MUTEX_INITIALIZER;

pthread_mutex_t g_last_key_mu = PTHREAD_MUTEX_INITIALIZER;
// The two words form one value, so they are read and written together under the mutex. All ones is
// the start value, and IPC_Create puts it back for each new link.
uint32_t g_last_key[2] = {~0u, ~0u};

// Every change of a thread's active flag is broadcast here, so the link
// tests can wait for a state instead of polling it.
pthread_mutex_t g_state_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_state_cv = PTHREAD_COND_INITIALIZER;

void set_active(tIPC_Thread* th, uint32_t on) {
  pthread_mutex_lock(&g_state_mu);
  th->active = on;
  pthread_cond_broadcast(&g_state_cv);
  pthread_mutex_unlock(&g_state_mu);
}

// Wakes every thread waiting on the queue; the run flag is read under the
// same mutex, so the wake-up is never lost.
void wake_queue(PriorityQ* q) {
  if (!q) return;
  pthread_mutex_lock(&q->mutex);
  pthread_cond_broadcast(&q->cond);
  pthread_mutex_unlock(&q->mutex);
}

// Only for a thread that is not running: this forgets the handle and clears started, so a live
// thread could no longer be joined. The queue is kept by passing the old one in.
void init_thread(tIPC_Thread* th, PriorityQ* q) {
  th->handle = pthread_t{};
  th->bRun = 0;
  th->active = 0;
  th->socket = -1;
  th->queue = q;
  th->started = false;
}

// Cuts at the first underscore: "/var/MONITOR_00_IPC_COMMAND" gives "00_IPC_COMMAND". A path
// without one is used whole.
const char* short_name(const tIPC_Endpoint* ep) {
  const char* u = strchr(ep->path, '_');
  return u ? u + 1 : ep->path;
}

PriorityQ* new_queue(const tIPC_Endpoint* ep, const char* suffix) {
  char name[48];
  // At most 40 characters of the name are kept, so the longest suffix used here, five characters,
  // and the terminator still fit in 48 bytes.
  snprintf(name, sizeof name, "%.40s%s", short_name(ep), suffix);
  return PriorityQ_Create(name, kIPC_QueueCapacity);
}

// Reads until n bytes are in, EOF or an error: the count read.
ssize_t read_full(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, static_cast<uint8_t*>(buf) + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return static_cast<ssize_t>(got);
}

// Writes everything; a peer that closed gives -1, never SIGPIPE.
ssize_t write_full(int fd, const void* buf, size_t n) {
  // Descriptor 0 counts as no socket, just like -1; the caller sees 0 bytes written, not an error.
  if (fd < 1) return 0;
  size_t put = 0;
  while (put < n) {
    ssize_t w = send(fd, static_cast<const uint8_t*>(buf) + put, n - put, MSG_NOSIGNAL);
    // send() works on sockets only; for a descriptor of another kind, such as a pipe, the same
    // bytes go through write().
    if (w < 0 && errno == ENOTSOCK) w = write(fd, static_cast<const uint8_t*>(buf) + put, n - put);
    if (w > 0) {
      put += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(put);
}

// The thread's next queued message, waiting while its queue is empty and
// the thread runs; null when stopping, woken empty, or without a queue.
PriorityQNode* next_node(tIPC_Thread* th, const char* file, int line) {
  PriorityQ* q = th->queue;
  if (!q) return nullptr;
  q->lock(file, line, q);
  // A single wait, not a loop: a wake-up that brings no message makes pop return null, and the
  // thread loops then look at bRun again. That is how wake_queue gets a stopping thread out of
  // here.
  if (q->isEmpty(q) && th->bRun) q->wait(q);
  PriorityQNode* node = q->pop(q);
  q->unlock(q);
  return node;
}

void* sender_thread(void* arg) {
  auto* ep = static_cast<tIPC_Endpoint*>(arg);
  tIPC_Thread* th = &ep->SendThread;
  set_active(th, 1);
  while (th->bRun) {
    PriorityQ* q = th->queue;
    PriorityQNode* node = next_node(th, "ui/ipc_link", __LINE__);
    if (!node) {
      if (!th->bRun) break;
      if (q) COM_DBG("[%s]: Nothing to send\n", ep->path);
      // Without a queue next_node returns at once, so this pause keeps the loop from spinning.
      CLK_SleepMs(kIdlePauseMs);
      continue;
    }
    const ssize_t n = write_full(th->socket, node->data, node->size);
    // A failed write loses this message and the loop goes on. Noticing that the peer has gone is
    // left to the receiver.
    if (n < 1) COM_DBG("[%s]: IPC_Write(): Error[%d]\n", ep->path, static_cast<int>(n));
    q->freeNode(node);
  }
  COM_DBG("[%s]: Thread Exiting\n", ep->path);
  set_active(th, 0);
  return nullptr;
}

void* receiver_thread(void* arg) {
  auto* ep = static_cast<tIPC_Endpoint*>(arg);
  tIPC_Thread* th = &ep->RecvThread;
  set_active(th, 1);
  // On a closed socket poll reports readable and IPC_Read fails at once, so the five tries pass
  // quickly and the loop ends with retry at 0. If bRun ends the loop instead, retry is above 0 and
  // whoever cleared the flag does the teardown.
  int retry = kReadRetries;
  while (th->bRun) {
    // The 500 ms limit lets the loop look at bRun again even when the peer stays silent.
    if (CLK_PollFd(th->socket, POLLIN, CLK_MonoMs() + kRecvWaitMs) <= 0) continue;
    tIPC_Header hdr;
    tIPC_DataToServ* body = nullptr;
    if (IPC_Read(th->socket, &hdr, &body) < 1) {
      if (--retry == 0) break;
      continue;
    }
    // Outside this GUI mode the message is read and dropped, so the stream stays in step, but the
    // retry count is not refilled.
    if (DVR_IsGuiMode(ep->monitor, kGuiConfigured)) {
      retry = kReadRetries;
      // IPC_QueueMessage makes its own block from header and body, which is why body is freed here
      // whether or not it was queued.
      IPC_QueueMessage(th, &hdr, body, hdr.priority);
    }
    free(body);
  }
  COM_DBG("[%s][%d]: retry = %d\n", ep->path, ep->monitor, retry);
  if (retry == 0) IPC_Close_Thread_For_Reconnection(ep);
  COM_DBG("[%s][%d]: Thread Exiting\n", ep->path, ep->monitor);
  set_active(th, 0);
  return nullptr;
}

void* recv_process_thread(void* arg) {
  auto* ep = static_cast<tIPC_Endpoint*>(arg);
  tIPC_Thread* th = &ep->RecvProcessThread;
  set_active(th, 1);
  while (th->bRun) {
    PriorityQ* q = th->queue;
    PriorityQNode* node = next_node(th, "ui/ipc_link", __LINE__);
    if (!node) {
      if (!q) CLK_SleepMs(kIdlePauseMs);
      continue;
    }
    // The size test comes first, so the two marker bytes are looked at only when a whole header is
    // there.
    if (node->size < sizeof(tIPC_Header) || node->data[0] != '@' || node->data[1] != '6') {
      const uint8_t b0 = node->size > 0 ? node->data[0] : 0, b1 = node->size > 1 ? node->data[1] : 0;
      COM_DBG("[%s]: Error: Wrong Header, expect  @6[0x%02x][0x%02x]: [0x%02x][0x%02x]\n", ep->path, 0x40,
              0x36, b0, b1);
      q->freeNode(node);
      continue;
    }
    tIPC_Header hdr;
    memcpy(&hdr, node->data, sizeof hdr);
    // The handling reads any field of the 904 bytes: a shorter body is
    // handed on zero-filled, never as the queued bytes alone.
    tIPC_DataToServ body{};
    const size_t extra = node->size - sizeof hdr;
    // With bodysize 100 the queued block holds the header and 100 bytes; those are copied and the
    // other 804 stay zero. A block with only a header gives the handler a null body.
    if (extra > 0) memcpy(&body, node->data + sizeof hdr, extra < sizeof body ? extra : sizeof body);
    IPC_Command_Action(ep, ep->state, &hdr, extra > 0 ? &body : nullptr);
    q->freeNode(node);
  }
  COM_DBG("[%s]:Thread Exiting\n", ep->path);
  set_active(th, 0);
  return nullptr;
}

int start_thread(tIPC_Endpoint* ep, tIPC_Thread* th, void* (*fn)(void*)) {
  const int rc = pthread_create(&th->handle, nullptr, fn, ep);
  if (rc != 0) {
    // pthread_create returns its error code and does not set errno, hence strerror(rc).
    COM_DBG("[%s][%d]: pthread_create() Failure: [%s]\n", ep->path, ep->monitor, strerror(rc));
    th->bRun = 0;
    return -1;
  }
  th->started = true;
  return 0;
}

void join_thread(tIPC_Thread* th) {
  // The started flag makes a second join harmless: the receiver's close path and serve_client may
  // both come here for the same thread, and joining a thread twice is undefined. The flag is
  // cleared only after the join.
  if (!th->started) return;
  pthread_join(th->handle, nullptr);
  th->started = false;
}

// The peer must run as the recorder's user (or root).
bool peer_allowed(const tIPC_Endpoint* ep, int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies the identity the peer had when it connected, so the peer cannot choose it
  // in a message. If the lookup fails the peer is refused.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    COM_DBG("[%s]: getsockopt(SO_PEERCRED) Failure: [%s]\n", ep->path, strerror(errno));
    return false;
  }
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  COM_DBG("[%s]: peer uid %u pid %d refused\n", ep->path, static_cast<unsigned>(cred.uid),
          static_cast<int>(cred.pid));
  return false;
}

// Creates, binds (mode 0600) and listens; the socket or -1 with bRun cleared.
int listen_socket(tIPC_Endpoint* ep) {
  tIPC_Thread* svr = &ep->SvrThread;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("[%s][%d]: socket() Failure: [%s]\n", ep->path, ep->monitor, strerror(errno));
    svr->bRun = 0;
    return -1;
  }
  const std::string host = ROOT_ResolveForWrite(ep->path);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  int rc = -1;
  // The terminating zero must fit too, so a path as long as sun_path is already refused; the copy
  // below takes size() + 1 bytes.
  if (host.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
  } else {
    memcpy(addr.sun_path, host.c_str(), host.size() + 1);
    // A socket file outlives its socket, and bind fails with EADDRINUSE if the name exists.
    // Nothing removes the file at shutdown, so the one from the last run goes here.
    unlink(host.c_str());
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    COM_DBG("[%s][%d]: bind() Failure: [%s]\n", ep->path, ep->monitor, strerror(errno));
  } else if (chmod(host.c_str(), kSocketMode) != 0) {
    COM_DBG("[%s][%d]: chmod() Failure: [%s]\n", ep->path, ep->monitor, strerror(errno));
    rc = -1;
  } else if (listen(fd, 1) != 0) {
    COM_DBG("[%s][%d]: listen() Failure: [%s]\n", ep->path, ep->monitor, strerror(errno));
    rc = -1;
  }
  if (rc != 0) {
    close(fd);
    svr->bRun = 0;
    return -1;
  }
  return fd;
}

void reset_client_threads(tIPC_Endpoint* ep) {
  init_thread(&ep->SendThread, ep->SendThread.queue);
  init_thread(&ep->RecvThread, ep->RecvThread.queue);
  // The processing thread has no queue of its own; it takes from the one the receiver fills.
  init_thread(&ep->RecvProcessThread, ep->RecvThread.queue);
}

// The client threads end: run flags down, the socket shut, the queues woken.
void end_connection(tIPC_Endpoint* ep) {
  for (tIPC_Thread* th : {&ep->SendThread, &ep->RecvThread, &ep->RecvProcessThread}) th->bRun = 0;
  const int fd = ep->SendThread.socket;
  // Sender and receiver use the same descriptor, so one shutdown ends both directions. It is not
  // closed here: serve_client owns it and closes it once the threads are joined, so the number
  // cannot be reused under them.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  wake_queue(ep->SendThread.queue);
  wake_queue(ep->RecvThread.queue);
}

void serve_client(tIPC_Endpoint* ep, int cfd) {
  COM_DBG("[%s]: Connection Accepted\n", ep->path);
  // Held until all three threads are started. A receiver that fails at once then waits in
  // IPC_Close_Thread_For_Reconnection until the handles it has to join are stored.
  pthread_mutex_lock(&ep->conn_mu);
  ep->SendThread.socket = cfd;
  ep->RecvThread.socket = cfd;
  ep->SendThread.bRun = 1;
  ep->RecvThread.bRun = 1;
  ep->RecvProcessThread.bRun = 1;
  start_thread(ep, &ep->SendThread, sender_thread);
  start_thread(ep, &ep->RecvThread, receiver_thread);
  start_thread(ep, &ep->RecvProcessThread, recv_process_thread);
  pthread_mutex_unlock(&ep->conn_mu);

  // Only the command endpoint greets its client: the ready flag is cleared, and once the system is
  // up the monitor's current state is sent. The wait also watches the server's run flag, so
  // shutdown is not held up by a system that never gets ready.
  if (strstr(ep->path, "COMMAND")) {
    if (ep->link) ep->link->gui_ready = 0;
    while (ep->SvrThread.bRun && !DVR_SystemReady()) CLK_SleepMs(kReadyPollMs);
    if (ep->SvrThread.bRun && ep->IPC_SendState) {
      const StateRoutine* cur = ep->state ? ep->state->mon[ep->monitor].cur_state : nullptr;
      ep->IPC_SendState(ep, cur, 0, 1);
    }
  }
  // The receiver ends the connection; it joins the other two when the peer
  // went away, else they are joined here.
  join_thread(&ep->RecvThread);
  join_thread(&ep->SendThread);
  join_thread(&ep->RecvProcessThread);
  set_active(&ep->SendThread, 0);
  set_active(&ep->RecvThread, 0);
  ep->RecvThread.socket = -1;
  set_active(&ep->RecvProcessThread, 0);
  // end_connection reads this socket under the same mutex. Setting it to -1 before the close keeps
  // it from shutting down a descriptor number that has since gone to something else.
  pthread_mutex_lock(&ep->conn_mu);
  ep->SendThread.socket = -1;
  pthread_mutex_unlock(&ep->conn_mu);
  close(cfd);
  COM_DBG("[%s]: Thread destroy\n", ep->path);
}

void* server_thread(void* arg) {
  auto* ep = static_cast<tIPC_Endpoint*>(arg);
  tIPC_Thread* svr = &ep->SvrThread;
  COM_DBG("[%s][%d] Server Created!\n", ep->path, ep->monitor);
  // On failure bRun is already cleared, so the loop below is skipped and active never becomes 1,
  // which is what IPC_IsAllListening looks at.
  const int fd = listen_socket(ep);
  svr->socket = fd;
  while (svr->bRun) {
    set_active(svr, 1);
    // The second entry is the eventfd that IPC_DestroyEndpoint writes to, so shutdown need not
    // wait out the 5000 ms. It is never read back and stays readable; bRun ends the loop.
    struct pollfd pf[2] = {{fd, POLLIN, 0}, {ep->wake_fd, POLLIN, 0}};
    const int r = poll(pf, 2, kServerWaitMs);
    if (r < 0 && errno != EINTR) COM_DBG("select() error : %s\n", strerror(errno));
    if (r > 0 && svr->bRun && (pf[0].revents & POLLIN)) {
      COM_DBG("[%s][%d]: Waiting to accept connection\n", ep->path, ep->monitor);
      const int cfd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) {
        COM_DBG("[%s][%d]: accept() Failure: [%s]\n", ep->path, ep->monitor, strerror(errno));
        continue;
      }
      if (!peer_allowed(ep, cfd)) {
        close(cfd);
        continue;
      }
      // Runs on this thread and returns only when the client is gone, so a second client has to
      // wait in the listen backlog.
      serve_client(ep, cfd);
    }
    // No client thread is left at this point: serve_client has joined them, or none was started on
    // this pass.
    if (svr->bRun) reset_client_threads(ep);
  }
  COM_DBG("[%s]: Exiting\n", ep->path);
  if (fd >= 0) close(fd);
  svr->socket = -1;
  set_active(svr, 0);
  return nullptr;
}

void init_endpoint(tIPC_Endpoint* ep, tIPC* link, const char* fmt, int mon, StateDesc* sd) {
  ep->link = link;
  ep->monitor = mon;
  ep->state = sd;
  ep->body_seq = 0;
  ep->page_token = 0;
  snprintf(ep->path, sizeof ep->path, fmt, mon);
  init_thread(&ep->SvrThread, new_queue(ep, "-Svr"));
  init_thread(&ep->SendThread, new_queue(ep, "-Send"));
  init_thread(&ep->RecvThread, new_queue(ep, "-Recv"));
  init_thread(&ep->RecvProcessThread, ep->RecvThread.queue);
  ep->DVR_PutKeymap = DVR_PutKeymap;
  ep->DVR_KeyCodeToKeymap = DVR_KeyCodeToKeymap;
  ep->spare = nullptr;
  ep->IPC_SendState = IPC_SendState;
  ep->IPC_SendKeymap = IPC_SendKeymap;
  ep->IPC_SendOptAction = IPC_SendOptAction;
  ep->IPC_SendMenuAction = IPC_SendMenuAction;
  ep->IPC_SendListMenuAction = IPC_SendListMenuAction;
  ep->IPC_SendListMenuItemAction = IPC_SendListMenuItemAction;
  // This name is overloaded, with a version further down that takes the whole link. The type of
  // the function pointer picks the one that takes an endpoint.
  ep->IPC_SendShowMessage = IPC_SendShowMessage;
  ep->IPC_SendMenuPage = IPC_SendMenuPage;
  ep->IPC_SendSpecialCmd = IPC_SendSpecialCmd;
  ep->IPC_SendDisplayUpdate = IPC_SendDisplayUpdate;
  ep->IPC_SendChTables = IPC_SendChTables;
  ep->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_mutex_init(&ep->conn_mu, nullptr);
}

// All three threads must be up; a half-started or half-closed connection does not count.
bool clients_active(const tIPC_Endpoint& ep) {
  return ep.SendThread.active && ep.RecvThread.active && ep.RecvProcessThread.active;
}

bool all_connected(const tIPC* link) { return clients_active(link->CommandIPC) && clients_active(link->DataIPC); }

}  // namespace


void IPC_SetLastKeymap(uint32_t w0, uint32_t w1) {
  pthread_mutex_lock(&g_last_key_mu);
  g_last_key[0] = w0;
  g_last_key[1] = w1;
  pthread_mutex_unlock(&g_last_key_mu);
}

int IPC_IsLastKeymap(uint32_t w0, uint32_t w1) {
  pthread_mutex_lock(&g_last_key_mu);
  const bool same = g_last_key[0] == w0 && g_last_key[1] == w1;
  pthread_mutex_unlock(&g_last_key_mu);
  return same ? 1 : 0;
}

void IPC_LastKeymap(uint32_t* w0, uint32_t* w1) {
  pthread_mutex_lock(&g_last_key_mu);
  *w0 = g_last_key[0];
  *w1 = g_last_key[1];
  pthread_mutex_unlock(&g_last_key_mu);
}

tIPC* IPC_Create(StateDesc* sd, int mon) {
  IPC_SetLastKeymap(~0u, ~0u);
  // The touch setup depends only on the model number: 96 and 104 share one call, 8 has another,
  // and other models or a null sd get none.
  if (sd && (sd->model_id == 96 || sd->model_id == 104)) IPC_SetupTouchScreen();
  else if (sd && sd->model_id == 8) IPC_SetFixedTouchEnv();
  pthread_mutex_lock(&g_trigger_mu);
  if (g_trigger_fd < 0) {
    g_trigger_fd = ROOT_Open(kTriggerLog, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (g_trigger_fd < 0) COM_DBG("Open /var/Root_Main error: %s", strerror(errno));
  }
  pthread_mutex_unlock(&g_trigger_mu);
  auto* link = new (std::nothrow) tIPC{};
  if (!link) {
    COM_DBG("Monitor[%d]: MALLOC() error: %s\n", mon, strerror(errno));
    return nullptr;
  }
  // Each endpoint is filled in completely before its server thread starts, since that thread uses
  // the path, wake_fd and conn_mu from the beginning.
  init_endpoint(&link->CommandIPC, link, kCommandPath, mon, sd);
  // The result is not looked at: the link is returned even if a server thread could not be
  // created, and that endpoint's SvrThread.active then stays 0.
  IPC_CreateUnixSockets(&link->CommandIPC);
  init_endpoint(&link->DataIPC, link, kDataPath, mon, sd);
  IPC_CreateUnixSockets(&link->DataIPC);
  return link;
}

int IPC_CreateUnixSockets(tIPC_Endpoint* ep) {
  ep->SvrThread.bRun = 1;
  const int rc = pthread_create(&ep->SvrThread.handle, nullptr, server_thread, ep);
  if (rc != 0) {
    COM_DBG("[%s]: pthread_create() error: [%s]\n", ep->path, strerror(rc));
    ep->SvrThread.bRun = 0;
    return -1;
  }
  ep->SvrThread.started = true;
  return 0;
}

int IPC_IsAllListening(StateDesc* sd) {
  for (int m = 0; m < kIPC_LinkMonitors; ++m) {
    const tIPC* link = sd->mon[m].ipc;
    // The first monitor without a link ends the scan, so links are expected from monitor 0 upwards
    // without gaps. With no link at all the answer is 1.
    if (!link) break;
    // The shift binds tighter than the &: with monbits_on 5, binary 101, monitors 0 and 2 are
    // tested and monitor 1 is skipped.
    if (!(sd->monbits_on >> m & 1)) continue;
    if (!link->CommandIPC.SvrThread.active || !link->DataIPC.SvrThread.active) return 0;
  }
  return 1;
}

// Answers 1 or -1, never 0, so the result must not be used as a plain truth value. With wait_s of
// 0 or less it looks once and does not wait.
int IPC_IsConnected(tIPC* link, int wait_s) {
  if (!link) return -1;
  if (all_connected(link)) return 1;
  if (wait_s <= 0) return -1;
  const int64_t deadline = CLK_MonoMs() + static_cast<int64_t>(wait_s) * 1000;
  pthread_mutex_lock(&g_state_mu);
  // Tested again under the mutex that set_active takes, so a thread that comes up between this
  // test and the wait is not missed. The deadline is fixed, and every wake-up waits only for the
  // time left.
  bool up = all_connected(link);
  for (int64_t now = CLK_MonoMs(); !up && now < deadline; now = CLK_MonoMs()) {
    CLK_CondWaitMs(&g_state_cv, &g_state_mu, deadline - now);
    up = all_connected(link);
  }
  pthread_mutex_unlock(&g_state_mu);
  return up ? 1 : -1;
}

// Not the opposite of IPC_IsConnected: with just one of the six client threads active the link is
// busy and yet not connected. A null link counts as busy.
int IPC_IsLinkBusy(tIPC* link) {
  if (!link) return 1;
  for (const tIPC_Endpoint* ep : {&link->CommandIPC, &link->DataIPC})
    if (ep->SendThread.active || ep->RecvThread.active || ep->RecvProcessThread.active) return 1;
  return 0;
}

int IPC_IsReady(tIPC* link) { return link && link->gui_ready.load() ? 1 : 0; }

// Must not be called by the thread being stopped, as it ends in a join. The flag goes down before
// the shutdown and the wake-up, so a thread released by either of them finds bRun at 0.
void IPC_StopThread(tIPC_Thread* th) {
  set_active(th, 0);
  th->bRun = 0;
  const int fd = th->socket;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  wake_queue(th->queue);
  join_thread(th);
}

// Runs on the receiver thread itself after its last retry.
void IPC_Close_Thread_For_Reconnection(tIPC_Endpoint* ep) {
  COM_DBG("[%s]\n", ep->path);
  pthread_mutex_lock(&ep->conn_mu);
  IPC_StopThread(&ep->SendThread);
  // Other threads may still hold the queue: its messages go, the queue
  // stays and serves the next client.
  PriorityQ_Clear(ep->SendThread.queue);
  COM_DBG("[%s]\n", ep->path);
  IPC_StopThread(&ep->RecvProcessThread);
  pthread_mutex_unlock(&ep->conn_mu);
  // The receiver cannot join itself, so it only lowers its flag; serve_client is waiting in the
  // join for it and then closes the socket.
  ep->RecvThread.bRun = 0;
  COM_DBG("[%s]\n", ep->path);
}

void IPC_DestroyEndpoint(tIPC_Endpoint* ep) {
  COM_DBG("b4 Destroy SvrThread(%p)\n", static_cast<void*>(&ep->SvrThread));
  // The mutex is released before the joins below: the receiver may need it in its own close path,
  // and the server thread needs it at the end of serve_client. Joining while holding it would
  // deadlock.
  pthread_mutex_lock(&ep->conn_mu);
  ep->SvrThread.bRun = 0;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(ep->wake_fd, &one, sizeof one);
  end_connection(ep);
  pthread_mutex_unlock(&ep->conn_mu);
  join_thread(&ep->SvrThread);
  COM_DBG("b4 Destroy SendThread(%p)\n", static_cast<void*>(&ep->SendThread));
  // If the server thread had a client, it has already joined these threads, so the three calls
  // here find started false and only settle the flags. They come after the server's join, when no
  // new client thread can appear.
  IPC_StopThread(&ep->SendThread);
  COM_DBG("b4 Destroy RecvProcessThread(%p)\n", static_cast<void*>(&ep->RecvProcessThread));
  IPC_StopThread(&ep->RecvProcessThread);
  COM_DBG("b4 Destroy RecvThread(%p)\n", static_cast<void*>(&ep->RecvThread));
  IPC_StopThread(&ep->RecvThread);
  // Three queues for four threads, because RecvProcessThread.queue is the receiver's. Destroying
  // it as well would be a double free.
  PriorityQ_Destroy(ep->SvrThread.queue);
  PriorityQ_Destroy(ep->SendThread.queue);
  PriorityQ_Destroy(ep->RecvThread.queue);
  ep->SvrThread.queue = ep->SendThread.queue = ep->RecvThread.queue = ep->RecvProcessThread.queue = nullptr;
  if (ep->wake_fd >= 0) close(ep->wake_fd);
  ep->wake_fd = -1;
  pthread_mutex_destroy(&ep->conn_mu);
}

void IPC_Destroy(tIPC* link) {
  if (!link) return;
  COM_DBG("Destroy CommandIPC(%p)\n", static_cast<void*>(&link->CommandIPC));
  IPC_DestroyEndpoint(&link->CommandIPC);
  COM_DBG("Destroy DataIPC(%p)\n", static_cast<void*>(&link->DataIPC));
  IPC_DestroyEndpoint(&link->DataIPC);
  // Both endpoints' threads are joined by now, so none of them still reads the memory; pointers
  // held elsewhere are dead from here on.
  delete link;
}

// Returns the bytes taken, 0 for a negative descriptor and -1 for a failed read. A positive result
// can come with a null body; otherwise the caller owns the body and must free it.
int IPC_Read(int fd, tIPC_Header* hdr, tIPC_DataToServ** body) {
  *body = nullptr;
  if (fd < 0) return 0;
  uint8_t buf[sizeof(tIPC_Header)];
  constexpr ssize_t kHdr = sizeof buf;
  for (;;) {
    const ssize_t got = read_full(fd, buf, sizeof buf);
    if (got != kHdr) {
      COM_DBG("Invalid read size [%d/%d]\n", static_cast<int>(got), static_cast<int>(kHdr));
      return -1;
    }
    // Look for "@6"; bytes before it are the tail of something lost.
    for (;;) {
      ssize_t at = -1;
      for (ssize_t i = 0; i + 1 < kHdr; ++i)
        if (buf[i] == '@' && buf[i + 1] == '6') {
          at = i;
          break;
        }
      if (at == 0) goto found;
      if (at > 0) {
        COM_DBG("cur_size = %d\n", static_cast<int>(kHdr - at));
        // With the marker at offset 3, the first 3 bytes are dropped, the rest moves to the front
        // and 3 more bytes are read to complete the header. The next pass then finds the marker at
        // 0.
        memmove(buf, buf + at, static_cast<size_t>(kHdr - at));
        if (read_full(fd, buf + kHdr - at, static_cast<size_t>(at)) != at) break;  // a fresh read
        continue;
      }
      COM_DBG("Fail to find identifier\n");
      const ssize_t more = read_full(fd, buf, sizeof buf);
      if (more != kHdr) {
        COM_DBG("Invalid read size [%d/%d]\n", static_cast<int>(more), static_cast<int>(kHdr));
        return -1;
      }
    }
  }
found:
  memcpy(hdr, buf, sizeof *hdr);
  // A size of 0 is a message without a body. For one that is too large no body is read either; if
  // its bytes do follow, the next call skips them while looking for the marker.
  if (hdr->bodysize == 0 || hdr->bodysize > kIPC_DataToServSize) {
    COM_DBG("Discard invalid size(%d)\n", static_cast<int>(hdr->bodysize));
    return kHdr;
  }
  auto* b = static_cast<tIPC_DataToServ*>(calloc(1, sizeof(tIPC_DataToServ)));
  if (!b) {
    COM_DBG("CALLOC(%d)[tIPC_DataToServ]: Failed: [%s]\n", static_cast<int>(sizeof(tIPC_DataToServ)),
            strerror(errno));
    return kHdr;
  }
  // The front end always sends all 904 bytes; fewer before EOF is a failed read.
  const ssize_t got = read_full(fd, b, sizeof *b);
  if (got != static_cast<ssize_t>(sizeof *b)) {
    COM_DBG("Invalid read size [%d/%d]\n", static_cast<int>(got), static_cast<int>(sizeof *b));
    free(b);
    return -1;
  }
  *body = b;
  return static_cast<int>(kHdr + got);
}

// When body is given, it must hold at least hdr->bodysize bytes. With a null body only the header
// is queued, whatever its bodysize says.
int IPC_QueueMessage(tIPC_Thread* th, const tIPC_Header* hdr, const void* body, int prio) {
  PriorityQ* q = th->queue;
  if (!q) return -1;
  const uint32_t body_len = body ? hdr->bodysize : 0;
  auto* block = static_cast<uint8_t*>(malloc(sizeof *hdr + body_len));
  if (!block) return -1;
  memcpy(block, hdr, sizeof *hdr);
  if (body_len) memcpy(block + sizeof *hdr, body, body_len);
  pthread_mutex_lock(&q->mutex);
  // The block is freed below whatever insert returns, so the queue has to keep its own copy.
  const int rc = q->insert(q, block, static_cast<uint32_t>(sizeof *hdr + body_len), prio);
  q->signal(q);
  pthread_mutex_unlock(&q->mutex);
  free(block);
  return rc;
}

int IPC_ShutdownGUI() {
  COM_DBG("Not implement yet!\n");
  return -1;
}

// Writes straight to the descriptor, past the send queue. Header and body go into one buffer, and
// anything short of the full length is reported as -1.
int IPC_WriteMessage(int fd, const tIPC_Header* hdr, const void* body) {
  if (fd < 1) return -1;
  const size_t n = sizeof *hdr + (body ? hdr->bodysize : 0);
  uint8_t* block = static_cast<uint8_t*>(malloc(n));
  if (!block) return -1;
  memcpy(block, hdr, sizeof *hdr);
  if (n > sizeof *hdr) memcpy(block + sizeof *hdr, body, n - sizeof *hdr);
  const ssize_t w = write_full(fd, block, n);
  free(block);
  return w == static_cast<ssize_t>(n) ? static_cast<int>(w) : -1;
}

void IPC_CloseTriggerLog() {
  pthread_mutex_lock(&g_trigger_mu);
  if (g_trigger_fd >= 0) close(g_trigger_fd);
  g_trigger_fd = -1;
  pthread_mutex_unlock(&g_trigger_mu);
}

int IPC_SendShowMessage(tIPC* link, const char* text, int colour, int buttons, int flags, int prio) {
  if (!link) return -1;
  tIPC_Endpoint* ep = &link->DataIPC;
  if (!ep->IPC_SendShowMessage) return -1;
  // The endpoint's function takes the colour before the text, the reverse of this one, and reports
  // success as 1; callers here get 0 for success and -1 for anything else.
  return ep->IPC_SendShowMessage(ep, colour, text, buttons, flags, prio) == 1 ? 0 : -1;
}

// Goes over the command endpoint, unlike IPC_SendShowMessage, which uses the data one. The unnamed
// argument has no effect.
int IPC_SendDisplayUpdate(tIPC* link, int, int prio) {
  if (!link) return -1;
  tIPC_Endpoint* ep = &link->CommandIPC;
  if (!ep->IPC_SendDisplayUpdate) return -1;
  return ep->IPC_SendDisplayUpdate(ep, nullptr, prio) == 1 ? 0 : -1;
}
