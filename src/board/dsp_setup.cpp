/*
 * Sets up the DSP boards through the SPI calls and keeps the front end's options, clock and alarms
 * in step through BOARD_UpOps. DVR_InstallDspCallbacks puts the set-up, restart and failure
 * functions into the boards' slots, where they get the tSpiDspInfo of their board. The state
 * descriptor is shared through an atomic pointer that may still be null, so its users test it
 * first. A mutex and a condition link DVR_WaitDecodeIdle with DVR_AbortDecodeWait.
 */
#include "board/dsp_setup.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "board/audio_route.h"
#include "board/board_event.h"
#include "board/board_up_ops.h"
#include "board/dsp_status.h"
#include "board/i2c_dev.h"
#include "board/main_output.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

namespace {

// Borrowed from whoever publishes it; nothing here frees it.
std::atomic<StateDesc*> g_sd{nullptr};
std::atomic<int> g_dec_status{0};

pthread_mutex_t g_wait_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wait_cv = PTHREAD_COND_INITIALIZER;
// Guarded by g_wait_mu. It stays set until DVR_AbortDecodeWait(0), so later waits on a busy
// decoder end at once too.
int g_abort = 0;

constexpr int kMonitorsShown = 6;  // monitors 0-5 have on-screen text and a front end
// Past the status slots: shown at the fall-back place under the clock.
constexpr int kDspErrorSlot = 11;

bool banner_ready(const tSpiDspInfo* d) { return memcmp(d->version, "DSP", 3) == 0; }

void copy_version(tSpiDspInfo* d) {
  const uint8_t* win = SPI_InfoWindow();
  // The first 1024 bytes of the window belong to no board: board 0 is read at 1024, board 2 at
  // 3072.
  if (win) memcpy(d->version, win + 1024 * (d->index + 1), kSpiVersionSize);
}

// The configuration's output flag word.
void set_out_flags(StateDesc* sd, uint32_t set, uint32_t clear) {
  if (!sd->pCfg) return;
  const uint32_t f = rd_be32(sd->pCfg->raw, kCfgSysFlags);
  // Clearing comes before setting, so a bit in both masks ends up set: word 6, clear 2, set 1
  // gives 5.
  wr_be32(sd->pCfg->raw, kCfgSysFlags, (f & ~clear) | set);
}

void hide(const char* item, int hidden) { BOARD_UpOps()->DVR_SetOptHidden(item, hidden); }

}  // namespace

void DVR_SetBoardStateDesc(StateDesc* sd) { g_sd.store(sd); }
StateDesc* DVR_BoardStateDesc() { return g_sd.load(); }

void DVR_DspBoardSetup(tSpiDspInfo* d) {
  if (!d) return;
  const int b = d->index;
  if (StateDesc* sd = DVR_BoardStateDesc()) {
    SPI_SendReset(b);
    SPI_SetTime(b);
    SPI_SetChannelSetup(b, static_cast<int>(sd->subsys), 0);
    SPI_SetDataSetup(b);
    // The board answers its data set-up with its version block.
    for (;;) {
      copy_version(d);
      if (banner_ready(d)) break;
      // There is no limit on the tries. A stop leaves here at once, so the encode, decode and
      // audio commands below are not sent.
      if (SPI_StopWait(10)) return;
    }
  }
  SPI_SetEncodeAll(1);
  SPI_SetDecodeModeAll(0);
  const tAudioState last = DVR_LastAudioState();
  uint8_t rec[8];
  // Ties the message to tAudioState: a change of its size stops the build instead of sending a cut
  // record.
  static_assert(sizeof(rec) == sizeof(last));
  memcpy(rec, &last, sizeof(rec));
  SPI_SetAudioAll(rec);
  SPI_SendCmd4(b, 32);
}

void DVR_DspCmdOpenCallback(tSpiDspInfo* d) {
  DVR_DspBoardSetup(d);
  // A restarted board has lost its record parameters.
  if (DVR_BoardStateDesc()) BOARD_UpOps()->Update_RecSchedule();
}

void DVR_DspDataOpenCallback(tSpiDspInfo* d) {
  if (d) SPI_SetDataDevSetup(&d->data);
}

void DVR_LogDspCmdTimeout(tSpiDspInfo* d) { COM_DBG("SPI[%d] CMD timeout\n", d ? d->index : -1); }

void DVR_DspCmdTimeout(tSpiDspInfo* d) {
  DVR_LogDspCmdTimeout(d);
  // A board that never took its commands leaves nothing to record: keep
  // telling the user until the program ends.
  do {
    StateDesc* sd = DVR_BoardStateDesc();
    // The descriptor is read anew each round, so a monitor switched on later gets the message too.
    // Bit m stands for monitor m: 0x05 shows it on monitors 0 and 2.
    for (int m = 0; sd && m < kMonitorsShown; ++m)
      if (sd->monbits_on & (1u << m)) BOARD_UpOps()->OsdShowStateInfo(m, "DSP ERROR", 7, kDspErrorSlot);
    BOARD_UpOps()->DVR_SetBuzzer(400);
  } while (!SPI_StopWait(800));
}

void DVR_InstallDspCallbacks(tSpiTable* t) {
  if (!t) return;
  for (int b = 0; b < t->count && b < kSpiMaxBoards; ++b) {
    tSpiDevSlot& cmd = t->board[b].dev[SPI_DEV_PCI_IDX_CMD];
    cmd.open_cb = DVR_DspBoardSetup;
    // Only the command slot has a restart function of its own, which adds the record schedule; the
    // data slot repeats its open set-up.
    cmd.restart_cb = DVR_DspCmdOpenCallback;
    cmd.fail_cb = DVR_DspCmdTimeout;
    tSpiDevSlot& data = t->board[b].dev[SPI_DEV_PCI_IDX_DATA];
    data.open_cb = DVR_DspDataOpenCallback;
    data.restart_cb = DVR_DspDataOpenCallback;
  }
}

