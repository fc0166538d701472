/*
 * Ends the program in order, whichever thread asks. The first caller of ProgExitRoutine claims the
 * exit, and announce_exit records the type and raises ProgExit; the main thread then runs
 * DVR_ProgShutdown, which stops and joins the subsystems, and DVR_ProgFinalExit, which lets the
 * encoders and board go. A first caller on another thread counts down meanwhile and forces the end
 * if the main thread does not get there. Both ways meet in finish, where g_ending lets one thread
 * through. Calls into other modules go through g_ops, so its row must be filled before an exit for
 * those steps to have an effect.
 */
#include "core/prog_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/ah8xx.h"
#include "board/board_event.h"
#include "board/fpga.h"
#include "board/hid_input.h"
#include "board/main_board_requests.h"
#include "board/platform_mounts.h"
#include "board/ps2_mouse.h"
#include "board/spi_dsp.h"
#include "board/ups_monitor.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/power.h"
#include "common/shell_runner.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/blockout.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/disk_seq.h"
#include "core/evt_det.h"
#include "core/evt_ring.h"
#include "core/ipcam_feed.h"
#include "core/playback.h"
#include "core/ddns_thread.h"
#include "core/startup_road.h"
#include "core/soft_wdog.h"
#include "core/seq_mode.h"
#include "core/startup_frontend.h"
#include "core/startup_options.h"
#include "core/test_mode_thread.h"
#include "core/web_pb.h"
#include "core/startup_modules.h"
#include "disk/nas.h"
#include "disk/power_on.h"
#include "hal/hal.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "net/dial.h"
#include "net/dm_watchdog.h"
#include "net/mail.h"
#include "net/mobile.h"
#include "net/twoway_audio.h"
#include "net/net_setting.h"
#include "net/upnp.h"

