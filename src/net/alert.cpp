/*
 * Sends event and alive notifications over TCP to a fixed number of destinations, each served by a
 * send thread and an alive thread. A message is built once per destination that accepts it, queued
 * under that destination's lock, moved by the send thread into its own records and tried until it
 * is sent or out of tries. The alive threads feed periodic messages in by the same path. Messages
 * are refused until Alert_Create has run; Alert_Destroy closes the entry again, joins the threads
 * and then frees what was left unsent.
 */
#include "net/alert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/buffer_util.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/net_info.h"
#include "common/state/unit_facts.h"
#include "hal/root_path.h"
#include "net/dns_resolver.h"
#include "net/ip_query.h"
#include "net/mail_up_ops.h"

namespace {

constexpr uint16_t kAlertType = 0x0301;

// One destination. The send thread alone owns `local` and `local_alive`
// and does the network I/O outside every lock; the shared queue and the
// alive slot are guarded by `mu`, whose condition wakes the send thread.
struct Dest {
  int index = 0;
  // Set before the threads start and cleared by Alert_Destroy; both threads test it in their loops
  // and waits.
  std::atomic<bool> running{false};
  pthread_t send_thread{};
  pthread_t alive_thread{};
  // Records which threads were really created, so that Alert_Destroy joins only those.
  bool send_started = false;
  bool alive_started = false;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  // The alive thread's sleep, cut short by a stop.
  pthread_mutex_t alive_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t alive_cv = PTHREAD_COND_INITIALIZER;
  // Holds one alive message, and a newer one replaces it. In this slot, as in the records below,
  // state 1 marks a pending record.
  tAlertAlarmStruct alive_slot{};
  tAlertAlarmStruct queue[kAlertQueueSlots]{};
  tAlertAlarmStruct local[kAlertQueueSlots]{};
  tAlertAlarmStruct local_alive{};
  int wake_fd = -1;  // a stop ends a connection wait through it
  // Counts accepted records; finished counts those sent, dropped or replaced. The difference is
  // what Alert_PendingCount reports.
  std::atomic<int> queued{0};
  std::atomic<int> finished{0};
  std::atomic<unsigned> attempts{0};
};

Dest g_dest[kAlertMaxDestination];
// A plain copy of the caller's structure: the configuration, flags and block masks it points to
// stay the caller's and must remain valid until Alert_Destroy has returned.
tAlertHolder g_holder{};
std::atomic<bool> g_created{false};
// Serialises Alert_Create and Alert_Destroy, so a start and a stop cannot overlap.
pthread_mutex_t g_life_mu = PTHREAD_MUTEX_INITIALIZER;

bool valid_dest(int d) { return d >= 0 && d < kAlertMaxDestination; }

// Ends a record's life: sent, dropped after its tries, or replaced.
void release(Dest* d, tAlertAlarmStruct* rec) {
  // The pointer is cleared after the free so that the block cannot be freed twice. State and tries
  // must both become 0, because the send thread refills a local record only when neither marks it
  // as in use.
  free(rec->extra);
  rec->extra = nullptr;
  rec->extra_size = 0;
  rec->state = 0;
  rec->tries = 0;
  d->finished.fetch_add(1);
}

// The caller must hold d->mu. This is the condition the send thread sleeps on.
bool any_shared_pending(const Dest* d) {
  if (d->alive_slot.state == 1) return true;
  for (const tAlertAlarmStruct& q : d->queue)
    if (q.state == 1) return true;
  return false;
}

// Waits until the connection started on fd completes, the time-out passes
// or a stop is asked. 0 connected, -1 otherwise.
int wait_connected(Dest* d, int fd, const char* host, int port) {
  struct pollfd fds[2] = {{fd, POLLOUT, 0}, {d->wake_fd, POLLIN, 0}};
  // The deadline is a point on the monotonic clock, so setting the wall clock does not stretch or
  // shorten the wait.
  const int rc = CLK_PollFds(fds, 2, CLK_MonoMs() + kAlertConnectMs);
  if (rc == 0) {
    COM_DBG("connect(%s:%d) failed : timed out\n", host, port);
    return -1;
  }
  // A stop wins even when the connection completes at the same moment.
  if (rc < 0 || (fds[1].revents & POLLIN) || !d->running.load()) return -1;
  // A writable socket only says that the attempt has ended; SO_ERROR says how, and 0 means
  // connected.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    COM_DBG("connect(%s:%d) failed : %s\n", host, port, strerror(err));
    return -1;
  }
  return 0;
}

