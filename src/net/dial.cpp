// The dial-up module: its command ring and its three threads.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "hal/root_path.h"
#include "net/dial.h"
#include "net/ip_query.h"

namespace {

constexpr int kRing = 8;  // one slot stays free: full when the next write meets the read
constexpr int kRecheckMs = 3000;

// State shared by the three threads and the public calls. mu guards the ring, alive, busy and
// sms_result; in_mu guards in_run and in_done; cb_mu guards the callback fields. child is read and
// written atomically, without a lock. cfg is set before the threads start.
struct Dial {
  pthread_t worker{}, dial_in{}, callback{};
  bool worker_up = false, dial_in_up = false, callback_up = false;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool alive = false;
  int rd = 0, wr = 0;
  int ring[kRing] = {};
  int child = -1;  // pppd or mgetty; written by the runner while it waits
  int sms_result = 0;
  DialCfg cfg{};
  // 1 while the worker dials out, which keeps the dial-in thread from starting mgetty.
  int busy = 0;
  // The dial-in thread.
  pthread_mutex_t in_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t in_cond = PTHREAD_COND_INITIALIZER;
  bool in_run = false;
  bool in_done = false;  // the dial-in thread has left its loop
  int last_dial_in = 0;
  // The callback thread.
  pthread_mutex_t cb_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cb_cond = PTHREAD_COND_INITIALIZER;
  // cb_pending is set by DIAL_Execute and cb_unit by dial(); the callback thread acts once both
  // are there.
  bool cb_run = false, cb_pending = false;
  int cb_unit = -1;
  DialLinkCallback cb_fn = nullptr;
};
Dial g;

// The table is flat and its groups start at fixed indexes: 0 dial-in, 8 dial-out, 22 PPPoE, 25
// SMS, 29 mobile, 43 mobile PIN. Dial-out and mobile both have 14 entries in the same order, so
// DIAL_DialOut can take either slice.
void* const* slice(int first) { return g.cfg.entry + first; }
// Reads through the stored pointer on each call, so a changed setting in the record is seen
// without a new DIAL_Create.
uint8_t byte_of(int entry) { return *static_cast<const uint8_t*>(g.cfg.entry[entry]); }

int child_now() { return __atomic_load_n(&g.child, __ATOMIC_SEQ_CST); }
void set_child(int pid) { __atomic_store_n(&g.child, pid, __ATOMIC_SEQ_CST); }

// Ends the running child with SIGTERM and gives it the pause asked for.
void end_child(unsigned usec) {
  const int pid = child_now();
  // Values below 1 mean that no program runs, and as a pid for kill they would address a process
  // group or more.
  if (pid < 1) return;
  if (COM_KillPid(pid, usec) == 0) {
    COM_DBG("kill('dial_in', %d) success\n", pid);
    set_child(-1);
  }
}

int run_words(std::initializer_list<const char*> words) {
  // Room for seven words and the closing null; the longest call here passes five.
  const char* argv[8];
  int i = 0;
  for (const char* w : words) argv[i++] = w;
  argv[i] = nullptr;
  return COM_SystemArgv(argv, nullptr);
}

void dial(int code) {
  const bool mobile = code == kDialCmdMobile;
  void* const* s = slice(mobile ? 29 : 8);
  const uint8_t flags = *static_cast<const uint8_t*>(s[0]);
  // Bit 0 of the group's first entry enables it.
  if (!(flags & 1)) {
    if (mobile) COM_DBG("pEnable = %d\n", flags);
    return;
  }
  pthread_mutex_lock(&g.mu);
  // Set before the old child is ended, so the dial-in thread does not start mgetty in the gap
  // between the two.
  g.busy = 1;
  pthread_mutex_unlock(&g.mu);
  end_child(2500000);
  char gw[32] = "";
  // The gateway must be read before the default route is deleted; it is needed to put the route
  // back below.
  COM_GetNetInfo(NETINFO_GATEWAY, "eth0", gw);
  run_words({"/sbin/route", "del", "default"});
  if (DIAL_CheckPppUnit() == 0) {
    pthread_mutex_lock(&g.cb_mu);
    // DIAL_CheckPppUnit has just chosen the unit; passing it on here wakes the callback thread for
    // this dial.
    g.cb_unit = DIAL_GetDialOutUnit();
    pthread_cond_signal(&g.cb_cond);
    pthread_mutex_unlock(&g.cb_mu);
    DIAL_DialOut(s, mobile ? slice(43) : nullptr, &g.child);
    // A pid left behind would make the dial-in thread believe that a program still runs and hold
    // it back for good.
    set_child(-1);
  } else {
    COM_DBG("dial out is up ... \n");
  }
  run_words({"/sbin/route", "add", "default", "gw", gw});
  pthread_mutex_lock(&g.mu);
  g.busy = 0;
  pthread_mutex_unlock(&g.mu);
}

// Takes the codes one at a time in order. mu is released while a code runs, so DIAL_Execute and
// DIAL_GetSMSResult do not wait for a long dial or send.
void* worker(void*) {
  set_child(-1);
  pthread_mutex_lock(&g.mu);
  while (g.alive) {
    if (g.rd == g.wr) {
      pthread_cond_wait(&g.cond, &g.mu);
      continue;
    }
    const int code = g.ring[g.rd];
    g.rd = (g.rd + 1) % kRing;
    if (code == kDialCmdAlarmSms || code == kDialCmdTestSms) {
      if (g.sms_result == -1) continue;
      // Readers of DIAL_GetSMSResult see -1 until the send below stores its result.
      g.sms_result = -1;
    }
    pthread_mutex_unlock(&g.mu);
    switch (code) {
      case kDialCmdStop:
        COM_DBG("Warnning : Code out of maintenance!!\n");
        end_child(1000000);
        break;
      case kDialCmdDialIn:
        // Dial-in needs its enable bit, no running child and no dial-out under way. The worker
        // only wakes the dial-in thread, which starts mgetty itself.
        if ((byte_of(0) & 1) && child_now() < 1 && !g.busy) {
          pthread_mutex_lock(&g.in_mu);
          pthread_cond_signal(&g.in_cond);
          pthread_mutex_unlock(&g.in_mu);
          if (g_dial_probe) CLK_SleepMs(10000);
          COM_DBG("get dial_in PID=%d.\n", child_now());
        }
        break;
      case kDialCmdDialOut:
      case kDialCmdMobile: dial(code); break;
      case kDialCmdAlarmSms:
      case kDialCmdTestSms: {
        const int rc = DIAL_SendSMS(slice(25), code);
        pthread_mutex_lock(&g.mu);
        g.sms_result = rc;
        pthread_mutex_unlock(&g.mu);
        break;
      }
      default: break;
    }
    pthread_mutex_lock(&g.mu);
  }
  pthread_mutex_unlock(&g.mu);
  return nullptr;
}

// Waits ms on the dial-in condition; false once the thread is told to stop.
bool dial_in_pause(int64_t ms) {
  pthread_mutex_lock(&g.in_mu);
  // in_run is tested under the same lock the stop takes, so a stop sent just before the wait is
  // not missed. A signal ends the pause early.
  if (g.in_run) CLK_CondWaitMs(&g.in_cond, &g.in_mu, ms);
  const bool run = g.in_run;
  pthread_mutex_unlock(&g.in_mu);
  return run;
}

void* dial_in_thread(void*) {
  for (;;) {
    pthread_mutex_lock(&g.in_mu);
    while (g.in_run && !(byte_of(0) & 1)) pthread_cond_wait(&g.in_cond, &g.in_mu);
    const bool run = g.in_run;
    pthread_mutex_unlock(&g.in_mu);
    if (!run) break;
    if (g.last_dial_in == -2) {  // no modem at all: look again later
      bool go = true;
      // Ten pauses of 3000 ms make about 30 seconds, taken in steps so that a stop is noticed at
      // each one.
      for (int i = 0; i < 10 && go; ++i) go = dial_in_pause(kRecheckMs);
      if (!go) break;
    }
    pthread_mutex_lock(&g.mu);
    const bool held = child_now() >= 1 || g.busy;
    pthread_mutex_unlock(&g.mu);
    if (held) {
      if (!dial_in_pause(kRecheckMs)) break;
      continue;
    }
    if (DIAL_CheckPppUnit() != 0) {
      COM_DBG("Dial in is already up ... \n");
      if (!dial_in_pause(kRecheckMs)) break;
      continue;
    }
    // The result is kept for the next pass, where -2 leads to the long wait above. The child's pid
    // goes to g.child, so other threads can end the program.
    g.last_dial_in = DIAL_DialIn(slice(0), &g.child);
    COM_DBG("Dial in (result, pid) = (%d, %d)\n", g.last_dial_in, child_now());
    if (child_now() == 0) set_child(-1);
    // mgetty that ends at once (no line) is not started again in a spin.
    if (!dial_in_pause(kRecheckMs)) break;
  }
  pthread_mutex_lock(&g.in_mu);
  // Tells end_dial_in_thread that no further mgetty can start, so it can stop killing and join.
  g.in_done = true;
  pthread_cond_broadcast(&g.in_cond);
  pthread_mutex_unlock(&g.in_mu);
  return nullptr;
}

// mgetty can start between the stop of the running child and the dial-in
// thread's next look at its flag: whatever runs is ended until the thread
// is out, so the join cannot wait on a program that answers forever.
void end_dial_in_thread() {
  pthread_mutex_lock(&g.in_mu);
  while (!g.in_done) {
    pthread_mutex_unlock(&g.in_mu);
    const int pid = child_now();
    if (pid >= 1) COM_KillProcess(nullptr, pid, SIGKILL);
    pthread_mutex_lock(&g.in_mu);
    // The thread may have finished while in_mu was released for the kill; waiting without this
    // look would miss its broadcast.
    if (g.in_done) break;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 200 * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one billion: 900000000 + 200000000
    // becomes one second more and 100000000.
    if (ts.tv_nsec >= 1000000000L) ts.tv_sec += 1, ts.tv_nsec -= 1000000000L;
    pthread_cond_timedwait(&g.in_cond, &g.in_mu, &ts);
  }
  pthread_mutex_unlock(&g.in_mu);
  pthread_join(g.dial_in, nullptr);
}

void* callback_thread(void*) {
  pthread_mutex_lock(&g.cb_mu);
  while (g.cb_run) {
    // Either half alone is not enough: the request may come before the unit is known.
    if (!g.cb_pending || g.cb_unit < 0) {
      pthread_cond_wait(&g.cb_cond, &g.cb_mu);
      continue;
    }
    char ifname[16];
    snprintf(ifname, sizeof ifname, "ppp%d", g.cb_unit);
    UnitInfo link{};
    // cb_fn runs with cb_mu held, so it must not wait for anything that needs this lock.
    if (COM_GetUnitInfo(&link, ifname) == 0 && g.cb_fn) g.cb_fn(&link);
    else COM_DBG("\n");
    // Cleared whether or not the link was found, so one request gives at most one call.
    g.cb_pending = false;
    g.cb_unit = -1;
    if (g.cb_run) CLK_CondWaitMs(&g.cb_cond, &g.cb_mu, kRecheckMs);
  }
  pthread_mutex_unlock(&g.cb_mu);
  return nullptr;
}

// Records in up whether the thread exists, so DIAL_Destory joins only threads that were created.
bool start(pthread_t* t, bool* up, void* (*fn)(void*)) {
  const int rc = pthread_create(t, nullptr, fn, nullptr);
  if (rc != 0) COM_DBG("pthread_create() error = %d\n", rc);
  *up = rc == 0;
  return rc == 0;
}

}  // namespace

