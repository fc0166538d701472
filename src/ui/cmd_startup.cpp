// The command thread's start-up before its key loop: the store boots, the
// start-up thread's go, the signing key, PPPoE or mobile internet, the disk
// check with its notices, then the monitors' first display.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board/dsp_setup.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/disk_seq.h"
#include "core/playback.h"
#include "core/seq_mode.h"
#include "core/soft_wdog.h"
#include "disk/format_progress.h"
#include "disk/nas.h"
#include "store/disk_discovery.h"
#include "store/disk_totals.h"
#include "store/file_list.h"
#include "store/storage_change.h"
#include "store/store_state.h"
#include "store/system_boot.h"
#include "store/web_file_list.h"
#include "ui/ch_info.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/state_table.h"

namespace {

// Takes the unit from its first message to the point where the key loop can run. CMD_Startup
// drives the steps in a fixed order: store boot, wait for the other modules, key and network, disk
// check, start of the disk routines, first display. The disk check fills a set of counts that the
// burn-in choice, the error alarm and the notice text read afterwards. The notice flag runs
// through it all: raised by a failed network start or a disk finding, it holds back the normal
// first display so that a box stays readable.
constexpr int kMsgInitDb = 114;
constexpr int kMsgFormatting = 65;
constexpr int kMsgFormatOk = 66;
constexpr int kMsgWrongFormat = 73;
constexpr int kMsgFormatFailed = 74;
constexpr int kRecordSizeLimitBrand4 = 0x500000;

// The data partition of a disk row ("/dev/sdb" -> "/dev/sdb1").
std::string data_partition(const tDiskListRow& row) {
  // A name that already ends in a digit, such as "/dev/sdb1", is kept as it is. An empty name
  // stays empty, because back() on an empty string is undefined.
  std::string d = row.device_name;
  if (!d.empty() && (d.back() < '0' || d.back() > '9')) d += '1';
  return d;
}

// Returns on the go or on ProgExit, so the caller has to test the exit flag. The one-second bound
// lets the loop notice an exit that comes without a signal on StatusCond.
void wait_go(StateDesc* sd) {
  pthread_mutex_lock(&sd->StatusMutex);
  while (!sd->modules_started.load() && !ProgExit.load()) {
    CLK_CondWaitMs(&sd->StatusCond, &sd->StatusMutex, 1000);
    pthread_mutex_unlock(&sd->StatusMutex);
    CLK_SleepMs(10);
    pthread_mutex_lock(&sd->StatusMutex);
  }
  pthread_mutex_unlock(&sd->StatusMutex);
  char t[32];
  COM_FormatTime(t, CLK_Time(nullptr));
  printf("CmdThread() proceed! %s\n", t);
}

// Steps 15-18: the monitors' first display, then the loop may run.
void first_display(StateDesc* sd, int* notice) {
  // With a disk job pending or a notice up, clearing the screens would wipe the box the user has
  // to read. The flag is then raised so that the key loop also treats the screen as holding a
  // notice.
  if (sd->proc_disk.load() == 0 && !*notice) {
    for (int mon = 0; mon < 6; ++mon) {
      if (!CMD_MonitorOn(sd, mon)) continue;
      MonDesc& m = sd->mon[mon];
      OsdClearScreen(mon, 0, 0, 0, 0, 0);
      if (!sd->test_mode) {
        m.redraw = 3;
        OsdShowChInfo(mon, sd, nullptr);
      }
      platform_split_disp(sd, mon);
    }
  } else {
    *notice = 1;
  }
  const int cm = sd->cur_mon;
  if (sd->test_mode) {
    platform_split_disp(sd, cm);
    OsdRedrawMenu(cm, sd);
    const OptDesc* node = sd->mon[cm].cur_node;
    printf("Show [%s]\n", node && node->label && node->label[0] ? node->label[0] : "");
  } else {
    SoftWatchdogSet(1, 80);
  }
  for (int mon = 0; mon < 6; ++mon)
    if (CMD_MonitorOn(sd, mon)) platform_split_disp(sd, mon);
  OsdUpdateStatusIcons(sd);
  sd->mon[cm].ptr_evt = 0;
}

}  // namespace

