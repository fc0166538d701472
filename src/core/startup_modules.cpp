/*
 * Brings the recorder's modules up in the fixed order of one table, then the web server.
 * DVR_StartupModules walks kSteps, skips rows that do not fit the mode or the unit, and runs the
 * others through g_ops; a failing row is logged, and just two of them end the start-up. Steps
 * reach the libraries above the core through g_up, whose stubs report success until real routines
 * are installed. Blocks such as g_gps and g_ntp are static because modules are handed pointers to
 * them. The RAID and playback threads are kept joinable, so the shutdown can wake them and wait
 * for their end.
 */
#include "core/startup_modules.h"
#include "core/web_users.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "board/ah8xx.h"
#include "board/board_event.h"
#include "board/board_evt.h"
#include "board/board_rec.h"
#include "board/hid_input.h"
#include "board/main_board_requests.h"
#include "board/ps2_mouse.h"
#include "board/sm502.h"
#include "board/sys_loading.h"
#include "board/uboot_update.h"
#include "board/ups_monitor.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/audio_path.h"
#include "core/blockout.h"
#include "core/board_requests.h"
#include "core/ddns_thread.h"
#include "core/disk_watchers.h"
#include "core/evt_det.h"
#include "core/opt_tables.h"
#include "core/playback.h"
#include "core/prog_exit.h"
#include "core/rec_callbacks.h"
#include "core/seq_mode.h"
#include "core/soft_wdog.h"
#include "core/startup_frontend.h"
#include "core/startup_kmsg.h"
#include "core/startup_road.h"
#include "core/startup_setup.h"
#include "core/test_mode_thread.h"
#include "core/ui_ops.h"
#include "core/usb_err.h"
#include "core/web_pb.h"
#include "core/config_accessors.h"
#include "core/ch_template.h"
#include "disk/kmsg.h"
#include "hal/hal.h"
#include "net/alert.h"
#include "net/ddns.h"
#include "net/dial.h"
#include "net/ip_query.h"
#include "net/mail.h"
#include "net/ntp.h"
#include "net/twoway_audio.h"
#include "store/store_state.h"

namespace {

// ---- rows above the core: nothing until their libraries start ----
int zero_sd(StateDesc*) { return 0; }
// The stubs return 0, which DVR_StartupModules takes as success, so a step whose library is not
// installed passes without a logged failure.
int zero() { return 0; }
int zero_int(int) { return 0; }
int zero_cfg(uint8_t*) { return 0; }
int zero_rmt(const tRmtCreateParam*) { return 0; }
int zero_port(int, const char*) { return 0; }
int zero_gps(tGPSConfig*) { return 0; }
int zero_gps_cb(int (*)(void*)) { return 0; }
int zero_485(uint8_t*, uint8_t*) { return 0; }
int zero_dome(int, uint32_t) { return 0; }
int zero_query(int, uint8_t*, int, int) { return 0; }

// Filled by position, so the order must follow the members of tStartupUpOps. Several members share
// a signature, and swapping two of those would still compile.
constexpr tStartupUpOps kUpOps = {
    zero_sd,    zero_sd,   zero,      zero,     zero_gps,  zero_int, zero_cfg, zero_sd,  nullptr, zero_rmt,
    zero_port,  zero,      zero_gps_cb, zero_485, zero_int, zero_dome, zero_sd, zero,     zero_query,
};
tStartupUpOps g_up = kUpOps;

int run_module(const tModuleStep* step, StateDesc* sd) { return step->start(sd); }
int eth0_address(uint32_t* out) { return COM_GetNetInfo(NETINFO_IP_WORD, "eth0", out); }
// The calls that touch the system go through this table; RunModule by default just calls the row's
// start function.
constexpr tStartupOps kOps = {run_module, eth0_address, query_ip_get_lan_setting, query_ip_get_eth0_setting};
tStartupOps g_ops = kOps;

// What the start-up keeps for the program's life.
tKMSGCfg g_kmsg = {0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}};
// Set by eth0_to_menu: 10 when eth0 has no address, 0 when it has one.
int g_eth0_retry = 0;
tHidDevice g_hid[4];
tUpsCfg g_ups;
tNtpSettings g_ntp;  // the settings the NTP module started with; ntp_status points here
uint8_t g_gps_block[40];
tGPSConfig g_gps;

