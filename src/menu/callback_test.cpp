/*
 * Runs the recorder's factory tests from one menu callback and converts between the clock chip's
 * calibration register and a measured frequency. Callback_Test picks a handler by item id on
 * enter; on leave it undoes what the clock, I/O box, live, front panel and codec tests set up. The
 * device and network handlers gather result lines in one string through append and show it as a
 * box. On the clock page, entering turns the register into a frequency, and a changed frequency
 * item is turned back into a register value. Handlers here that leave their own box or screen up
 * return 99.
 */
#include "menu/callback_test.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/i2c_access.h"
#include "board/osd_text_rec.h"
#include "board/audio_route.h"
#include "board/fpga.h"
#include "board/platform.h"
#include "board/spi_dsp.h"
#include "board/tw28xx.h"
#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/clock.h"
#include "common/config_default.h"
#include "common/file_util.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/file_util.h"
#include "common/net_if_record.h"
#include "common/net_info.h"
#include "common/ping.h"
#include "common/shell_runner.h"
#include "common/state/unit_facts.h"
#include "core/config_accessors.h"
#include "core/net_services.h"
#include "disk/format_hd.h"
#include "disk/format_progress.h"
#include "core/playback.h"
#include "core/prog_exit.h"
#include "common/state/core_words.h"
#include "hal/hal.h"
#include "hal/root_path.h"
#include "menu/factory_states.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/test_disc.h"
#include "menu/test_storage.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "net/interfaces_file.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "ui/cmd_thread.h"
#include "ui/menu_draw.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/unit_info.h"

namespace {

constexpr int32_t kNominalFreq = 5120000;  // 512 Hz in 0.0001 Hz
// The register's step field has five bits, so RTC_FrequencyOf reads entries 0 to 31; entry 32 only
// bounds the search in RTC_CalibrationFor.
constexpr int kCalSteps = 33;
// Highest step RTC_CalibrationFor hands out, though the register could hold 31. Step 31 begins at
// 63 ppm on the fast side and 126 on the slow side, so deviations from there on are refused.
constexpr int kMaxStep = 30;
// Deviation in ppm where each calibration step begins.
constexpr int kFastPpm[kCalSteps] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 31, 33,
                                     35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 64};
// A step on the slow side covers about 4 ppm, twice that of a fast step, so the two directions
// need separate tables.
constexpr int kSlowPpm[kCalSteps] = {0,  4,  8,  12, 16, 20, 24, 28, 33, 37, 41, 45, 49, 53, 57,  61,  65,
                                     69, 73, 77, 81, 85, 90, 94, 98, 102, 106, 110, 114, 118, 122, 126, 127};
// The frequency item's range as stored, and moved up by 140 when loaded.
constexpr int32_t kFreqMin = 5119300, kFreqMax = 5120700, kFreqShift = 140;

// rtc_leave takes 0 as success. Callers start the byte at 0, so it has a defined value whatever
// the bus does.
int read_cal(uint8_t* cal) { return DVR_ReadI2CMultiData(kRtcI2cAddr, kRtcCalReg, 1, cal); }
int write_cal(uint8_t cal) { return DVR_SendI2CMultiData(kRtcI2cAddr, kRtcCalReg, 1, &cal); }

