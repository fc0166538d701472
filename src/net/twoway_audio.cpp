/*
 * Carries a client's audio from a TCP socket to the core's queue with three threads that share a
 * state word, a ring and a mutex. The server thread accepts the client and carries out pauses, the
 * receive thread moves socket bytes into the ring, and the write thread cuts them into blocks for
 * the core. Callers create the threads, name the peer and then switch to RUN; the threads notice a
 * change by rereading the state after a sleep or a wake-up. Destruction sets CLOSING and joins the
 * threads before the ring is freed.
 */
#include "net/twoway_audio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/clock.h"
#include "common/debug_print.h"
#include "net/twoway_ring.h"

namespace {

// Stands in until the core installs its own function. Since -1 means "refused for now", the write
// thread keeps retrying its block while the talk runs.
int refuse_block(int, const uint8_t*) { return -1; }
constexpr tTwoWayAudioOps kTwaOps = {refuse_block};
tTwoWayAudioOps g_ops = kTwaOps;

// The state word is read by the threads without the lock; the ring, the
// sockets, the port and the peer change only under `mu`.
struct Module {
  std::atomic<int> state{TWOWAY_AUDIO_STS_CLOSED};
  int port = 0;
  int listen_fd = -1;
  int client_fd = -1;
  tTwoWayRing* ring = nullptr;
  uint64_t ring_gen = 0;     // counts ring resets
  bool writer_busy = false;  // the write thread works on the oldest buffer
  // Kept in network byte order, as accept4() and inet_pton() deliver it, so the two compare
  // directly.
  in_addr_t peer = 0;
  bool peer_named = false;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  // The server thread sleeps on this one during PAUSE. data_cv is for the write thread when the
  // ring is empty; space_cv is for the receive thread when the ring is full and for run_module()
  // while the writer is busy.
  pthread_cond_t run_cv = PTHREAD_COND_INITIALIZER;
  pthread_cond_t data_cv = PTHREAD_COND_INITIALIZER;
  pthread_cond_t space_cv = PTHREAD_COND_INITIALIZER;
  pthread_t server{}, recv{}, write{};
  std::atomic<bool> server_alive{false};
  bool server_ready = false;  // the server thread has tried its listener
  pthread_cond_t ready_cv = PTHREAD_COND_INITIALIZER;
  bool workers_joined = false;
  std::atomic<unsigned> pauses{0};  // the server thread's completed pause steps
  void (*on)() = nullptr;
  void (*off)() = nullptr;
  // Each flag is taken with exchange(), so a second caller of the same operation is turned away at
  // once instead of waiting.
  std::atomic<bool> creating{false}, destroying{false}, changing{false};
};
Module g;

int state() { return g.state.load(); }

// Call with mu held: the workers test the state under mu before they wait, so a wake-up cannot
// fall between their test and their wait.
void wake_workers() {
  pthread_cond_broadcast(&g.space_cv);
  pthread_cond_broadcast(&g.data_cv);
}

// Both the server thread and DestroyTwoWayThread() come here. The flag keeps the second from
// joining a thread twice, and Destroy calls it only after the server thread has ended.
void join_workers() {
  if (g.workers_joined) return;
  pthread_join(g.recv, nullptr);
  pthread_join(g.write, nullptr);
  g.workers_joined = true;
}

// Caller holds mu.
void drop_client() {
  // The receive thread reads the socket with mu held, so the descriptor cannot be closed under a
  // running recv().
  if (g.client_fd >= 0) close(g.client_fd);
  g.client_fd = -1;
}

// A pending connection in RUN: only the named peer becomes the client, and
// it replaces the one before.
void take_connection(int lfd) {
  struct sockaddr_in from{};
  socklen_t len = sizeof from;
  const int fd = accept4(lfd, reinterpret_cast<struct sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    COM_DBG("accept(%d) error - (error num:%d)%s\n", lfd, errno, strerror(errno));
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  pthread_mutex_lock(&g.mu);
  const bool allowed = g.peer_named && from.sin_addr.s_addr == g.peer;
  pthread_mutex_unlock(&g.mu);
  if (!allowed) {
    COM_DBG("TwoWay audio refuses [%s:%d]: not the talk's peer.\n", text, ntohs(from.sin_port));
    close(fd);
    return;
  }
  // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set here.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    COM_DBG("fcntl(%d) failed: %s\n", fd, strerror(errno));
    close(fd);
    return;
  }
  // The hook runs on the server thread without mu, so it may call functions that take the lock. It
  // must not ask for PAUSE: pause_module() would wait for this very thread.
  if (g.on) g.on();
  pthread_mutex_lock(&g.mu);
  // The state may have left RUN while the hook ran, so it is tested again under mu before the
  // socket becomes the client.
  if (state() != TWOWAY_AUDIO_STS_RUN) {
    close(fd);
  } else {
    drop_client();
    g.client_fd = fd;
    COM_DBG("TCP_Server() will accept from [%s:%d].\n", text, ntohs(from.sin_port));
  }
  pthread_mutex_unlock(&g.mu);
}

// Called whether or not the listener opened, since CreateTwoWayThread() waits for server_ready and
// would otherwise never return.
void server_ready(bool alive) {
  pthread_mutex_lock(&g.mu);
  g.server_alive = alive;
  g.server_ready = true;
  pthread_cond_broadcast(&g.ready_cv);
  pthread_mutex_unlock(&g.mu);
}

void* TwoWayAudioServer(void*) {
  const bool listening = OpenTwoWaySocket() == 0;
  server_ready(listening);
  if (!listening) return nullptr;
  for (;;) {
    const int s = state();
    if (s == TWOWAY_AUDIO_STS_CLOSING) {
      pthread_mutex_lock(&g.mu);
      // A worker may be asleep on a full or empty ring; without this wake-up the join below could
      // wait forever.
      wake_workers();
      pthread_mutex_unlock(&g.mu);
      join_workers();
      CloseTwoWaySocket();
      COM_DBG("Destroy TwoWayAudioServer().\n");
      break;
    }
    if (s == TWOWAY_AUDIO_STS_PAUSE) {
      pthread_mutex_lock(&g.mu);
      drop_client();
      pthread_mutex_unlock(&g.mu);
      if (g.off) g.off();
      pthread_mutex_lock(&g.mu);
      // Counted only after the client is dropped and the off hook has returned, because
      // pause_module() takes a new count as proof of both. The PAUSE set at creation passes
      // through here as well.
      g.pauses.fetch_add(1);
      wake_workers();
      while (state() == TWOWAY_AUDIO_STS_PAUSE) pthread_cond_wait(&g.run_cv, &g.mu);
      pthread_mutex_unlock(&g.mu);
    } else if (s == TWOWAY_AUDIO_STS_CLOSED) {
      COM_DBG("WARNNING: Setting TWOWAY_AUDIO_STS_CLOSED mode after to close the thread.\n");
      CLK_SleepMs(1000);
    } else {
      CLK_SleepMs(10);
      // The port changes only in PAUSE, so the listener stays put in RUN.
      pthread_mutex_lock(&g.mu);
      const int lfd = g.listen_fd;
      pthread_mutex_unlock(&g.mu);
      struct pollfd p = {lfd, POLLIN, 0};
      // A zero time-out makes this a mere look; the pace comes from the 10 ms sleep above, during
      // which a state change can take effect.
      if (lfd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) take_connection(lfd);
    }
  }
  // Also releases a pause_module() that is still waiting for a pause step this thread will not
  // make.
  g.server_alive = false;
  return nullptr;
}

void* TwoWayAudioRecv(void*) {
  while (state() != TWOWAY_AUDIO_STS_CLOSING) {
    pthread_mutex_lock(&g.mu);
    if (g.client_fd < 0) {
      pthread_mutex_unlock(&g.mu);
      CLK_SleepMs(100);
      continue;
    }
    // A full ring leaves the client's bytes in the socket until a buffer is free.
    while (g.ring->count == kTwaRingBuffers && state() == TWOWAY_AUDIO_STS_RUN)
      pthread_cond_wait(&g.space_cv, &g.mu);
    // Waiting released mu, so a pause may have dropped the client meanwhile; both conditions are
    // tested again. With RUN still set here the ring has a free buffer, so TWA_RingSpace() is not
    // null.
    if (state() == TWOWAY_AUDIO_STS_RUN && g.client_fd >= 0) {
      // MSG_DONTWAIT keeps the call from blocking while mu is held. A result of 0 or -1 commits
      // nothing.
      const ssize_t n = recv(g.client_fd, TWA_RingSpace(g.ring), kTwaBufferSize, MSG_DONTWAIT);
      if (n > 0) {
        TWA_RingCommit(g.ring, static_cast<int>(n));
        pthread_cond_signal(&g.data_cv);
      }
    }
    pthread_mutex_unlock(&g.mu);
    CLK_SleepMs(10);
  }
  COM_DBG("Destroy TwoWayAudioRecv().\n");
  return nullptr;
}

// Hands one block on; while the core's queue is full it tries again every
// 10 ms, as long as the talk runs.
void put_block(const uint8_t* block, void*) {
  // If the talk leaves RUN while the queue refuses, the block is given up, which lets the write
  // thread finish its buffer and clear writer_busy.
  while (g_ops.DVR_TwoWayAudioPut(0, block) != 0) {
    if (state() != TWOWAY_AUDIO_STS_RUN) return;
    CLK_SleepMs(10);
  }
}

void* TwoWayAudioWrite(void*) {
  tTwoWayStage stage{};
  uint64_t gen = 0;
  while (state() != TWOWAY_AUDIO_STS_CLOSING) {
    pthread_mutex_lock(&g.mu);
    // Buffers that are already filled are still played after the client has gone; the thread idles
    // only when both are missing.
    if (g.client_fd < 0 && g.ring->count == 0) {
      pthread_mutex_unlock(&g.mu);
      CLK_SleepMs(100);
      continue;
    }
    while (g.ring->count == 0 && state() == TWOWAY_AUDIO_STS_RUN) pthread_cond_wait(&g.data_cv, &g.mu);
    if (state() != TWOWAY_AUDIO_STS_RUN || g.ring->count == 0) {
      pthread_mutex_unlock(&g.mu);
      if (state() != TWOWAY_AUDIO_STS_CLOSING) CLK_SleepMs(10);
      continue;
    }
    // A new talk starts with an empty block.
    if (gen != g.ring_gen) stage.fill = 0;
    gen = g.ring_gen;
    int n = 0;
    const uint8_t* p = TWA_RingData(g.ring, &n);
    g.writer_busy = true;
    pthread_mutex_unlock(&g.mu);
    // The receive side never writes the oldest filled buffer, and a ring
    // reset waits for writer_busy, so the bytes are read outside the lock.
    TWA_StageFeed(&stage, p, n, put_block, nullptr);
    pthread_mutex_lock(&g.mu);
    g.writer_busy = false;
    // Released only after the bytes are used: until then the buffer stays in the count, and the
    // receive thread cannot be given it.
    TWA_RingRelease(g.ring);
    // Has to be a broadcast, since the receive thread and run_module() may both wait on space_cv
    // for different reasons.
    pthread_cond_broadcast(&g.space_cv);
    pthread_mutex_unlock(&g.mu);
  }
  COM_DBG("Destroy TwoWayAudioWrite().\n");
  return nullptr;
}

int pause_module() {
  if (state() == TWOWAY_AUDIO_STS_PAUSE) return 0;
  pthread_mutex_lock(&g.mu);
  // Read under mu before the state changes, so the server thread's next step is sure to differ
  // from it: with 4 read here, the wait ends at 5.
  const unsigned before = g.pauses.load();
  g.state = TWOWAY_AUDIO_STS_PAUSE;
  wake_workers();
  pthread_mutex_unlock(&g.mu);
  COM_DBG("TwoWayThread PAUSE.\n");
  // Back once the server thread has dropped the client and run the off hook.
  while (g.server_alive.load() && g.pauses.load() == before) {
    COM_DBG("Wait to pause TwoWayThread.\n");
    CLK_SleepMs(10);
  }
  return 0;
}

int run_module() {
  // Already running: the talk goes on as it is (its writer may be waiting
  // on the core's queue, which only a pause would cut short).
  if (state() == TWOWAY_AUDIO_STS_RUN) return 0;
  // In PAUSE, put_block() gives up after at most one more 10 ms sleep if the core refuses, so the
  // wait for writer_busy ends. Resetting the ring earlier would pull the buffer from under the
  // write thread.
  pthread_mutex_lock(&g.mu);
  while (g.writer_busy) pthread_cond_wait(&g.space_cv, &g.mu);
  TWA_RingReset(g.ring);
  // Tells the write thread to discard the partial block it holds, which lies outside the ring.
  ++g.ring_gen;
  g.state = TWOWAY_AUDIO_STS_RUN;
  pthread_cond_broadcast(&g.run_cv);
  pthread_mutex_unlock(&g.mu);
  COM_DBG("TwoWayThread RUN.\n");
  return 0;
}

}  // namespace

