/*
 * Checks disks at start and reboots if it touched any. A disk is chosen by the cause of the last
 * boot, by the device logged with a disk-error reboot, or by the store's mark of possible damage.
 * Before the check, recording and playback are stopped and the partition is released; afterwards
 * the result is logged, and a failed or cancelled check leads to the format question. proc_disk
 * carries the state both ways: this routine writes the stage, the key handlers write the answers,
 * and a loop polls for them.
 */
#include "core/disk_repair_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board/board_up_ops.h"
#include "board/ah8xx.h"
#include "board/spi_dsp.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/boot_reason.h"
#include "core/buzzer.h"
#include "core/disk_seq.h"
#include "core/prog_exit.h"
#include "core/ui_ops.h"
#include "disk/disk_repair.h"
#include "disk/format_hd.h"
#include "store/disk_discovery.h"
#include "store/storage_change.h"

namespace {

constexpr tDiskRepairOps kOps = {repair_hd, partition_format_hd, rm_dev_from_mt};
tDiskRepairOps g_ops = kOps;

constexpr int64_t kAnswerWaitMs = 5 * 60 * 1000;

// English texts where the message table is not loaded.
const char* message(int id) {
  // A null or empty table text falls back to the English one, and an unknown id gives an empty
  // string, so callers never get null.
  if (const char* t = BOARD_UpOps()->MsgTable(id); t && *t) return t;
  switch (id) {
    case 230: return "!!Warning!!\nTHIS DISK IS GOING TO BE FORMATTED!\n\nENTER: Yes      ESC: No";
    case 238: return "Scan and repair disks by force\ndue to abnormal shutdown!";
    case 240: return "Formatting disk%d...";
    case 242: return "Scan and repair disks by force\ndue to detected filesystem errors!";
    case 243: return "Press any key to stop";
    case 244: return "Filesystem may still have errors!";
    case 245: return "Repairing fails\ndue to fatal filesystem error!";
    case 246: return "Formatting disk%d is recommended\nENTER: Format    ESC: Cancel";
    default: return "";
  }
}

// A message with at most one number in it; the table's texts are ours, the
// number is the only outside value.
std::string with_port(const char* fmt, int port) {
  char out[512];
  const char* at = strstr(fmt, "%d");
  if (!at) return fmt;
  // The text is split around its first %d and passed as arguments, never as the format, so another
  // percent sign in it stays as it is. "Formatting disk%d..." with port 3 gives "Formatting
  // disk3...". The result is cut at 511 characters.
  snprintf(out, sizeof out, "%.*s%d%s", static_cast<int>(at - fmt), fmt, port, at + 2);
  return out;
}

void show_all(StateDesc* sd, const std::string& text, int colour, int buttons, int flags) {
  for (int m = 0; m < kMaxMonitors; ++m)
    if (sd->monbits_on & (1u << m)) BOARD_UpOps()->OsdShowMessageBox(m, flags, colour, 0, buttons, text.c_str());
}

void clear_all(StateDesc* sd) {
  for (int m = 0; m < kMaxMonitors; ++m)
    if (sd->monbits_on & (1u << m)) CORE_UiOps()->OsdClearScreen(m, 0, 0, 0, 0, 1);
}

bool is_scan_code(uint32_t c) {
  // Among these are the codes this routine logs for a started check, a cancelled check and a
  // format; each ends the count of power losses.
  return c == 0x0400000C || c == 0x04000009 || c == 0x04000003 || c == 0x0400000A || c == 0x04000004;
}

// Brand 14 checks after a power loss only when the losses since the last
// scan add up to more than four.
uint32_t power_loss_cause_brand14() {
  int sum = 0;
  const int n = system_log_get_num();
  // Entry 0 is the newest, so the walk goes back in time and stops at the last scan.
  for (int i = 0; i < n; ++i) {
    tSysLogEntry e{};
    if (system_log_get(i, &e) != 0) break;
    const uint32_t code = e.code;
    if (code == kBootPowerFail) {
      const uint32_t v = e.value;
      // One entry can stand for several losses, its value being the number; a value outside 1 to
      // 9999 counts as one. Entries of 3 and 2 add up to 5, which is more than 4 and starts the
      // check.
      sum += v >= 1 && v <= 9999 ? static_cast<int>(v) : 1;
      if (sum > 4) {
        printf("[%s() %d] Power loss occurs %d times and thus start e2fsck per QV's request.\n", __func__,
               __LINE__, sum);
        return kRepairCausePower;
      }
    } else if (is_scan_code(code)) {
      printf("[%s() %d] Power loss only occurs %d times and thus skip e2fsck per QV's request.\n", __func__,
             __LINE__, sum);
      return 0;
    }
  }
  return 0;
}

int disk_port(const tDiskListRow& r) { return r.port_char - '0'; }
int dev_kind(const tDiskListRow& r) { return r.kind == 'I' ? 1 : 2; }

// Asks whether a disk whose check failed or was cancelled is formatted:
// ENTER twice formats, ESC or five minutes without an answer cancels.
void ask_format(StateDesc* sd, const tDiskListRow& r, const char* dev, char* disk, bool failed, int first_msg) {
  const int port = disk_port(r);
  const std::string question = std::string(message(first_msg)) + "\n" + with_port(message(246), port);
  show_all(sd, question, 2, 0x40000, 0);
  // Also overwrites the kProcDiskCancel left by a cancelled check, which the loop would otherwise
  // take at once as the answer to this question.
  sd->proc_disk = kProcDiskQuestion;
  bool confirming = false;
  const int64_t start = CLK_MonoMs();
  int64_t beeped = 0;
  for (;;) {
    const int64_t waited = CLK_MonoMs() - start;
    const int32_t st = sd->proc_disk.load();
    if (st == kProcDiskRedraw) {
      show_all(sd, question, 2, 0x40000, 0);
      sd->proc_disk = kProcDiskQuestion;
    } else if (st == kProcDiskCancel || waited >= kAnswerWaitMs) {
      if (st != kProcDiskCancel)
        printf("[%s() %d] %d-minute timeout on waiting for user's answer. Assume to cancel\n", __func__, __LINE__,
               5);
      printf("[%s() %d] Cancel the formatting on disk%d (%s)\n", __func__, __LINE__, port, dev);
      system_log_add(kLogFormatCancel, static_cast<uint32_t>(system_log_dev_code(dev_kind(r), port)));
      clear_all(sd);
      return;
    } else if (st == kProcDiskEnter) {
      if (!confirming) {
        confirming = true;
        show_all(sd, message(230), 2, 0x40000, 0);
        // Replaces kProcDiskEnter, so that the same key press is not read again 100 ms later as
        // the second ENTER.
        sd->proc_disk = kProcDiskConfirm;
      } else {
        printf("[%s() %d] Formatting disk%d (%s)!\n", __func__, __LINE__, port, dev);
        show_all(sd, with_port(message(240), port), 10, 0x40000, 256);
        system_log_add(kLogFormat, static_cast<uint32_t>(system_log_dev_code(dev_kind(r), port)));
        g_ops.partition_format_hd(disk, sd->format_opt);
        clear_all(sd);
        return;
      }
    }
    // Each full second after a failure sounds the buzzer.
    if (failed && waited / 1000 > beeped) {
      // waited / 1000 grows by one each second while the loop turns about ten times, so beeped
      // holds the last second sounded and keeps it to one beep.
      beeped = waited / 1000;
      DVR_SetBuzzer(500);
    }
    CLK_SleepMs(100);
  }
}

}  // namespace

