// The check thread: while live view is shown, every 30 s, it looks for the
// units on "eth1" and takes back into use the storages whose MOUNT_RECORD
// shows that this recorder used them before.
//
// Unit states of one pass: 0 new, 1 in NAS_DB with some storage not mounted
// here, 2 in NAS_DB with every storage mounted here, 3 not ready.
//
// The thread stops cooperatively: NAS_Destroy clears the run flag and
// signals the condition every wait of the thread sleeps on; a pass checks
// the flag between units and storages and, on every way out, restarts
// recording when it stopped it, releases gNASLock and frees its arrays.
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "disk/disk_mount.h"
#include "disk/nas.h"
#include "disk/nas_log.h"
#include "disk/nas_ops.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kCheckDir = "/CheckNASStatus";
constexpr uint32_t kLogNasAdded = 0x04000001;
constexpr int kCycleSteps = 10;
constexpr int64_t kStepMs = 3000;
constexpr int64_t kCancelWaitMs = 5000;

struct CheckBlock {
  pthread_t thread;
  bool started = false;
  uint32_t run = 0;  // under mu
  StateDesc* sd = nullptr;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
};
CheckBlock g_check;
// Held by a page that works on the units; the check skips its pass meanwhile.
pthread_mutex_t g_pass_mu = PTHREAD_MUTEX_INITIALIZER;

bool running() {
  pthread_mutex_lock(&g_check.mu);
  bool r = g_check.run != 0;
  pthread_mutex_unlock(&g_check.mu);
  return r;
}

// Waits ms on the clock seam; false when a stop was asked meanwhile.
bool wait_ms(int64_t ms) {
  pthread_mutex_lock(&g_check.mu);
  struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (g_check.run && CLK_TsToNs(CLK_Now(CLOCK_MONOTONIC)) < CLK_TsToNs(deadline))
    CLK_CondTimedWait(&g_check.cv, &g_check.mu, &deadline, CLOCK_MONOTONIC);
  bool r = g_check.run != 0;
  pthread_mutex_unlock(&g_check.mu);
  return r;
}

bool in_live_view(const StateDesc* sd) {
  if (!sd || sd->cur_mon < 0 || sd->cur_mon >= kMaxMonitors) return false;
  const StateRoutine* st = sd->mon[sd->cur_mon].cur_state.load();
  return st && st->sfidx == kStateLiveIdx;
}

const char* port_text(const UnitInfo& u, char* buf) {
  snprintf(buf, 9, "%.*s", static_cast<int>(strnlen(u.trigger_port, sizeof u.trigger_port)), u.trigger_port);
  return buf;
}

