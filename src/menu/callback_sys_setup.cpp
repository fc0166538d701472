/*
 * Runs the system setup pages: Callback_SysSetup sends an item's event to load_item, change_item
 * or apply_item, which move values between the menu records and the raw config block. Two choices
 * need a restart: ask() puts the monitor into a question state, and the matching confirm routine
 * then either stores the choice, saves and exits, or puts the old value back. g_pending_ipcams
 * carries the camera count across that gap. Language and speed unit changes rebuild the menu tree.
 * The RS-485 items have a callback of their own that packs them into one config word and passes it
 * to the serial and keyboard code.
 */
#include "menu/callback_sys_setup.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "common/config_store.h"
#include "common/system_log.h"
#include "common/text_util.h"
#include "board/audio_route.h"
#include "core/buzzer.h"
#include "core/input_lock.h"
#include "core/prog_exit.h"
#include "core/startup_frontend.h"
#include "board/main_output.h"
#include "board/sm502.h"
#include "board/spi_dsp.h"
#include "board/fpga_display.h"
#include "common/config_default.h"
#include "core/alarm_out.h"
#include "core/port_assign.h"
#include "core/startup_platform.h"
#include "hal/root_path.h"
#include "menu/callback_event.h"
#include "ui/ipc_link.h"
#include "ui/opt_args.h"
#include "menu/disk_size.h"
#include "menu/menu_records.h"
#include "menu/net_page_ops.h"
#include "net/ddns.h"
#include "net/ip_query.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/menu_tree.h"
#include "ui/opt_args.h"
#include "ui/virt_kb.h"
#include "common/clock.h"
#include "menu/page_ops.h"
#include "serial/rs485.h"
#include "ui/ch_info.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_keys.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

// Indexed by the baud option; the stored code is the option plus one, which MENU_Rs485Items()
// relies on when it subtracts one.
constexpr uint32_t kBaudCodes[6] = {1, 2, 3, 4, 5, 6};
constexpr uint32_t kShowUnitName = 0x40, kOutputMode = 0x7;
constexpr uint32_t kRelay2Bits = 0x3E0;
constexpr uint32_t kRelay2[5] = {0x20, 0x40, 0x80, 0x100, 0x200};
constexpr uint32_t kLogIpCams = 0x8000001;
constexpr uint32_t kRebootType = 0xFF000003;
constexpr int kMsgIpCamReboot = 181, kMsgUiReboot = 236;
constexpr const char* kHalfRateNotice = "Notice!!\nMax PPS will become half\nto enable IP camera support\nENTER: Yes      ESC: No";
constexpr uint32_t kClockOneRow = 0x2, kClockTwoRows = 0x4;
constexpr int kUnitNameBytes = 12;

// The count chosen but not yet stored, held from apply_item() until Routine_ConfirmIpCamSupport()
// stores or drops it. There is one for all monitors.
int g_pending_ipcams = 0;

// The read-only texts of "System/Version Info", ids 7-14.
constexpr int kInfoFirst = kOptModelName, kInfoLast = kOptNetAddress;
// The slot of a text is its id minus kInfoFirst, so the ids from kInfoFirst to kInfoLast must stay
// consecutive.
char g_info[kInfoLast - kInfoFirst + 1][40];

// Gathers the texts in g_info, then copies each one into its record's own buffer where it has one.
// The first byte of every slot is cleared up front, so the DSP text is empty when no board is
// there, not left over from the last visit.
void info_texts(StateDesc* sd) {
  for (auto& t : g_info) t[0] = 0;
  snprintf(g_info[kOptModelName - kInfoFirst], sizeof g_info[0], "%.31s", sd->model_name);
  snprintf(g_info[kOptVideoSystem - kInfoFirst], sizeof g_info[0], "%s", sd->vstd ? "PAL" : "NTSC");
  snprintf(g_info[kOptHardware - kInfoFirst], sizeof g_info[0], "%.15s", sd->hw_id);
  snprintf(g_info[kOptSoftware - kInfoFirst], sizeof g_info[0], "%.39s", sd->fw_version);
  // The first board's banner opens with its version.
  if (gSpiPtr && gSpiPtr->count > 0)
    snprintf(g_info[kOptDsp - kInfoFirst], sizeof g_info[0], "%.24s", gSpiPtr->board[0].version);
  COM_GetMAC(NETINFO_MAC_COLON, "eth0", g_info[kOptMac1 - kInfoFirst]);
  COM_GetMAC(NETINFO_MAC_COLON, "eth1", g_info[kOptMac2 - kInfoFirst]);
  COM_GetNetInfo(NETINFO_IP, "auto", g_info[kOptNetAddress - kInfoFirst]);
  for (int id = kInfoFirst; id <= kInfoLast; ++id) {
    int size = 0;
    if (char* t = OptKbText(rec(id), &size)) snprintf(t, static_cast<size_t>(size), "%s", g_info[id - kInfoFirst]);
  }
}