tDiskRepairOps* CORE_DiskRepairOps() { return &g_ops; }
void CORE_ResetDiskRepairOps() { g_ops = kOps; }

uint32_t DVR_RepairCause(StateDesc* sd, int64_t* dev_value) {
  *dev_value = -1;
  const uint32_t boot = rd_be32(sd->syslog_hdr, kHdrLastBoot);
  if (boot == kBootPowerFail) {
    if (sd->brand_id == 14) return power_loss_cause_brand14();
    // For the other brands a non-zero setting byte turns the check after a power loss off; without
    // a configuration the check is made.
    return sd->pCfg && sd->pCfg->raw[kCfgByte9265] ? 0 : kRepairCausePower;
  }
  if (boot == kBootDiskError || boot == kLogDiskErrorReboot) {
    // Only the ten newest entries are searched. If the reboot entry is found, its device is handed
    // out with cause 0, so that one disk is matched; if not, the disk-error cause applies to every
    // eligible disk.
    for (int i = 0; i < 10; ++i) {
      tSysLogEntry e{};
      if (system_log_get(i, &e) != 0) break;
      // The value goes through uint32_t into 64 bits, so even 0xFFFFFFFF stays positive and cannot
      // be mistaken for the -1 that means no device.
      if (static_cast<uint32_t>(e.code) == kLogDiskErrorReboot) {
        *dev_value = static_cast<uint32_t>(e.value);
        return 0;
      }
    }
    return kRepairCauseDiskError;
  }
  return 0;
}