// Declared ahead because show_system_info uses both before their definitions. The attribute lets
// the compiler check the arguments against the format: parameter 2 is the format, 3 the first
// value.
void append(std::string* text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_mac(std::string* text, int port, const char* iface);

// The expansion board answers in the fourth identity byte; the DSP boards
// found and the first one's banner, which opens with its version.
void expansion_text(const StateDesc* sd, char* out, size_t cap) { snprintf(out, cap, "%02X", sd->board_ident[3]); }
// A null gSpiPtr counts as no boards, giving "0" and an empty version; board[0] is read only when
// the count is above zero. The version is cut at 24 characters.
void dsp_texts(char (&chip)[8], char (&ver)[32]) {
  const int n = gSpiPtr ? gSpiPtr->count : 0;
  snprintf(chip, sizeof chip, "%d", n);
  snprintf(ver, sizeof ver, "%.24s", n > 0 ? gSpiPtr->board[0].version : "");
}

// Builds the whole text first and shows it in one box. The eth1 line is added only on units that
// have the port, and append_mac marks an address outside the expected block.
void show_system_info(int mon, StateDesc* sd) {
  char sw[32] = {}, expansion[8], chip[8], ver[32];
  DVR_GetFirmwareVersion(sw);
  expansion_text(sd, expansion, sizeof expansion);
  dsp_texts(chip, ver);
  std::string text;
  append(&text,
         "Model: %s\nSystem Video Type: %s\nHardware: %s\nExpansion: %s\nSoftware: %s\nDSP Chip: %s\nDSP Ver: %s\n",
         sd->model_name, sd->vstd ? "PAL" : "NTSC", sd->hw_id, expansion, sw, chip, ver);
  append_mac(&text, 1, "eth0");
  text += "\n";
  if (DVR_HasEth1()) {
    append_mac(&text, 2, "eth1");
    text += "\n";
  }
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text.c_str());
}

// Switches the 512 Hz output on while keeping the sign and step, then works the frequency back
// from them and puts it in the frequency item as its starting value. A register of 0xE4, for
// instance, is step 4 on the slow side, -16 ppm, and shows 5119918.
int rtc_enter(int mon, StateDesc* sd) {
  uint8_t cal = 0;
  read_cal(&cal);
  write_cal(cal | kRtcTestOut);
  const int32_t freq = RTC_FrequencyOf(cal);
  COM_DBG("(Cal_Reg & 0x3F) = 0x%0x, RTC Frequency = %d.\n", cal & 0x3F, freq);
  if (OptDesc* f = menu_rec::rec(kOptRtcFrequency); f && f->v.arg_vec) f->v.arg_vec[0] = freq;
  show_system_info(mon, sd);
  return 99;
}

// Takes the frequency typed into the item, or the nominal one when the item has no value array,
// and programs the matching correction. A deviation beyond the tables leaves the register as it
// was and shows an error.
int rtc_changed(int mon, const OptDesc* opt) {
  const int32_t freq = opt->v.arg_vec ? opt->v.arg_vec[0] : kNominalFreq;
  const int cal = RTC_CalibrationFor(freq);
  if (cal < 0) {
    OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", "ERROR: Fail to calibrate RTC!");
    return 99;
  }
  // The value from RTC_CalibrationFor carries the test output bits, so the 512 Hz signal stays on
  // for another measurement until rtc_leave. The readback goes only to the debug line and is not
  // compared.
  write_cal(static_cast<uint8_t>(cal));
  uint8_t back = 0;
  read_cal(&back);
  const int32_t d = freq - kNominalFreq;
  COM_DBG("Calibration value: 0x%02x, (ppm = %d), Readback value: 0x%02x\n", cal, abs(d) * 100 / 512, back);
  return 2;
}

// Clears just the two test output bits, so the sign and step chosen on the page remain. Without a
// good read cal would still be 0, and writing it would wipe the correction; hence the check.
int rtc_leave() {
  uint8_t cal = 0;
  if (read_cal(&cal) == 0) write_cal(cal & static_cast<uint8_t>(~kRtcTestOut));
  return 2;
}

// A box that stays while the test works.
void waiting_box(int mon, const char* text) { OsdShowMessageBox(mon, 1, 10, 0x40000, 0x100, "%s", text); }

// The stored configuration and the test-mode marker go: the next start
// takes the defaults.
void drop_config_and_marker() {
  ROOT_Unlink("/mtd0/config_data");
  ROOT_Unlink("/mtd1/run_test.chk");
}

// The marker that selects test mode at the next start; 0644, as nothing but
// the recorder has a reason to write it.
void write_marker(const char* path, uint32_t word) {
  const int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return;
  }
  // The mode given to open applies only when the file is created, and the umask trims it; this
  // sets 0644 in both cases.
  fchmod(fd, 0644);
  if (write(fd, &word, sizeof word) != static_cast<ssize_t>(sizeof word)) COM_DBG("write(%s) short\n", path);
  close(fd);
}