// The pointer test rejects a descriptor that merely has an id in the range but is not the record
// of that id.
bool info_item(const OptDesc* o) { return o && o->id >= kInfoFirst && o->id <= kInfoLast && o == rec(o->id); }

// "System Information": one row a fact.
ListDesc g_sys_list{};
ListItem g_sys_rows[7];
char g_sys_values[7][48];

void build_system_info(StateDesc* sd) {
  static const char* const kLabels[7] = {"Model Name", "Software",    "Disk Capacity",   "IP Address",
                                         "MAC Address", "DDNS Domain", "Web Trigger Port"};
  update_disk_size(sd, nullptr);
  uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {}, dns[4] = {};
  query_ip_get_lan_setting(ip, mask, gw, dns, "LAN");
  snprintf(g_sys_values[0], sizeof g_sys_values[0], "%.20s", sd->model_name);
  snprintf(g_sys_values[1], sizeof g_sys_values[1], "%.20s", sd->fw_version);
  snprintf(g_sys_values[2], sizeof g_sys_values[2], "%s", MENU_DiskCapacityText());
  snprintf(g_sys_values[3], sizeof g_sys_values[3], "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  g_sys_values[4][0] = 0;
  COM_GetMAC(NETINFO_MAC_COLON, "eth0", g_sys_values[4]);
  g_sys_values[5][0] = 0;
  tDdnsParms ddns{};
  // The domain row stays empty unless DDNS is switched on and its parameters can be read. The
  // precision bounds the copy, so the host field needs no terminator.
  if ((rd_be32(sd->pCfg->raw, kCfgNet1) & kNet1Ddns) && MENU_NetOps()->get_ddns_parms(&ddns) == 0)
    snprintf(g_sys_values[5], sizeof g_sys_values[5], "%.*s", static_cast<int>(kDdnsHostLen), ddns.host);
  snprintf(g_sys_values[6], sizeof g_sys_values[6], "%d", rd_be16(sd->pCfg->raw, kCfgWord2188));
  g_sys_list = ListDesc{};
  g_sys_list.items = g_sys_rows;
  g_sys_list.col_cnt = 2;
  g_sys_list.no_edit = 1;
  g_sys_list.width[0] = 17;
  g_sys_list.width[1] = 20;
  g_sys_list.kind[0] = g_sys_list.kind[1] = kListColFixedText;
  g_sys_list.count = 7;
  for (int r = 0; r < 7; ++r) {
    g_sys_rows[r] = ListItem{};
    g_sys_rows[r].text[0] = kLabels[r];
    g_sys_rows[r].text[1] = g_sys_values[r];
  }
  UpdateCurrList(sd, &g_sys_list);
}

// A stored language outside the message table falls back to 0, so MsgTable is indexed within its
// rows.
int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}
uint32_t sys_flags(const StateDesc* sd) { return rd_be32(sd->pCfg->raw, kCfgSysFlags); }
void set_sys_flags(StateDesc* sd, uint32_t w) { wr_be32(sd->pCfg->raw, kCfgSysFlags, w); }

void set_host_name(const char* unit_name) {
  char host[64];
  MENU_HostNameOf(unit_name, host, sizeof host);
  if (host[0]) COM_SetHostName(host);
}

void stored_unit_name(const StateDesc* sd, char* out) {
  const char* n = reinterpret_cast<const char*>(sd->pCfg->raw + kCfgUnitName);
  // The field may fill all its bytes without a terminator, so at most 11 characters are read. out
  // must hold kUnitNameBytes, 12.
  const size_t len = strnlen(n, kUnitNameBytes - 1);
  memcpy(out, n, len);
  out[len] = 0;
}

void redraw_channel_info(StateDesc* sd) {
  for (int m = 0; m < 6; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    OsdClearChInfo(m, sd);
    OsdShowChInfo(m, sd, sd->mon[m].ch_list[0]);
  }
}