int DVR_RepairDisksAtStart(StateDesc* sd) {
  if (sd->skip_hd_repair) return 0;
  int64_t logged = -1;
  const uint32_t cause = DVR_RepairCause(sd, &logged);
  printf("(boot_code, repair_cause) = (0x%X, 0x%X)\n", rd_be32(sd->syslog_hdr, kHdrLastBoot), cause);
  // These defaults match no disk, as dev_kind gives 1 or 2.
  int logged_kind = 0, logged_port = -1;
  if (logged >= 0) {
    char text[16];
    logged_kind = system_log_dev_name(static_cast<uint32_t>(logged), text, &logged_port);
  }
  bool acted = false, stopped = false;
  const int n = sd->disk_cnt < 32 ? sd->disk_cnt : 32;
  for (int i = 0; i < n; ++i) {
    const tDiskListRow& r = sd->disk_list[i];
    if (r.status < 0) {
      printf("[%d/%d] skip fsck_fail disk!\n", i, n);
      continue;
    }
    if (r.kind != 'I' && r.kind != 'S') continue;
    char dev[64] = {};
    // The check, the marks and the format all name the data partition.
    if (get_hd_data_partition(&r, dev) != 0 || !dev[0]) snprintf(dev, sizeof dev, "%.63s", r.device_name);
    char disk[64] = {};
    if (get_hd_device_name(&r, disk) != 0 || !disk[0]) snprintf(disk, sizeof disk, "%.63s", r.device_name);
    const int port = disk_port(r);
    const uint32_t matched = logged_kind == dev_kind(r) && logged_port == port ? 1 : 0;
    const uint32_t potential = is_potential_damaged_disk(dev) ? 1 : 0;
    printf("[%d/%d][%s] - (cause, matched, potential) = (0x%X, 0x%X, 0x%X)\n", i, n, dev, cause, matched,
           potential);
    // A non-zero cause selects each disk that gets this far; with cause 0 the disk needs the
    // logged device or the store's mark.
    if (!cause && !matched && !potential) continue;

    // Clears an answer left from the disk before, and while it is non-zero DVR_IOErr returns
    // without acting.
    sd->proc_disk = kProcDiskRepair;
    if (!stopped || cause == kRepairCausePower) {
      // Kind 1 also suspends the store's purge and scan, and value 0 keeps the log free of a
      // removal entry. No start sequence follows, because the reboot at the end takes its place.
      DVR_HdStopSequence(1, 0);
      if (sd->enc_kind == 3 || sd->enc_kind == 4) Ah8xxEncStopAll();
      else SPI_SetEncodeAll(0);
      stopped = true;
    }
    std::string text;
    if (sd->brand_id == 14) {
      char t[96];
      snprintf(t, sizeof t, cause == kRepairCausePower ? "SCANNING PORT%d HDD DUE TO POWER LOSS"
                                                       : "SCANNING PORT%d HDD DUE TO FILESYSTEM ERRORS",
               port);
      text = t;
    } else {
      text = std::string(message(cause == kRepairCausePower ? 238 : 242)) + "\n" + message(243);
    }
    // Must come before repair_hd, since repairing a file system that is still mounted can damage
    // it.
    g_ops.release_disk(dev);
    show_all(sd, text, 10, 0x40000, 256);
    const uint32_t code = static_cast<uint32_t>(system_log_dev_code(dev_kind(r), port));
    system_log_add(kLogRepairStart, code);
    sd->repair_estimate = estimate_repair_time(dev);
    sd->repair_start = CLK_Time(nullptr);
    // After a power loss the check runs with force and repeat both 0; for a disk error, a logged
    // device or a mark both are 1.
    const int mode = cause == kRepairCausePower ? 0 : 1;
    const int rc = g_ops.repair_hd(dev, mode, mode);
    sd->repair_start = 0;
    acted = true;

    // Tested before the return code, so a check the user broke off is not marked as failed,
    // whatever code it came back with.
    if (sd->proc_disk.load() == kProcDiskCancel) {
      printf("[%s() %d] Cancel e2fsck on disk%d (%s)\n", __func__, __LINE__, port, dev);
      system_log_add(kLogRepairCancel, code);
      ask_format(sd, r, dev, disk, false, 244);
    } else if (rc & (0x20 | 4)) {
      printf("[%s() %d] e2fsck fails on disk%d (%s) => ", __func__, __LINE__, port, dev);
      system_log_add(kLogRepairFail, code);
      mark_fsck_fail(dev);
      ask_format(sd, r, dev, disk, true, 245);
    } else {
      system_log_add(kLogRepairOk, code);
      clear_all(sd);
    }
  }
  if (!acted) {
    sd->proc_disk = kProcDiskIdle;
    return 0;
  }
  printf("[%s() %d] Rebooting...\n", __func__, __LINE__);
  // On the main thread the exit routine reboots through one shutdown.
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 0);
  return 1;
}