// For threads nobody waits for: once detached they cannot be joined, so their argument must live
// as long as they run.
int thread_detached(void* (*body)(void*), void* arg) {
  pthread_t th;
  if (pthread_create(&th, nullptr, body, arg) != 0) return -1;
  pthread_detach(th);
  return 0;
}

// A thread the shutdown joins: it leaves on the exit flag once woken.
struct KeptThread {
  pthread_t th{};
  bool started = false;
};
KeptThread g_raid, g_pb, g_audio_pb;

// A second call while the thread is kept does nothing and reports success. The flag is set only
// after pthread_create succeeds, so join_kept never waits on an unset handle.
int thread_kept(KeptThread* k, void* (*body)(void*), void* arg) {
  if (k->started) return 0;
  if (pthread_create(&k->th, nullptr, body, arg) != 0) return -1;
  k->started = true;
  return 0;
}

// Wakes before joining, because a sleeping thread would not see the exit flag and the join would
// hang. Clearing the flag makes a second call harmless and allows a later start.
void join_kept(KeptThread* k, void (*wake)()) {
  if (!k->started) return;
  wake();
  pthread_join(k->th, nullptr);
  k->started = false;
}

bool ah8xx(const StateDesc* sd) { return DVR_EncoderKind(sd) == kEncAh8xx; }
bool dsp(const StateDesc* sd) { return DVR_EncoderKind(sd) == kEncDsp; }
bool analog(const StateDesc* sd) { return sd->bPureNVR == 0; }
bool has_ipcam(const StateDesc* sd) { return sd->total_ipcam > 0; }
// Asked at the end of the kModReinitEnd row: together with reinit_mode it decides whether the
// start-up stops there.
bool counts_power_on(const StateDesc* sd) { return sd->brand_id == 0xFE || sd->brand_id == 5; }

// ---- the steps ----

// The board's driver sizes its tables by the channels it serves.
int channel_notice(StateDesc* sd) {
  const int fd = MainBoardFd.load();
  if (fd < 0) return 0;
  // Eight channels spread over two chips are announced as 9; eight on one chip stay 8, and 16 stay
  // 16.
  const int n = sd->TotalChNum == 8 && sd->TotalChips == 2 ? 9 : sd->TotalChNum;
  uint8_t w[4];
  // The driver takes the count as a big-endian word, so 9 goes out as the bytes 0, 0, 0, 9.
  wr_be32(w, 0, static_cast<uint32_t>(n));
  if (hal_ioctl(fd, kHX320_CHANNEL_COUNT, w) < 0) COM_DBG("ioctl(0x%08X) failed\n", kHX320_CHANNEL_COUNT);
  return 0;
}

int watchdog_force_off(StateDesc* sd) {
  // Either condition is enough: the FPGA's status bit, or a watchdog that is switched off in the
  // state.
  if (fpga_get_status_bit2() || !sd->watchdog_on) SoftWatchdogForceOff();
  return 0;
}

int update_uboot(StateDesc* sd) {
  // Zero and negative results alike let the start-up go on; a positive one is logged and leads to
  // a reboot.
  if (DVR_UpdateUboot(sd) <= 0) return 0;
  system_log_add(0x03000002, 0);
  ProgExitRoutine(kExitTypeReboot, 0);
  return 0;
}

int ipc_create(StateDesc* sd) {
  // Bounded by both six and kMaxMonitors, so mon is not overrun if the constant is smaller.
  // front_end later tests the link of monitor 0.
  for (int m = 0; m < 6 && m < kMaxMonitors; ++m) {
    printf("IPC_Create() : mon[%d/%d]\n", m, 6);
    sd->mon[m].ipc = CORE_UiOps()->IPC_Create(sd, m);
  }
  return 0;
}