void show_gps_items(bool on) {
  for (int id : {kOptShowWayPointInfo, kOptGpsInfoDisplay, kOptSpeedUnit, kOptLoadWayPointList,
                 kOptCurrentWayPointList, kOptOverSpeedSetup})
    set_disabled(id, !on);
}

bool gps_port_item(const OptDesc* o) {
  return is(o, kOptGpsSerialPort) || is(o, kOptGpsUsbFront) || is(o, kOptGpsUsbRearTop) ||
         is(o, kOptGpsUsbRearBottom);
}

// Relay 2 is a second alarm output only on these brands.
bool relay2_brand(const StateDesc* sd) { return sd->brand_id == 254 || sd->brand_id == 5; }

int32_t ask(int mon, StateDesc* sd, const StateRoutine* state, int colour, const char* text) {
  MonDesc& m = sd->mon[mon];
  // The state to return to is kept before it is overwritten; swap_states() restores it when the
  // answer is no.
  m.prev_state = m.cur_state.load();
  m.cur_state = state;
  OsdShowMessageBox(mon, 1, colour, 0, 0, "%s", text);
  return 99;
}

void reboot(StateDesc* sd) {
  // Saving has to come first: what the confirm routines put in the config block would otherwise be
  // lost with the restart.
  CFG_SaveCurrentConfig(sd->pCfg);
  PEX_CallOps()->ProgExitRoutine(kRebootType, 1);
}

// Undoes ask(): the monitor goes back to the state it had before the question, and the question's
// state becomes the previous one.
void swap_states(MonDesc& m) {
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
}

bool yes_key(uint64_t k, uint64_t old, const MonDesc& m) { return keys::pressed(k, old, kKeyEnter) || keys::left_click(m); }
bool no_key(uint64_t k, uint64_t old, const MonDesc& m) { return keys::pressed(k, old, kKeyEsc) || keys::right_click(m); }

void notify_front_ends(StateDesc* sd, bool settle);
void send_channel_tables(StateDesc* sd);
void rebuild_tree(StateDesc* sd, OptDesc* from, bool keyboard);

// Copies the stored setting into the item's value, in several cases with a fallback for a stored
// value out of range. Loading also reaches beyond the item: it sets the host name, enables or
// disables dependent items, and updates the channel total and the front ends.
int32_t load_item(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* b = sd->pCfg->raw;
  int32_t& v = opt->v.arg_vec[0];
  if (is(opt, kOptUnitName)) {
    char name[kUnitNameBytes];
    stored_unit_name(sd, name);
    int size = 0;
    if (char* t = OptKbText(opt, &size)) {
      memset(t, 0, static_cast<size_t>(size));
      memcpy(t, name, strnlen(name, static_cast<size_t>(size) - 1));
    }
    set_host_name(name);
  } else if (is(opt, kOptShowUnitName)) {
    if (sys_flags(sd) & kShowUnitName) v = 1;
  } else if (is(opt, kOptAudioOutput)) {
    v = b[kCfgAudioSetting] <= 2 ? b[kCfgAudioSetting] : 0;
  } else if (is(opt, kOptSplitAudio)) {
    v = b[kCfgSplitAudio] <= 16 ? b[kCfgSplitAudio] : 0;
  } else if (is(opt, kOptKeyBeep)) {
    // The stored bit means beep off, so the item shows its inverse.
    v = (rd_be16(b, kCfgDstFlags) & kKeyBeepOff) ? 0 : 1;
  } else if (is(opt, kOptRemoteId)) {
    // An id outside 1-16 is corrected in the config block too, not only in the item: 0 or 17
    // becomes 1.
    if (b[kCfgByte2170] < 1 || b[kCfgByte2170] > 16) b[kCfgByte2170] = 1;
    v = b[kCfgByte2170];
  } else if (is(opt, kOptGps)) {
    v = b[kCfgGpsEnable] ? 1 : 0;
    show_gps_items(v == 1);
  } else if (is(opt, kOptGpsInfoDisplay)) {
    v = b[kCfgGpsDisplay] ? 1 : 0;
  } else if (is(opt, kOptSpeedUnit)) {
    v = b[kCfgSpeedUnit] ? 1 : 0;
    UpdateOptUnitText(sd);
  } else if (is(opt, kOptShowWayPointInfo)) {
    v = b[kCfgShowWayPoints] ? 1 : 0;
  } else if (is(opt, kOptRelay2)) {
    if (!relay2_brand(sd)) return 0;
    const uint32_t bits = rd_be32(b, kCfgWord2104) & kRelay2Bits;
    // Option 5 is the answer for no bit or for several at once; a single bit gives its index, for
    // example 0x80 gives 2.
    v = 5;
    for (int k = 0; k < 5; ++k)
      if (bits == kRelay2[k]) v = k;
    // The alarm output item can be used only with option 0, the first bit of kRelay2.
    set_disabled(kOptAlarmOut, v != 0);
  } else if (is(opt, kOptUserInterface)) {
    v = (sys_flags(sd) & kSysFlagGui) ? 1 : 0;
    if (v) fpga_hide_cursor(mon);
  } else if (gps_port_item(opt)) {
    DVR_PortSelectCallback(kOptEvLoad, opt, sd);
  } else if (is(opt, kOptIpCamCount)) {
    v = b[kCfgByte2932];
    g_pending_ipcams = v;
    // A unit the kernel's command line makes a pure NVR has its IP channels
    // from there; the stored count is for hybrid units.
    if (sd->bPureNVR != 2) sd->total_ipcam = static_cast<int8_t>(v + sd->disabled_chnr);
  } else if (is(opt, kOptLanguage)) {
    v = b[kCfgLanguage] < 26 ? b[kCfgLanguage] : 0;
    send_channel_tables(sd);
    notify_front_ends(sd, false);
  }
  return 0;
}

