#include "ui/gui_shm.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/time_text.h"

namespace {

constexpr int64_t kStatusPeriodMs = 100;
constexpr int64_t kClockPeriodMs = 50;
// 2000-01-01 00:00:00: a clock not yet set, never shown.
// Only the recorder's own user (the front end runs as it) may read or forge these.
constexpr int kShmMode = 0600;

pthread_mutex_t g_status_mu = PTHREAD_MUTEX_INITIALIZER;
GuiStatusBlock g_status;

pthread_mutex_t g_clock_mu = PTHREAD_MUTEX_INITIALIZER;
tPbTimeInfo g_pb_time;
std::atomic<int32_t> g_clock_state{0};

// Stop of both threads.
pthread_mutex_t g_run_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_run_cv = PTHREAD_COND_INITIALIZER;
bool g_stop;
std::thread g_status_th, g_clock_th;
// Whether each thread still runs, and a note each leaves as it ends.
std::atomic<bool> g_status_on{false}, g_clock_on{false};
int g_ended_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void note_end(std::atomic<bool>* on) {
  on->store(false);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(g_ended_fd, &one, sizeof one);  // the stop reads the flag
}

// Asks both threads to end (they share the stop) and joins one of them.
void stop_and_join(std::thread* th, const std::atomic<bool>* on) {
  pthread_mutex_lock(&g_run_mu);
  g_stop = true;
  pthread_mutex_unlock(&g_run_mu);
  // A wake-up that meets the end of a timed wait can go unseen (the pinned
  // test clock waits in slices), so it is repeated until the thread ended.
  while (on->load()) {
    pthread_mutex_lock(&g_run_mu);
    pthread_cond_broadcast(&g_run_cv);
    pthread_mutex_unlock(&g_run_mu);
    CLK_PollFd(g_ended_fd, POLLIN, CLK_MonoMs() + 5);
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t r = read(g_ended_fd, &n, sizeof n);
  }
  if (th->joinable()) th->join();
}

// Waits until the monotonic deadline; true when the threads are to end.
bool wait_until(int64_t deadline_ms) {
  pthread_mutex_lock(&g_run_mu);
  for (int64_t now = CLK_MonoMs(); !g_stop && now < deadline_ms; now = CLK_MonoMs())
    CLK_CondWaitMs(&g_run_cv, &g_run_mu, deadline_ms - now);
  const bool s = g_stop;
  pthread_mutex_unlock(&g_run_mu);
  return s || ProgExit.load() != 0;
}

struct Segment {
  int id = -1;
  uint8_t* addr = nullptr;
  bool key_released = false;  // removed: it goes with the last process attached
};

// Creates (or takes over) the segment and zeroes it.
bool attach(key_t key, size_t size, Segment* seg) {
  const int id = shmget(key, size, IPC_CREAT | kShmMode);
  if (id < 0) {
    COM_DBG("shmget error(%d):%s.\n", errno, strerror(errno));
    return false;
  }
  // A segment left by an older run keeps its mode: narrow it.
  struct shmid_ds ds {};
  if (shmctl(id, IPC_STAT, &ds) == 0 && (ds.shm_perm.mode & 0777) != kShmMode) {
    ds.shm_perm.mode = (ds.shm_perm.mode & ~0777u) | kShmMode;
    shmctl(id, IPC_SET, &ds);
  }
  void* a = shmat(id, nullptr, 0);
  if (a == reinterpret_cast<void*>(-1)) {
    COM_DBG("shmget error(%d):%s.\n", errno, strerror(errno));
    return false;
  }
  memset(a, 0, size);
  seg->id = id;
  seg->addr = static_cast<uint8_t*>(a);
  return true;
}

void detach(Segment* seg) {
  if (!seg->addr) return;
  shmdt(seg->addr);
  shmctl(seg->id, IPC_RMID, nullptr);
  seg->addr = nullptr;
}

// The front end finds a segment by its key, so one stays under the key until
// the front end has attached. Then the key is let go: the segment lives on
// only while someone has it attached, and vanishes with the last of them,
// also when the recorder is killed. Once the front end has let go, a fresh
// segment is offered under the key for the next one. Called every period.
void tend(key_t key, size_t size, Segment* seg) {
  struct shmid_ds ds {};
  if (!seg->addr || shmctl(seg->id, IPC_STAT, &ds) != 0) return;
  if (!seg->key_released && ds.shm_nattch >= 2) {
    if (shmctl(seg->id, IPC_RMID, nullptr) == 0) seg->key_released = true;
  } else if (seg->key_released && ds.shm_nattch < 2) {
    Segment fresh;
    if (!attach(key, size, &fresh)) return;
    detach(seg);
    *seg = fresh;
  }
}

uint8_t handshake(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
// The data before the byte: the front end reads only after it sees 0x2A.
void publish(uint8_t* p) { __atomic_store_n(p, kGuiCopyWaiting, __ATOMIC_RELEASE); }

uint8_t clock_flags(time_t shown, int dst_state) {
  const uint32_t w = rd_be32(pCfg->raw, kCfgDateTime);
  const auto bit = [w](int n) { return (w >> n) & 1; };
  uint8_t f = 0;
  if (bit(2) && !bit(1)) f |= kClockFlagTwoLine;
  if (bit(5)) f |= kClockFlagMdy;
  if (bit(6) && !bit(5)) f |= kClockFlagDmy;
  if (bit(8) && !bit(9)) f |= kClockFlag12h;
  if (dst_state == 1) f |= kClockFlagSummer;
  if (DVR_DstEnabled()) f |= kClockFlagDstOn;
  if (!bit(0)) f |= kClockFlagShown;
  struct tm tm {};
  gmtime_r(&shown, &tm);
  if (tm.tm_hour >= 12) f |= kClockFlagPm;
  return f;
}

// One clock period while the front end has taken the last copy.
void clock_run(GuiClockStep* st, GuiClockBlock* blk) {
  const int32_t state = g_clock_state.load();
  bool skip = false;
  char mode = 'N';
  if (state == 1 || state == 2) {
    mode = 'P';
    if (pthread_mutex_trylock(&g_clock_mu) == 0) {
      st->cur = g_pb_time;
      pthread_mutex_unlock(&g_clock_mu);
    } else {
      skip = true;  // busy: take it next period
    }
  } else if (state == 0) {
    mode = 'L';
    st->cur.time = static_cast<uint32_t>(CLK_Time(nullptr));
  }
  blk->mode = mode;
  if (mode == 'N' || skip || st->cur.time <= kTime2000) return;
  if (memcmp(&st->cur, &st->last, sizeof st->cur) == 0) return;
  st->last = st->cur;
  time_t shown = static_cast<time_t>(st->cur.time);
  char text[sizeof blk->text] = {};
  const int dst = DVR_GetTimeString(kTimeTextClock, text, sizeof text, &shown);
  blk->flags = clock_flags(shown, dst);
  memcpy(blk->text, text, sizeof text);
  publish(&blk->handshake);
}

constexpr int64_t kStatusBarLeadMs = 50;

}  // namespace

// Tells each linked monitor's front end to show or hide its clock when its
// ready flag says otherwise; a monitor in the menu keeps its clock as it is.
void GUI_ClockVisibility(StateDesc* sd) {
  const int32_t state = g_clock_state.load();
  const int hide = state > 2 ? 1 : 0;
  for (int m = 0; m < kIPC_LinkMonitors; ++m) {
    tIPC* link = sd->mon[m].ipc;
    if (!link || !(sd->monbits_on >> m & 1)) continue;
    if (static_cast<int>(link->gui_ready.load()) != hide) continue;
    const StateRoutine* cur = sd->mon[m].cur_state;
    if (cur && cur->sfidx == kStateMenuIdx) continue;
    tIPC_Endpoint* ep = &link->CommandIPC;
    if (!ep->IPC_SendSpecialCmd) continue;
    if (!hide) {
      ep->IPC_SendSpecialCmd(ep, kIPC_StatusBarShow, 1);
      CLK_SleepMs(kStatusBarLeadMs);
    }
    const uint32_t cmd = hide ? kIPC_ClockHide : kIPC_ClockShow;
    if (ep->IPC_SendSpecialCmd(ep, cmd, 1) == 1) {
      link->gui_ready = hide ? 0 : 1;
      COM_DBG("Mon%02d : (clock_state, tflag, ipc_cmd) = (%d, %d, 0x%X)\n", m, state, hide, cmd);
    }
  }
}

namespace {

std::string root_folder() {
  const std::string& r = ROOT_Dir();
  return r.empty() ? "/" : r;
}

}  // namespace

namespace {

// A key from the whole path: ftok keeps only 16 bits of the folder's inode,
// so among the many roots of a test run two could meet on one segment.
key_t path_key(const std::string& root, char which) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char ch : root + '\0' + which) {
    h ^= ch;
    h *= 16777619u;
  }
  h &= 0x7FFFFFFFu;
  if (h == IPC_PRIVATE || h == static_cast<uint32_t>(kGuiStatusKey) || h == static_cast<uint32_t>(kGuiClockKey))
    h ^= 0x40000000u;
  return static_cast<key_t>(h);
}

}  // namespace

