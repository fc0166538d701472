/*
 * Takes the disks out of use and brings them back around a disk change. HdState holds a stop flag
 * in bit 31 and its users in the low four bits, and is changed here under HdStateMutex. Stopping
 * sets the flag first, then tells the players to stop and waits for the users to leave; starting
 * clears it. The two sequences wrap this with the serial database, the log and the store's purge
 * and scan, so each removal needs its closing start.
 */
#include "core/disk_seq.h"

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/mnt_info.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "core/playback.h"
#include "core/rec_store.h"
#include "core/serial_ops.h"
#include "core/web_pb.h"
#include "common/state/state_desc.h"
#include "store/store_state.h"
#include "store/disk_discovery.h"
#include "store/web_reader.h"

namespace {

constexpr int32_t kHdStopped = INT32_MIN;  // bit 31
constexpr int32_t kHdUsers = 0xF;
constexpr uint32_t kLogDiskAdd = 0x04000001;
constexpr uint32_t kLogDiskDel = 0x04000002;

bool pos_in_use() { return pCfg->raw[kCfgPos] == 1; }

}  // namespace

int DVR_MutexLockTimeout(pthread_mutex_t* m, int timeout_ms) {
  for (int waited = 0;; waited += 20) {
    if (pthread_mutex_trylock(m) == 0) return 0;
    // Checked after the attempt, so a timeout of 0 still tries once.
    if (waited >= timeout_ms) return -1;
    CLK_SleepMs(20);
  }
}

int HdStopRoutine(int swap) {
  if (DVR_MutexLockTimeout(&HdStateMutex, 20000) != 0) {
    COM_DBG("[%s() %d] ERROR: Fail to lock HdStateMutex!\n", __func__, __LINE__);
    return -1;
  }
  HdState.fetch_or(kHdStopped);
  pthread_mutex_unlock(&HdStateMutex);
  int pb = PbStartState();
  if (pb != 6 && pb != 7) Playback_IssueCommand("HdStopRoutine", 2, 2000, 0, nullptr, 0);
  for (int slot = 0; slot < DVR_GetWebPbSlotNum(); ++slot) WebPlayback_IssueCommand(kWebCmdStop, 2000, 0, slot, nullptr, nullptr);
  pthread_mutex_lock(&HdStateMutex);
  // Waits up to 100 times 200 ms, 20 seconds in all. The mutex is released for each sleep, so that
  // others can take it and sign off.
  for (int i = 0; i < 100 && (HdState.load() & kHdUsers); ++i) {
    pthread_mutex_unlock(&HdStateMutex);
    CLK_SleepMs(200);
    pthread_mutex_lock(&HdStateMutex);
  }
  pb_web_close_all();
  if (HdState.load() & kHdUsers) {
    COM_DBG("[%s() %d] Failed! HdState=0x%08x\n", __func__, __LINE__, uint32_t(HdState.load()));
    // A failed stop withdraws the flag, so the disks stay usable, and returns before swap is
    // turned off.
    HdState.fetch_and(~kHdStopped);
    pthread_mutex_unlock(&HdStateMutex);
    return -1;
  }
  pthread_mutex_unlock(&HdStateMutex);
  if (swap) swap_off_hd();
  return 0;
}

int HdStartRoutine(int swap) {
  Nr_MntHD = REC_Store()->get_hd_quantity();
  COM_DBG("Nr_MntHD = %d\n", Nr_MntHD.load());
  pthread_mutex_lock(&HdStateMutex);
  HdState.fetch_and(~kHdStopped);
  pthread_mutex_unlock(&HdStateMutex);
  if (swap) swap_on_hd();
  return 0;
}

int DVR_HdStopSequence(int kind, uint32_t value) {
  bool removal = kind == 1 || kind == 5;
  if (removal || kind == 4) {
    CFG_SerialOps()->POS_SetReloadFlag(1);
    if (pos_in_use()) {
      CORE_SerialOps()->POS_CloseFd();
      CORE_SerialOps()->POS_CloseDB();
    }
  }
  if (value != 0 && kind != 4) system_log_add(removal ? kLogDiskDel : kLogDiskAdd, value);
  int r = HdStopRoutine(1);
  if (removal) {
    close_ext_fds();
    set_hd_changing();
    REC_Store()->purge_suspend();
    REC_Store()->scan_suspend();
  }
  return r;
}

int DVR_HdStartSequence(int kind) {
  bool closes_removal = kind == 3 || kind == 6;
  set_list_rebuilding(1);
  // The list is rebuilt before HdStartRoutine clears the stop flag, so the disks are not opened to
  // users with a half-built list.
  REC_Store()->rebuild_file_list();
  set_list_rebuilding(0);
  if (closes_removal) {
    clear_hd_changing();
    REC_Store()->purge_resume();
    REC_Store()->scan_resume();
  }
  HdStartRoutine(1);
  if (!closes_removal) return 0;
  CFG_SerialOps()->POS_SetReloadFlag(1);
  if (!pos_in_use()) return 1;
  // The descriptor is opened only if the database could be; otherwise the database's error is
  // returned.
  int r = CORE_SerialOps()->POS_OpenDB(1, nullptr);
  if (r != 0) return r;
  return CORE_SerialOps()->POS_OpenFd();
}