namespace {

constexpr unsigned kRebootHalt = 0xCDEF0123;
constexpr unsigned kRebootRestart = 0x01234567;
constexpr uint32_t kFrontEndExitCmd = 0x1000FFF0;
constexpr int kBoardNoticeValue = 20000;

// Header image words the exit writes (byte offsets into the 52 bytes).
constexpr size_t kHdrWord3 = 12, kHdrLayout = 16, kHdrFirstCh = 20, kHdrWord6 = 24, kHdrExitFlags = 28;

void nothing_int(int) {}
void nothing_cmd(uint32_t, int) {}
void nothing() {}

// A type that is neither halt nor reboot goes straight to killing the process group; control also
// arrives there should simple_reboot return.
[[noreturn]] void end_process(uint32_t type) {
  if (type == kExitTypeHalt) simple_reboot(kRebootHalt);
  if (type == kExitTypeReboot) simple_reboot(kRebootRestart);
  PWR_KillGroup("ProgExitRoutine");
}

int nothing_rc() { return 0; }

// The entries follow the member order of tProgExitOps. Many neighbours share one signature, so a
// swapped pair would still compile. The empty functions let the exit call each entry without a
// null check.
constexpr tProgExitOps kDefaults = {nothing_int,        nothing_cmd,      nothing,         nothing,
                                    nothing,            nothing,          nothing,         nothing,
                                    nothing,            nothing,          nothing_rc,      DIAL_Destory,
                                    Mail_Destroy,       DVR_DestroyWebPb, DestroyTwoWayThread,
                                    NAS_Destroy,        Mobile_Destroy,   PowerOnMonitor_Destroy,
                                    end_process};
tProgExitOps g_ops = kDefaults;

// A shutdown under way on the main thread gets this long past the count-down:
// its own steps are bounded, and cutting it off would leave disks mounted.
constexpr int64_t kShutdownGraceMs = 60000;

std::atomic<int> g_claimed{0};  // the first caller of the exit routine wins
// Raised at the start of DVR_ProgShutdown and not lowered again; the counting thread reads it to
// decide whether to grant the grace time.
std::atomic<bool> g_shutting_down{false};
std::atomic<bool> g_ending{false};
std::atomic<bool> g_main_known{false};
pthread_t g_main;

// False on every thread until DVR_MarkMainThread has run, so an exit asked for before that takes
// the count-down path.
bool on_main_thread() { return g_main_known.load() && pthread_equal(pthread_self(), g_main); }

// The value goes out as four big-endian bytes, 20000 as 00 00 4E 20. A board that is not open or
// refuses the request does not hold up the exit.
void board_notice(uint32_t req, uint32_t value) {
  int fd = MainBoardFd.load();
  if (fd < 0) return;
  uint8_t w[4];
  wr_be32(w, 0, value);
  if (hal_ioctl(fd, req, w) < 0) COM_DBG("ioctl(0x%08X) failed: %s\n", req, strerror(errno));
}

bool is_ah8xx(const StateDesc* sd) { return sd->enc_kind == 3 || sd->enc_kind == 4; }

void leds_off() {
  fpga_set_status_led6(0);
  fpga_set_status_led7(0);
}

// Steps up to the exit flag: warn, tell the watchdog and the board, record
// why, stop recording and playback. The flag goes up last so threads stop
// after the record state is written.
void announce_exit(uint32_t type, int flags) {
  StateDesc* sd = DVR_GetStateDesc();
  const bool halt = type == kExitTypeHalt;
  // An application exit arms no watchdog. A halt and every other type do, so a shutdown that hangs
  // is still covered.
  if (type == kExitTypeHalt) {
    DM_SetWatchdog(kDmWdShutdown, 25, nullptr);
    SPI_SendLogText("=> PPC Halt");
  } else if (type == kExitTypeExit) {
    SPI_SendLogText("=> PPC AP Exit");
  } else {
    if (type != kExitTypeReboot) printf("Not defined exit_type(0x%X) -> reboot\n", type);
    DM_SetWatchdog(kDmWdReboot, 45, nullptr);
    SPI_SendLogText("=> PPC Reboot");
  }
  Ah8xxDecCtl41Set();
  Ah8xxDecPbMode0();
  SPI_SetEncodeAll(0);
  SPI_SetDecodeModeAll(0);
  if (type != kExitTypeExit && !(flags & kExitNoMessage)) g_ops.ShowExitMessage(halt ? 0 : 1);

  // Must be stored before ProgExit goes up, because the shutdown on the main thread reads the type
  // from here.
  sd->exit_type = type;
  RecRunFlag = 0;
  HdStopRoutine(0);
  if (sd->model_id != 0x68 && sd->model_id != 0x70 && sd->model_id != 0x78)
    g_ops.SendFrontEndExit(kFrontEndExitCmd, 1);

  DVR_KeyBeep();
  uint8_t* hdr = sd->syslog_hdr;
  wr_be32(hdr, kHdrExitFlags, static_cast<uint32_t>(flags));
  // After a disk error or a soft-watchdog exit, the header keeps its earlier layout and channel
  // words; only the flags word is new.
  if (!(flags & (kExitDiskError | kExitSoftWdog))) {
    if (type == kExitTypeHalt) board_notice(kHX320_HALT_NOTICE, kBoardNoticeValue);
    if (type == kExitTypeReboot) board_notice(kHX320_REBOOT_NOTICE, kBoardNoticeValue);
    const MonDesc& m0 = sd->mon[0];
    wr_be32(hdr, kHdrWord3, 0);
    wr_be32(hdr, kHdrWord6, 0);
    // Stored as count less one, so four windows are written as 3.
    wr_be32(hdr, kHdrLayout, static_cast<uint32_t>(m0.layout_cnt - 1));
    wr_be32(hdr, kHdrFirstCh, m0.ch_list[0] ? *m0.ch_list[0] : 0);
    system_log_add(type, static_cast<uint32_t>(flags));
  }
  system_status_save(reinterpret_cast<const tSysLogHeader*>(hdr));
  if (flags & kExitSaveConfig) SaveAllCurrentConfig();
  g_ops.ClearRedrawAll();

  Playback_IssueCommand("ProgExitRoutine", kPbCmdAudioAlarmOff, 1000, 0, nullptr, 0);
  Playback_IssueCommand("ProgExitRoutine", kPbCmdStop, 1000, 0, nullptr, 0);
  board_notice(kHX320_EXIT_NOTICE, 0);
  if (is_ah8xx(sd)) Ah8xxRecStop();

  ProgExit = type;
  // These follow the flag on purpose: a thread woken by them must find ProgExit already set, or it
  // could go back to waiting.
  Playback_IssueCommand("ProgExitRoutine", kPbCmdExit, 1000, 0, nullptr, 0);
  const uint32_t slots = static_cast<uint32_t>(DVR_GetWebPbSlotNum());
  for (uint32_t s = 0; s < slots; ++s) WebPlayback_IssueCommand(kPbCmdExit, 1000, 0, s, nullptr, nullptr);
  DVR_WebPbPostAll();
  DVR_IPCamFeedWake();
}

// Threads blocked on their conditions see the exit flag only when woken.
void wake_threads() {
  DVR_PbWakeUp();
  StateDesc* sd = DVR_GetStateDesc();
  EVT_Wake(sd);
  DVR_SeqWakeUp();
  // Holding the mutex closes a gap: a thread that tests the flag under it is either already
  // waiting and gets the broadcast, or tests later and sees the flag.
  pthread_mutex_lock(&sd->StatusMutex2);
  pthread_cond_broadcast(&sd->StatusCond2);
  pthread_mutex_unlock(&sd->StatusMutex2);
}

void print_thread_left(uint32_t word) {
  printf("[%s() %d] Thread Left : ", __func__, __LINE__);
  for (int b = 0; b < 32; ++b)
    if (word & (1u << b)) printf("[%s] ", DVR_ThreadName(b));
  printf("\n");
}

// Up to 10 s in 1-s steps for every thread of the status word to leave.
bool wait_thread_status() {
  for (int left = 10000; left > 0; left -= 1000) {
    const uint32_t w = ThreadStatus.load();
    if (w == 0) return true;
    printf("[%s() %d] Waiting 10 sec for thread exit. ThreadStatus=0x%08x, timeout=%dms\n", __func__,
           __LINE__, w, left);
    // Names the remaining threads in the second, fifth and eighth rounds only, to keep the console
    // readable.
    if (left == 9000 || left == 6000 || left == 3000) print_thread_left(w);
    CLK_SleepMs(1000);
  }
  return ThreadStatus.load() == 0;
}

void join_record_thread(int instance, const char* name) {
  pthread_t th;
  // The handle is fetched only to learn whether this thread exists; an instance without one is
  // skipped.
  if (DVR_RecordThreadHandle(instance, &th) != 0) return;
  printf("[%s() %d] Wait for joining & closing %s...\n", __func__, __LINE__, name);
  REC_JoinRecordThread(instance);
  printf("[%s() %d] Closing %s OK!\n", __func__, __LINE__, name);
}

void framed(const char* name, void (*destroy)()) {
  printf("[%s() %d] Wait for joining & closing %s...\n", __func__, __LINE__, name);
  destroy();
  printf("[%s() %d] Closing %s OK!\n", __func__, __LINE__, name);
}

// The front end's exchange threads and the RAID watch are framed so.
void framed_join(const char* name, void (*join)()) {
  printf("[%s() %d] main(): wait for joining & closing %s...\n", __func__, __LINE__, name);
  join();
  printf("[%s() %d] main(): Closing %s OK!\n", __func__, __LINE__, name);
}

// The one way out: the board's console goes before the process does, and a
// second thread arriving here waits for the first to end it.
[[noreturn]] void finish(uint32_t type) {
  // The first thread through gets false and goes on. Later ones must not return, since the
  // function is noreturn, so they sleep until the process is gone.
  if (g_ending.exchange(true)) {
    for (;;) CLK_SleepMs(1000);
  }
  leds_off();
  DVR_StopGui();
  // A killed process does not flush stdio, so buffered output has to leave here, before the board
  // is stopped.
  fflush(stdout);
  HAL_BoardStop();
  g_ops.EndProcess(type);
  for (;;) CLK_SleepMs(1000);  // an end hook under test may return
}

}  // namespace

