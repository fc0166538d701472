/*
 * Carries out the disk commands of the configuration form. RMT_SetHDDRequest passes a row of busy
 * tests and then either calls RMT_SetHDDStatus directly or parks the command, which
 * RMT_SetHDDStatusThread later runs through the same function. That function finds the disk in a
 * fresh list and hands it to add_disk, remove_disk or format_disk. Each of these puts its work
 * between DVR_HdStopSequence and DVR_HdStartSequence, so a path that has stopped must also start
 * again, on failure too. One mutex guards the parked request briefly; another is held for the
 * whole of a disk command.
 */
#include "web/rmt_disk_request.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/process_runner.h"
#include "common/thread_registry.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/config_accessors.h"
#include "core/disk_seq.h"
#include "core/playback.h"
#include "disk/disk_mount.h"
#include "disk/format_hd.h"
#include "disk/format_progress.h"
#include "disk/zero_fill.h"
#include "export/export_job.h"
#include "menu/menu_records.h"
#include "serial/pos.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "ui/cmd_thread.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/optcfg_http.h"
#include "ui/play_keys.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_remote_burn.h"
#include "web/rmt_request.h"

namespace {

// The entries are positional and must keep the field order of tRmtDiskOps.
constexpr tRmtDiskOps kDefaults = {Playback_IssueCommand, CheckOptBusy,     EXP_GetStage, RMT_SetHDDStatus,
                                   POS_SetReloadFlag,     POS_OpenDB,       POS_OpenFd};
// The disk command itself is in this table too, so a replaced RMT_SetHDDStatus is used by the web
// worker and by the thread alike.
tRmtDiskOps g_ops = kDefaults;

constexpr uint32_t kLogDiskFmt = 0x04000004, kLogLevelFmt = 0x04000008, kLogFailAdd = 0x0400000E,
                   kLogFailDel = 0x0400000F;
constexpr int kMsgFormatting = 24, kMsgFormatOk = 25, kMsgFormatFail = 26;
// Stands for a disk that failed the mount check, apart from the small differences that the add's
// count can give.
constexpr int kAddMountFailed = -999;

// The parked request: all three words change together under the mutex.
pthread_mutex_t g_req_mu = PTHREAD_MUTEX_INITIALIZER;
int g_req_state = 0, g_req_index = 0, g_req_cmd = 0;

// Program and partition are passed as an argument vector, not as a command line. The result is
// ignored, so a disk whose swap cannot be switched is still added or removed.
void swap(const char* prog, const char* part) {
  const char* argv[] = {prog, part, nullptr};
  COM_SystemArgv(argv, nullptr);
}

// Brands 254 and 5: a fresh disk starts without the purge state.
void clear_purge_state(StateDesc* sd) {
  if (!sd || (sd->brand_id != 0xFE && sd->brand_id != 5)) return;
  sd->purge_mark = 0;
  sd->disk_full_state = 0;
  // The mark is held in the state, the configuration and the menu record, and all three are reset
  // together so that they agree.
  if (sd->pCfg) memset(sd->pCfg->raw + kCfgReactFileNo, 0, 8);  // the configuration's purge mark
  menu_rec::set_disabled(kOptReactivation, true);
  menu_rec::set_value(kOptReactivation, 0);
  DVR_SetDiskAlarmState(0x200, 0);
  DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

void release_export(const char* part) {
  char dev[128] = {};
  // Eight characters cover "/dev/sda", so the whole disk is compared: an export mounted from
  // /dev/sda3 is released before /dev/sda1 is formatted, one on /dev/sdb1 is left alone. A failed
  // unmount is logged and the format goes on.
  if (Dev_GetDevViaMount(dev, "/export") == 0 && strncmp(dev, part, 8) == 0 && Dev_uMount("/export") != 0)
    COM_DBG("Unable umount[%s] before format\n", part);
}

// The row points into the static list of RMT_SetHDDStatus, so a Disk is valid only while that
// function holds its list mutex.
struct Disk {
  dev_list_entry* row;
  char part[64];
  char swp[64];
  uint32_t log_value;
};

int remove_disk(Disk& d) {
  if (d.row->mounted != 'Y') return 0;
  DVR_HdStopSequence(1, d.log_value);
  const int rc = rm_dev_from_mt(d.part);
  // The start comes before the result is looked at, so a failed removal resumes as well.
  DVR_HdStartSequence(3);
  if (rc < 0) {
    system_log_add(kLogFailDel, d.log_value);
    return rc;
  }
  d.row->mounted = 'N';
  swap("/sbin/swapoff", d.swp);
  return rc;
}

int add_disk(Disk& d) {
  if (d.row->mounted == 'Y') return 0;
  DVR_HdStopSequence(0, d.log_value);
  // The count before the add is subtracted from what add_dev_to_mt returns. With 2 disks before
  // and 3 returned, rc is 1 and the function returns 2; if the mount check fails, rc stays -999.
  const int before = get_hd_quantity();
  int rc = kAddMountFailed;
  if (mount_valid_check(d.part, nullptr) == 0) rc = add_dev_to_mt(d.part, 1) - before;
  DVR_HdStartSequence(2);
  if (rc < 1) {
    system_log_add(kLogFailAdd, d.log_value);
    return rc;
  }
  d.row->mounted = 'Y';
  g_ops.POS_SetReloadFlag(1);
  // The POS database is reopened only when POS is switched on in the configuration, and its
  // descriptor only after the database has opened.
  if (pCfg && pCfg->raw[kCfgPos] == 1 && g_ops.POS_OpenDB(1, nullptr) == 0) g_ops.POS_OpenFd();
  swap("/sbin/swapon", d.swp);
  return rc + 1;
}

// Format (3) or zero-fill and format (5), with the boxes on monitor 0.
int format_disk(Disk& d, bool zero) {
  StateDesc* sd = DVR_GetStateDesc();
  const bool was_in = d.row->mounted == 'Y';
  // A zero-fill is done only on a disk in the mount table; for another one it ends here before
  // anything has been stopped.
  if (zero && !was_in) return 0;
  DVR_HdStopSequence(1, 0);
  // The disk must leave the mount table before it is wiped. If it cannot, nothing is formatted and
  // the sequence is started again.
  if (was_in) {
    const int rc = rm_dev_from_mt(d.part);
    if (rc < 0) {
      DVR_HdStartSequence(3);
      return zero ? rc : -1;
    }
  }
  release_export(d.part);
  clear_purge_state(sd);
  system_log_add(zero ? kLogLevelFmt : kLogDiskFmt, d.log_value);
  OsdShowMessageBox(0, 1, 10, 0x40000, 256, "%s", UI_Msg(sd, kMsgFormatting));
  SetProgressBar(1, d.row->device_name, 0);
  if (zero) {
    dump_zero_hd(d.row);
    CLK_SleepMs(1000);
    // The bar is completed for the zero-fill and set back to 0, so the format that follows counts
    // from the beginning.
    set_format_progress(100);
    set_format_progress(0);
  }
  const int rc = format_hd(d.row, sd ? sd->format_opt : 0);
  CLK_SleepMs(1000);
  set_format_progress(100);
  UnsetProgressBar();
  DVR_OsdClearAll(0);
  OsdShowMessageBox(0, 1, 2, 16, 0, "%s", UI_Msg(sd, rc == 0 ? kMsgFormatOk : kMsgFormatFail));
  // A plain format puts the disk into the mount table, then takes it out again if it was not there
  // before. Its outcome is shown in the message box, while the return value is 0 either way.
  if (!zero) {
    add_dev_to_mt(d.part, 1);
    if (!was_in) rm_dev_from_mt(d.part);
  }
  DVR_HdStartSequence(3);
  return zero ? rc : 0;
}

bool starts(const char* s, const char* w) { return strncmp(s, w, strlen(w)) == 0; }

}  // namespace

// "INTERNALHDD[2]=3" gives index 2 and command 3. Text without digits after the key gives command
// 0, which RMT_SetHDDStatus answers with -1. The outputs are written only on success.
int RMT_ParseHddKey(const char* query, const char* word, int* index, int* cmd) {
  char name[32], key[48];
  int pos = 0;
  const uint64_t idx = getKeyName(query ? query : "", &pos, name, sizeof name, key, sizeof key);
  if (idx == ~0ULL || name[0] == 0 || !starts(name, word)) return -1;
  // A device index past any disk list finds no row.
  *index = idx > 64 ? 64 : static_cast<int>(idx);
  *cmd = pos > 0 ? atoi(query + pos) : 0;
  return 0;
}

tRmtDiskOps* RMT_DiskOps() { return &g_ops; }
void RMT_ResetDiskOps() { g_ops = kDefaults; }

// The answer may be outdated as soon as the lock is released, so RMT_ParkHddRequest tests the slot
// again under the same mutex.
int RMT_HddRequestState() {
  pthread_mutex_lock(&g_req_mu);
  const int s = g_req_state;
  pthread_mutex_unlock(&g_req_mu);
  return s;
}

void RMT_ClearHddRequest() {
  pthread_mutex_lock(&g_req_mu);
  g_req_state = g_req_index = g_req_cmd = 0;
  pthread_mutex_unlock(&g_req_mu);
}

int RMT_ParkHddRequest(int external, int index, int cmd) {
  pthread_mutex_lock(&g_req_mu);
  // Test and fill happen under one lock, so of two requests arriving together just one gets the
  // slot.
  const bool free = g_req_state == 0;
  if (free) {
    g_req_index = index;
    g_req_cmd = cmd;
    g_req_state = external ? 2 : 1;
  }
  pthread_mutex_unlock(&g_req_mu);
  if (!free) return -1;
  // The slot mutex is released before this one is taken. The thread takes them the other way
  // round, the slot mutex inside server_mutex, so nesting them here could deadlock.
  pthread_mutex_lock(&gRMT.server_mutex);
  pthread_cond_broadcast(&gRMT.server_cond);
  pthread_mutex_unlock(&gRMT.server_mutex);
  return 0;
}

int RMT_SetHDDStatus(int cmd, int index, int internal) {
  static dev_list_entry rows[32];
  static pthread_mutex_t list_mu = PTHREAD_MUTEX_INITIALIZER;
  // One disk command at a time: the list and its marks are shared.
  pthread_mutex_lock(&list_mu);
  int count = 0;
  system_hd_list(rows, &count);
  if (count > 32) count = 32;
  Disk d{};
  int seen = 0;
  for (int i = 0; i < count && !d.row; ++i) {
    const bool is_internal = rows[i].kind == 'I';
    if (is_internal != (internal != 0)) continue;
    // The index counts disks of the wanted kind only. With an internal, an external and an
    // internal disk listed, internal index 1 is the third row. An index that finds no row leaves
    // rc at -1.
    if (seen++ != index) continue;
    d.row = &rows[i];
    d.log_value = static_cast<uint32_t>(
        system_log_dev_code(internal ? 1 : 2, find_disk_port_by_devname(rows[i].device_name)));
    get_hd_data_partition(d.row, d.part);
    get_hd_swap_partition(d.row, d.swp);
  }
  int rc = -1;
  if (d.row) {
    switch (cmd) {
      case kHddAdd: rc = add_disk(d); break;
      case kHddRemove: rc = remove_disk(d); break;
      case kHddFormat: rc = format_disk(d, false); break;
      case kHddZeroFill: rc = format_disk(d, true); break;
      default: rc = -1;
    }
  }
  pthread_mutex_unlock(&list_mu);
  return rc;
}

void RMT_SetHDDRequest(MaRequest* rq, const char* query, const OptDesc* rec, int external, int rank) {
  const int pb = g_ops.Playback_IssueCommand("RMT_SetHDDRequest", kPbCmdQuery, 1000, 0, nullptr, 0);
  if (pb != 0 && pb != 8) {
    COM_DBG("DVR is doing local playback\n");
    maWriteStr(rq, "<H2>DVR is doing local playback</H2>\r\n");
    return;
  }
  if (RMT_RemoteBurnOwner() != -1) {
    maWriteStr(rq, "<H2>DVR is remote burning</H2>\r\n");
    return;
  }
  if (g_ops.EXP_GetStage(nullptr) != 0) {
    maWriteStr(rq, "<H2>Export module is under working now</H2>\r\n");
    return;
  }
  if (RMT_GetRemoteBurnState() != 0) {
    maWriteStr(rq, "<H2>Export module is busy on size estimating now</H2>\r\n\r\n");
    return;
  }
  if (g_ops.CheckOptBusy(DVR_GetStateDesc(), rec) < 0) {
    maWriteStr(rq, "<H2>There is another administrator online</H2>\r\n");
    return;
  }
  // This also turns away adds and removes, which would otherwise block a web worker on the list
  // mutex until the running command ends.
  if (RMT_HddRequestState() != 0) {
    maWriteStr(rq, "<H2>The function is working now</H2>\r\n");
    return;
  }
  int index = 0, cmd = 0;
  if (RMT_ParseHddKey(query, external ? "EXTERNALHDD" : "INTERNALHDD", &index, &cmd) != 0) return;
  if (cmd < kHddFormat) {
    const int rc = g_ops.RMT_SetHDDStatus(cmd, index, !external);
    maWriteStr(rq, rc < 0 ? "Failed\r\n" : "Success\r\n");
    return;
  }
  if (cmd == kHddRepair) {
    maWriteStr(rq, "<H2>You can not repair HDD remotely.</H2>\r\n");
    return;
  }
  // Format and zero-fill wipe a disk: the administrator's alone.
  if (rank < kRmtAdminRank) {
    maWriteStr(rq, kRmtPrivNotEnough);
    return;
  }
  // Another worker may have taken the slot since the test above, so a failed park gets the same
  // busy answer.
  const bool parked = RMT_ParkHddRequest(external, index, cmd) == 0;
  maWriteStr(rq, parked ? kRmtPageEnd : "<H2>The function is working now</H2>\r\n");
}

void* RMT_SetHDDStatusThread(void*) {
  COM_LogThread("RMT_SetHDDStatusThread");
  while (!gRMT.bStop.load()) {
    // The slot stays taken while its command runs: a wipe holds the disks
    // for minutes, and every disk request meanwhile is answered busy at once.
    pthread_mutex_lock(&g_req_mu);
    const int state = g_req_state, index = g_req_index, cmd = g_req_cmd;
    pthread_mutex_unlock(&g_req_mu);
    if (state == 1 || state == 2) {
      const int rc = g_ops.RMT_SetHDDStatus(cmd, index, state == 1 ? 1 : 0);
      COM_DBG("disk request %d on %s disk %d done: %d\n", cmd, state == 1 ? "internal" : "external", index, rc);
    }
    if (state != 0) RMT_ClearHddRequest();
    // A second's pause, cut short by a parked request or the stop.
    pthread_mutex_lock(&gRMT.server_mutex);
    // Stop flag and slot are tested while server_mutex is held. RMT_ParkHddRequest signals under
    // that mutex, so a request parked just before the wait is seen here and its signal is not
    // lost.
    if (!gRMT.bStop.load() && RMT_HddRequestState() == 0) CLK_CondWaitMs(&gRMT.server_cond, &gRMT.server_mutex, 1000);
    pthread_mutex_unlock(&gRMT.server_mutex);
  }
  return nullptr;
}