// The front end listens on its endpoints before it is started; without a
// link (none could be made), or on a unit not set up for it, the display
// controller draws without it.
int front_end(StateDesc* sd) {
  if (sd->gui_off || !sd->mon[0].ipc || !CFG_UiOps()->DVR_IsGuiMode(0, 1)) {
    DVR_SetMainGuiMode(0);
    return 0;
  }
  while (!CORE_UiOps()->IPC_IsAllListening(sd) && !ProgExit.load()) CLK_SleepMs(2000);
  // The loop above also ends on an exit, so the flag is read again before anything is killed or
  // started.
  if (ProgExit.load()) return 0;
  DVR_KillOldGui();
  CLK_SleepMs(1000);
  // Checked once more after the pause, so that no front end is launched into a shutdown that began
  // meanwhile.
  if (ProgExit.load()) return 0;
  // The factory test draws on the display itself.
  if (sd->test_mode)
    DVR_SetMainGuiMode(0);
  else
    DVR_StartGui(sd);
  CLK_SleepMs(1000);
  // Asked a second at a time: an exit meanwhile must find the main thread
  // free for its shutdown.
  int up = -1;
  // Stops at the first result that is not negative, after ten tries, or on an exit. A front end
  // that is still not connected is only reported; the step succeeds anyway.
  for (int s = 0; s < 10 && up < 0 && !ProgExit.load(); ++s) up = CORE_UiOps()->IPC_IsConnected(sd->mon[0].ipc, 1);
  if (up < 0 && !ProgExit.load()) printf("GUI IPC connection not ready yet\n");
  return 0;
}

bool has_raid(const StateDesc*) {
  // A mode that cannot be read counts as no RAID, and the inspection thread's row is then skipped.
  uint32_t raid = 0;
  return get_raid_mode(&raid) == 0 && raid != 0;
}
int raid_thread(StateDesc*) { return thread_kept(&g_raid, RAIDErrorInspectionThread, nullptr); }

int front_end_threads(StateDesc* sd) {
  // The command thread brings the store up; without it a thread of our own
  // does.
  if (g_up.StartFrontEndThreads(sd) == 1) return 0;
  return DVR_StartStoreBootThread(sd);
}

// eth0's address as the network page shows it: the LAN link's when eth0 has
// one, else what its settings say. Without an address the supervision loop
// restarts eth0 up to ten times.
void eth0_to_menu() {
  uint32_t ip = 0;
  uint8_t addr[4] = {}, mask[4] = {}, gw[4] = {}, dns[4] = {};
  // Both a failed query and a zero address count as having none.
  if (g_ops.eth0_address(&ip) == 0 && ip != 0) {
    g_ops.query_ip_get_lan_setting(addr, mask, gw, dns, "LAN");
    g_eth0_retry = 0;
  } else {
    g_ops.query_ip_get_eth0_setting(addr, mask, gw, dns, 1);
    g_eth0_retry = 10;
  }
  OptDesc* o = GetOptPtr(kOptLanIp);
  // The menu entry is written only if it is a value option with room for four numbers.
  if (!o || o->kind != kOptValue || !o->v.arg_vec || o->v.count < 4) return;
  // One octet per place; the mask, gateway and name server filled in above are not used here.
  for (int i = 0; i < 4; ++i) o->v.arg_vec[i] = addr[i];
}

int osd_init(StateDesc* sd) {
  // Indexed by the record mode's index, so DVR_RecordModeIndex must stay within 0 to 2. Without
  // settings the index is 0 and the attribute 23.
  static const int kAttr[3] = {23, 19, 7};
  const uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  const int m = raw ? DVR_RecordModeIndex(rd_be32(raw, kCfgRecMode)) : 0;
  CORE_UiOps()->OsdChInfoInit(sd, sd->vstd ? 1 : 0);
  CORE_UiOps()->OsdBufInit(sd, kAttr[m]);
  if (raw) DVR_SetOsdDateTime(rd_be32(raw, kCfgDateTime));
  set_sysinit_param(10);
  eth0_to_menu();
  Ah8xxDecCtl41Clear();
  set_video_system(sd->vstd ? 1 : 0);
  return 0;
}