// A refused name is undone by loading the stored one back into the item, so the page shows what is
// really kept.
int32_t apply_unit_name(StateDesc* sd, OptDesc* opt) {
  int size = 0;
  const char* t = OptKbText(opt, &size);
  char name[kUnitNameBytes] = {};
  // At most 11 bytes go into the zeroed array, which leaves the terminator in place.
  if (t) memcpy(name, t, strnlen(t, std::min(static_cast<size_t>(size), sizeof name - 1)));
  // The name reaches the host name and the interfaces file.
  if (!MENU_UnitNameOk(name)) {
    COM_DBG("Unit name refused\n");
    load_item(sd->cur_mon, sd, opt);
    return 2;
  }
  uint8_t* dst = sd->pCfg->raw + kCfgUnitName;
  memset(dst, 0, kUnitNameBytes);
  memcpy(dst, name, strlen(name));
  set_host_name(name);
  redraw_channel_info(sd);
  return 2;
}

// Brand 85 switches the interface while it runs.
constexpr int kGuiConnectSeconds = 10, kGuiDisconnectTries = 19;

// Changes between text and graphic without a restart and without a question. Returns 1, also when
// the interface asked for is already the stored one.
int32_t switch_interface_live(int mon, StateDesc* sd, OptDesc* opt, bool to_graphic) {
  const uint32_t w = sys_flags(sd);
  if (to_graphic) fpga_hide_cursor(mon);
  if (((w & kSysFlagGui) != 0) == to_graphic) {
    COM_DBG("[%s]=%d[%s]\n", OptName(opt), to_graphic ? 1 : 0, to_graphic ? "GUI" : "Text");
    return 1;
  }
  if (to_graphic) {
    // w keeps the flags as they were, so the test of kOutputMode below still sees the mode that is
    // cleared here.
    set_sys_flags(sd, (w | kSysFlagGui) & ~kOutputMode);
    OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", "Starting GUI\nPlease standby");
    if (w & kOutputMode) {
      set_value(kOptVgaResolution, 0);
      if (OptDesc* vga = rec(kOptVgaResolution)) OptCall(vga, mon, kOptEvLoad, sd, 0);
      DVR_SetMain1Output(sd->mon[0].out_cfg);
    }
    DVR_SetMainGuiMode(1);
    IPC_SetupTouchScreen();
    DVR_StartGui(sd);
    if (sd->mon[0].ipc) IPC_IsConnected(sd->mon[0].ipc, kGuiConnectSeconds);
    // The front end draws the clock from now on.
    const uint32_t rows = rd_be32(sd->pCfg->raw, kCfgDateTime);
    for (int m = 0; m < 6; ++m) {
      if (!(sd->monbits_on & (1u << m))) continue;
      if (rows & kClockTwoRows) OsdClearStatusSlot(m, 7);
      if (rows & (kClockOneRow | kClockTwoRows)) OsdClearStatusSlot(m, 6);
    }
    return 1;
  }
  set_sys_flags(sd, w & ~kSysFlagGui);
  DVR_UnlockUserInput();
  DVR_SetMainGuiMode(0);
  OsdRedrawMenu(mon, sd);
  for (int m = 0; m < 6; ++m)
    if ((sd->monbits_on & (1u << m)) && sd->mon[m].ipc) IPC_SendSpecialCmd(&sd->mon[m].ipc->CommandIPC, kIPC_GuiShutdown, 1);
  // Polls monitor 0's link once a second and gives up after 19 tries, so a front end that does not
  // let go holds the menu for a limited time.
  for (int left = kGuiDisconnectTries; left > 0 && sd->mon[0].ipc && IPC_IsLinkBusy(sd->mon[0].ipc); --left) {
    COM_DBG("Waiting for disconnect... [%d]\n", left);
    CLK_SleepMs(1000);
  }
  return 1;
}

