/*
 * Keeps the process's one board record in static storage, arms it for a start and, on a stop,
 * clears its run flags and wakes its waiters.
 */
#include "board/board_rec.h"

#include <cstring>

#include "board/board_event.h"
#include "board/main_board.h"
#include "common/state/state_desc.h"

namespace {
tBoardRec g_board_rec;
}  // namespace

tBoardRec* DVR_InitBoardRec(StateDesc* sd) {
  tBoardRec* br = &g_board_rec;
  // The event area lies inside the record, so its pointer is withdrawn before the memset wipes the
  // mutex the setters lock.
  DVR_DropBoardEvtArea();
  memset(static_cast<void*>(br), 0, sizeof(*br));
  pthread_mutex_init(&br->mutex, nullptr);
  pthread_cond_init(&br->cond, nullptr);
  br->main_fd = DVR_MainBoardFdWord();
  br->run_flags = kRunFlagStart;
  br->sm502_fd = -1;
  if (sd) sd->board_rec = br;
  return br;
}

tBoardRec* DVR_GetBoardRec() { return static_cast<tBoardRec*>(DVR_GetStateDesc()->board_rec); }

void DVR_StopBoardRec(tBoardRec* br) {
  if (!br) return;
  pthread_mutex_lock(&br->mutex);
  BREC_RunFlags(br).store(0);
  pthread_cond_broadcast(&br->cond);
  pthread_mutex_unlock(&br->mutex);
  DVR_WakeBoardEvt();
}