bool CMD_MonitorOn(const StateDesc* sd, int mon) { return sd->monbits_on & (1u << mon); }

// Row 0 of the table stands in for a language out of range and for an entry the chosen language
// lacks. The id must be valid, as it is not checked.
const char* CMD_MsgText(const StateDesc* sd, int id) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  const char* t = lang >= 0 && lang < kMsgLanguages ? MsgTable[lang][id] : nullptr;
  return t ? t : MsgTable[0][id];
}

// The text is passed through "%s", so a percent sign in it is printed and not taken as a
// conversion. Callers fill in their numbers beforehand.
void CMD_ShowAll(StateDesc* sd, int colour, int buttons, const char* t) {
  for (int mon = 0; mon < 6; ++mon)
    if (CMD_MonitorOn(sd, mon)) OsdShowMessageBox(mon, !DVR_IsGuiMode(mon, kGuiOwns), colour, buttons, 0, "%s", t);
}

void CMD_ClearBlocks(StateDesc* sd) {
  for (int mon = 0; mon < 6; ++mon)
    if (CMD_MonitorOn(sd, mon)) CMD_ClearOsdBlock(mon);
}

// Each monitor that is on gets cleared, but the box itself goes to monitor 0 alone.
void CMD_ShowInitMessage(StateDesc* sd) {
  if (sd->test_mode) return;
  for (int mon = 0; mon < 6; ++mon)
    if (CMD_MonitorOn(sd, mon)) OsdClearScreen(mon, 0, 0, 0, 0, 0);
  const char* t = sd->reinit_mode ? "DVR Re-Initialize\nPlease stand by!\n" : CMD_MsgText(sd, kMsgInitDb);
  OsdShowMessageBox(0, !DVR_IsGuiMode(0, kGuiOwns), 139, 0x40000, 0x100, "%s", t);
}

// The first two steps are vital: a failure asks for a reboot and leaves the lists and the recorder
// untouched. Later failures are only reported, and the start-up goes on.
void CMD_BootStore(StateDesc* sd) {
  if (sd->test_mode) return;
  tCmdThreadOps* ops = UI_CmdThreadOps();
  if (ops->system_boot(sd->eth1_present) != 0) {
    perror("main(): system_boot() error");
    ops->ProgExitRoutine(kExitTypeReboot, 0);
    return;
  }
  if (ops->get_system_cfg() != 0) {
    perror("main(): get_system_cfg() error");
    // The store has booted by this point, so its disks are shut down before the reboot is asked
    // for.
    system_hd_shutdown();
    ops->ProgExitRoutine(kExitTypeReboot, 0);
    return;
  }
  if (playback_build_list() != 0) perror("main(): playback_build_list() error");
  if (pb_web_build_list() != 0) perror("main(): pb_web_build_list() error");
  const int limit = sd->brand_id == 4 ? kRecordSizeLimitBrand4 : -1;
  if (ops->record_init(limit) != 0) perror("main(): record_init() error");
  refresh_harddisk_info();
  if (sd->eth1_present) NAS_Create(sd);
}