int ah8xx_init(StateDesc* sd) {
  DVR_InitAh8xxEncoders(sd);  // the start-up goes on without them
  // The decoder is set up on encoder kind 4 alone, and its failure is printed without failing the
  // step.
  if (sd->enc_kind == 4 && Ah8xxDecInit() != 0) printf("[%s() %d] Ah8xxDecInit() failed!\n", __func__, __LINE__);
  return 0;
}
int ah8xx_start(StateDesc* sd) {
  // The result is held back so that the decoder rings are set on kind 4 even when the encoders
  // report a failure; the caller still gets to log it.
  const int rc = DVR_StartAh8xxEncoders(sd);
  if (sd->enc_kind == 4) DVR_SetAh8xxDecoderRings(sd);
  return rc;
}
// The board event thread waits for this before it reads the inputs; no
// record, no thread to release.
int release_board_events(StateDesc*) {
  if (tBoardRec* br = DVR_GetBoardRec()) DVR_ReleaseBoardEvt(br);
  return 0;
}
int channel_options(StateDesc* sd) {
  DVR_BuildChannelOptionTables(sd);
  return 0;
}

int test_thread(StateDesc* sd) { return DVR_CreateTestModeThread(sd); }
int test_comport(StateDesc*) { return g_up.TestComport_Create(); }
int rtsp_client(StateDesc* sd) { return g_up.RTSP_ClientCreate(sd); }
// The mail settings are read where the configuration keeps them, at the
// moment each mail is built.
MailCfg g_mail_cfg;
// Static because the mail settings keep a pointer to it.
tDdnsParms g_mail_ddns;
int mail(StateDesc* sd) {
  uint8_t* r = pCfg->raw;
  MailCfg& c = g_mail_cfg;
  // Cleared first, so pDdnsParms stays null for other brands and the titles past the last camera
  // stay unset.
  c = MailCfg{};
  if (sd->brand_id == 243) {
    // Unlike the pointers into the configuration below, this is a copy taken once, at start-up.
    get_ddns_parms(&g_mail_ddns);
    c.pDdnsParms = &g_mail_ddns;
  }
  // From here on the fields point into the configuration block rather than copy it, so the block
  // must stay where it is while mail can be sent.
  c.pUnitName = reinterpret_cast<const char*>(r + kCfgUnitName);
  c.pRcpt = reinterpret_cast<const char*>(r + kCfgMailTo);
  c.pAUTH = r + kCfgSmtpAuth;
  c.pAUTH_SRV = reinterpret_cast<const char*>(r + kCfgSmtpServer);
  c.pAUTH_PORT = reinterpret_cast<const be16*>(r + kCfgSmtpPort);
  c.pAUTH_ID = reinterpret_cast<const char*>(r + kCfgSmtpAccount);
  c.pAUTH_PW = reinterpret_cast<const char*>(r + kCfgSmtpPassword);
  c.pAttach = r + kCfgNoMailAttach;
  // Limited to the camera records the configuration has; a larger total_chnr would read past them.
  const int cams = sd->total_chnr < kCfgChannels ? sd->total_chnr : kCfgChannels;
  for (int ch = 0; ch < cams; ++ch) c.pCamTitle[ch] = reinterpret_cast<const char*>(r + CFG_CamRecOff(ch) + kCamTitle);
  c.pBrandId = &sd->brand_id;
  c.pSSL = r + kCfgSmtpSsl;
  return Mail_Create(&c);
}
int dial(StateDesc* sd) {
  DialCfg cfg;
  // Falls back on the global configuration when the state has none.
  DIAL_FillCfg(&cfg, (sd->pCfg ? sd->pCfg : pCfg)->raw);
  const int rc = DIAL_Create(&cfg);
  // Runs whether or not DIAL_Create succeeded; its result is still what the step returns.
  load_ddns_status();
  return rc;
}
// The last argument tells the two record threads apart: 0 for analog channels, 1 for IP cameras. A
// unit with both kinds passes both rows' tests and starts both.
int rec_analog(StateDesc* sd) { return DVR_StartRecordThread(sd, 0); }
int rec_ipcam(StateDesc* sd) { return DVR_StartRecordThread(sd, 1); }
int pb_thread(StateDesc*) { return thread_kept(&g_pb, PbThread, g_gps_block); }
int seq_thread(StateDesc* sd) { return DVR_CreateSeqThread(sd); }
int exp_create(StateDesc*) { return g_up.EXP_Create(); }

// The builder returns the number of rules, but a step must return 0 for success: 9 rules become 0,
// and -1 stays a failure, which ends the start-up.
int kmsg_rules(StateDesc* sd) { return DVR_BuildKmsgRules(&g_kmsg, sd->brand_id) < 0 ? -1 : 0; }