tTwoWayAudioOps* TWA_Ops() { return &g_ops; }
void TWA_ResetOps() { g_ops = kTwaOps; }

int OpenTwoWaySocket() {
  pthread_mutex_lock(&g.mu);
  const int port = g.port;
  pthread_mutex_unlock(&g.mu);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0;
  if (!ok) COM_DBG("socket build failed.\n");
  // A pending connection can vanish between poll() and accept4(); with a non-blocking listener the
  // accept then fails instead of stalling the server thread.
  if (ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    COM_DBG("fcntl() error.\n");
    ok = false;
  }
  if (ok) {
    const int one = 1;
    // Lets the port be bound again while earlier connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
      COM_DBG("Fail to bind(port = %d\n).", port);
      ok = false;
    } else if (listen(fd, 5) != 0) {
      COM_DBG("Fail to listen.\n");
      ok = false;
    }
  }
  if (!ok) {
    if (fd >= 0) close(fd);
    COM_DBG("audio server fd(%d) error.\n", fd);
    return -1;
  }
  // The descriptor is published only once it listens; a failure above leaves listen_fd untouched.
  pthread_mutex_lock(&g.mu);
  g.listen_fd = fd;
  pthread_mutex_unlock(&g.mu);
  return 0;
}

int CloseTwoWaySocket() {
  pthread_mutex_lock(&g.mu);
  const int fd = g.listen_fd;
  // Cleared under mu before the close, so two callers cannot close the same descriptor. With no
  // listener open the result is -1.
  g.listen_fd = -1;
  pthread_mutex_unlock(&g.mu);
  if (fd < 0 || close(fd) != 0) {
    COM_DBG("audio server fd(%d) close failed.\n", fd);
    return -1;
  }
  return 0;
}

