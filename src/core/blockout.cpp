/*
 * Counts, per analog channel, the half-second passes without motion and reports a channel as
 * blocked once the count reaches its configured time. A thread runs BLK_Pass twice a second with
 * state that it alone holds; each change of the mask goes to the alarm operations and the log. The
 * thread ends only with the program.
 */
#include "core/blockout.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <cstdint>
#include <ctime>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/config_accessors.h"

namespace {

pthread_t g_thread;
bool g_running;

void* blockout_entry(void* sd) { return CamBlockOutDetThread(sd); }

void report(int ch, uint32_t count, uint32_t mask, bool blocked) {
  CORE_AlarmDevOps()->DVR_SetCamBlockOut(mask);
  if (blocked) COM_DBG("ch%02d - block out! [%u] - 0x%08X\n", ch, count, mask);
  else COM_DBG("ch%02d - come back! [%u] - 0x%08X\n", ch, count, mask);
}

}  // namespace

uint32_t BLK_Pass(StateDesc* sd, tBlockOutState* st) {
  // Channels 0 to analog - 1 are examined; the IP cameras are left out of the count.
  int analog = sd->total_chnr - sd->total_ipcam;
  if (analog > kMaxChannels) analog = kMaxChannels;
  // Event detection rewrites the record word by word while this reads.
  uint32_t motion = std::atomic_ref<uint32_t>(sd->evt_state.motion).load(std::memory_order_relaxed);
  uint32_t active = sd->det_active_mask.load();
  for (int ch = 0; ch < analog; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    uint32_t bit = 1u << ch;
    bool sel = rd_be32(cam, 0) & kCamFlagBlockOut;
    if (sel && (active & bit) && !(motion & bit)) {
      if (st->count[ch] != UINT32_MAX) ++st->count[ch];
      // Twice the 16-bit time always fits 32 bits: every time fires.
      uint32_t limit = 2u * rd_be16(cam, kCamBlockOutTime);
      // The mask bit makes this report once per block-out, not on each later pass.
      if (!(st->mask & bit) && st->count[ch] >= limit) {
        st->mask |= bit;
        report(ch, st->count[ch], st->mask, true);
      }
    } else if (sel) {
      // A single pass with motion, or with detection scheduled off, starts the count again from
      // zero.
      st->count[ch] = 0;
      if (st->mask & bit) {
        st->mask &= ~bit;
        report(ch, st->count[ch], st->mask, false);
      }
    } else if (st->mask & bit) {
      // Deselecting a blocked channel withdraws its report at once.
      st->count[ch] = 0;
      st->mask &= ~bit;
      report(ch, st->count[ch], st->mask, false);
    }
  }
  return st->mask;
}

void* CamBlockOutDetThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  while (!ProgExit.load() && !sd->system_ready.load()) CLK_SleepMs(100);
  CLK_SleepMs(100);
  tBlockOutState st{};
  while (!ProgExit.load()) {
    BLK_Pass(sd, &st);
    // This pause sets the unit of the counts; the factor 2 in the limit depends on it.
    struct timespec half = {0, 500000000};
    if (CLK_NanoSleep(&half, nullptr) != 0) COM_DBG("nanosleep error!\n");
  }
  return nullptr;
}

int DVR_CreateBlockOutThread(StateDesc* sd) {
  if (g_running) return 0;
  const int rc = pthread_create(&g_thread, nullptr, blockout_entry, sd);
  if (rc != 0) {
    COM_DBG("[%s() %d] pthread_create: %s\n", __func__, __LINE__, strerror(rc));
    return -1;
  }
  g_running = true;
  return 0;
}

// Returns only after ProgExit is set, since nothing else ends the loop. g_running has no lock, so
// create and join belong to one thread.
void DVR_JoinBlockOutThread() {
  if (!g_running) return;
  pthread_join(g_thread, nullptr);
  g_running = false;
}