// One attempt: true when every byte went out.
bool send_package(Dest* d, const tAlertAlarmStruct* rec) {
  DNS_Entry entries[DNS_MAX_ENTRIES] = {};
  if (DNS_GetA(rec->host, entries) != 0 || !entries[0].valid) {
    COM_DBG("DNS_GetIP(%s) failed\n", rec->host);
    return false;
  }
  if (entries[0].addr == 0) {
    COM_DBG("Discard invalid IP [%s:%d]\n", rec->host, rec->port);
    return false;
  }
  // Non-blocking, so that connect returns at once and wait_connected can end the wait on a stop or
  // a time-out.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return false;
  }
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    COM_DBG("Failed setsockopt[%d],[%s]\n", fd, strerror(errno));
  struct sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(rec->port);
  sa.sin_addr.s_addr = entries[0].addr;
  int rc = connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    rc = wait_connected(d, fd, rec->host, rec->port);
  } else if (rc != 0) {
    COM_DBG("connect(%s:%d) failed : %s\n", rec->host, rec->port, strerror(errno));
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  // Back to blocking mode, so that the transfer calls wait for the peer, limited by the two
  // time-outs set next.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A receiver that stops reading holds this destination only so long.
  const struct timeval tv = {kAlertConnectMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // Leaves room for the four optional bytes after the fixed message; len says whether they are
  // sent.
  uint8_t wire[sizeof(tAlertMessage) + 4] = {};
  tAlertMessage* m = reinterpret_cast<tAlertMessage*>(wire);
  Alert_MakeHeader(reinterpret_cast<uint8_t*>(&m->header), kAlertType, 0, 0);
  // One byte longer than the field, so that a name filling host_name completely still has its
  // terminator here, outside the part that is copied.
  char name[sizeof m->host_name + 1] = {};
  COM_GetHostName(name, sizeof name);
  memcpy(m->host_name, name, sizeof m->host_name);
  memcpy(&m->body, rec->body, sizeof m->body);
  memcpy(&m->tail, rec->tail, sizeof m->tail);
  int len = static_cast<int>(sizeof(tAlertMessage));
  if (rec->extra) {
    // Reads four bytes whatever extra_size says; Alert_BuildnAdd_tAlertAlarmStruct allocates at
    // least that many.
    memcpy(wire + len, rec->extra, 4);
    len += 4;
  }
  // The result is settled here: a failing shutdown or anything the receiver answers does not
  // change it.
  const bool sent = COM_SendAll(fd, wire, len) == 0;
  if (shutdown(fd, SHUT_RDWR) != 0) {
    COM_DBG("shutdown(%d) error : %s\n", fd, strerror(errno));
  } else {
    // The answer is never read for meaning, only drained.
    char drain[80];
    while (recv(fd, drain, sizeof drain, 0) > 0) {
    }
  }
  close(fd);
  return sent;
}

// One try of a pending record; it is released when sent or out of tries.
void attempt(Dest* d, tAlertAlarmStruct* rec) {
  d->attempts.fetch_add(1);
  if (send_package(d, rec)) {
    release(d, rec);
    return;
  }
  // A record with 3 tries left goes to 2, then 1, and is released at the third failure.
  if (--rec->tries <= 0) {
    COM_DBG("[%d] notification to %s:%d dropped after %d tries\n", d->index, rec->host, rec->port,
            kAlertTries);
    release(d, rec);
  }
}

// Each round takes over a waiting alive message, tries all local records without a lock, then
// refills free local records from the shared queue. Records moved in the refill are tried in the
// next round, which starts without sleeping.
void* Alert_Thread(void* arg) {
  Dest* d = static_cast<Dest*>(arg);
  COM_DBG("*********** Thread_id[%d][%d] *************\n", d->index, d->running.load() ? 1 : 0);
  while (d->running.load()) {
    pthread_mutex_lock(&d->mu);
    if (d->alive_slot.state == 1 && d->alive_slot.tries > 0) {
      // A newer alive message replaces one still waiting here.
      if (d->local_alive.state == 1) release(d, &d->local_alive);
      // The copy takes over the extra block, and clearing the slot leaves that block with a single
      // owner.
      d->local_alive = d->alive_slot;
      d->alive_slot = tAlertAlarmStruct{};
    }
    pthread_mutex_unlock(&d->mu);

    bool pending = false;
    if (d->local_alive.state == 1) {
      attempt(d, &d->local_alive);
      pending = d->local_alive.state == 1;
    }
    for (tAlertAlarmStruct& rec : d->local) {
      // Tested between records, so a stop does not have to wait for the rest of the list to be
      // tried.
      if (!d->running.load()) break;
      if (rec.state != 1 || rec.tries <= 0) continue;
      attempt(d, &rec);
      pending = pending || rec.state == 1;
    }

    pthread_mutex_lock(&d->mu);
    // Set when a record was taken over: it has not been tried yet, so the thread must go round
    // again instead of sleeping.
    bool moved = false;
    for (tAlertAlarmStruct& q : d->queue) {
      if (q.state != 1) continue;
      for (tAlertAlarmStruct& l : d->local) {
        // Only a released or empty record is refilled. When none is free, the queued record stays
        // in the shared queue for a later round.
        if (l.state == 1 || l.tries > 0) continue;
        l = q;
        q = tAlertAlarmStruct{};
        moved = true;
        break;
      }
    }
    // The predicate is tested under the lock the producers signal under, so
    // a record queued just now is never slept through.
    if (!moved && !pending) {
      while (d->running.load() && !any_shared_pending(d)) pthread_cond_wait(&d->cv, &d->mu);
      COM_DBG("[%s() %d] Receive Signal [%d][%p]\n", __func__, __LINE__, d->index, static_cast<void*>(d));
    }
    pthread_mutex_unlock(&d->mu);
  }
  return nullptr;
}

// Read afresh for each message, so a changed interval takes effect after the current sleep. An
// interval of 0 or a missing configuration gives the default.
int alive_interval(int index) {
  tCustomObj* c = g_holder.custom;
  int sec = 0;
  if (c && c->data) {
    pthread_mutex_lock(&c->mutex);
    sec = reinterpret_cast<const tCustomConfig*>(c->data)->Destination[index].opt[1];
    pthread_mutex_unlock(&c->mutex);
  }
  return sec == 0 ? kAlertDefaultAliveSec : sec;
}

// Queues a message first and sleeps afterwards, so the first one goes out at the start. A refused
// message is not repeated at once; the next comes after the interval.
void* Alert_AliveThread(void* arg) {
  Dest* d = static_cast<Dest*>(arg);
  tAlertBody body{};
  while (d->running.load()) {
    const int sec = alive_interval(d->index);
    body.interval = static_cast<uint8_t>(sec);
    time_t now = CLK_Time(nullptr);
    // The hook runs before the time fields are filled in, so the values written below replace
    // whatever it put there.
    if (g_holder.alive) g_holder.alive(reinterpret_cast<uint8_t*>(&body));
    char text[48] = {};
    MAIL_UpOps()->DVR_GetTimeString(kTimeTextBrand, text, sizeof text, &now);
    memcpy(body.time_text, text, sizeof body.time_text - 1);
    body.time = static_cast<uint32_t>(now);
    Alert_BuildnAdd_tAlertAlarmStruct(d->index, kAlertAlive, reinterpret_cast<uint8_t*>(&body), nullptr, 0);

    const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, int64_t{sec} * 1000);
    pthread_mutex_lock(&d->alive_mu);
    // An early wake-up without a stop goes back to sleep until the same deadline. The flag is
    // tested with alive_mu held and Alert_Destroy broadcasts under that lock, so a stop is not
    // missed between the test and the wait.
    while (d->running.load() && CLK_CondTimedWait(&d->alive_cv, &d->alive_mu, &until, CLOCK_MONOTONIC) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&d->alive_mu);
  }
  return nullptr;
}