uint32_t ip_value(const UnitInfo& u) {
  uint8_t b[4] = {};
  NAS_IP_Str_To_Bytes(u.ip, b);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Mounts a storage on the check folder for a moment and reads its record.
// 0 read whole, 1 not read whole, -1 not mounted.
int read_record(const char* src, uint8_t rec[32]) {
  ROOT_Mkdir(kCheckDir, 0755);
  if (NAS_Mount(kCheckDir, src) != 0) {
    printf("%s:%d mount %s on %s error(%d):%s.\n", __FILE__, __LINE__, src, kCheckDir, errno, strerror(errno));
    ROOT_Rmdir(kCheckDir);
    return -1;
  }
  char path[64];
  snprintf(path, sizeof path, "%s/MOUNT_RECORD", kCheckDir);
  int got = COM_ReadFile(path, rec, 32);
  for (int t = 1; t <= 3; ++t) {
    if (Dev_uMount(kCheckDir) == 0) break;
    NAS_LOG("umount(%s)[%d/%d]\n", kCheckDir, t, 3);
    if (t == 3) NAS_LOG("Failed to uMount[%s]\n", kCheckDir);
    else CLK_SleepMs(100);
  }
  ROOT_Rmdir(kCheckDir);
  return got == 0 ? 0 : 1;
}

struct Pass {
  UnitInfo* units = nullptr;
  std::vector<int> state;
  bool stopped = false;  // this pass stopped recording
  bool took_back = false;
  uint64_t mine = 0;
};

// Takes back md0 .. md(n-1) of a unit after a failure at storage n.
void fail_unit(Pass& p, const UnitInfo& u, int n) {
  if (n == 0 || !p.stopped) return;
  NAS_LOG("[CANCEL MOUNT]: %d storage has been added, cancel now\n", n);
  NAS_Ops()->DVR_HdStopSequence(4, 0);
  wait_ms(kCancelWaitMs);  // a stop request ends the wait; the storages still go back
  for (int i = 0; i < n; ++i) {
    char src[256] = {}, mp[256] = {};
    if (NAS_Get_MD_Mount_Src(&u, i, src, nullptr) <= 0) continue;
    p.took_back = true;
    NAS_Ops()->rm_dev_from_mt(src);
    if (NAS_Ops()->get_mount_point_by_dev(src, mp, nullptr) != 1) NAS_Del_NAS_DB(&u);
  }
}

// Adds the storages of one unit in state 0 or 1.
void add_unit(Pass& p, const UnitInfo& u) {
  char port[9];
  int iplen = static_cast<int>(strnlen(u.ip, sizeof u.ip));
  for (int i = 0; i < kNASStorages; ++i) {
    if (!running()) return;
    printf("[%s() %d] POSSIBLE ADD[%.*s] for storage %d\n", __func__, __LINE__, iplen, u.ip, i + 1);
    char src[256] = {}, mp[256] = {};
    if (NAS_Get_MD_Mount_Src(&u, i, src, nullptr) <= 0) {
      NAS_LOG("[%.*s:%s] NO MPT\n", iplen, u.ip, port_text(u, port));
      return;
    }
    if (NAS_Ops()->get_mount_point_by_dev(src, mp, nullptr) == 1) {
      NAS_LOG("this storage has already been Added\n");
      continue;
    }
    uint8_t rec[32] = {};
    int got = read_record(src, rec);
    if (got < 0) return fail_unit(p, u, i);
    if (got > 0) {
      NAS_LOG("[%.*s:%s] No MOUNT_RECORD\n", iplen, u.ip, port_text(u, port));
      continue;
    }
    // The state word is the record's fourth word, the owner its last 8 bytes.
    uint32_t state = rd_be32(rec, 12);
    uint64_t mac = uint64_t{rd_be32(rec, 24)} << 32 | rd_be32(rec, 28);
    if (NAS_Ops()->compare_mac(mac, p.mine) != 0) {
      NAS_LOG("[%.*s:%s] MAC check failed[0x%12llx/%12llx]\n", iplen, u.ip, port_text(u, port),
              static_cast<unsigned long long>(mac), static_cast<unsigned long long>(p.mine));
      return fail_unit(p, u, i);
    }
    if (NAS_Ops()->mount_valid_check(src, nullptr) != 0 || state != 2) {
      NAS_LOG("[%.*s:%s] VALID CHECK FAIL/MOUNT[%d]\n", iplen, u.ip, port_text(u, port), static_cast<int>(state));
      return fail_unit(p, u, i);
    }
    if (!p.stopped) {
      NAS_Ops()->DVR_HdStopSequence(0, 0);
      p.stopped = true;
    }
    NAS_Ops()->add_dev_to_mt(src, 1);
    if (NAS_Ops()->get_mount_point_by_dev(src, mp, nullptr) != 1) {
      NAS_LOG("ADDED NAS[%s] failed\n", src);
      return fail_unit(p, u, i + 1);
    }
    system_log_add(kLogNasAdded, ip_value(u));
    NAS_Add_NAS_DB(&u, src, mp);
    NAS_LOG("ADDED NAS[%s]\n", src);
  }
}

// Sorts the found units into states 0-3.
void first_sweep(Pass& p, int found) {
  for (int k = 0; k < found && running(); ++k) {
    const UnitInfo& u = p.units[k];
    if (NAS_ALL_MD_IS_Ready(&u) != 0) {
      p.state[k] = 3;
      continue;
    }
    int row = -1;
    for (int r = 0; r < NAS_DB.count && row < 0; ++r)
      if (memcmp(&NAS_DB.units[r], &u, sizeof u) == 0) row = r;
    if (row < 0) continue;
    p.state[k] = 2;
    for (int i = 0; i < kNASStorages && p.state[k] == 2; ++i) {
      char src[256] = {}, mp[256] = {};
      if (NAS_Get_MD_Mount_Src(&u, i, src, nullptr) > 0 && NAS_Ops()->get_mount_point_by_dev(src, mp, nullptr) != 1)
        p.state[k] = 1;
    }
    const UnitInfo& r = NAS_DB.units[row];
    printf(p.state[k] == 2 ? "[%s() %d] Still present [%d][%.*s] compare [%d][%.*s]\n"
                           : "[%s() %d] Still present [%d][%.*s] compare [%d][%.*s], but some storages haven't been added\n",
           __func__, __LINE__, row, static_cast<int>(strnlen(r.ip, sizeof r.ip)), r.ip, k,
           static_cast<int>(strnlen(u.ip, sizeof u.ip)), u.ip);
  }
}

void one_pass(uint64_t mine) {
  Pass p;
  p.mine = mine;
  int found = NAS_Search_All_NAS("eth1", &p.units);
  if (found > 0) {
    NAS_LOG("Found %d NAS\n", found);
    p.state.assign(static_cast<size_t>(found), 0);
  }
  NAS_Lock();
  first_sweep(p, found);
  for (int k = 0; k < found && running(); ++k)
    if (p.state[k] == 0 || p.state[k] == 1) add_unit(p, p.units[k]);
  NAS_Unlock();
  if (p.stopped) NAS_Ops()->DVR_HdStartSequence(p.took_back ? 3 : 2);
  free(p.units);
}

void* check_thread(void*) {
  uint64_t mine = 0;
  NAS_Ops()->get_mac_u64(&mine);
  while (running()) {
    if (in_live_view(g_check.sd) && pthread_mutex_trylock(&g_pass_mu) == 0) {
      one_pass(mine);
      pthread_mutex_unlock(&g_pass_mu);
    }
    for (int i = 0; i < kCycleSteps && wait_ms(kStepMs); ++i) {
    }
  }
  return nullptr;
}

}  // namespace