// Success is never reported here: a board that resets does not reach the lines after the wait.
// Coming back from the sleep is the failure case, which writes the markers again with the raised
// count.
int watchdog_test(int mon, StateDesc* sd) {
  OsdShowTestMsg(mon, "%s", "Watchdog Test");
  waiting_box(mon, "Waiting For Watchdog Reset....");
  ++sd->wdog_test_cnt;
  // This has to be done and synced before the watchdog is armed, because a working reset leaves no
  // later chance.
  drop_config_and_marker();
  hal_sync();
  CLK_SleepMs(1000);
  platform_set_watchdog(1, 0);
  CLK_SleepMs(5000);
  // Still running: the board did not reset.
  write_marker("/mnt/mtd0/data/run_test.chk", sd->wdog_test_cnt);
  write_marker("/mtd1/run_test.chk", sd->wdog_test_cnt);
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", "Watchdog Reset Fail!");
  return 99;
}

// Formats into a fixed line first, so one call adds at most 127 characters and the rest is cut.
// Longer reports need several calls.
void append(std::string* text, const char* fmt, ...) {
  char line[128];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  *text += line;
}

int usb_test(int mon) {
  OsdShowTestMsg(mon, "%s", "USB/1394/SDIO Test");
  waiting_box(mon, "Device Testing....");
  std::string text = "Test Result:\n";
  // The local sd is the single SDIO result slot, not the StateDesc other handlers call sd. The
  // counts start at 0, so the loops do nothing if a probe reports no device.
  tTestUsbDev usb[kTestUsbMax] = {}, sd[1] = {};
  int n_usb = 0, n_sd = 0;
  test_program_test_usb(usb, &n_usb, kTestUsbMax);
  for (int i = 0; i < n_usb; ++i) {
    if (usb[i].kind == 'S')
      append(&text, "1394 - %s: %s\n", usb[i].model, usb[i].status);
    else
      append(&text, "USB - %s: %s(%d)\n", usb[i].model, usb[i].status, usb[i].port);
  }
  test_program_test_sd(sd, &n_sd, 1);
  for (int i = 0; i < n_sd; ++i) append(&text, "SDIO - %s: %s\n", sd[i].model, sd[i].status);
  if (n_usb + n_sd == 0) text += "No Devices Found!";
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text.c_str());
  return 99;
}

// Tests the disks slot by slot, then the disc drives, and shows both sets of results in one box.
int sata_test(int mon) {
  OsdShowTestMsg(mon, "%s", "SATA HD/CDRW Test");
  waiting_box(mon, "Device Testing....");
  std::string text = "Test Result:\n";
  tTestIdeDev ide[kTestIdeSlots] = {};
  test_program_scan_ide(ide);
  for (int pos = 0; pos < kTestIdeSlots; ++pos) {
    // Slots whose kind is not 1 get no line at all, neither OK nor FAIL.
    if (ide[pos].kind != 1) continue;
    const bool ok = test_program_test_disk(ide, pos) == 0;
    // Each pair of slots shares the first number: slot 5 is printed as (2,1). Both formats take
    // the same arguments.
    append(&text, ok ? "%s (%d,%d): OK\n" : "%s (%d,%d): FAIL!\n", ide[pos].model, pos / 2, pos & 1);
  }
  tTestDiscDev discs[kTestDiscMax] = {};
  int results[kTestDiscMax] = {}, tested = 0;
  // The arrays are filled in step, so results[i] belongs to discs[i]; a nonzero return adds no
  // disc lines.
  if (test_program_test_disc(discs, kTestDiscMax, &tested, results) == 0)
    for (int i = 0; i < tested; ++i) append(&text, "%s: %s", discs[i].model, TestDiscResultText(results[i]));
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text.c_str());
  return 99;
}

// Clamps the channel count to 0..32, which keeps the loops below and the 32-bit termination mask
// in range.
int channels(const StateDesc* sd) { return sd->total_chnr < 0 ? 0 : (sd->total_chnr > 32 ? 32 : sd->total_chnr); }
tCamCfg* cam_of(int ch) { return CFG_Cam(DVR_GetCamCfg(static_cast<unsigned>(ch))); }