// Low byte first: the bytes 0x05, 0x01 give 0x0105, which sets bits 0, 2 and 8, that is channels
// 1, 3 and 9.
uint16_t bits16(const uint8_t* body, size_t off) { return static_cast<uint16_t>(body[off] | body[off + 1] << 8); }

// Brand 4: whether every active channel event of the body is blocked for
// this destination (no active event blocks nothing).
bool events_blocked(int index, const uint8_t* mask, const uint8_t* body) {
  const uint16_t alarm = bits16(body, offsetof(tAlertBody, alarm));
  const uint16_t vloss = bits16(body, offsetof(tAlertBody, vloss));
  const uint16_t motion = bits16(body, offsetof(tAlertBody, motion));
  if (!(alarm | vloss | motion)) return false;
  for (int ch = 0; ch < 16; ++ch) {
    const bool a = alarm >> ch & 1, m = motion >> ch & 1, v = vloss >> ch & 1;
    if (!(a || m || v)) continue;
    const bool ba = mask[ch] & kAlertBlockAlarm, bm = mask[ch] & kAlertBlockMotion, bv = mask[ch] & kAlertBlockVloss;
    // One active event that is not blocked lets the whole message through. With alarm and motion
    // active on a channel and only motion blocked, the result is false.
    if ((a && !ba) || (m && !bm) || (v && !bv)) return false;
    COM_DBG("====================\n");
    COM_DBG("Block Alert!! IP=[%d] CH=[%d]\n", index, ch + 1);
    COM_DBG("\tBlock_Alarm_In=[%d], Block_Motion=[%d], Block_Video_Loss=[%d]\n", ba, bm, bv);
    COM_DBG("\tActive_Alarm_In=[%d], Active_Motion=[%d], Active_Video_Loss=[%d]\n", a, m, v);
    COM_DBG("====================\n");
  }
  return true;
}

