/*
 * Talks to an alarm hub in six-byte packets sent through the keyboard port, and watches whether it
 * still answers. Queries and output settings both go through send_packet, after AlarmHub_CanQuery
 * has agreed or the caller has forced them. The watch thread queries a silent hub and counts each
 * attempt, while AlarmHub_UpdateAliveTime records an answer and clears the count. These counters
 * are atomics shared between threads; the mutex in g_hub guards the stop flag that ends the watch.
 */
#include "serial/alarm_hub.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "serial/keyboard.h"

namespace {

constexpr uint32_t kHubSource = 6;
constexpr uint32_t kHubFlagsWord = 1;

// Read and written by the watch, the port's incoming thread (answers), the
// event detection (outputs) and the start-up, each a single word.
std::atomic<uint32_t> g_outputs{0};
std::atomic<int64_t> g_last_answer{0};
std::atomic<int> g_unanswered{0};

struct AlarmHub_Ctx {
  pthread_t thread;
  bool running = false;
  bool stop = false;  // under mu
  // Borrowed from the caller of AlarmHub_Create and read by the thread, so it has to outlive the
  // watch.
  uint8_t* cfg = nullptr;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
};
AlarmHub_Ctx g_hub;

int send_packet(int addr, uint32_t line, uint8_t kind, int group, uint8_t bits) {
  uint8_t p[6];
  AlarmHub_BuildPacket(static_cast<uint8_t>(addr), kind, group, bits, p);
  return Keyboard_SendFrame(kHubSource, kHubFlagsWord, line, 0, p, 6);
}

// Sleeps one watch period; false once destroy asked the thread to end.
bool watch_sleep() {
  pthread_mutex_lock(&g_hub.mu);
  if (!g_hub.stop) {
    const timespec until = CLK_Deadline(CLOCK_MONOTONIC, kHubWatchSec * 1000);
    // A wait that returns 0 was only woken, so it resumes towards the same deadline; a timeout
    // ends the period.
    while (!g_hub.stop && CLK_CondTimedWait(&g_hub.cond, &g_hub.mu, &until, CLOCK_MONOTONIC) == 0) {
    }
  }
  const bool go_on = !g_hub.stop;
  pthread_mutex_unlock(&g_hub.mu);
  return go_on;
}

void* AlarmHub_Thread(void*) {
  while (watch_sleep()) {
    if (CLK_Time(nullptr) - g_last_answer.load() <= kHubSilentSec) continue;
    // Once too many queries went unanswered, the thread stops asking and sets external alarm
    // inputs 1 and 2 to 0 in every period, until an answer or a reset clears the count.
    if (g_unanswered.load() >= kHubUnanswered) {
      Keyboard_DownOps()->DVR_SetExtAlarmIn(1, 0);
      Keyboard_DownOps()->DVR_SetExtAlarmIn(2, 0);
      continue;
    }
    uint8_t* cfg = g_hub.cfg;
    if (cfg) AlarmHub_QueryInput(rd_u8(cfg, kCfgRemoteId), cfg + kCfgRs485Set, 1, 0);
    g_unanswered.fetch_add(1);
  }
  return nullptr;
}

}  // namespace

void AlarmHub_BuildPacket(uint8_t addr, uint8_t kind, int group, uint8_t bits, uint8_t* out) {
  out[0] = kHubLead;
  out[1] = addr;
  out[2] = kind;
  out[3] = group == 2 ? kHubGroup2 : 0;
  out[4] = kind == kHubQuery ? 0 : bits;
  // The check byte makes the XOR of all six bytes zero.
  out[5] = static_cast<uint8_t>(out[0] ^ out[1] ^ out[2] ^ out[3] ^ out[4]);
}

int AlarmHub_Create(uint8_t* cfg) {
  // Ends an earlier watch first, so two threads never run at once and cfg does not change under a
  // running one.
  AlarmHub_Destroy();
  pthread_mutex_lock(&g_hub.mu);
  g_hub.stop = false;
  g_hub.cfg = cfg;
  pthread_mutex_unlock(&g_hub.mu);
  const int err = pthread_create(&g_hub.thread, nullptr, AlarmHub_Thread, nullptr);
  g_hub.running = err == 0;
  return err;
}

void AlarmHub_Destroy() {
  if (!g_hub.running) return;
  pthread_mutex_lock(&g_hub.mu);
  g_hub.stop = true;
  pthread_cond_broadcast(&g_hub.cond);
  pthread_mutex_unlock(&g_hub.mu);
  const int err = pthread_join(g_hub.thread, nullptr);
  if (err) COM_DBG("%s, %d: ERROR Cancelling thread(%s)\n", COM_FILE_TAG, __LINE__, strerror(err));
  g_hub.running = false;
}

int AlarmHub_CanQuery() { return g_unanswered.load() < kHubUnanswered ? 1 : 0; }

int AlarmHub_UpdateAliveTime() {
  g_last_answer = CLK_Time(nullptr);
  g_unanswered = 0;
  return 0;
}

int AlarmHub_QueryInput(int addr, uint8_t* port_cfg, int group, int forced) {
  if (group < 0 || group > 2) return 0;
  if (!forced && !AlarmHub_CanQuery()) return 0;
  const uint32_t line = port_cfg ? rd_be32(port_cfg, 0) : 0;
  // Group 0 sends to both groups, and the result is then that of the second packet.
  int r = 0;
  if (group != 2) r = send_packet(addr, line, kHubQuery, 1, 0);
  if (group != 1) r = send_packet(addr, line, kHubQuery, 2, 0);
  return r;
}

int AlarmHub_SetOutput(int addr, uint32_t line, uint32_t outputs, int store, int group, int forced) {
  // Stored before the checks, so the wanted outputs are kept even if nothing is sent. Without
  // store the argument is ignored and the stored bits go out again.
  if (store) g_outputs = outputs;
  if (group < 0 || group > 2) return 0;
  if (!forced && !AlarmHub_CanQuery()) return 0;
  const uint32_t bits = g_outputs.load();
  int r = 0;
  if (group != 2) r = send_packet(addr, line, kHubOutputs, 1, static_cast<uint8_t>(bits));
  // Stored outputs 0x0305 send 0x05 to group 1 and 0x03 to group 2.
  if (group != 1) r = send_packet(addr, line, kHubOutputs, 2, static_cast<uint8_t>(bits >> 8));
  return r;
}

uint32_t AlarmHub_StoredOutputs() { return g_outputs.load(); }
int AlarmHub_UnansweredCount() { return g_unanswered.load(); }

// Clears the counters only; a running watch goes on.
void AlarmHub_Reset() {
  g_outputs = 0;
  g_last_answer = 0;
  g_unanswered = 0;
}