int GUI_ShmKeysOf(const std::string& root, key_t* status, key_t* clock) {
  if (root.empty() || root == "/") {
    *status = kGuiStatusKey;
    *clock = kGuiClockKey;
    return 0;
  }
  *status = path_key(root, 'S');
  *clock = path_key(root, 'C');
  return 0;
}

int GUI_ShmKeys(key_t* status, key_t* clock) { return GUI_ShmKeysOf(root_folder(), status, clock); }

int DVR_SetGuiStatusIndicator(int n, int bit) {
  if (n < 0 || n > 7 || bit < 0 || bit > 31) return -1;
  g_status.indicator[n] = 1u << bit;
  return 0;
}

int DVR_ClearGuiStatusIndicator(int n) {
  if (n < 0 || n > 7) return -1;
  g_status.indicator[n] = 0;
  return 0;
}

int DVR_SetGuiStatusPercent(int percent) {
  g_status.percent = percent;
  COM_DBG("percent: %d\n", percent);
  return 0;
}

int DVR_SetGuiStatusChEvent(int ch, uint32_t bits) {
  if (ch < 0 || ch > 31) return -1;
  g_status.ch_event[ch] = bits;
  return 0;
}

int DVR_SetGuiStatusMotionArea(const uint8_t area[72]) {
  memcpy(g_status.motion_area, area, sizeof g_status.motion_area);
  return 0;
}

