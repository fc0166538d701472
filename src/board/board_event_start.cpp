// The start-up's hold on the board event thread: started first, released
// once the modules it feeds run, joined at shutdown.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/debug_print.h"

namespace {

// Guards the three variables below. It stays locked through the ready wait and the join, so the
// board event thread must not call the functions of this file: it would wait for a lock whose
// holder waits for it.
std::mutex g_mu;
pthread_t g_thread;
bool g_running = false;
tBoardRec* g_br = nullptr;

void* thread_main(void* arg) {
  DVR_BoardEventThread(static_cast<StateDesc*>(arg));
  return nullptr;
}

void stop_locked() {
  if (!g_running) return;
  DVR_StopBoardRec(g_br);
  pthread_join(g_thread, nullptr);
  g_running = false;
}

}  // namespace

int DVR_StartBoardEvtThread(StateDesc* sd, int64_t ms) {
  std::lock_guard<std::mutex> lk(g_mu);
  // A thread from an earlier start has to be gone before the record it uses is set up again.
  stop_locked();
  g_br = DVR_InitBoardRec(sd);
  const int rc = pthread_create(&g_thread, nullptr, thread_main, sd);
  if (rc != 0) {
    COM_DBG("pthread_create() error : %s\n", strerror(rc));
    return -1;
  }
  g_running = true;
  // On success the thread stays parked until DVR_ReleaseBoardEvtThread.
  if (DVR_WaitBoardEvtReady(g_br, ms)) return 0;
  COM_DBG("the board event thread did not signal within %lld ms\n", static_cast<long long>(ms));
  stop_locked();
  return -1;
}

void DVR_ReleaseBoardEvtThread() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_running) DVR_ReleaseBoardEvt(g_br);
}

void DVR_StopBoardEvtThread() {
  std::lock_guard<std::mutex> lk(g_mu);
  stop_locked();
}