// The line to the test dome: 9600 8N1 (word 0x33) with the keyboard unit 224.
int rs485_test(int mon, StateDesc* sd) {
  // The port keeps reading these; they outlive the call.
  static uint8_t line[4];
  static uint8_t unit;
  // Big-endian, so the port gets the bytes 0, 0, 0, 0x33.
  wr_be32(line, 0, 0x33);
  unit = 224;
  MENU_Rs485Ops()->COM2_set_485_cfg(line, &unit);
  // Index 0 is the CH1 of the text below; picture and sound both go to it so the dome's movement
  // can be watched.
  UI_ShowSingleChannel(sd, mon, 0);
  UI_SetAudioRoute(sd, kAudioLiveSingle, 0);
  OsdShowTestMsg(mon, "%s", "RS485 Test");
  OsdShowMessageBox(mon, 0, 3, 0x40000, 0, "Dome ID: 1, CH1\nProtocol: VelQuarin\nUse %c %c %c %c to move dome\n", 60,
                    94, 96, 62);
  return 99;
}

// The I/O box's outputs, the event hold and every camera's alarm input type
// (bits 12-13: 0 off, 1 normally open): the test's values, then the leave's.
void set_ext_io(StateDesc* sd, bool testing) {
  // The outputs are touched only when the box answers; 15 raises the four lowest output bits and 0
  // drops them.
  if (fpga_ext_audio_box_present()) fpga_set_ext_output(testing ? 15 : 0);
  wr_be16(sd->pCfg->raw, kCfgEvtHold, testing ? 1 : 20);
  // Both alarm type bits are cleared before one is set, so a camera that had kCamFlagAlarmNC does
  // not end up with both.
  for (int ch = 0; ch < channels(sd); ++ch)
    if (tCamCfg* cam = cam_of(ch))
      cam->flags = (cam->flags & ~(kCamFlagAlarmNO | kCamFlagAlarmNC)) | (testing ? kCamFlagAlarmNO : 0u);
}

// The test values go in before the status screen is drawn. Callback_Test calls set_ext_io again
// with false when the item is left.
int ext_io_test(int mon, StateDesc* sd) {
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  set_ext_io(sd, true);
  OsdShowTestMenu_ExtIOStatus(sd);
  return 99;
}

// Models whose inputs take no gain test at the minimum with termination.
bool short_live_test(const StateDesc* sd) {
  return sd->model_id == 6 || sd->model_id == 8 || sd->model_id == 9 || sd->model_id == 0x80;
}

// Sets every input's brightness, then the termination of all inputs at once. With configured set,
// a camera's own brightness wins and the argument serves only channels without a camera record.
void set_inputs(StateDesc* sd, int brightness, bool configured, bool terminated) {
  for (int ch = 0; ch < channels(sd); ++ch) {
    const tCamCfg* cam = cam_of(ch);
    tw28xx_set_brightness(ch, configured && cam ? cam->brightness : brightness);
  }
  // Shifting a 32-bit value by 32 is undefined, so 32 channels take the full mask directly.
  // Sixteen channels give 0xFFFF, none give 0.
  const uint32_t all = channels(sd) >= 32 ? 0xFFFFFFFFu : (1u << channels(sd)) - 1;
  platform_set_terminate(terminated ? all : 0);
}

// One step per run: the step byte counts the runs still asked for.
int live_test(int mon, StateDesc* sd) {
  const bool shortened = short_live_test(sd);
  // With four steps, a count of 0 or less runs step 0 and sets the count to 3; later runs that
  // find 3, 2 and 1 pick steps 1, 2 and 3. This function starts the count but does not lower it.
  const int step = sd->test_rerun <= 0 ? 0 : (shortened ? 3 : 4) - sd->test_rerun;
  if (step == 0) sd->test_rerun = shortened ? 2 : 3;
  struct Step {
    const char* title;
    int brightness;
    bool configured, terminated;
  };
  static const Step kFull[] = {{"Gain Test (Max)", 127, false, true},
                               {"Gain Test (Min)", -128, false, true},
                               {"Termination Test (ON)", 0, true, true},
                               {"Termination Test (OFF)", 0, true, false}};
  static const Step kShort[] = {{"Gain Test (Max)", 127, false, true},
                                {"Gain Test (Min)", -128, false, true},
                                {"Gain Test (Normal)", 0, true, false}};
  const Step* steps = shortened ? kShort : kFull;
  const int count = shortened ? 3 : 4;
  // A count larger than the list would make step negative, so it is held inside the array; 6 with
  // four steps gives -2 and runs the first.
  const Step& s = steps[step < 0 ? 0 : (step >= count ? count - 1 : step)];
  set_inputs(sd, s.brightness, s.configured, s.terminated);
  OsdShowTestMsg(mon, "%s", s.title);
  return 99;
}