// Under the custom lock: whether destination index takes a record of this
// kind, and where it goes.
bool eligible(int index, int kind, const uint8_t* body, bool brand4, tAlertAlarmStruct* rec) {
  // The caller has to make sure that custom->data is set, as it is read here without a test.
  const tCustomDest& cd = reinterpret_cast<const tCustomConfig*>(g_holder.custom->data)->Destination[index];
  // Each destination has 32 bytes of masks; the first 16 are read by channel, one byte each.
  const uint8_t* mask = g_holder.block_masks ? g_holder.block_masks + 32 * index : nullptr;
  if (kind == kAlertEventStart || kind == kAlertEventEnd) {
    // Bit 0 of opt[0] admits events and bit 1 alive messages, so a value of 0x02 takes alive
    // messages only.
    if (!(cd.opt[0] & 0x01)) return false;
    if (brand4 && index == 0 && g_holder.flags && g_holder.flags[3]) {
      COM_DBG("Block IP setting 1 event notification.\n");
      return false;
    }
    if (brand4 && mask && events_blocked(index, mask, body)) return false;
  } else if (kind == kAlertAlive) {
    if (!(cd.opt[0] & 0x02)) return false;
    // The alive block bit sits in the first mask byte, the same byte that holds the event blocks
    // of channel 1.
    if (brand4 && mask && (mask[0] & kAlertBlockAlive)) {
      COM_DBG("[Talven]Block Alive!! IP=[%d]\n", index);
      return false;
    }
    if (brand4) COM_DBG("[Talven]Alive!! IP=[%d]\n", index);
  } else {
    return false;
  }
  // Host and port are copied into the record, so the send thread needs neither the configuration
  // nor its lock.
  snprintf(rec->host, sizeof rec->host, "%d.%d.%d.%d", cd.addr[0], cd.addr[1], cd.addr[2], cd.addr[3]);
  rec->port = cd.port;
  return true;
}