int CreateTwoWayThread() {
  if (g.creating.exchange(true)) {
    COM_DBG("TwoWayThread is being created.\n");
    return -1;
  }
  if (state() != TWOWAY_AUDIO_STS_CLOSED) {
    COM_DBG("TwoWayThread has been created.\n");
    g.creating = false;
    return -1;
  }
  pthread_mutex_lock(&g.mu);
  g.client_fd = -1;
  g.listen_fd = -1;
  g.writer_busy = false;
  g.ring = new (std::nothrow) tTwoWayRing;
  if (g.ring) TWA_RingReset(g.ring);
  pthread_mutex_unlock(&g.mu);
  if (!g.ring) {
    COM_DBG("pRingBuf malloc failed.\n");
    g.creating = false;
    return -1;
  }
  // PAUSE before the threads run, so a state change right after creation holds.
  g.state = TWOWAY_AUDIO_STS_PAUSE;
  g.workers_joined = false;
  int rc = pthread_create(&g.write, nullptr, TwoWayAudioWrite, nullptr);
  if (rc != 0) {
    COM_DBG("TwoWayAudioWrite create failed(%s).\n", strerror(rc));
  } else if ((rc = pthread_create(&g.recv, nullptr, TwoWayAudioRecv, nullptr)) != 0) {
    // The write thread needs no wake-up here: with no client and an empty ring it only sleeps 100
    // ms at a time and then sees CLOSING.
    g.state = TWOWAY_AUDIO_STS_CLOSING;
    pthread_join(g.write, nullptr);
    COM_DBG("TwoWayAudioRecv create failed(%s).\n", strerror(rc));
  } else {
    // Both are set before the thread starts, since afterwards they could overwrite what it reports
    // through server_ready().
    g.server_alive = true;
    g.server_ready = false;
    if ((rc = pthread_create(&g.server, nullptr, TwoWayAudioServer, nullptr)) == 0) {
      // Back once the listener is open (or could not be): a client may connect at once.
      pthread_mutex_lock(&g.mu);
      while (!g.server_ready) pthread_cond_wait(&g.ready_cv, &g.mu);
      pthread_mutex_unlock(&g.mu);
    } else {
      g.server_alive = false;
      g.state = TWOWAY_AUDIO_STS_CLOSING;
      pthread_mutex_lock(&g.mu);
      wake_workers();
      pthread_mutex_unlock(&g.mu);
      join_workers();
      COM_DBG("TwoWayThread create failed(%s).\n", strerror(rc));
    }
  }
  // By now each worker that was started has been joined, so the ring can be freed. The caller gets
  // the positive pthread_create() error.
  if (rc != 0) {
    g.state = TWOWAY_AUDIO_STS_CLOSED;
    delete g.ring;
    g.ring = nullptr;
  } else {
    COM_DBG("Create TwoWayThread successfully.\n");
  }
  g.creating = false;
  return rc;
}