constexpr int kMsgFormatInProgress = 65;  // "Format in progress!\nPlease stand by"

// Goes through the disk list one device at a time, with a progress bar for each.
int hdd_format_test(int mon, StateDesc* sd) {
  OsdShowTestMsg(mon, "%s", "HDD Format Test");
  waiting_box(mon, "Format HDD(s)....");
  static dev_list_entry rows[kMtRows];
  int n = 0;
  system_hd_list(rows, &n);
  int internal = 0;
  for (int i = 0; i < n; ++i) internal += rows[i].kind == 'I' ? 1 : 0;
  COM_DBG("(hd_nr, total_hd) = (%d, %d)\n", internal, n);
  for (int i = 0; i < n; ++i) {
    dev_list_entry* d = &rows[i];
    char part[64] = {};
    // Only entries of kind 'I' with a data partition are formatted; part is filled by this call
    // and used for the mount table below.
    if (d->kind != 'I' || get_hd_data_partition(d, part) != 0) continue;
    // The partition must leave the mount table before its disk is formatted. It is added after the
    // format even if it was not mounted before.
    if (d->mounted == 'Y') rm_dev_from_mt(part);
    OsdShowMessageBox(mon, 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgFormatInProgress));
    SetProgressBar(1, d->device_name, mon);
    format_hd(d, sd->format_opt);
    CLK_SleepMs(1000);
    set_format_progress(100);
    UnsetProgressBar();
    DVR_OsdClearAll(mon);
    add_dev_to_mt(part);
  }
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", "Format ok\nPress any enter to return");
  return 99;
}

// The maker's own address block: the first 8 characters of the colon form.
// "/mtd1/mac_prefix" overrides the default on a unit of another block.
constexpr const char* kMacPrefixFile = "/mtd1/mac_prefix";
constexpr const char* kMacPrefixDefault = "00:1C:84";

// Compares the first three octets, ignoring case. A prefix file that is missing, unreadable or
// shorter than 8 characters falls back to the default.
bool maker_mac(const char* mac_colon) {
  char prefix[64] = {};
  if (COM_GetFileContent(kMacPrefixFile, prefix, sizeof prefix) <= 0 || strlen(prefix) < 8)
    snprintf(prefix, sizeof prefix, "%s", kMacPrefixDefault);
  return strncasecmp(mac_colon, prefix, 8) == 0;
}

// "DVR MACn: " and the address, " - Err" when it is not the maker's.
void append_mac(std::string* text, int port, const char* iface) {
  char mac[32] = {};
  // The buffer starts empty, and an empty address fails maker_mac, so a port without one also
  // shows " - Err".
  COM_GetNetInfo(NETINFO_MAC_COLON, iface, mac);
  append(text, "DVR MAC%d: %s%s", port, mac, maker_mac(mac) ? "" : " - Err");
}