// Only brand 85 has the change stored from here. For the others this just raises the question, and
// Routine_ConfirmUserInterface() flips the flag on ENTER.
int32_t apply_user_interface(int mon, StateDesc* sd, OptDesc* opt) {
  const int v = opt->v.arg_vec[0];
  if (sd->brand_id == 85) return switch_interface_live(mon, sd, opt, v == 1);
  const bool graphic = (sys_flags(sd) & kSysFlagGui) != 0;
  if ((v == 1) == graphic) {
    COM_DBG("[%s]=%d[%s]\n", OptName(opt), v, v ? "GUI" : "Text");
    return 1;
  }
  const char* text = sd->brand_id == 14 ? "WARNING!!\nSYSTEM WILL REBOOT\nTO APPLY THE CHANGE\nENTER: YES      ESC: NO"
                                        : MsgTable[lang(sd)][kMsgUiReboot];
  return ask(mon, sd, &StateFunc_ConfirmUserInterface, 3, text);
}

// Stores a confirmed value in the config block. The interface and camera count items can end in
// ask() instead, whose 99 is passed on to the caller.
int32_t apply_item(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* b = sd->pCfg->raw;
  const int32_t v = opt->v.arg_vec[0];
  if (is(opt, kOptUnitName)) return apply_unit_name(sd, opt);
  if (is(opt, kOptShowUnitName)) {
    set_sys_flags(sd, v ? (sys_flags(sd) | kShowUnitName) : (sys_flags(sd) & ~kShowUnitName));
    redraw_channel_info(sd);
  } else if (is(opt, kOptGps)) {
    b[kCfgGpsEnable] = static_cast<uint8_t>(v ? 1 : 0);
    show_gps_items(v == 1);
  } else if (is(opt, kOptGpsInfoDisplay)) {
    b[kCfgGpsDisplay] = static_cast<uint8_t>(v ? 1 : 0);
  } else if (is(opt, kOptShowWayPointInfo)) {
    b[kCfgShowWayPoints] = static_cast<uint8_t>(v ? 1 : 0);
  } else if (is(opt, kOptSpeedUnit)) {
    b[kCfgSpeedUnit] = static_cast<uint8_t>(v ? 1 : 0);
    // Unit texts are baked into the pages when they are built.
    rebuild_tree(sd, opt, false);
    CLK_SleepMs(100);
  } else if (is(opt, kOptRelay2)) {
    if (!relay2_brand(sd)) return 2;
    // All five bits are cleared before one is set. Option 2 adds 0x80; option 5, or a value out of
    // range, leaves none.
    const uint32_t w = rd_be32(b, kCfgWord2104) & ~kRelay2Bits;
    wr_be32(b, kCfgWord2104, w | (v >= 0 && v < 5 ? kRelay2[v] : 0));
    set_disabled(kOptAlarmOut, v != 0);
    DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  } else if (is(opt, kOptUserInterface)) {
    return apply_user_interface(mon, sd, opt);
  } else if (gps_port_item(opt)) {
    if (is(sd->mon[mon].cur_node, kOptGpsPortSelection)) DVR_PortSelectCallback(kOptEvApply, opt, sd);
  } else if (is(opt, kOptIpCamCount)) {
    g_pending_ipcams = v;
    if (v == b[kCfgByte2932]) return 2;
    // The rate notice needs model 8, a count above 0 and a rate mode above 1, the same conditions
    // under which Routine_ConfirmIpCamSupport() lowers the rate.
    const bool halves = sd->model_id == 8 && v > 0 && sd->frame_rate_mode > 1;
    return ask(mon, sd, &StateFunc_ConfirmIpCamSupport, 14,
               halves ? kHalfRateNotice : MsgTable[lang(sd)][kMsgIpCamReboot]);
  }
  return 2;
}

