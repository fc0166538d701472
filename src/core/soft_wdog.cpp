#include "core/soft_wdog.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "board/hx320_wrap.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "common/process_control.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/board_ops.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/disk_seq.h"
#include "core/prog_exit.h"
#include "core/rec_callbacks.h"
#include "core/startup_channels.h"
#include "core/ring_slot.h"
#include "disk/disk_repair.h"

namespace {

constexpr int kStartTimeout = 80;

// Single words, each written by one side and read by the other.
std::atomic<int> g_state{0};  // 0 off, 1 on, -1 forced off for good
std::atomic<int> g_timeout{kStartTimeout};
std::atomic<int> g_reboot_req{0};
std::atomic<int> g_stop{0};
std::atomic<int> g_disk_err_beep{0};

constexpr tSoftWdogOps kDefaults = {HdStopRoutine, DVR_KickWatchdog};
tSoftWdogOps g_ops = kDefaults;

// An IP channel counts once the camera client holds its contexts (the
// start-up created it) and the channel's connection record is switched on.
bool ipcam_on(const StateDesc* sd, int ch) {
  if (!sd->ipcam_rec) return false;
  return IPCAM_On(reinterpret_cast<const tRTSPClientConfig*>(DVR_IPCamClientSetup()[ch].cfg));
}

// Video is expected while any camera delivers a signal.
bool video_expected(const StateDesc* sd) {
  const uint32_t vloss = CORE_BoardOps()->fpga_get_vloss();
  if (sd->bPureNVR != 2 && (sd->analog_mask & ~vloss)) return true;
  for (int ch = 0; ch < kIPCamClients; ++ch) {
    const uint32_t bit = 1u << ch;
    if ((sd->ipcam_mask & bit) && ipcam_on(sd, ch) && !(sd->ipcam_vloss_mask & bit)) return true;
  }
  return false;
}

void print_ring_state(const StateDesc* sd) {
  const RingCtrlBlock* rcb = sd->ring_ctrl;
  if (!rcb) return;
  const uint32_t idx = RCB_Load(rcb, 0);
  printf("(buf_idx, curr_off, aud_ready, cur_dec_ts_idx, chksum, chip_idx) = (0x%X, 0x%X, 0x%X, %d, %u, %u)\n",
         idx, RCB_Load(rcb, 1), RCB_Load(rcb, 2), static_cast<int>(RCB_Load(rcb, 3)), RCB_Load(rcb, 4),
         RCB_Load(rcb, 5));
  if (!sd->rec_hdr_base || sd->rec_hdr_cnt <= 0) return;
  const HX320Hdr* h = &sd->rec_hdr_base[idx % static_cast<uint32_t>(sd->rec_hdr_cnt)];
  printf("hdr (sema, sz, datatype, streamtype, token) = (%X, %X/%X, %X, %X, %X %X %X %X)\n", SLOT_GetSema(h),
         uint32_t{h->vsz}, uint32_t{h->asz}, HDR_Dt(h), HDR_St(h), HDR_Ch(h), HDR_Ftype(h), uint32_t{h->serno},
         uint32_t{h->sn});
}

const uint8_t* cfg_raw() { return DVR_GetStateDesc()->pCfg->raw; }

// Hour, minute and week day of the unit's own time now.
struct tm unit_time_now() {
  time_t t = CLK_Time(nullptr);
  DVR_ToLocalTime(&t);
  struct tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The daily or weekly reboot when its minute has come.
int scheduled_reboot(const tAutoRebootState* st) {
  const uint8_t* c = cfg_raw();
  const int mode = c[kCfgAutoReboot];
  if (mode == 0 || CLK_Time(nullptr) - st->start < 60) return 0;
  const time_t at = static_cast<time_t>(rd_be32(c, kCfgAutoReboot) & 0xFFFFFF);
  struct tm want{};
  gmtime_r(&at, &want);
  const struct tm now = unit_time_now();
  if (now.tm_hour != want.tm_hour || now.tm_min != want.tm_min) return 0;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  if (mode == 1) {
    printf("[%s() %d] Do everyday reboot at %02d:%02d!\n", __func__, __LINE__, want.tm_hour, want.tm_min);
  } else if (mode == now.tm_wday + 2) {
    printf("[%s() %d] Do weekly reboot at %s %02d:%02d!\n", __func__, __LINE__, kDays[now.tm_wday], want.tm_hour,
           want.tm_min);
  } else {
    return 0;
  }
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, kExitSaveConfig);
  return 1;
}

// A check that runs far past its estimate will not come back: its checker is
// ended by the pid the runner gave, never by name. SIGKILL alone: the repair
// reaps the checker as soon as it dies, so a second signal to the same pid
// could reach whatever process has it next.
void limit_disk_check(StateDesc* sd) {
  const time_t start = sd->repair_start;
  if (start <= 0 || CLK_Time(nullptr) <= start + sd->repair_estimate) return;
  const int pid = repair_hd_checker_pid();
  if (pid <= 0) return;
  printf("The scanned disk seems UNCORRECTABLE! Kill e2fsck and mark it failed![%d]\n", sd->repair_estimate);
  COM_KillProcess(nullptr, pid, SIGKILL);
}

}  // namespace