int DestroyTwoWayThread() {
  if (g.destroying.exchange(true)) {
    COM_DBG("TwoWayThread is being destroying.\n");
    return -1;
  }
  const int s = state();
  if (s != TWOWAY_AUDIO_STS_PAUSE && s != TWOWAY_AUDIO_STS_RUN) {
    COM_DBG("TwoWayThread has been destroyed.\n");
    g.destroying = false;
    return -1;
  }
  pthread_mutex_lock(&g.mu);
  // Changed under mu so that the server thread, which tests for PAUSE under the same lock, cannot
  // miss the broadcast.
  g.state = TWOWAY_AUDIO_STS_CLOSING;
  pthread_cond_broadcast(&g.run_cv);
  wake_workers();
  pthread_mutex_unlock(&g.mu);
  // The server thread joins the other two; one that ended early left them.
  pthread_join(g.server, nullptr);
  pthread_mutex_lock(&g.mu);
  wake_workers();
  pthread_mutex_unlock(&g.mu);
  join_workers();
  pthread_mutex_lock(&g.mu);
  drop_client();
  // The server thread normally closes the listener itself; one is left here when that thread ended
  // early and a port change in PAUSE opened another.
  const bool listening = g.listen_fd >= 0;
  delete g.ring;
  g.ring = nullptr;
  pthread_mutex_unlock(&g.mu);
  if (listening) CloseTwoWaySocket();
  // Set last: CreateTwoWayThread() refuses any other state, so no new ring is made before the old
  // one is gone.
  g.state = TWOWAY_AUDIO_STS_CLOSED;
  COM_DBG("Destroy TwoWayThread successfully.\n");
  g.destroying = false;
  return 0;
}

