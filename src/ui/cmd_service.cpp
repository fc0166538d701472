// The long actions the service keys start (blind upgrade, purge of every
// recording, test mode) and the keys of a disk job waiting for an answer.
#include "ui/cmd_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "board/boot_logo.h"
#include "board/upgrade_pack.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/disk_words.h"
#include "common/mnt_info.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/disk_seq.h"
#include "core/fpga_recovery.h"
#include "core/user_priv.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "store/store_state.h"
#include "ui/cmd_thread.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/osd_text.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

// Answers keys while a disk job waits for the user, and carries out the long service jobs:
// upgrade, purge and the reboot into test mode. The key handler reads the job's stage from
// sd->proc_disk and writes the user's answer back into it. The jobs run on the calling thread, and
// those that touch the disks stop the disk routines first and start them again if the program is
// to go on. Exits go through UI_CmdThreadOps(), so code after such a call runs only when that row
// returns.
constexpr int kMsgPurging = 40;
constexpr int kMsgPurgeBusy = 41;
constexpr int kMsgUpgrading = 69;
constexpr int kMsgUpgradeOk = 70;
constexpr int kMsgUpgradeFail = 71;
constexpr int kMsgTestMode = 72;

// Key bits are active low: a cleared bit is a key held down. With key 0x4, a w0 of 0xFFFFFFFB
// gives true.
bool pressed(uint32_t w0, uint32_t key) { return !(w0 & key); }

// Language row 0 serves both a language outside the table and an empty entry in a valid row. The
// id is not checked and must lie inside the table.
const char* text(const StateDesc* sd, int id) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  const char* t = lang >= 0 && lang < kMsgLanguages ? MsgTable[lang][id] : nullptr;
  return t ? t : MsgTable[0][id];
}

void beeps(int n) {
  for (int i = 0; i < n; ++i) DVR_KeyBeep();
}

}  // namespace

int32_t CMD_ProcDiskKeys(tCmdLoop* lp, StateDesc* sd) {
  const int pd = sd->proc_disk.load();
  const Keymap cur = lp->cur, prev = lp->prev;
  // ENTER and ESC count only on the change from up to down, so a key still held from one question
  // cannot answer the next.
  const bool enter = pressed(cur.w0, kKeyEnter) && !pressed(prev.w0, kKeyEnter);
  const bool esc = pressed(cur.w0, kKeyEsc) && !pressed(prev.w0, kKeyEsc);
  const auto cancel_format = [&] {
    COM_DBG("[%s() %d] User cancels the disk formattig\n", __func__, __LINE__);
    sd->proc_disk = 4;
  };
  switch (pd) {
    case 0:
    case 6:
      return kProcDiskGoOn;
    case 1:
    case 4:
      // Any key cancels a repair; only the fully released map leaves it running.
      if (!(cur == RELEASE_KEYMAP)) {
        COM_DBG("[%s() %d] User cancels the disk repairing! curr_keymap=%llx\n", __func__, __LINE__,
                static_cast<unsigned long long>(KM_ToU64(cur)));
        sd->proc_disk = 4;
        UI_CmdThreadOps()->stop_repair_hd();
      }
      return kProcDiskDropped;
    case 2:
    case 3: {
      const bool protect = sd->pCfg && sd->pCfg->raw[kCfgPassword] != 0;
      const int mon = sd->cur_mon;
      // Only the question of stage 3 asks for a login. ENTER then sets stage 6, which lets keys
      // through, because the password entry could not receive its input while maps are dropped.
      // ESC needs no login, as it only gives up the format.
      if (pd == 3 && protect && sd->mon[mon].login < DVR_GetMenuItemPriv(GetOptPtr(kOptInternalDisks))) {
        if (enter) {
          sd->proc_disk = 6;
          return EnterPasswdMenu(mon, sd);
        }
        if (esc) cancel_format();
        return kProcDiskDropped;
      }
      if (enter) {
        if (pd == 3) COM_DBG("[%s() %d] User confirms to format disk first time\n", __func__, __LINE__);
        else COM_DBG("[%s() %d] User confirms to format disk twice!\n", __func__, __LINE__);
        sd->proc_disk = 5;
      } else if (esc) {
        cancel_format();
      } else {
        COM_DBG("[%s() %d] Neither ENTER nor ESC is pressed for format confirmation! curr_keymap=%llx\n", __func__,
                __LINE__, static_cast<unsigned long long>(KM_ToU64(cur)));
      }
      return kProcDiskDropped;
    }
    default:
      COM_DBG("[%s() %d] Ignore user input due to process disks! proc_disk=%d\n", __func__, __LINE__, pd);
      return kProcDiskDropped;
  }
}

void CMD_RebootToTestMode(StateDesc* sd) {
  DVR_KeyBeep();
  // A negative burn_in means no burn-in is under way, so the log is kept.
  if (sd->burn_in >= 0) {
    ROOT_Unlink("/mtd1/burn_in.chk");
    system_log_clear();
  }
  const int fd = ROOT_Open("/mtd1/run_test.chk", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const uint8_t mark[4] = {0, 0, 0, 1};
    if (write(fd, mark, sizeof mark) != static_cast<ssize_t>(sizeof mark)) perror("write(/mtd1/run_test.chk)");
    close(fd);
    // The defaults are loaded only when the marker file could be opened. If it could not, the
    // configuration is left alone, but the reboot still follows.
    if (pCfg) LoadDefaultConfig(pCfg);
  } else {
    perror("open(/mtd1/run_test.chk)");
  }
  for (int mon = 0; mon < 6; ++mon)
    if (sd->monbits_on & (1u << mon)) OsdShowMessageBox(mon, 0, 139, 0x40000, 0, "%s", text(sd, kMsgTestMode));
  UI_CmdThreadOps()->ProgExitRoutine(kExitTypeReboot, 8);
}