// Expects a zeroed tail: without an address for eth0 only the kind is set to 1, and the address
// bytes stay as they were.
void fill_tail(tAlertTail* tail, bool extra) {
  uint32_t ip = 0;
  if (COM_GetNetInfo(NETINFO_IP_WORD, "eth0", &ip) == 0 && ip != 0) {
    tail->addr_kind = 2;
    memcpy(tail->addr, &ip, sizeof tail->addr);
  } else {
    tail->addr_kind = 1;
  }
  char port[16] = {};
  COM_GetPort(port, sizeof port);
  tail->web_port = static_cast<uint16_t>(atoi(port));
  tail->has_extra = extra ? 1 : 0;
}

}  // namespace

void Alert_MakeHeader(uint8_t out[16], uint16_t type, uint32_t word1, uint32_t word2) {
  tAlertHeader h{};
  h.magic[0] = 0x40;
  h.magic[1] = 0x44;
  h.type = type;
  h.word1 = word1;
  h.word2 = word2;
  h.zero = 0;
  h.check = 0;
  memcpy(out, &h, sizeof h);
  // The sum covers bytes 0 to 13, so it can be computed before its own two bytes are filled in.
  // They are stored high byte first, the order in which Alert_CheckSum reads its words.
  const uint16_t check = Alert_CheckSum(out);
  out[14] = static_cast<uint8_t>(check >> 8);
  out[15] = static_cast<uint8_t>(check);
}

// XORs seven big-endian words and inverts the result. With 0x4044 and 0x0103 followed by zeros the
// XOR is 0x4147 and the sum 0xBEB8; XORing all eight words of a finished header gives 0xFFFF.
uint16_t Alert_CheckSum(const uint8_t header[16]) {
  uint16_t x = 0;
  for (int i = 0; i < 14; i += 2) x ^= static_cast<uint16_t>(header[i] << 8 | header[i + 1]);
  return static_cast<uint16_t>(0xFFFF ^ x);
}

// Refuses a missing holder or configuration, and a second start before Alert_Destroy, with -1.
int Alert_Create(const tAlertHolder* holder) {
  if (!holder || !holder->custom) return -1;
  pthread_mutex_lock(&g_life_mu);
  if (g_created.load()) {
    pthread_mutex_unlock(&g_life_mu);
    return -1;
  }
  g_holder = *holder;
  // Open before the threads run: each alive thread queues its first message at once.
  g_created = true;
  int rc = 0;
  for (int i = 0; i < kAlertMaxDestination; ++i) {
    Dest* d = &g_dest[i];
    pthread_mutex_lock(&d->mu);
    d->alive_slot = tAlertAlarmStruct{};
    for (tAlertAlarmStruct& q : d->queue) q = tAlertAlarmStruct{};
    pthread_mutex_unlock(&d->mu);
    for (tAlertAlarmStruct& l : d->local) l = tAlertAlarmStruct{};
    d->local_alive = tAlertAlarmStruct{};
    d->queued = 0;
    d->finished = 0;
    d->attempts = 0;
    d->index = i;
    // Made anew at each start, because Alert_Destroy closes it.
    d->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Must precede pthread_create: a thread that found it false would leave its loop at once.
    d->running = true;
    rc = pthread_create(&d->send_thread, nullptr, Alert_Thread, d);
    d->send_started = rc == 0;
    if (rc != 0) COM_DBG("pthread_create() failed : %s\n", strerror(rc));
    rc = pthread_create(&d->alive_thread, nullptr, Alert_AliveThread, d);
    d->alive_started = rc == 0;
    if (rc != 0) COM_DBG("pthread_create() failed : %s\n", strerror(rc));
  }
  pthread_mutex_unlock(&g_life_mu);
  return rc;
}