// A unit without a mouse port goes on.
int mouse_open(StateDesc*) {
  if (open_mouse() < 0) COM_DBG("no mouse\n");
  return 0;
}
int sys_loading(StateDesc*) { return SYSLOADING_Create(); }
int hid(StateDesc* sd) {
  for (tHidDevice& d : g_hid) {
    // The handler is copied out of g_up at this moment, so it has to be installed before this
    // step; a later change of the table does not reach the devices.
    d.handler = g_up.DVR_KeyCodeToKeymap;
    d.arg = sd;
  }
  return HID_Create(4, g_hid);
}
int ups(StateDesc*) {
  // Filled by position and static, as UPS_Create is given its address.
  g_ups = {ProgExitRoutine, 0xFF000002, 1, system_log_add, 0xFF000004};
  return UPS_Create(&g_ups);
}
int ddns_thread(StateDesc* sd) { return DVR_StartDdnsThread(sd); }
// The GPS module calls the interface through these, so it keeps working
// when the interface installs its routines later.
int gps_get_config(void* settings) { return CORE_UiOps()->DVR_GpsGetConfigCallback(settings); }
int gps_update(const tGPSInfo* info, void* cfg) { return CORE_UiOps()->DVR_GpsUpdateCallback(info, cfg); }
int gps_speed_alarm(uint32_t value) { return DVR_SetGpsSpeedAlarm(value); }
int gps_config_callback(StateDesc*) { return g_up.GPS_SetConfigCallback(gps_get_config); }
// No alive values and no brand-4 blocking come with the unit's own start.
tAlertHolder g_alert;
int alert(StateDesc*) {
  g_alert = {CFG_GetCustomObj(), nullptr, nullptr, nullptr};
  return Alert_Create(&g_alert);
}
int evt_det(StateDesc* sd) { return DVR_CreateEvtDetThread(sd); }
int block_out(StateDesc* sd) { return DVR_CreateBlockOutThread(sd); }
int modules_started(StateDesc*) {
  // The row's place in kSteps gives this its meaning: the rows above it have been run or skipped
  // by then, while those from MouseThread on are still to come.
  DVR_SetModulesStarted();
  return 0;
}
int mouse_thread(StateDesc* sd) { return g_up.MouseThread(sd); }
int audio_pb(StateDesc* sd) { return thread_kept(&g_audio_pb, AudioPbThread, sd); }
int auto_reboot(StateDesc*) { return thread_detached(AutoReboot_BeepControl_Thread, nullptr); }
int gps(StateDesc* sd) {
  // Without settings there is nothing to point at; the failure is logged and the start-up goes on.
  if (!sd->pCfg) return -1;
  uint8_t* raw = sd->pCfg->raw;
  // The fields point into the loaded settings, so a changed value is visible through g_gps without
  // starting the module again. The order must follow tGPSConfig.
  g_gps = {raw + kCfgGpsEnable,
           reinterpret_cast<int8_t*>(raw + kCfgGpsPort),
           raw + kCfgSpeedUnit,
           raw + kCfgSpeedAlarm,
           reinterpret_cast<sbe16*>(raw + kCfgSpeedAlarmValue),
           reinterpret_cast<int8_t*>(raw + kCfgSpeedLimit),
           reinterpret_cast<sbe16*>(raw + kCfgSpeedDuration),
           raw + kCfgGpsDisplay,
           gps_update,
           gps_speed_alarm};
  return g_up.GPS_Create(&g_gps);
}
int com2(StateDesc*) { return g_up.COM2_Create(0); }
int rs485(StateDesc* sd) {
  if (!sd->pCfg) return -1;
  return g_up.COM2_set_485_cfg(sd->pCfg->raw + kCfgRs485Set, sd->pCfg->raw + kCfgRemoteId);
}
// Without settings the unit id is 0.
int keyboard_unit(StateDesc* sd) { return g_up.Keyboard_SetUnitId(sd->pCfg ? sd->pCfg->raw[kCfgRemoteId] : 0); }
int dome_repeat(StateDesc* sd) { return g_up.Dome_CMD_Repeat_Create(sd->total_chnr, sd->brand_id); }
int keyboard_target(StateDesc* sd) { return g_up.Keyboard_SetKeyTarget(sd); }
// Unlike gps and rs485, this step goes ahead without settings and passes null.
int alarm_hub(StateDesc* sd) { return g_up.AlarmHub_Create(sd->pCfg ? sd->pCfg->raw : nullptr); }
int ntp(StateDesc* sd) {
  // Cleared first: the copy below leaves out the last byte of server, which therefore stays zero
  // and ends the string.
  g_ntp = tNtpSettings{};
  if (sd->pCfg) {
    memcpy(g_ntp.server, sd->pCfg->raw + kCfgNtpServer, sizeof g_ntp.server - 1);
    // A setting of 1 gives an interval of 3600; other values give 0.
    g_ntp.interval = rd_be32(sd->pCfg->raw, kCfgNtpSync) == 1 ? 3600 : 0;
  }
  // Set before NTP_Create, so the state already points at the block when the module starts.
  sd->ntp_status = &g_ntp;
  return NTP_Create(sd->pCfg ? sd->pCfg->raw[kCfgTimeZoneIndex] : 0, &g_ntp);
}
int audio_assoc(StateDesc* sd) {
  DVR_SetupAudioAssociation(sd);
  return 0;
}
int soft_wdog(StateDesc*) { return thread_detached(SoftWatchdogThread, nullptr); }
int kmsg(StateDesc*) { return KMSG_Create(&g_kmsg); }
int disk_watchers(StateDesc* sd) {
  // A re-initialising unit waits five seconds before the disk watchers start.
  if (sd->reinit_mode) CLK_SleepMs(5000);
  return DVR_StartDiskWatchers(sd);
}
int two_way(StateDesc*) {
  // Both callbacks are in place before the thread that may need them is created. A thread that
  // cannot be created is printed and does not fail the step.
  SetTwoWayAudioOnCallback(DVR_RemoteAudioOn);
  SetTwoWayAudioOffCallback(DVR_RemoteAudioOff);
  if (CreateTwoWayThread() != 0) printf("Initialize TwoWayThread failed.\n");
  return 0;
}