// The labels of every page in the new language; the records stay, so the
// page on screen is kept.
void rebuild_tree(StateDesc* sd, OptDesc* from, bool keyboard) {
  // Any item may be the start: the parent links lead up to the root, and the whole tree is freed
  // and set up again from there.
  OptDesc* root = from;
  while (root->parent) root = root->parent;
  if (keyboard) gen_virtkb(sd, 0);
  FreeMenu(root);
  UpdateOptUnitText(sd);
  InitMenu(root, sd, 1);
}

// Monitors the front end owns take the new language from its tables.
void notify_front_ends(StateDesc* sd, bool settle) {
  // With settle, 500 ms pass once before the first command, not before each one; if no monitor
  // qualifies there is no wait at all.
  bool waited = !settle;
  for (int m = 0; m < kMaxMonitors; ++m) {
    tIPC_Endpoint* ep = menudraw::CommandEndpoint(sd, m);
    if (!ep || !DVR_IsGuiMode(m, kGuiOwns)) continue;
    if (!waited) CLK_SleepMs(500), waited = true;
    IPC_SendSpecialCmd(ep, kIPC_LanguageLoaded, 0);
  }
}

void send_channel_tables(StateDesc* sd) {
  for (int m = 0; m < kMaxMonitors; ++m)
    if (tIPC_Endpoint* ep = menudraw::CommandEndpoint(sd, m); ep && DVR_IsGuiMode(m, kGuiOwns))
      IPC_SendChTables(ep, kIPC_ChTables, 0);
}

// Value steps act at once.
int32_t change_item(int mon, StateDesc* sd, OptDesc* opt, int event) {
  uint8_t* b = sd->pCfg->raw;
  const int32_t v = opt->v.arg_vec[0];
  if (is(opt, kOptAudioOutput)) {
    b[kCfgAudioSetting] = static_cast<uint8_t>(v);
    DVR_ApplyAudioState("Callback_SysSetup", 0);
  } else if (is(opt, kOptKeyBeep)) {
    const uint16_t f = rd_be16(b, kCfgDstFlags);
    wr_be16(b, kCfgDstFlags, static_cast<uint16_t>(v ? (f & ~kKeyBeepOff) : (f | kKeyBeepOff)));
  } else if (is(opt, kOptRemoteId)) {
    b[kCfgByte2170] = static_cast<uint8_t>(v);
  } else if (is(opt, kOptSplitAudio)) {
    b[kCfgSplitAudio] = static_cast<uint8_t>(v);
  } else if (gps_port_item(opt)) {
    if (is(sd->mon[mon].cur_node, kOptGpsPortSelection)) {
      DVR_PortSelectSync(opt, v, sd);
      DVR_PortSelectCallback(event, opt, sd);
    }
  } else if (is(opt, kOptLanguage)) {
    const int was = b[kCfgLanguage];
    // Channel titles are converted only on a move into or out of language 1: 0 to 1 passes 1, 1 to
    // 3 passes 0, and 0 to 3 skips it. The old value must be read before the new one is stored.
    if ((was == 1) != (v == 1)) ConvertChannelTitles(sd, v == 1 ? 1 : 0);
    b[kCfgLanguage] = static_cast<uint8_t>(v);
    COM_DBG("[%s() %d] Language Idx change to %d\n", "Callback_SysSetup", __LINE__, v);
    rebuild_tree(sd, opt, true);
    notify_front_ends(sd, true);
    OsdRedrawMenu(sd->cur_mon, sd);
    return 2;
  }
  return 2;
}

bool is_rs485_item(const OptDesc* o) {
  for (int id : {kOptRs485UnitId, kOptRs485Baud, kOptRs485Bits, kOptRs485Stop, kOptRs485Parity})
    if (is(o, id)) return true;
  return false;
}

// Passes on the settings as they stand in the config block, so callers must write their change
// there first. The unit id goes to the serial line and to the keyboard alike.
void rs485_hand_over(StateDesc* sd) {
  uint8_t* b = sd->pCfg->raw;
  MENU_Rs485Ops()->COM2_set_485_cfg(b + kCfgRs485Set, b + kCfgRemoteId);
  MENU_KeyboardOps()->Keyboard_SetUnitId(b[kCfgRemoteId]);
}

}  // namespace