void NAS_CheckHold() { pthread_mutex_lock(&g_pass_mu); }
void NAS_CheckRelease() { pthread_mutex_unlock(&g_pass_mu); }
int NAS_CheckTryHold() { return pthread_mutex_trylock(&g_pass_mu) == 0 ? 0 : -1; }

int NAS_Create(StateDesc* sd) {
  pthread_mutex_lock(&g_check.mu);
  if (g_check.started) {
    pthread_mutex_unlock(&g_check.mu);
    return 0;
  }
  g_check.run = 1;
  g_check.sd = sd;
  int rc = pthread_create(&g_check.thread, nullptr, check_thread, nullptr);
  if (rc != 0) {
    g_check.run = 0;
    pthread_mutex_unlock(&g_check.mu);
    NAS_LOG("Error creating NASDetectThread:%s\n", strerror(rc));
    return -1;
  }
  g_check.started = true;
  pthread_mutex_unlock(&g_check.mu);
  return 0;
}

void NAS_Destroy() {
  printf("[%s() %d] Wait for joining and closing NAS_Check_Thread...\n", __func__, __LINE__);
  pthread_mutex_lock(&g_check.mu);
  bool started = g_check.started;
  g_check.run = 0;
  pthread_cond_broadcast(&g_check.cv);
  pthread_mutex_unlock(&g_check.mu);
  if (started) {
    pthread_join(g_check.thread, nullptr);
    pthread_mutex_lock(&g_check.mu);
    g_check.started = false;
    pthread_mutex_unlock(&g_check.mu);
  }
  printf("[%s() %d] Closing NAS_Check_Thread OK!\n", __func__, __LINE__);
}