// The columns are the logged name, the start function, an optional test of the unit, and flags for
// the mode. The order carries dependencies: IPC_Create makes the links FrontEnd checks, KmsgRules
// fills the block KMSG_Create takes, and GPS_SetConfigCallback precedes GPS_Create. In test mode
// KmsgRules is skipped, so KMSG_Create gets the block without rules.
constexpr tModuleStep kSteps[] = {
    {"Layouts", DVR_StartupLayouts, nullptr, kModAll},
    {"RecordLimits", DVR_StartupRecordLimits, nullptr, kModAll},
    {"Ah8xxEncInit", ah8xx_init, ah8xx, kModAll},
    {"SoftWatchdogForceOff", watchdog_force_off, nullptr, kModAll},
    {"ChannelCountNotice", channel_notice, nullptr, kModAll},
    {"DVR_UpdateUboot", update_uboot, nullptr, kModAll},
    {"IPC_Create", ipc_create, nullptr, kModAll},
    {"FrontEnd", front_end, nullptr, kModAll},
    {"FrontEndThreads", front_end_threads, nullptr, kModAll},
    {"MainOutputPrepare", DVR_StartupMainOutput, nullptr, kModAll},
    {"RAIDErrorInspectionThread", raid_thread, has_raid, kModAll},
    {"DVR_ApplyMain1OutCfg", DVR_StartupApplyMainOutput, nullptr, kModAll},
    {"ReleaseBoardEvt", release_board_events, nullptr, kModAll},
    {"CallMonitor", DVR_StartupCallMonitor, nullptr, kModAll},
    {"ReservedDramMap", DVR_MapReservedDram, nullptr, kModAll},
    {"DVR_BuildChannelOptionTables", channel_options, nullptr, kModAll},
    {"SPI_Init", DVR_StartDspEncoders, dsp, kModAll},
    {"Ah8xxRecStart", ah8xx_start, ah8xx, kModAll},
    {"OsdInit", osd_init, nullptr, kModAll},
    {"RTSP_ClientCreate", rtsp_client, nullptr, kModAll},
    {"TestModeThread", test_thread, nullptr, kModTestOnly},
    {"TestComport_Create", test_comport, nullptr, kModTestOnly},
    {"Mail_Create", mail, nullptr, kModNotTest},
    {"DIAL_Create", dial, nullptr, kModNotTest},
    {"RecThread", rec_analog, analog, kModNotTest},
    {"RecIPcamThread", rec_ipcam, has_ipcam, kModNotTest},
    {"PbThread", pb_thread, nullptr, kModNotTest},
    {"SeqThread", seq_thread, nullptr, kModNotTest},
    {"EXP_Create", exp_create, nullptr, kModNotTest},
    {"KmsgRules", kmsg_rules, nullptr, kModNotTest},
    {"open_mouse", mouse_open, nullptr, kModAll},
    {"SYSLOADING_Create", sys_loading, nullptr, kModAll},
    {"HID_Create", hid, nullptr, kModAll},
    {"UPS_Create", ups, nullptr, kModAll},
    {"DDNSUpThread", ddns_thread, nullptr, kModAll},
    {"GPS_SetConfigCallback", gps_config_callback, nullptr, kModAll},
    {"Alert_Create", alert, nullptr, kModAll},
    {"EvtDetThread", evt_det, nullptr, kModAll},
    {"CamBlockOutDetThread", block_out, nullptr, kModAll},
    {"ModulesStarted", modules_started, nullptr, kModAll},
    {"MouseThread", mouse_thread, nullptr, kModAll},
    {"AudioPbThread", audio_pb, nullptr, kModAll},
    {"AutoReboot_BeepControl_Thread", auto_reboot, nullptr, kModAll},
    {"GPS_Create", gps, nullptr, kModAll},
    {"COM2_Create", com2, nullptr, kModAll},
    {"COM2_set_485_cfg", rs485, nullptr, kModAll},
    {"Keyboard_SetUnitId", keyboard_unit, nullptr, kModAll},
    {"Dome_CMD_Repeat_Create", dome_repeat, nullptr, kModAll},
    {"Keyboard_SetKeyTarget", keyboard_target, nullptr, kModAll},
    {"AlarmHub_Create", alarm_hub, nullptr, kModAll},
    {"NTP_Create", ntp, nullptr, kModAll},
    {"DVR_SetupAudioAssociation", audio_assoc, nullptr, kModNotTest},
    {"SoftWatchdogThread", soft_wdog, nullptr, kModNotTest},
    {"KMSG_Create", kmsg, nullptr, kModAll},
    {"DVR_StartDiskWatchers", disk_watchers, nullptr, kModReinitEnd},
    {"FinishTouches", DVR_StartupFinishTouches, nullptr, kModAll},
    {"CreateTwoWayThread", two_way, nullptr, kModAll},
};