// The test's interfaces file: loopback and eth0 by DHCP; eth1 by DHCP for
// its own check, or at its fixed address for the time sync; an "auto" line
// for the time sync.
int write_test_interfaces(bool eth1_dhcp, bool eth1_fixed, bool autos) {
  const int fd = ROOT_Open("/mtd1/interfaces", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 1) return -1;
  // The record is taken by value, so each call sets the descriptor on its own copy.
  auto put = [fd](tNetIfRecord r) {
    r.fd = fd;
    set_interface(&r);
  };
  tNetIfRecord r{};
  r.kind = 2;
  put(r);
  // Cleared before each use so that no address or method carries over from the previous record.
  r = tNetIfRecord{};
  r.kind = 0, r.method = 1;
  put(r);
  // Each bit stands for the record kind of the same number: bit 0 for eth0, bit 1 for eth1, bit 2
  // for loopback. The "auto" record carries the mask in its method field, 5 without eth1 and 7
  // with it.
  uint8_t which = 1 << 0 | 1 << 2;
  if (eth1_dhcp || eth1_fixed) {
    r = tNetIfRecord{};
    r.kind = 1;
    // DHCP wins if both eth1 flags are set.
    if (eth1_dhcp) {
      r.method = 1;
    } else {
      const u8 addr[4] = {192, 168, 50, 1}, mask[4] = {255, 255, 255, 0};
      memcpy(r.address, addr, 4), memcpy(r.netmask, mask, 4);
    }
    which |= 1 << 1;
    put(r);
  }
  if (autos) {
    r = tNetIfRecord{};
    r.kind = 4, r.method = which;
    put(r);
  }
  close(fd);
  return 0;
}

void show_text(int mon, const std::string& text) {
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text.c_str());
}

// One port's lines: address facts, then the gateway's ping.
void port_report(int mon, std::string* text, int port, const char* iface) {
  char ip[32] = {}, gw[32] = {};
  COM_GetNetInfo(NETINFO_IP, iface, ip);
  COM_GetNetInfo(NETINFO_GATEWAY, iface, gw);
  append_mac(text, port, iface);
  append(text, "\nDVR IP%d: %s  \nGateway%d: %s  \n", port, ip, port, gw);
  show_text(mon, *text);
  waiting_box(mon, "Running Ping Test....");
  // Starts at total loss, so a ping that reports nothing counts as failed.
  int loss = 100;
  myping_test_gateway(&loss, nullptr);
  append(text, "Ping Loss %d: %d%%\n", port, loss);
  // Takes the port down once it has been tested, so the eth1 round does not run with eth0 still
  // up.
  syscall_inhibitfd("ifdown %s", iface);
  show_text(mon, *text);
}

// Tests each port alone, then sets up the network again for the time sync. The interfaces file is
// rewritten before each ifup, since that is where the settings of the coming stage are put. The
// text grows through all stages, so the last box shows every result.
int ethernet_test(int mon, StateDesc* sd) {
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  waiting_box(mon, "Stopping Network");
  syscall_inhibitfd("%s", "/etc/init.d/networking stop");
  CLK_SleepMs(1000);
  waiting_box(mon, "Restart and gather info on eth0...");
  write_test_interfaces(false, false, false);
  syscall_inhibitfd("%s", "/sbin/ifup eth0");
  std::string text = "Ethernet Test\n\n";
  port_report(mon, &text, 1, "eth0");
  const bool eth1 = DVR_HasEth1() != 0;
  if (eth1) {
    waiting_box(mon, "Restart and gather info on eth1...");
    write_test_interfaces(true, false, false);
    syscall_inhibitfd("%s", "cat /etc/network/interfaces");
    syscall_inhibitfd("%s", "/sbin/ifup eth1");
    port_report(mon, &text, 2, "eth1");
  }
  waiting_box(mon, "Running NTP Sync....");
  // The time sync needs the "auto" line, because the networking restart below brings up the
  // interfaces named there. Brand 14 gets no eth1 section in this stage.
  write_test_interfaces(false, eth1 && sd->brand_id != 14, true);
  syscall_inhibitfd("%s", "/sbin/ifdown lo");
  syscall_inhibitfd("%s", "/sbin/ifup lo");
  syscall_inhibitfd("%s", "/etc/init.d/networking restart");
  text += DVR_NtpSyncShow(sd, 0) == 0 ? "NTP Sync : OK\n" : "NTP Sync : Fail\n";
  show_text(mon, text);
  return 99;
}

// Order matters: the old configuration and marker go first, then the burn-in marker and settings
// are written, and the exit, which saves the configuration, comes last so that it stores the
// burn-in settings.
int burn_in_test(int mon, StateDesc* sd, const OptDesc* opt) {
  OsdShowTestMsg(mon, "%s", OptName(opt));
  waiting_box(mon, "Reboot to BurnIn Mode....");
  drop_config_and_marker();
  COM_SetFileContent("/mtd1/burn_in.chk", "0");
  CFG_SetBurnInConfig(sd->pCfg, 0, 1);
  sd->wdog_test_cnt = 0;
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, kExitSaveConfig | kExitNoMessage);
  return 99;
}

}  // namespace