tProgExitOps* PEX_Ops() { return &g_ops; }
void PEX_ResetOps() { g_ops = kDefaults; }

namespace {
constexpr tExitCallOps kCallDefaults = {ProgExitRoutine};
tExitCallOps g_call = kCallDefaults;
}  // namespace

tExitCallOps* PEX_CallOps() { return &g_call; }
void PEX_ResetCallOps() { g_call = kCallDefaults; }

void DVR_MarkMainThread() {
  // The handle is written before the flag, so a thread that sees g_main_known set also reads a
  // valid g_main.
  g_main = pthread_self();
  g_main_known = true;
}

void ProgExitRoutine(uint32_t type, int flags) {
  // This thread never returns to clear its own bits.
  const uint32_t own = DVR_ThreadOwnBits();
  // Left set, these bits would keep wait_thread_status on the main thread waiting its full 10 s
  // for a thread parked here, and then force the end. Late callers park as well, so this comes
  // before the claim.
  if (own) ThreadStatus.fetch_and(~own);
  if (g_claimed.exchange(1) != 0) {
    COM_DBG("exit 0x%X asked while another exit runs: waiting for the end\n", type);
    // The main thread cannot just park, as the shutdown is its job. It waits until the first
    // caller has raised ProgExit, by which time exit_type is stored, and then runs the shutdown.
    if (on_main_thread()) {
      while (ProgExit.load() == 0) CLK_SleepMs(100);
      DVR_ProgShutdown();
    }
    for (;;) CLK_SleepMs(1000);
  }
  announce_exit(type, flags);
  if (on_main_thread()) DVR_ProgShutdown();

  // Counts 10 down to 0, so eleven sleeps of one second.
  for (int n = 10; n >= 0; --n) {
    printf("[%s() %d] %d sec count down...\n", __func__, __LINE__, n);
    CLK_SleepMs(1000);
  }
  // A shutdown that has begun gets up to 60 more seconds, about 71 in all. The flag stays up, so
  // in practice the wait ends early only when the main thread ends the process.
  if (g_shutting_down.load()) {
    for (int64_t left = kShutdownGraceMs; left > 0 && g_shutting_down.load(); left -= 1000) CLK_SleepMs(1000);
  }
  printf("[%s() %d] Some thread cannot be stopped! Force to stop program!\n", __func__, __LINE__);
  finish(type);
}