// Fills the table with pointers into r, so the record must outlive the module's use of it. The
// order is fixed by the indexes used with slice() and byte_of(); an entry added in the middle
// shifts all later groups.
void DIAL_FillCfg(DialCfg* c, uint8_t* r) {
  // Static because the table keeps its address after the return.
  static uint8_t unused = 0;
  void* const e[kDialCfgEntries] = {
      r + kCfgDialInService, r + kCfgDialPort, r + kCfgDialInUser, r + kCfgDialInPassword, r + kCfgDialServerIp,
      r + kCfgDialClientIp, r + kCfgDialInIdle, r + kCfgDialInMax,
      // dial-out
      r + kCfgDialConnect, r + kCfgDialPort, r + kCfgDialOutUser, r + kCfgDialOutPassword, r + kCfgPhoneNumber,
      r + kCfgDialOutDhcp, r + kCfgDialOutIp, r + kCfgDialOutIp + 4, r + kCfgDialOutIp + 8, r + kCfgDialOutIp + 12,
      r + kCfgDialOutIdle, r + kCfgDialOutMax, r + kCfgDialOutCount1, r + kCfgDialOutCount2,
      // PPPoE
      r + kCfgPppoeUser, r + kCfgPppoePassword, &unused,
      // SMS
      r + kCfgDialOut, r + kCfgSmsPin, r + kCfgSmsNumber, r + kCfgUnitName,
      // mobile internet
      r + kCfgMobileSelected, r + kCfgMobilePort, r + kCfgMobileUser, r + kCfgMobilePassword, r + kCfgDialNumber,
      r + kCfgMobileDhcp, r + kCfgMobileIp, r + kCfgMobileIp + 4, r + kCfgMobileIp + 8, r + kCfgMobileIp + 12,
      r + kCfgMobileIdle, r + kCfgMobileMax, r + kCfgMobileRedials, r + kCfgMobileRedialGap,
      // mobile PIN
      r + kCfgMobileFlags, r + kCfgMobilePin, r + kCfgModemInit, nullptr};
  memcpy(c->entry, e, sizeof e);
}