// Runs two passes, one for files found with -1 and one for those found with 4; a failure in the
// first does not prevent the second. The flag stopped tells whether the disk routines are down at
// that moment. One success leads to the reboot; with none, the disks are started again and the
// caller goes on.
void CMD_BlindUpgrade(StateDesc* sd) {
  DVR_KeyBeep();
  DVR_SetUpgradeState(1);
  const int brand_before = static_cast<int>(sd->brand_id);
  const int logo = UpgradeBootLogo(brand_before);
  const bool brand_changed = logo > 0 && logo != brand_before;
  if (brand_changed) sd->brand_id = static_cast<uint32_t>(logo);
  char list[16][kUpgVerLen];
  bool app_done = false, stopped = false;
  if (search_updfile(list, 16, -1) > 0) {
    beeps(2);
    DVR_SetUpgradeState(2);
    OsdShowMessageBox(0, 1, 10, 0, 0, "%s", text(sd, kMsgUpgrading));
    HdStopRoutine(0);
    stopped = true;
    const int rc = LocalUpgrade(0, brand_changed ? 1 : 0, sd->fw_version);
    uint32_t prefix = 0;
    // Packs up to four leading characters of the model name, the first one highest: "ABCD" gives
    // 0x41424344. A failed upgrade also sets bit 31, giving 0xC1424344.
    for (int i = 0; i < 4 && sd->model_name[i]; ++i) prefix = prefix << 8 | static_cast<uint8_t>(sd->model_name[i]);
    system_log_add(0x03000001, rc == 0 ? prefix : (prefix | 0x80000000u));
    if (rc != 0) {
      OsdShowMessageBox(0, 1, 14, 0x10, 0, "%s", text(sd, kMsgUpgradeFail));
      HdStartRoutine(0);
      stopped = false;
    } else {
      beeps(3);
      CMD_ClearOsdBlock(0);
      app_done = true;
    }
  }
  bool fpga_done = false;
  if (search_updfile(list, 16, 4) > 0) {
    beeps(2);
    DVR_SetUpgradeState(2);
    OsdShowMessageBox(0, 1, 10, 0, 0, "%s", text(sd, kMsgUpgrading));
    // After a successful first pass the disks are still down; after a failed one they are running
    // again and must be stopped anew.
    if (!stopped) HdStopRoutine(0);
    stopped = true;
    const int rc = DVR_FpgaUpgradePackage(0);
    if (rc >= 0) {
      fpga_done = true;
      printf("%s", rc == 0 ? "FPGA Upgrade ok\n" : "FPGA Upgrade fail\nActivate retry mechanism\n");
    }
  }
  DVR_SetUpgradeState(0);
  if (!app_done && !fpga_done) {
    if (stopped) HdStartRoutine(0);
    return;
  }
  OsdShowMessageBox(0, 1, 10, 0, 0, "%s", text(sd, kMsgUpgradeOk));
  UI_CmdThreadOps()->ProgExitRoutine(kExitTypeReboot, 9);
}

// If the program goes on afterwards, CMD_PurgeStartDisks must follow, as it clears the changing
// mark and resumes the scan suspended here.
void CMD_PurgeStopDisks() {
  HdStopRoutine(0);
  close_ext_fds();
  set_hd_changing();
  record_scan_suspend();
}

// The file list is rebuilt while the disk routines are still down, so it is complete before they
// start.
void CMD_PurgeStartDisks() {
  set_list_rebuilding(1);
  playback_rebuild_file_list();
  set_list_rebuilding(0);
  clear_hd_changing();
  record_scan_resume();
  HdStartRoutine(0);
}

void CMD_PurgeAll(StateDesc* sd) {
  // The purge texts are read in English whatever the language.
  OsdShowMessageBox(0, 1, 10, 0, 0, "%s", MsgTable[0][kMsgPurging]);
  CMD_PurgeStopDisks();
  if (UI_CmdThreadOps()->purge_all_record() == 0) {
    purge_all_event();
    // The log is cleared before the two entries are added; the other way round they would be lost.
    system_log_clear();
    system_log_add(0x05000001, 0xFFFFFFFFu);
    system_log_add(0x05000002, 0xFFFFFFFFu);
    UI_CmdThreadOps()->ProgExitRoutine(kExitTypeHalt, 1);
    return;
  }
  // Nothing was purged: recording goes on rather than staying stopped.
  CMD_PurgeStartDisks();
  OsdShowMessageBox(0, 1, 2, 0x10, 0, "%s", MsgTable[0][kMsgPurgeBusy]);
  MonDesc& m = sd->mon[0];
  // The state is saved before it is replaced, since the any-key state takes over while the box is
  // up.
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}