// Rows whose failure ends the start-up.
bool fatal(const tModuleStep* s) {
  // Rows are recognised by their start function, so replacing one of these two in kSteps means
  // changing this test as well.
  return s->start == DVR_MapReservedDram || s->start == kmsg_rules;
}

int wait_ready(int64_t ms) {
  StateDesc* sd = DVR_GetStateDesc();
  // Looks every 100 ms, so the wait is rounded up: 250 takes up to three sleeps. With 0 or less it
  // just reports the present state.
  for (int64_t left = ms; left > 0 && !sd->system_ready.load(); left -= 100) CLK_SleepMs(100);
  return sd->system_ready.load() ? 1 : 0;
}

}  // namespace

// Hands out the live table, so a routine written through it is used from the next call on.
tStartupUpOps* CORE_StartupUpOps() { return &g_up; }
void CORE_ResetStartupUpOps() { g_up = kUpOps; }
tStartupOps* CORE_StartupOps() { return &g_ops; }
void CORE_ResetStartupOps() { g_ops = kOps; }
const tGPSConfig* DVR_GpsConfig() { return &g_gps; }

bool DVR_RaidThreadStarted() { return g_raid.started; }
void DVR_JoinRaidThread() { join_kept(&g_raid, RAID_WakeInspection); }
void DVR_JoinPbThread() {
  // The wrapper gives join_kept the plain void function it expects.
  join_kept(&g_pb, [] { DVR_PbWakeUp(); });
}
void DVR_JoinAudioPbThread() { join_kept(&g_audio_pb, AUDIO_Wake); }