int DIAL_Create(const DialCfg* cfg) {
  if (!cfg) {
    COM_DBG("pDialCfg == NULL\n");
    return -1;
  }
  // Copies the pointers, not the settings behind them. This and the resets below need no lock, as
  // they come before the threads start.
  g.cfg = *cfg;
  g.rd = g.wr = 0;
  g.child = -1;
  g.sms_result = 0;
  g.busy = 0;
  g.last_dial_in = 0;
  g.alive = g.in_run = g.cb_run = true;
  g.in_done = false;
  g.cb_pending = false;
  g.cb_unit = -1;
  // A failed start returns at once and leaves the threads already started running; DIAL_Destory
  // ends them.
  if (!start(&g.worker, &g.worker_up, worker)) return -1;
  if (!start(&g.dial_in, &g.dial_in_up, dial_in_thread)) return -1;
  if (!start(&g.callback, &g.callback_up, callback_thread)) return -1;
  return 0;
}

int DIAL_Execute(int code, DialLinkCallback callback) {
  pthread_mutex_lock(&g.mu);
  int rc = 0;
  // With rd at 0, seven queued codes bring wr to 7, and (7 + 1) % 8 meets rd: the eighth is
  // refused, as a full ring would otherwise look empty.
  if ((g.wr + 1) % kRing == g.rd) {
    COM_DBG("ring buffer full\n");
    rc = -1;
  } else {
    g.ring[g.wr] = code;
    // Only tries the lock, because the callback thread may hold it during a call. In that case the
    // code is still queued, but this callback is not recorded.
    if ((code == kDialCmdDialOut || code == kDialCmdMobile) && pthread_mutex_trylock(&g.cb_mu) == 0) {
      g.cb_fn = callback;
      g.cb_pending = true;
      pthread_mutex_unlock(&g.cb_mu);
    }
    g.wr = (g.wr + 1) % kRing;
  }
  pthread_cond_signal(&g.cond);
  pthread_mutex_unlock(&g.mu);
  return rc;
}