// Packs the values into the low bits: the baud code, 0x30 for data bits, 0xC0 for parity, and the
// stop bit. Baud option 3 with 7 bits, even parity and 1 stop bit gives 0x04 + 0x20 + 0x40 = 0x64.
// An option outside 0-5 counts as option 2.
uint32_t MENU_Rs485Word(const Rs485Items& it) {
  uint32_t w = kBaudCodes[it.baud >= 0 && it.baud < 6 ? it.baud : 2];
  w |= it.bits == 6 ? 0x10 : it.bits == 7 ? 0x20 : 0x30;
  w |= it.parity == 1 ? 0x40 : it.parity == 2 ? 0x80 : 0;
  if (it.stop == 2) w |= kRs485StopBit;
  return w;
}

// Reverse of MENU_Rs485Word(), with a default for a field that holds no known code. A zero word
// therefore reads as baud option 2, 8 bits, 1 stop bit and no parity.
Rs485Items MENU_Rs485Items(uint32_t w) {
  Rs485Items it{};
  const uint32_t baud = w & kRs485BaudMask;
  it.baud = baud >= 1 && baud <= 6 ? static_cast<int>(baud) - 1 : 2;
  it.bits = (w & 0x30) == 0x10 ? 6 : (w & 0x30) == 0x20 ? 7 : 8;
  it.stop = (w & kRs485StopBit) ? 2 : 1;
  it.parity = (w & 0xC0) == 0x40 ? 1 : (w & 0xC0) == 0x80 ? 2 : 0;
  return it;
}

int32_t Callback_RS485Setup(int, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || !is_rs485_item(opt) || !opt->v.arg_vec) return 2;
  uint8_t* b = sd->pCfg->raw;
  if (event == kOptEvLoad) {
    const Rs485Items it = MENU_Rs485Items(rd_be32(b, kCfgRs485Set));
    if (is(opt, kOptRs485UnitId)) opt->v.arg_vec[0] = b[kCfgRemoteId];
    else if (is(opt, kOptRs485Baud)) opt->v.arg_vec[0] = it.baud;
    else if (is(opt, kOptRs485Bits)) opt->v.arg_vec[0] = it.bits;
    else if (is(opt, kOptRs485Stop)) opt->v.arg_vec[0] = it.stop;
    else opt->v.arg_vec[0] = it.parity;
    // When all five items are loaded the line needs setting just once, so the parity item alone
    // triggers it, and not before the system is ready.
    if (is(opt, kOptRs485Parity) && sd->system_ready.load()) rs485_hand_over(sd);
    return 2;
  }
  if (event != kOptEvApply) return 2;
  const int32_t v = opt->v.arg_vec[0];
  if (is(opt, kOptRs485UnitId)) {
    b[kCfgRemoteId] = static_cast<uint8_t>(v);
  } else {
    // The other fields come from the stored word, not from their items, so applying one item
    // leaves the rest unchanged.
    Rs485Items it = MENU_Rs485Items(rd_be32(b, kCfgRs485Set));
    if (is(opt, kOptRs485Baud)) it.baud = v;
    else if (is(opt, kOptRs485Bits)) it.bits = v;
    else if (is(opt, kOptRs485Stop)) it.stop = v;
    else it.parity = v;
    // Bits 9-31 of the word are not the line's: kept as they are.
    const uint32_t keep = rd_be32(b, kCfgRs485Set) & ~0x1FFu;
    wr_be32(b, kCfgRs485Set, keep | MENU_Rs485Word(it));
  }
  rs485_hand_over(sd);
  return 2;
}

bool MENU_UnitNameOk(const char* name) {
  if (!COM_PlainText(name, SIZE_MAX)) return false;
  for (const char* c = name; c && *c; ++c)
    if (*c == '"' || *c == '\\') return false;
  return true;
}

// Maps the characters first, then trims the ends, and cuts to the caller's size last. "Cam #1!"
// becomes "Cam--1-" and then "Cam--1".
void MENU_HostNameOf(const char* unit_name, char* host, size_t size) {
  if (!host || size == 0) return;
  std::string out;
  for (const char* c = unit_name; c && *c; ++c) {
    // isalnum() is undefined for negative values, which a plain char above 127 may be, hence the
    // unsigned step.
    const unsigned char u = static_cast<unsigned char>(*c);
    out += isalnum(u) ? static_cast<char>(u) : '-';
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    host[0] = 0;
    return;
  }
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  if (out.size() > 63) out.resize(63);
  snprintf(host, size, "%s", out.c_str());
}

