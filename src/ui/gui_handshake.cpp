// The front end's key hand-shake and the start-up's wait for its links.
//
// A front-end key is handed over with the user-input mutex held; the
// handler then waits on the hand-shake condition, which releases the mutex.
// The command thread takes the mutex to dispatch the key and signals at the
// start of its next cycle, still holding it, so the signal cannot come
// before the wait. The generation counter (under the same mutex) tells a
// real signal from a spurious wake-up.
#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/input_lock.h"
#include "core/ui_ops.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"

namespace {

pthread_cond_t g_key_done = PTHREAD_COND_INITIALIZER;
uint64_t g_key_gen = 0;  // under the user-input mutex

// Polls pred every 100 ms up to bound_ms; true once it holds.
template <typename Pred>
bool wait_bounded(Pred pred, int64_t bound_ms) {
  const int64_t end = CLK_MonoMs() + bound_ms;
  for (;;) {
    if (pred()) return true;
    if (ProgExit.load() || CLK_MonoMs() >= end) return false;
    CLK_SleepMs(100);
  }
}

}  // namespace

int DVR_WaitGuiKeyDone() {
  pthread_mutex_t* mu = DVR_UserInputMutex();
  const uint64_t gen = g_key_gen;
  const int64_t end = CLK_MonoMs() + kGuiKeyDoneWaitMs;
  while (g_key_gen == gen) {
    const int64_t left = end - CLK_MonoMs();
    if (left <= 0) {
      COM_DBG("[%s() %d] No key acknowledgement within %lld ms: going on\n", __func__, __LINE__,
              static_cast<long long>(kGuiKeyDoneWaitMs));
      return -1;
    }
    CLK_CondWaitMs(&g_key_done, mu, left);
  }
  return 0;
}

void DVR_SignalGuiKeyDone(Keymap map, const char* tag) {
  if (!IPC_IsLastKeymap(map.w0, map.w1)) return;
  (void)tag;
  ++g_key_gen;
  pthread_cond_broadcast(&g_key_done);
}

void DVR_WaitGuiLinkReady() {
  if (!DVR_IsGuiMode(0, kGuiConfigured)) return;
  StateDesc* sd = DVR_GetStateDesc();
  tCoreUiOps* ui = CORE_UiOps();
  // Without a bound a missing front end would hold the start-up for ever;
  // the text grid serves until a front end connects and takes over.
  if (!wait_bounded([&] { return ui->IPC_IsAllListening(sd) != 0; }, kGuiLinkListenWaitMs)) {
    if (!ProgExit.load()) COM_DBG("[%s() %d] The front end's links do not listen: going on\n", __func__, __LINE__);
    return;
  }
  tIPC* link = sd->mon[0].ipc;
  if (!wait_bounded([&] { return link && ui->IPC_IsConnected(link, 0) == 1; }, kGuiLinkConnectWaitMs)) {
    if (!ProgExit.load()) COM_DBG("[%s() %d] No front end connected: going on\n", __func__, __LINE__);
  }
}