int DIAL_GetSMSResult() {
  pthread_mutex_lock(&g.mu);
  const int r = g.sms_result;
  pthread_mutex_unlock(&g.mu);
  return r;
}

// Ends the threads in order: dial-in first, so that no new mgetty starts, then the worker, then
// the callback thread.
void DIAL_Destory() {
  // Threads stop on their flags; a running pppd or mgetty is killed so the
  // worker returns from its wait.
  pthread_mutex_lock(&g.in_mu);
  g.in_run = false;
  pthread_cond_broadcast(&g.in_cond);
  pthread_mutex_unlock(&g.in_mu);
  DIAL_Execute(kDialCmdStop, nullptr);
  DIAL_StopCurrentConnection();
  if (g.dial_in_up) end_dial_in_thread();
  g.dial_in_up = false;

  pthread_mutex_lock(&g.mu);
  // The worker finishes the code in hand and then leaves; codes still in the ring are dropped.
  g.alive = false;
  pthread_cond_broadcast(&g.cond);
  pthread_mutex_unlock(&g.mu);
  if (g.worker_up) pthread_join(g.worker, nullptr);
  g.worker_up = false;

  pthread_mutex_lock(&g.cb_mu);
  g.cb_run = false;
  g.cb_pending = false;
  pthread_cond_broadcast(&g.cb_cond);
  pthread_mutex_unlock(&g.cb_mu);
  if (g.callback_up) pthread_join(g.callback, nullptr);
  g.callback_up = false;
}

