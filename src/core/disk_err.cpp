// The disk-error and power-down handlers.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board_up_ops.h"
#include "board/fpga.h"
#include "common/clock.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/prog_exit.h"
#include "core/soft_wdog.h"
#include "core/supervision.h"
#include "core/ui_ops.h"
#include "disk/kmsg.h"
#include "net/dm_watchdog.h"

namespace {

constexpr uint32_t kLogDiskError = 0x04000005;
constexpr uint32_t kAlertDiskError = 0x01000000;
constexpr int32_t kKernelBugCode = 0x4B425547;  // "KBUG"
constexpr int kKnownMax = 64;
constexpr int kMons = 6;

// Devices already reported: shown and signalled again, never logged or
// rebooted for twice.
std::mutex g_mu;
// The list and its count are read and written under g_mu only; entries are added until 64 are
// held, and DERR_Reset alone empties it.
int32_t g_known[kKnownMax];
int g_known_cnt = 0;
std::atomic<int> g_powerdown{0};

// Filled during static initialisation, so the rule is ready before any thread asks for it.
// patternLen must stay the length of pattern.
tKMSGEntry g_ioerr_rule = [] {
  tKMSGEntry e{};
  snprintf(e.pattern, sizeof(e.pattern), "I/O error");
  e.patternLen = static_cast<int32_t>(strlen(e.pattern));
  e.runWrap = 30;
  return e;
}();

// Seen before, or the list is full.
bool already_known(int32_t dev) {
  std::lock_guard<std::mutex> lk(g_mu);
  for (int i = 0; i < g_known_cnt; ++i)
    if (g_known[i] == dev) return true;
  // A full list answers true, so a 65th device is neither logged nor a cause to reboot.
  return g_known_cnt >= kKnownMax;
}

void remember(int32_t dev) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_known_cnt < kKnownMax) g_known[g_known_cnt++] = dev;
}

// A partition's index names the disk row of its whole disk.
bool same_disk(uint32_t row_dev, int32_t dev) {
  if (dev < 0) return false;
  const uint32_t d = static_cast<uint32_t>(dev);
  if (row_dev == d) return true;
  const uint32_t major = d >> 8;
  // IDE majors keep 64 minors per disk, the others are taken to have 16. Partition 0x0812 thus
  // becomes disk 0x0810, and 0x0345 becomes 0x0340.
  const uint32_t part_bits = (major == 3 || major == 22 || major == 33 || major == 34) ? 0x3F : 0x0F;
  return row_dev == (d & ~part_bits);
}

// The defaults stand for an unknown device and also for one reported before: the text is shown,
// but there is no disk beep and no reboot.
struct Verdict {
  const char* text = "DAMAGED DEV";
  int32_t code = -1;
  bool reboot = false;
  bool disk = false;
};

Verdict judge(const StateDesc* sd, int32_t dev, const tKMSGEntry* rule) {
  Verdict v;
  for (int r = 0; r < 32; ++r) {
    const tDiskListRow& row = sd->disk_list[r];
    if (row.dev_no == 0 || !same_disk(row.dev_no, dev)) continue;
    // The row is the right one but has no port digit to log, so the search ends and the rule's
    // pattern decides instead.
    if (row.port_char < '0' || row.port_char > '9') break;
    v.text = "DISK ERROR";
    v.code = system_log_dev_code(r <= 16 ? 1 : 2, row.port_char - '0');
    v.reboot = v.disk = true;
    return v;
  }
  const char* pat = rule ? rule->pattern : "";
  if (strstr(pat, "nfs: server")) {
    v.text = "NAS ERROR";
    v.code = system_log_dev_code(3, dev);
    v.reboot = true;
  } else if (strstr(pat, "kernel BUG")) {
    v.text = "KERNEL BUG";
    v.code = kKernelBugCode;
    v.reboot = true;
  }
  return v;
}

void log_error(int32_t code) {
  tSysLogEntry newest{};
  // When the newest entry already reports the same device, it is rewritten in place, so a repeated
  // error does not fill the log.
  if (system_log_get(0, &newest) == 0 && uint32_t{newest.code} == kLogDiskError &&
      uint32_t{newest.value} == static_cast<uint32_t>(code)) {
    system_log_modify(0, kLogDiskError, static_cast<uint32_t>(code));
    return;
  }
  system_log_add(kLogDiskError, static_cast<uint32_t>(code));
}

template <typename F>
void each_monitor_on(const StateDesc* sd, F f) {
  for (int m = 0; m < kMons; ++m)
    if (sd->monbits_on & (1u << m)) f(m);
}

}  // namespace

void DERR_Reset() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_known_cnt = 0;
  g_powerdown = 0;
}

tKMSGEntry* DVR_IOErrRule() { return &g_ioerr_rule; }

int32_t DVR_IOErr(int32_t dev, tKMSGEntry* rule) {
  StateDesc* sd = DVR_GetStateDesc();
  // proc_disk is non-zero while the start-up repair works on a disk, and errors met during that
  // must not start a reboot.
  if (!sd->system_ready.load() || sd->proc_disk.load() != 0) return 0;
  DVR_SetDiskEventFlag();
  Verdict v;
  if (!already_known(dev)) {
    v = judge(sd, dev, rule);
    log_error(v.code);
    remember(dev);
    // Set ahead of the mail, the one-second sleep and the exit routine, so the watchdog is already
    // in place while these run.
    if (v.reboot) DM_SetWatchdog(kDmWdReboot, 50, nullptr);
  }
  // Calls 1, 31, 61 ... of a rule alert and mail; the watcher counts them.
  if (rule && rule->runCount == 0) {
    DVR_QueueDiskAlert(kAlertDiskError);
    mailingAlarmForDiskErr(16);
  }
  if (v.disk) DVR_SetDiskErrBeep(1);

  DVR_SetExtIOOutput(2, 1);
  const char* text = v.text;
  // The lambda copies the pointer only, which is enough because each text is a string literal.
  each_monitor_on(sd, [text](int m) {
    BOARD_UpOps()->OsdShowStateInfo(m, text, 11, 1);
    CORE_UiOps()->SetGuiStatusIcon(m, 2, 0, 11, 1);
  });
  DVR_SetDevErrOutput(1, 1);
  DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  if (DVR_GetBrandId() == 14) fpga_set_status_led27(1);

  DVR_SetBuzzer(1000);
  const struct timespec one_s = {1, 0};
  if (CLK_NanoSleep(&one_s, nullptr) != 0) printf("nanosleep error!\n");
  each_monitor_on(sd, [](int m) { CORE_UiOps()->OsdClearStatusSlot(m, 1); });
  DVR_SetBuzzer(1000);

  // The next start logs "DVR reboots due to disk error" and may repair it.
  if (v.reboot) PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, kExitDiskError);
  return 0;
}

int DVR_MobileShutdownCallback(int s) {
  printf("Mobile will be powerdown/shudown in %d/%d sec.\n", s, s - 120);
  if (g_powerdown.load() || s - 120 > 0) return 0;
  // Two callers can both pass the load above; the exchange lets just one of them start the halt.
  // At s = 121 nothing happens yet, at s = 120 it begins.
  if (g_powerdown.exchange(1)) return 0;
  PEX_CallOps()->ProgExitRoutine(kExitTypeHalt, kExitSaveConfig);
  return 0;
}