// Gives the frequency at which the step begins, not the one once entered: 5119900 is stored as
// 0xE4 and comes back as 5119918.
int32_t RTC_FrequencyOf(uint8_t cal) {
  const int step = cal & kRtcStepMask;
  const int64_t ppm = (cal & kRtcSlowSign) ? -kSlowPpm[step] : kFastPpm[step];
  return static_cast<int32_t>(512 * (1000000 + ppm) / 100);
}

// Finds the last step that begins at or below the deviation. For 5120100 the deviation is 100
// units, 19 ppm; fast step 9 begins at 18 and step 10 at 20, so the result is 9 with the test
// bits, 0xC9. An exact 5120000 takes the slow side with step 0, 0xE0.
int RTC_CalibrationFor(int32_t freq) {
  const int32_t d = freq - kNominalFreq;
  // One ppm of 5120000 is 5.12 units, hence times 100 over 512; the fraction is dropped.
  const int ppm = abs(d) * 100 / 512;
  const int* table = d > 0 ? kFastPpm : kSlowPpm;
  int i = 1;
  while (i < kCalSteps && ppm >= table[i]) ++i;
  const int step = i - 1;
  if (i >= kCalSteps || step > kMaxStep) return -1;
  return (d > 0 ? 0 : kRtcSlowSign) | step | kRtcTestOut;
}

// The frequency item is handled first because it reacts to load and change, while the tests react
// to enter and leave. A null state or item, and ids or events not listed, return 2.
int32_t Callback_Test(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !opt) return 2;
  const int id = opt->id;
  if (id == kOptRtcFrequency) {
    if (event == kOptEvLoad) {
      opt->v.arg_min = kFreqMin + kFreqShift;
      opt->v.arg_max = kFreqMax + kFreqShift;
    }
    return event == kOptEvChanged ? rtc_changed(mon, opt) : 2;
  }
  if (event == kOptEvEnter) {
    COM_DBG("[%s] enter\n", OptName(opt));
    if (id == kOptRtcCalibration) return rtc_enter(mon, sd);
    if (id == kOptWatchdogTest) return watchdog_test(mon, sd);
    if (id == kOptUsbTest) return usb_test(mon);
    if (id == kOptHddFormatTest) return hdd_format_test(mon, sd);
    if (id == kOptEthernetTest) return ethernet_test(mon, sd);
    if (id == kOptRs485Test) return rs485_test(mon, sd);
    if (id == kOptFrontPanelTest) return MENU_FrontPanelTestEnter(mon, sd);
    if (id == kOptAudioBoxTest) return MENU_AudioBoxTestEnter(mon, sd);
    if (id == kOptExtIoTest) return ext_io_test(mon, sd);
    if (id == kOptLiveTest) return live_test(mon, sd);
    if (id == kOptSataTest) return sata_test(mon);
    if (id == kOptBurnInTest) return burn_in_test(mon, sd, opt);
    if (id == kOptCodecTest) {
      MENU_PlayOps()->Playback_IssueCommand(__func__, kPbCmdTestStart, 0, 0, nullptr, mon);
      return 2;
    }
    return 2;
  }
  if (event == kOptEvLeave) {
    // Leaving the live test goes back to the configured brightness with termination on; set_inputs
    // uses its 0 only for channels without a camera record.
    if (id == kOptRtcCalibration) return rtc_leave();
    if (id == kOptExtIoTest) set_ext_io(sd, false);
    if (id == kOptLiveTest) set_inputs(sd, 0, true, true);
    if (id == kOptFrontPanelTest) {
      fpga_set_leds_all(1);
      OsdClearScreen(mon, 3, 0, 0, 0, 0);
    }
    if (id == kOptCodecTest) MENU_PlayOps()->Playback_IssueCommand(__func__, kPbCmdTestStop, 0, 0, nullptr, mon);
  }
  return 2;
}