// Looks at no more than 32 rows. A mounted 'I' row counts as usable without a check, while an
// unmounted one is checked and then mounted, formatted or counted as faulty. An unmounted 'S' row
// matters only when its check is fatal. The result is 1 when an unmounted row gave something to
// report.
int CMD_CheckDisks(StateDesc* sd, tDiskCheckCounts* c) {
  tCmdThreadOps* ops = UI_CmdThreadOps();
  *c = tDiskCheckCounts{};
  int notice = 0;
  if (sd->disk_cnt <= 0) {
    int n = 0;
    if (system_hd_list(sd->disk_list, &n) == 0) sd->disk_cnt = n;
  }
  const int rows = sd->disk_cnt < 32 ? sd->disk_cnt : 32;
  for (int i = 0; i < rows; ++i) {
    tDiskListRow& row = sd->disk_list[i];
    const std::string dev = data_partition(row);
    // Bit 31 marks a fatal disk. It is cleared first so that the mark reflects this check and not
    // an earlier one; CMD_BurnInDisks reads it later.
    row.status &= 0x7FFFFFFF;
    if (row.kind == 'I' && row.mounted == 'N') {
      const int rc = ops->mount_valid_check(dev.c_str());
      if (rc == 0) {
        // A partition that passes the check but is refused by the mount table is formatted at
        // once, without asking the user, and then added again.
        if (ops->add_dev_to_mt(dev.c_str()) < 0) {
          system_log_add(0x0400000A, static_cast<uint32_t>(system_log_dev_code(1, i)));
          CMD_ShowAll(sd, 10, 0, CMD_MsgText(sd, kMsgFormatting));
          SetProgressBar(kProgressFormat, row.device_name, 0);
          const int frc = ops->format_hd(&row);
          CLK_SleepMs(1000);
          set_format_progress(100);
          UnsetProgressBar();
          CMD_ClearBlocks(sd);
          if (frc == 0) {
            ops->add_dev_to_mt(dev.c_str());
            CMD_ShowAll(sd, 2, 0x10, CMD_MsgText(sd, kMsgFormatOk));
          } else {
            ++c->format_failed;
            system_log_add(0x04000010, static_cast<uint32_t>(system_log_dev_code(1, i)));
          }
          notice = 1;
        }
      } else if (rc == -4) {
        ++c->fatal;
        row.status |= static_cast<int32_t>(0x80000000u);
        notice = 1;
      } else if (rc == -3) {
        // Result -3 raises the flag without a count of its own, so it adds nothing to the notice
        // text, and the disk still counts as usable.
        notice = 1;
      } else {
        ++c->wrong_format;
        notice = 1;
      }
      if (row.kind == 'I' && rc != -4 && (rc == 0 || rc == -3)) ++c->usable_internal;
    } else if (row.kind == 'S' && row.mounted == 'N') {
      if (ops->mount_valid_check(dev.c_str()) == -4) {
        ++c->fatal;
        row.status |= static_cast<int32_t>(0x80000000u);
        notice = 1;
      }
    } else if (row.kind == 'I') {
      ++c->usable_internal;
    }
  }
  return notice;
}

// Fatal errors take precedence over wrong formats, so only one of the two opens the text. Failed
// formats are added behind it or stand alone. With all three counts at 0 the text stays empty, and
// the caller shows no box.
void CMD_DiskNoticeText(const StateDesc* sd, const tDiskCheckCounts& c, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  int len = 0;
  if (c.fatal > 0) {
    const char* fmt = sd->brand_id == 14
                          ? "%d DISK(S) CANNOT BE REPAIRED DUE TO FATAL ERRORS\nPLEASE FORMAT THE DISK(S) MANUALLY OR\n"
                            "CONTACT THE TECHNICAL SUPPORT FOR THE HELP\nPLEASE CHECK THE SYSTEM LOG FOR MORE INFORMATION"
                          : "%d disk(s) suffer uncorrected errors\nand must be formatted for further use\n"
                            "Please see the log for more details";
    len = snprintf(out, static_cast<size_t>(size), fmt, c.fatal);
  } else if (c.wrong_format > 0) {
    // The table text is itself the format string, so each language's entry may use one int and
    // nothing more.
    len = snprintf(out, static_cast<size_t>(size), CMD_MsgText(sd, kMsgWrongFormat), c.wrong_format);
  }
  // snprintf returns the length it wanted, not the length stored. With size 512 and a text of 600
  // characters, len comes back as 600 and is cut to the 511 present. This keeps out + len inside
  // the buffer and size - len at 1 or more.
  if (len < 0 || len >= size) len = static_cast<int>(strlen(out));
  if (c.format_failed > 0)
    snprintf(out + len, static_cast<size_t>(size - len), CMD_MsgText(sd, kMsgFormatFailed), c.format_failed);
}