int DIAL_StopCurrentConnection() {
  const int pid = child_now();
  if (pid < 1) return -1;
  if (COM_KillProcess(nullptr, pid, SIGKILL) != 0) {
    COM_DBG("kill(%d) fail : %s\n", pid, strerror(errno));
    return -1;
  }
  CLK_SleepMs(2000);
  return 0;
}

int DIAL_CheckPpp(const char* ifname) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct ifreq ifr {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
  // The request succeeds for any interface that exists; the flags it returns are not looked at.
  const int up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 ? 1 : 0;
  close(s);
  return up;
}

// Returns 0 with a free unit stored for the next dial, or 1 when none is free. With PPPoE's pid
// file present, ppp0 is tried before ppp1; without it only ppp0 counts.
int DIAL_CheckPppUnit() {
  const bool ppp0 = DIAL_CheckPpp("ppp0"), ppp1 = DIAL_CheckPpp("ppp1");
  if (ROOT_Access("/var/run/pppoe.conf-adsl.pid", F_OK) == 0) {
    if (!ppp0) {
      // The pid file is there but neither interface is, so what is left of the PPPoE session is
      // stopped before ppp0 is taken.
      if (!ppp1) run_words({"/usr/sbin/adsl-stop"});
      DIAL_SetDialOutUnit(0);
      return 0;
    }
    if (!ppp1) {
      DIAL_SetDialOutUnit(1);
      return 0;
    }
    return 1;
  }
  if (!ppp0) {
    DIAL_SetDialOutUnit(0);
    return 0;
  }
  return 1;
}

// Finds the child's unit by looking for its pid in the "ppp*.pid" files of both folders; -1 when
// no child runs or no file names it.
int DIAL_GetDialPPPInfo(UnitInfo* out) {
  const int pid = child_now();
  if (pid < 1) return -1;
  for (const char* folder : {"/var/run", "/etc/ppp"}) {
    DIR* d = ROOT_Opendir(folder);
    if (!d) {
      COM_DBG("opendir(%s) error : %s\n", folder, strerror(errno));
      continue;
    }
    while (struct dirent* de = readdir(d)) {
      if (strncmp(de->d_name, "ppp", 3) != 0 || !strstr(de->d_name, ".pid")) continue;
      const std::string path = std::string(folder) + "/" + de->d_name;
      const int fd = ROOT_Open(path.c_str(), O_RDONLY);
      if (fd < 0) {
        COM_DBG("open(%s) fail : %s\n", path.c_str(), strerror(errno));
        continue;
      }
      // One byte more than is read, and zeroed, so atoi finds a NUL.
      char text[81] = "";
      const ssize_t n = read(fd, text, 80);
      close(fd);
      if (n <= 0 || atoi(text) != pid) continue;
      // "ppp1.pid" gives 1. It must be read before closedir, which invalidates de.
      const int unit = atoi(de->d_name + 3);
      closedir(d);
      COM_DBG("pid %d is using ppp%d\n", pid, unit);
      char ifname[16];
      snprintf(ifname, sizeof ifname, "ppp%d", unit);
      // The link may not have its data yet, so up to ten tries are made a second apart. The unit
      // is returned even if none succeeds.
      for (int i = 0; i < 10; ++i) {
        if (out && COM_GetUnitInfo(out, ifname) == 0) break;
        CLK_SleepMs(1000);
      }
      return unit;
    }
    closedir(d);
  }
  return -1;
}