// Entry point for the page's events. Load, change and apply act only on value records with
// storage; for others, load answers 0 and the rest 2.
int32_t Callback_SysSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || mon < 0 || mon >= kMaxMonitors) return 2;
  const bool value = opt->kind == kOptValue && opt->v.arg_vec;
  switch (event) {
    case kOptEvBuild:
      if (is(opt, kOptVersionInfo)) COM_SetModel(sd->model_name);
      return 2;
    case kOptEvEnter:
      if (is(opt, kOptVersionInfo)) {
        info_texts(sd);
        COM_SetModel(sd->model_name);
        SPI_PrintStatus();
      } else if (is(opt, kOptSystemInfo)) {
        build_system_info(sd);
      } else if (is(opt, kOptGpsPortSelection)) {
        return MENU_PortSelectionNotice(mon, sd);
      } else if (is(opt, kOptSystemSetup)) {
        // An audio module plays what the recorder shows: live or playback.
        if (sd->audio_module) {
          sd->pCfg->raw[kCfgAudioSetting] = 1;
          set_value(kOptAudioOutput, 1);
        }
        set_disabled(kOptAudioOutput, sd->audio_module != 0);
      }
      return 2;
    // The texts were gathered when the version page was entered; before the first visit they are
    // empty.
    case kOptEvDisplayText:
      // The caller holds the text buffer's lock.
      if (info_item(opt)) snprintf(sd->text_buf, sizeof sd->text_buf, "%s", g_info[opt->id - kInfoFirst]);
      return 2;
    case kOptEvLoad:
      return value ? load_item(mon, sd, opt) : 0;
    case kOptEvChanged:
    // A restore takes the same path as a step, so the value then in the record is stored and takes
    // effect again.
    case kOptEvRestore:
      return value ? change_item(mon, sd, opt, event) : 2;
    case kOptEvApply:
      return value ? apply_item(mon, sd, opt) : 2;
    default:
      return 2;
  }
}

// Answers the question raised by apply_item(). ESC is tested first, so it wins if both keys arrive
// together. Until ENTER the stored count is untouched, which is why ESC can take the old value
// from the config block.
int32_t Routine_ConfirmIpCamSupport(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  uint8_t* b = sd->pCfg->raw;
  if (no_key(keymap, prev_keymap, m)) {
    DVR_KeyBeep();
    swap_states(m);
    g_pending_ipcams = b[kCfgByte2932];
    set_value(kOptIpCamCount, b[kCfgByte2932]);
    return kStateRedrawAll;
  }
  if (!yes_key(keymap, prev_keymap, m)) return kStateRedrawNone;
  if (sd->model_id == 8 && g_pending_ipcams > 0) {
    ROOT_Unlink(kRun240CifFile);
    // IP channels share the encoders' budget: back to the normal rate.
    if (sd->frame_rate_mode > 1) {
      // The division needs the old mode, so it has to run before the mode is reset to 1. A budget
      // of 480 in mode 2 gives 240.
      LoadDefaultRecConfig(sd->pCfg, sd->frame_budget / sd->frame_rate_mode, sd->rec_quality_base,
                           sd->rec_quality_step);
      sd->frame_rate_mode = 1;
    }
  }
  b[kCfgByte2932] = static_cast<uint8_t>(g_pending_ipcams);
  sd->total_ipcam = static_cast<int8_t>(sd->disabled_chnr + g_pending_ipcams);
  system_log_add(kLogIpCams, static_cast<uint32_t>(g_pending_ipcams));
  reboot(sd);
  return kStateRedrawAll;
}

int32_t Routine_ConfirmUserInterface(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  if (no_key(keymap, prev_keymap, m)) {
    DVR_KeyBeep();
    swap_states(m);
    set_value(kOptUserInterface, (sys_flags(sd) & kSysFlagGui) ? 1 : 0);
    return kStateRedrawAll;
  }
  if (!yes_key(keymap, prev_keymap, m)) return kStateRedrawNone;
  // The question is raised only when the chosen interface differs from the stored one, so flipping
  // the flag gives the choice.
  uint32_t w = sys_flags(sd) ^ kSysFlagGui;
  if (w & kSysFlagGui) w &= ~kOutputMode;
  set_sys_flags(sd, w);
  reboot(sd);
  return kStateRedrawAll;
}