int CMD_BurnInDisks(StateDesc* sd, int usable) {
  const int n = sd->burn_in;
  if (n < 0) return -1;
  // Nothing usable: no disk is kept and nothing divides by the count.
  if (usable <= 0) {
    printf("BurnIn Test [%d/%d][%s]\n", n, usable, "none");
    system_log_add(7, 0);
    return -1;
  }
  // The burn-in number walks through the usable disks in turn. With n = 5 and usable = 3, keep is
  // 2, so the third eligible disk is chosen, and the log value below is 3 << 16 | 3, or 0x30003.
  const int keep = n % usable;
  int idx = -1, seen = 0;
  const int rows = sd->disk_cnt < 32 ? sd->disk_cnt : 32;
  for (int i = 0; i < rows; ++i) {
    tDiskListRow& row = sd->disk_list[i];
    const bool internal_ok = row.kind == 'I' && !(row.status & static_cast<int32_t>(0x80000000u));
    // seen advances only for eligible rows, because && stops early; other rows do not use up a
    // position.
    if (internal_ok && seen++ == keep) {
      idx = i;
      printf("BurnIn Test [%d/%d][%s]\n", n, usable, row.device_name);
      continue;
    }
    // Mounted rows of other kinds are taken out as well, and the row is set to 'N' so that the
    // list agrees with the mount table.
    if (row.mounted == 'Y') {
      printf("BurnIn Test umount(%s)\n", row.device_name);
      rm_dev_from_mt(data_partition(row).c_str());
      row.mounted = 'N';
    }
  }
  if (pCfg) {
    CFG_SetBurnInConfig(pCfg, n, usable);
    CFG_SaveCurrentConfig(pCfg);
  }
  system_log_add(7, static_cast<uint32_t>(((keep + 1) << 16) | usable));
  return idx;
}

int CMD_Startup(StateDesc* sd, int* notice) {
  *notice = 0;
  CMD_ShowInitMessage(sd);
  CMD_BootStore(sd);
  wait_go(sd);
  // The wait also ends on an exit, so the flag is tested before any further work.
  if (ProgExit.load()) return -1;
  if (sd->reinit_mode) {
    printf("[%s() %d] Force exit since in re-init status!\n", __func__, __LINE__);
    return -1;
  }
  if (sd->model_id > 5) CMD_AutoGenKey(sd);
  DVR_WaitDspReady();
  if (!sd->test_mode) DVR_WaitGuiLinkReady();
  const bool check_disks = CMD_AutoNetworkConnect(sd) == 0;
  if (!check_disks) *notice = 1;
  if (check_disks) {
    tDiskCheckCounts c;
    if (CMD_CheckDisks(sd, &c)) *notice = 1;
    CMD_BurnInDisks(sd, c.usable_internal);
    if (c.fatal > 0) {
      // Static, so that another start-up in the same process does not register the handler twice.
      static bool handler_set = false;
      if (handler_set) {
        printf("SetDiskErrHandler() has been done before!!\n");
      } else {
        handler_set = true;
        printf("set DiskErrHandler() for any key pressed, result = %d\n", setupCmdThreadEvent_PressAnyKey(DiskErrHandler));
        DiskErrAlarm = 1;
        DiskErrBeep = 1;
      }
    }
    char t[512];
    CMD_DiskNoticeText(sd, c, t, sizeof t);
    if (t[0]) CMD_ShowAll(sd, 2, 0x10, t);
    // The check may have mounted or formatted disks, which leaves the list built in CMD_BootStore
    // out of date.
    if (*notice) {
      set_list_rebuilding(1);
      playback_rebuild_file_list();
      set_list_rebuilding(0);
    }
  }
  CMD_StartShaping(sd);
  if (!sd->reinit_mode) {
    HdStartRoutine(1);
    sd->system_ready = 1;
    sd->ipcam_start = 1;  // the IP-camera side waits for the store as well
  }
  while (sd->proc_disk.load() == -1 && !ProgExit.load()) CLK_SleepMs(1000);
  // The wait above ends on an exit as well as on a change of proc_disk, so the flag is read again
  // before drawing.
  if (ProgExit.load()) return -1;
  first_display(sd, notice);
  return 0;
}