tSoftWdogOps* SWD_Ops() { return &g_ops; }
void SWD_ResetOps() { g_ops = kDefaults; }

void SWD_Reset() {
  g_state = 0;
  g_timeout = kStartTimeout;
  g_reboot_req = 0;
  g_stop = 0;
  g_disk_err_beep = 0;
}

int SoftWatchdogSet(int on, int timeout_s) {
  if (timeout_s > 0) g_timeout = timeout_s;
  if (g_state.load() == -1) return 0;
  g_state = on ? 1 : 0;
  printf("[%s() %d] Turn %s Soft Watchdog. Timeout:%ds\n", __func__, __LINE__, on ? "On" : "Off", g_timeout.load());
  return 0;
}

int SoftWatchdogForceOff() {
  printf("[%s() %d] Warning: Soft watchdog is force off!\n", __func__, __LINE__);
  g_state = -1;
  return 0;
}

int SoftWatchdogStop() {
  g_stop = 1;
  return 0;
}

int SoftWatchdogReboot() {
  g_reboot_req = 1;
  return 0;
}

int SoftWatchdogState() { return g_state.load(); }
int SoftWatchdogTimeout() { return g_timeout.load(); }
void DVR_SetDiskErrBeep(int on) { g_disk_err_beep = on ? 1 : 0; }

int SoftWatchdogTick() {
  StateDesc* sd = DVR_GetStateDesc();
  const bool repair_open = sd->proc_disk.load() != 0;
  if (sd->bPureNVR == 2 || repair_open) g_ops.DVR_KickWatchdog();
  if (g_reboot_req.load()) {
    printf("[%s() %d] SoftWatchdogReboot() is called and DVR is going to reboot!\n", __func__, __LINE__);
    g_ops.HdStopRoutine(1);
    PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 0);
    return 1;
  }
  if (g_state.load() != 1 || repair_open || !video_expected(sd)) return 0;
  const int idle = VideoIdleCount.load();
  if (idle > g_timeout.load()) {
    printf("[%s() %d] !!NOTICE!! Soft watchdog causes rebooting after %d sec!\n", __func__, __LINE__, idle);
    g_ops.HdStopRoutine(1);
    PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, kExitSoftWdog);
    return 1;
  }
  if (idle > 0 && idle % 10 == 0) {
    printf("[%s() %d] !WARNING! %d sec without encoded video!\n", __func__, __LINE__, idle);
    print_ring_state(sd);
  }
  VideoIdleCount.fetch_add(1);
  return 0;
}

void* SoftWatchdogThread(void*) {
  while (!g_stop.load() && ProgExit.load() == 0) {
    if (SoftWatchdogTick()) break;  // the exit does not come back on the board
    CLK_SleepMs(1000);
  }
  return nullptr;
}

int AutoRebootTick(tAutoRebootState* st) {
  StateDesc* sd = DVR_GetStateDesc();
  if (!sd->pCfg) return 0;  // no configuration yet
  if (sd->over_heat) DVR_Beep(200, 0, 1);
  if (DVR_ShowDiskStatusOsd(0) == 4 && g_disk_err_beep.load()) {
    if (DVR_Beep(600, 0, 1) == 0) {
      const uint32_t every = DVR_GetBrandId() == 14 ? 21600 : 30;
      if (++st->beep_cnt % every == 1) {
        mailingAlarmForDiskErr(16);
        st->beep_cnt = 1;
      }
    }
  }
  limit_disk_check(sd);
  return scheduled_reboot(st);
}

void* AutoReboot_BeepControl_Thread(void*) {
  tAutoRebootState st;
  st.start = CLK_Time(nullptr);
  while (ProgExit.load() == 0) {
    if (AutoRebootTick(&st)) break;
    CLK_SleepMs(1000);
  }
  return nullptr;
}