const tModuleStep* DVR_ModuleSteps(int* count) {
  *count = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);
  return kSteps;
}

int DVR_Eth0RetryCount() { return g_eth0_retry; }

// DVR_MODULES_DONE is returned both after the last row and when an exit cuts the walk short;
// *status is -1 only with DVR_MODULES_EXIT.
int DVR_StartupModules(StateDesc* sd, int* status) {
  *status = 0;
  for (const tModuleStep& s : kSteps) {
    // An exit under way shuts down on this thread: the rest of the start-up
    // would only keep it waiting.
    if (ProgExit.load()) break;
    // The two mode flags exclude rows in opposite cases; a row with neither passes both tests.
    if ((s.flags & kModNotTest) && sd->test_mode) continue;
    if ((s.flags & kModTestOnly) && !sd->test_mode) continue;
    // A null test means the row applies to every unit.
    if (s.applies && !s.applies(sd)) continue;
    printf("Start module [%s]\n", s.name);
    // Goes through g_ops so that the way rows are run can be replaced without touching the table.
    const int rc = g_ops.RunModule(&s, sd);
    if (rc != 0) {
      COM_DBG("[%s() %d] %s failed (%d)\n", __func__, __LINE__, s.name, rc);
      // Other failures are only logged, and the next row is run.
      if (fatal(&s)) {
        *status = -1;
        return DVR_MODULES_EXIT;
      }
    }
    // Tested after the row has run, even if it failed without being fatal. With reinit_mode and
    // brand_id 5 the walk ends after DVR_StartDiskWatchers, and FinishTouches and
    // CreateTwoWayThread are not run.
    if ((s.flags & kModReinitEnd) && sd->reinit_mode && counts_power_on(sd)) return DVR_MODULES_REINIT;
  }
  return DVR_MODULES_DONE;
}

void DVR_WaitSystemReadyOrExit(StateDesc* sd) {
  while (!sd->system_ready.load() && !ProgExit.load()) CLK_SleepMs(500);
}

int DVR_StartWebServer(StateDesc* sd) {
  // Skipping the server in test mode or during an exit counts as success.
  if (sd->test_mode || ProgExit.load()) return 0;
  uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  // Stored big-endian; without settings the port is 80, and a stored 0 is replaced by 80 below.
  int port = raw ? rd_be16(raw, kCfgWord2188) : 80;
  if (port == 0) {
    printf("Woops!! http_port == 0!\n");
    port = 80;
  }
  // The port and the user list are settled before RMT_Create starts the server.
  g_up.RMT_SetListenPort(port, "/mtd1/conf/httpd.conf");
  // The server reads its users when it starts: no reload yet.
  DVR_ExportWebUsers(sd, 1);
  if (g_up.RMT_ChangeRequireUser() != 0) printf("Error: RMT_ChangeRequireUser\n");
  const int slots = DVR_GetWebPbSlotNum();
  // Only prints one line per slot; the single DVR_CreateWebPb call below does the creating.
  for (int i = 0; i < slots; ++i) printf("[%s() %d] RMT PB thread create .....[%d/%d]\n", __func__, __LINE__, i, slots);
  if (DVR_CreateWebPb() != 0) COM_DBG("[%s() %d] WebPbThread failed\n", __func__, __LINE__);
  printf("[%s() %d] WebPbThread() is created, then calling RMT_Create()...\n", __func__, __LINE__);
  // Static, like param, because RMT_Create is handed pointers to them.
  static const tRmtStatEntry kStats[2] = {{"RecStatics", DVR_GetRecStatics}, {"DecStatics", DVR_GetDecStatics}};
  static tRmtCreateParam param;
  // The 2 is the length of kStats and must change with it. wait_ready lets the server wait for
  // system_ready with a time limit of its own.
  param = {sd->total_chnr, sd->vstd, sd->capture_rate, sd, CFG_GetCustomObj(), wait_ready, 2, kStats};
  g_up.RMT_Create(&param);
  printf("[%s() %d] RMT_Create() is DONE\n", __func__, __LINE__);
  Playback_IssueCommand("main", 10, 1000, 0, nullptr, 0);
  return 0;
}