int DVR_SetGuiStatusMotionLevel(uint32_t level) {
  g_status.motion_level = level;
  return 0;
}

int DVR_TryLockGuiStatus() { return pthread_mutex_trylock(&g_status_mu); }
int DVR_LockGuiStatus() { return pthread_mutex_lock(&g_status_mu); }
int DVR_UnlockGuiStatus() { return pthread_mutex_unlock(&g_status_mu); }

GuiStatusBlock DVR_GetGuiStatus() {
  pthread_mutex_lock(&g_status_mu);
  const GuiStatusBlock b = g_status;
  pthread_mutex_unlock(&g_status_mu);
  return b;
}

int DVR_SetPbTimeInfo(const tPbTimeInfo* info) {
  const int rc = pthread_mutex_trylock(&g_clock_mu);
  if (rc != 0) return rc;
  g_pb_time = *info;
  pthread_mutex_unlock(&g_clock_mu);
  return 0;
}

void DVR_SetPbClockState(int state) { g_clock_state = state; }
int DVR_TryLockGuiClock() { return pthread_mutex_trylock(&g_clock_mu); }
int DVR_UnlockGuiClock() { return pthread_mutex_unlock(&g_clock_mu); }

void GUI_StatusPeriod(uint8_t* segment) {
  if (handshake(segment) == kGuiCopyWaiting) return;
  pthread_mutex_lock(&g_status_mu);
  memcpy(segment + kGuiStatusShmOffset, &g_status, sizeof g_status);
  pthread_mutex_unlock(&g_status_mu);
  publish(segment);
}

