// The command thread and the progress thread as the program runs them: the
// start-up work, then the key loop for the life of the program.
#include "ui/cmd_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "core/startup_road.h"
#include "disk/disk_repair.h"
#include "disk/format_hd.h"
#include "store/file_numbers.h"
#include "store/mount_table.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "store/storage_change.h"
#include "store/system_boot.h"
#include "net/dial.h"
#include "net/net_setting.h"
#include "ui/osd_text.h"

namespace {

std::atomic<bool> g_cmd_exiting{false};  // the thread ends the program itself

void exit_row(uint32_t type, int flags) {
  g_cmd_exiting = true;
  PEX_CallOps()->ProgExitRoutine(type, flags);
}
int valid_check_row(const char* dev) {
  tMountRecord rec{};
  return mount_valid_check(dev, &rec);
}
int add_row(const char* dev) { return add_dev_to_mt(dev); }
int format_row(tDiskListRow* row) { return format_hd(row, 1); }
int mac_row(uint8_t mac[6]) {
  char hex[32] = {};
  if (COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", hex) != 0) return -1;
  unsigned v[6];
  if (sscanf(hex, "%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return -1;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  return 0;
}
int run_row(const char* const* argv) { return COM_SystemArgv(argv, nullptr); }
// A booted store is shut at the exit like the one the start-up boots.
int boot_row(int has_eth1) {
  const int rc = system_boot(has_eth1);
  if (rc == 0) DVR_NoteStoreBooted();
  return rc;
}

constexpr tCmdThreadOps kOps = {exit_row,  stop_repair_hd, purge_all_record, boot_row, get_system_cfg,
                                record_init, valid_check_row, add_row,        format_row,  pppoe_start,
                                DIAL_GetDialPPPInfo, mac_row, run_row};
tCmdThreadOps g_ops = kOps;

struct Threads {
  pthread_t cmd{}, progress{};
  bool cmd_on = false, progress_on = false;
  std::atomic<bool> cmd_done{false};
};
Threads g_th;

constexpr int64_t kJoinBoundMs = 10000;

}  // namespace

tCmdThreadOps* UI_CmdThreadOps() { return &g_ops; }
void UI_ResetCmdThreadOps() { g_ops = kOps; }

void CMD_ClearOsdBlock(int mon) {
  DVR_OsdClearAll(mon);
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
}

void* CmdThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg ? arg : DVR_GetStateDesc());
  tCmdLoop loop;
  if (CMD_Startup(sd, &loop.notice) == 0) {
    sd->cmd_loop_running = 1;  // from here live view guards its protected keys
    while (CMD_KeyCycle(&loop, sd) == kCmdLoopGoOn) {
    }
    sd->cmd_loop_running = 0;
  }
  CMD_LoopFinish(&loop);
  g_th.cmd_done = true;
  return nullptr;
}

int UI_StartCmdThreads(StateDesc* sd) {
  if (!g_th.progress_on && pthread_create(&g_th.progress, nullptr, ProgressThread, sd) == 0) g_th.progress_on = true;
  if (g_th.cmd_on) return 0;
  g_th.cmd_done = false;
  g_cmd_exiting = false;
  if (pthread_create(&g_th.cmd, nullptr, CmdThread, sd) != 0) {
    COM_DBG("pthread_create(CmdThread) failed\n");
    return -1;
  }
  g_th.cmd_on = true;
  return 0;
}

void UI_JoinCmdThreads() {
  StateDesc* sd = DVR_GetStateDesc();
  if (g_th.cmd_on) {
    // The loop waits on the key ring's condition; the start-up polls the
    // exit flag. A thread that asked for the exit itself never returns.
    const int64_t end = CLK_MonoMs() + kJoinBoundMs;
    while (!g_th.cmd_done.load() && !g_cmd_exiting.load() && CLK_MonoMs() < end) {
      pthread_mutex_lock(&sd->StatusMutex);
      pthread_cond_broadcast(&sd->StatusCond);
      pthread_mutex_unlock(&sd->StatusMutex);
      CLK_SleepMs(50);
    }
    if (g_th.cmd_done.load()) {
      pthread_join(g_th.cmd, nullptr);
    } else {
      printf("[%s() %d] CmdThread did not end\n", __func__, __LINE__);
      pthread_detach(g_th.cmd);
    }
    g_th.cmd_on = false;
  }
  if (g_th.progress_on) {
    ProgressStop();
    pthread_join(g_th.progress, nullptr);
    g_th.progress_on = false;
  }
}