int SetTwoWayThreadState(int s) {
  if (g.changing.exchange(true)) {
    COM_DBG("This function is running.\n");
    return -2;
  }
  int rc = 0;
  const int now = state();
  if (s == TWOWAY_AUDIO_STS_CLOSING) {
    COM_DBG("TwoWayThread is being destroyed.\n");
    rc = -1;
  } else if (s == TWOWAY_AUDIO_STS_CLOSED) {
    COM_DBG("Please using DestroyTwoWayThread() to destroy TwoWayThread.\n");
    rc = -1;
  } else if (s == TWOWAY_AUDIO_STS_PAUSE || s == TWOWAY_AUDIO_STS_RUN) {
    // Both targets need existing threads and a ring, so they are refused before creation and
    // during destruction.
    if (now == TWOWAY_AUDIO_STS_CLOSED || now == TWOWAY_AUDIO_STS_CLOSING) {
      COM_DBG("Please initialize TwoWayThread first.\n");
      rc = -1;
    } else {
      rc = s == TWOWAY_AUDIO_STS_PAUSE ? pause_module() : run_module();
    }
  }
  g.changing = false;
  return rc;
}

int GetTwoWayThreadState() { return state(); }

int SetTwoWayAudioPort(int port) {
  if (port < 0 || port > 65535) return -1;
  pthread_mutex_lock(&g.mu);
  const int old = g.port;
  pthread_mutex_unlock(&g.mu);
  // Naming the current port succeeds in any state, RUN included, without touching the listener.
  if (port == old) return 0;
  const int s = state();
  if (s == TWOWAY_AUDIO_STS_RUN) {
    COM_DBG("TwoWay Audio port could be changed at PAUSE mode.\n");
    return -1;
  }
  pthread_mutex_lock(&g.mu);
  g.port = port;
  const int fd = g.listen_fd;
  pthread_mutex_unlock(&g.mu);
  // Outside PAUSE the number is only stored; OpenTwoWaySocket() reads it when the server thread
  // starts.
  if (s != TWOWAY_AUDIO_STS_PAUSE) return 0;
  if (fd >= 0 && CloseTwoWaySocket() != 0) {
    COM_DBG("TwoWaySocket fd(%d) close failed.\n", fd);
    return -1;
  }
  if (OpenTwoWaySocket() != 0) {
    COM_DBG("TwoWaySocket fd(%d) open failed.\n", fd);
    return -1;
  }
  return 0;
}

int GetTwoWayAudioPort() {
  pthread_mutex_lock(&g.mu);
  const int port = g.port;
  pthread_mutex_unlock(&g.mu);
  return port;
}

int SetTwoWayAudioPeer(const char* addr) {
  struct in_addr a{};
  const bool none = !addr || !addr[0];
  if (!none) {
    // The web server may give an IPv4 client in its IPv6-mapped form.
    const char* v4 = strncmp(addr, "::ffff:", 7) == 0 ? addr + 7 : addr;
    if (inet_pton(AF_INET, v4, &a) != 1) return -1;
  }
  pthread_mutex_lock(&g.mu);
  g.peer_named = !none;
  g.peer = none ? 0 : a.s_addr;
  pthread_mutex_unlock(&g.mu);
  return 0;
}

int SetTwoWayAudioOnCallback(void (*fn)()) {
  g.on = fn;
  return 0;
}

int SetTwoWayAudioOffCallback(void (*fn)()) {
  g.off = fn;
  return 0;
}