int Alert_Destroy() {
  pthread_mutex_lock(&g_life_mu);
  if (!g_created.load()) {
    pthread_mutex_unlock(&g_life_mu);
    return -1;
  }
  // Cleared first, so that new messages are refused while the destinations are being shut down.
  g_created = false;
  for (int i = 0; i < kAlertMaxDestination; ++i) {
    Dest* d = &g_dest[i];
    pthread_mutex_lock(&d->mu);
    // Changed under the lock the send thread waits with, so the thread cannot test the old value
    // and then sleep through the broadcast.
    d->running = false;
    pthread_cond_broadcast(&d->cv);
    pthread_mutex_unlock(&d->mu);
    pthread_mutex_lock(&d->alive_mu);
    pthread_cond_broadcast(&d->alive_cv);
    pthread_mutex_unlock(&d->alive_mu);
    // Ends a connection wait in progress. The send thread never reads the counter, so the
    // descriptor stays readable and ends a later wait as well.
    const uint64_t one = 1;
    if (d->wake_fd >= 0 && write(d->wake_fd, &one, sizeof one) < 0) COM_DBG("eventfd write : %s\n", strerror(errno));
    if (d->send_started) {
      COM_DBG("[%d] before pthread_join()\n", i);
      if (const int rc = pthread_join(d->send_thread, nullptr); rc != 0)
        COM_DBG("pthread_join() error : %s\n", strerror(rc));
      COM_DBG("[%d] after pthread_join()\n", i);
    }
    if (d->alive_started) {
      COM_DBG("[%d] before pthread_join()\n", i);
      if (const int rc = pthread_join(d->alive_thread, nullptr); rc != 0)
        COM_DBG("pthread_join() error : %s\n", strerror(rc));
      COM_DBG("[%d] after pthread_join()\n", i);
    }
    d->send_started = d->alive_started = false;
    pthread_mutex_lock(&d->mu);
    // Once the threads are joined nobody else uses the local records. Releasing the leftovers
    // frees their extra blocks and counts them as finished.
    if (d->alive_slot.state == 1) release(d, &d->alive_slot);
    for (tAlertAlarmStruct& q : d->queue)
      if (q.state == 1) release(d, &q);
    pthread_mutex_unlock(&d->mu);
    for (tAlertAlarmStruct& l : d->local)
      if (l.state == 1) release(d, &l);
    if (d->local_alive.state == 1) release(d, &d->local_alive);
    // Closed only after the join, since the send thread may be polling it until then.
    if (d->wake_fd >= 0) close(d->wake_fd);
    d->wake_fd = -1;
  }
  pthread_mutex_unlock(&g_life_mu);
  return 0;
}

// Takes over rec->extra whatever the outcome: a refused record has it freed here, an accepted one
// when it is released. The caller must not free or use it afterwards.
int Alert_AddAlarmEntry(int kind, int dest, const tAlertAlarmStruct* rec) {
  if (!rec) return -1;
  uint8_t* extra = rec->extra;
  if (!valid_dest(dest) || !g_created.load() ||
      (kind != kAlertEventStart && kind != kAlertEventEnd && kind != kAlertAlive)) {
    free(extra);
    return -1;
  }
  Dest* d = &g_dest[dest];
  pthread_mutex_lock(&d->mu);
  tAlertAlarmStruct* slot = nullptr;
  if (kind == kAlertAlive) {
    if (d->alive_slot.state == 1) {
      COM_DBG("OverWrite Alive Notify\n");
      release(d, &d->alive_slot);
    }
    slot = &d->alive_slot;
  } else {
    // Takes the first free slot, so slot order need not be arrival order. With all slots pending
    // the new record is refused and the queued ones are kept.
    for (tAlertAlarmStruct& q : d->queue)
      if (q.state != 1) {
        slot = &q;
        break;
      }
  }
  if (!slot) {
    pthread_mutex_unlock(&d->mu);
    free(extra);
    return -1;
  }
  *slot = *rec;
  // State and tries are set after the copy, so the values the caller left in them do not count.
  slot->state = 1;
  slot->tries = kAlertTries;
  d->queued.fetch_add(1);
  pthread_cond_signal(&d->cv);
  pthread_mutex_unlock(&d->mu);
  return 0;
}