void GUI_ClockPeriod(GuiClockStep* step, GuiClockBlock* blk) {
  if (handshake(&blk->handshake) != kGuiCopyWaiting) clock_run(step, blk);
}

void* StatusQtExchangeThread(void*) {
  key_t key = 0, unused = 0;
  Segment seg;
  if (GUI_ShmKeys(&key, &unused) == 0) attach(key, kGuiStatusShmSize, &seg);
  for (;;) {
    const int64_t next = CLK_MonoMs() + kStatusPeriodMs;
    tend(key, kGuiStatusShmSize, &seg);
    if (seg.addr) GUI_StatusPeriod(seg.addr);
    if (wait_until(next)) break;
  }
  detach(&seg);
  COM_DBG("StatusQtExchangeThread exit.\n");
  note_end(&g_status_on);
  return nullptr;
}

void* RtcOsdQtExchangeThread(void* state_desc) {
  auto* sd = static_cast<StateDesc*>(state_desc ? state_desc : DVR_GetStateDesc());
  while (!DVR_SystemReady()) {
    if (wait_until(CLK_MonoMs() + kClockPeriodMs)) {
      COM_DBG("RtcOsdQtExchangeThread exit.\n");
      note_end(&g_clock_on);
      return nullptr;
    }
  }
  key_t unused = 0, key = 0;
  Segment seg;
  if (GUI_ShmKeys(&unused, &key) == 0) attach(key, sizeof(GuiClockBlock), &seg);
  GuiClockStep step;
  for (;;) {
    // The rest of the period after the work; monotonic, so a clock set back
    // never stretches it.
    const int64_t next = CLK_MonoMs() + kClockPeriodMs;
    const uint8_t* before = seg.addr;
    tend(key, sizeof(GuiClockBlock), &seg);
    if (seg.addr != before) step = GuiClockStep{};  // a fresh block gets the time at once
    auto* blk = reinterpret_cast<GuiClockBlock*>(seg.addr);
    if (blk) GUI_ClockPeriod(&step, blk);
    GUI_ClockVisibility(sd);
    if (wait_until(next)) break;
  }
  detach(&seg);
  COM_DBG("RtcOsdQtExchangeThread exit.\n");
  note_end(&g_clock_on);
  return nullptr;
}

int GUI_StartStatusExchange() {
  if (g_status_th.joinable()) return 0;
  pthread_mutex_lock(&g_run_mu);
  g_stop = false;
  pthread_mutex_unlock(&g_run_mu);
  g_status_on = true;
  g_status_th = std::thread(StatusQtExchangeThread, nullptr);
  return 0;
}

int GUI_StartClockExchange(StateDesc* sd) {
  if (g_clock_th.joinable()) return 0;
  pthread_mutex_lock(&g_run_mu);
  g_stop = false;
  pthread_mutex_unlock(&g_run_mu);
  g_clock_on = true;
  g_clock_th = std::thread(RtcOsdQtExchangeThread, sd);
  return 0;
}

void GUI_JoinClockExchange() { stop_and_join(&g_clock_th, &g_clock_on); }
void GUI_JoinStatusExchange() { stop_and_join(&g_status_th, &g_status_on); }

void GUI_StopExchange() {
  GUI_JoinClockExchange();
  GUI_JoinStatusExchange();
}