void DVR_ProgShutdown() {
  StateDesc* sd = DVR_GetStateDesc();
  const uint32_t type = sd->exit_type.load();
  // Raised before the first slow step, so that the count-down on another thread sees it and grants
  // the grace time.
  g_shutting_down = true;
  SoftWatchdogStop();
  printf("[%s() %d] Close database and umount disks\n", __func__, __LINE__);
  // The disks' users stop before the unmount, because a file still open would keep its file system
  // busy.
  DVR_HdStopSequence(1, 0);
  REC_StopStore();
  platform_umount_ext_all();

  if (g_ops.DestroyTwoWayThread() != 0) printf("Destory TwoWayThread failed.\n");
  close_mouse();
  printf("aft close_mouse()\n");
  if (HID_Destroy() == 0) printf("HID_Destroy() successfully\n");
  UPS_Destroy();
  g_ops.JoinFrontEndThreads();
  if (DVR_RaidThreadStarted()) framed_join("RAIDErrorInspectionThread", DVR_JoinRaidThread);
  if (sd->test_mode) {
    // The loop test has seen the exit flag and leaves on its own; nothing
    // of the recording side was started.
    g_ops.TestComport_Destroy();
    DVR_JoinTestModeThread();
  } else {
    // Threads asleep on a condition would otherwise miss the exit flag and use up the wait below.
    wake_threads();
    if (!wait_thread_status()) {
      // A join on a stuck thread could block for ever, so the remaining steps are given up and the
      // process ends at once. The external disks have already been through their unmount call.
      printf("[%s() %d] Failed to stop all thread (0x%08x)! Force to stop program!\n", __func__, __LINE__,
             ThreadStatus.load());
      finish(type);
    }
    // The IP channels feed the IP-camera ring until they are gone.
    g_ops.IPCAM_StopClients();
    if (sd->bPureNVR != 2) join_record_thread(0, "RecThread");
    join_record_thread(1, "IPcam RecThread");
    framed("PbThread", DVR_JoinPbThread);
    // Only an application exit joins these four; a halt or reboot goes on without waiting for
    // them.
    if (type == kExitTypeExit) {
      framed("DialThread", g_ops.DIAL_Destory);
      framed("MailThread", g_ops.Mail_Destroy);
      framed("ExpThread", g_ops.EXP_Destory);
      framed("WebPbThread", g_ops.DVR_DestroyWebPb);
    }
  }

  // The serial modules put their lines back as they found them.
  if (sd->eth1_present) {
    g_ops.NAS_Destroy();
    printf("NAS_Destroy() successfully\n");
  }
  printf("COM2_Destroy()\n");
  g_ops.COM2_Destroy();
  printf("Dome_CMD_Repeat_Destroy()\n");
  g_ops.Dome_CMD_Repeat_Destroy();
  g_ops.AlarmHub_Destroy();
  printf("Mobile_Destroy()\n");
  g_ops.Mobile_Destroy();
  printf("GPS_Destroy()\n");
  g_ops.GPS_Destroy();
  if (sd->brand_id == 0xFE || sd->brand_id == 5) {
    printf("PowerOnMonitor_Destroy()\n");
    g_ops.PowerOnMonitor_Destroy();
  }

  DVR_JoinDdnsThread();
  framed("UPnPThread", [] { UPnP_NAT_Control(0, -1); });
  // The configuration pointer may still be null when a stop comes early, so it is tested before
  // the connection type is read.
  if (sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgNet1) & kNet1ConnType) == kNetTypePppoe) {
    printf("[%s() %d] main(): Stoping ADSL connection!\n", __func__, __LINE__);
    pppoe_stop();
  }
  framed("AudioPbThread", DVR_JoinAudioPbThread);
  framed("EvtDetThread", DVR_JoinEvtDetThread);
  framed("CamBlockOutDetThread", DVR_JoinBlockOutThread);
  DVR_JoinSeqThread();
  DVR_StopBoardEvtThread();
  // A disk a start-up step mounted after the first unmount (a stop asked
  // for while the unit was still starting) is let go once every thread is
  // done.
  platform_umount_ext_all();
  // Most of the work is done by now, so the reboot watchdog is set again with 5 in place of the
  // earlier 45.
  if (type == kExitTypeReboot) DM_SetWatchdog(kDmWdReboot, 5, nullptr);
  DVR_ProgFinalExit();
}

// Relies on exit_type being set, also when a failed start-up comes here without DVR_ProgShutdown.
// The encoders close before the board is released, and finish then acts on the type.
void DVR_ProgFinalExit() {
  StateDesc* sd = DVR_GetStateDesc();
  const uint32_t type = sd->exit_type.load();
  ROOT_Unlink("/var/run/hx320-embed.pid");
  ROOT_Unlink("/var/run/hx320_run");
  REC_CloseEncoders();
  printf("SPI_Destroy() ok\n");
  leds_off();
  const int fd = MainBoardFd.load();
  if (fd >= 0) printf("[%s() %d] close(Fd_Main), Fd_Main=0x%x\n", __func__, __LINE__, fd);
  REC_ReleaseBoard();
  if (type != kExitTypeHalt && type != kExitTypeReboot)
    printf("[%s() %d] Terminate %s Main Program [%s] Ok\n", __func__, __LINE__, "hx930", DVR_VersionText());
  finish(type);
}