// Builds one record for the given destination, or for each one that accepts the kind. A
// destination that does not take it is skipped without an error, so the result is 0 even when
// nobody does; otherwise it is that of the last record handed over.
int Alert_BuildnAdd_tAlertAlarmStruct(int dest, int kind, uint8_t* body, const void* extra, int extra_size) {
  if (!body || !g_created.load() || (dest != kAlertAllDestinations && !valid_dest(dest))) return -1;
  const bool brand4 = DVR_GetBrandCode() == 4;
  if (brand4 && g_holder.flags && g_holder.flags[5]) {
    COM_DBG("STOP:record video and send any notification!!!\n");
    return -1;
  }
  uint8_t mac[6] = {};
  query_ip_get_mac("eth0", mac);
  char mac_text[sizeof(tAlertBody::mac) + 1];
  snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  const int first = dest == kAlertAllDestinations ? 0 : dest;
  const int last = dest == kAlertAllDestinations ? kAlertMaxDestination - 1 : dest;
  int rc = 0;
  for (int i = first; i <= last; ++i) {
    tAlertAlarmStruct rec{};
    // Held only while the configuration is read, not while the record is built and queued.
    pthread_mutex_lock(&g_holder.custom->mutex);
    const bool take = g_holder.custom->data && eligible(i, kind, body, brand4, &rec);
    pthread_mutex_unlock(&g_holder.custom->mutex);
    if (!take) continue;
    tAlertBody* b = reinterpret_cast<tAlertBody*>(rec.body);
    memcpy(rec.body, body, sizeof rec.body);
    // Written after the body is copied, so the unit's own address and the kind given replace the
    // caller's bytes.
    memcpy(b->mac, mac_text, sizeof b->mac);
    b->kind = static_cast<uint8_t>(kind);
    const bool has_extra = extra && extra_size > 0;
    fill_tail(reinterpret_cast<tAlertTail*>(rec.tail), has_extra);
    if (has_extra) {
      // Four bytes go on the wire whatever the size given.
      const size_t n = static_cast<size_t>(extra_size) < 4 ? 4 : static_cast<size_t>(extra_size);
      // An extra of 2 bytes gets a zeroed block of 4, so the sender reads two data bytes and two
      // zeros. Each destination gets its own block, because each record frees its own.
      rec.extra = static_cast<uint8_t*>(calloc(1, n));
      // Without memory this destination is skipped and the next is still served.
      if (!rec.extra) continue;
      memcpy(rec.extra, extra, static_cast<size_t>(extra_size));
      rec.extra_size = extra_size;
    }
    rc = Alert_AddAlarmEntry(kind, i, &rec);
  }
  return rc;
}

int Alert_GetMaxDestination() { return kAlertMaxDestination; }

// Only reads and logs the file; the configuration used for sending is not changed.
int Alert_ReadCfg(const char* path) {
  if (!path) return -1;
  COM_DBG("OPEN[%s]\n", path);
  FILE* fp = ROOT_Fopen(path, "rb");
  COM_DBG("=========fd=%d===========\n", fp ? fileno(fp) : -1);
  if (!fp) return -1;
  tCustomConfig cfg{};
  const size_t n = fread(&cfg, 1, sizeof cfg, fp);
  fclose(fp);
  // A file shorter than the structure is refused; bytes beyond it are not read.
  if (n != sizeof cfg) return -1;
  // The codes are secrets: the dump tells only whether one is set.
  for (int i = 0; i < 2; ++i) COM_DBG("\tAuthCode[%d] = %14s\n", i, cfg.AuthCode[i][0] ? "(set)" : "(empty)");
  for (int i = 0; i < kAlertMaxDestination; ++i) {
    const tCustomDest& d = cfg.Destination[i];
    COM_DBG("\tDestination[%d] = %d.%d.%d.%d:%d [%02x]\n", i, d.addr[0], d.addr[1], d.addr[2], d.addr[3],
            static_cast<int>(d.port), d.opt[0]);
  }
  COM_DBG("====================\n");
  return 0;
}

// Counts records in the shared queue as well as those the send thread has taken over: 5 queued and
// 3 finished give 2. An invalid destination gives -1.
int Alert_PendingCount(int dest) {
  if (!valid_dest(dest)) return -1;
  return g_dest[dest].queued.load() - g_dest[dest].finished.load();
}

// Counts failed tries too, including those that never got as far as a connection. An invalid
// destination gives 0, the same as one not tried yet.
unsigned Alert_AttemptCount(int dest) { return valid_dest(dest) ? g_dest[dest].attempts.load() : 0; }