uint32_t DVR_WaitDspReady() {
  uint32_t ready;
  // One ready board is enough to end the wait, as any mask but 0 does. The stop is tested only
  // after a zero mask, so a mask already there is still returned.
  while ((ready = SPI_QueryDspReady()) == 0)
    if (SPI_StopWait(100)) return 0;
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  COM_DBG("SPI_QueryDspReady() = 0x%X\n", ready);
  return ready;
}

int DVR_CopyDspVersionTexts() {
  if (!gSpiPtr || !SPI_InfoWindow()) return -1;
  for (int b = 0; b < gSpiPtr->count; ++b) copy_version(&gSpiPtr->board[b]);
  return 0;
}

int DVR_QueryDspStatus() {
  const int st = SPI_QueryDecodeStatus();
  g_dec_status.store(st);
  return st;
}

// Reads the stored value without asking the boards; 0 before the first query.
int DVR_LastDspStatus() { return g_dec_status.load(); }

int DVR_WaitDecodeIdle(const int32_t* busy) {
  if (!busy) return -1;
  pthread_mutex_lock(&g_wait_mu);
  int rc;
  for (;;) {
    DVR_QueryDspStatus();
    // Tested before the abort value, so a decoder that is already idle gives 0 even while an abort
    // is set.
    if (__atomic_load_n(busy, __ATOMIC_ACQUIRE) == 0) {
      rc = 0;
      break;
    }
    if (g_abort) {
      rc = -1;
      break;
    }
    // Nothing here signals the condition when *busy clears, so the short deadline does the
    // polling. The monotonic clock keeps a change of the time of day from stretching the wait.
    struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, 3);
    CLK_CondTimedWait(&g_wait_cv, &g_wait_mu, &until, CLOCK_MONOTONIC);
  }
  pthread_mutex_unlock(&g_wait_mu);
  return rc;
}

void DVR_AbortDecodeWait(int value) {
  // Holding the mutex keeps the new value from slipping in between a waiter's test of g_abort and
  // its sleep, where the wake-up would be lost.
  pthread_mutex_lock(&g_wait_mu);
  g_abort = value;
  pthread_cond_broadcast(&g_wait_cv);
  pthread_mutex_unlock(&g_wait_mu);
}

int DVR_SetEncode(int on) {
  SPI_SetEncodeAll(on);
  BOARD_UpOps()->SoftWatchdogSet(on, -1);
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  COM_DBG("Encode %s!\n", on ? "Start" : "Stop");
  return 0;
}

int DVR_SetDecode(int mode) {
  SPI_SetDecodeModeAll(mode);
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  COM_DBG("Decode %s!\n", mode ? "Start" : "Stop");
  return 0;
}

int DVR_SetMonPlayState(int mon, int state) {
  StateDesc* sd = DVR_BoardStateDesc();
  if (!sd || mon < 0 || mon >= kMaxMonitors) return -1;
  sd->mon[mon].play_state = state;
  if (mon < kMonitorsShown) {
    // The front end's clock states for play states 0-3.
    static const int kClock[4] = {3, 0, 1, 2};
    // State 1 gives clock state 0 and state 0 gives 3. A state outside 0-3 is stored above but
    // leaves the clock as it is.
    if (state >= 0 && state < 4) BOARD_UpOps()->DVR_SetPbClockState(kClock[state]);
  }
  DVR_WakeBoardEvt();  // a playback time to show from now on
  return 0;
}

int DVR_SetTimeOfDay(const struct timeval* tv, const struct timezone*) {
  if (!tv) return -1;
  const int rc = hal_settimeofday(tv);
  if (rc != 0) COM_DBG("settimeofday() error : %s\n", strerror(errno));
  SPI_SyncTimeAll();
  return rc;
}

int DVR_DetectPcbVer(StateDesc* sd) {
  if (!sd) return -1;
  const uint8_t v = sd->board_ident[0], r = sd->board_ident[2];
  if (v >= 0xA1 && v <= 0xA4) {
    DVR_SetI2CDevState(0x98, 256);
  } else if (v == 0xB1) {
    DVR_SetI2CDevState(0xEC, 256);
    DVR_SetI2CDevState(0x98, 256);
    set_out_flags(sd, kOutFlagSim, 0);
    hide("Simultaneous Output", 1);
  } else {
    // An unknown version is logged and then handled like 0xB3 and 0xB4.
    if (v != 0xB3 && v != 0xB4) COM_DBG("PCB Ver[%02X] not defined yet!\n", v);
    set_out_flags(sd, kOutFlagBnc, kOutFlagVga);
    hide("Main Monitor Output Select", 1);
    if (sd->brand_id != 2) hide("FPGA Upgrade Via Local Device", 0);
  }
  // The revision is judged apart from the version: version 0xA2 with revision 0xFC gets
  // simultaneous output here, though its own branch left the flags alone.
  if (r == 0xE0) {
    COM_DBG("Oh My HD!!!\n");
  } else if (r == 0xFB || r == 0xFC) {
    set_out_flags(sd, kOutFlagSim, 0);
    hide("Simultaneous Output", 1);
  }
  return 0;
}
