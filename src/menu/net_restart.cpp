// The network restart: the running links stopped, the interfaces file
// rewritten, the selected connection brought up, the addresses read back,
// and the name servers, shaping, POS, UPnP and DDNS re-applied. Every step
// that fails only leaves its mark; the box shows what failed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/net_info.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "menu/callback_network.h"
#include "menu/menu_records.h"
#include "menu/net_page_ops.h"
#include "menu/page_ops.h"
#include "menu/upnp_announce.h"
#include "net/interfaces_file.h"
#include "net/dial.h"
#include "net/net_setting.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMsgRestarting = 5, kMsgPppoeFailed = 7, kMsgLanFailed = 8, kMsgWlanFailed = 141,
              kMsgNoDevice = 132, kMsgAnyKey = 142, kMsgNotHex = 145, kMsgKeyLength = 138,
              kMsgMobileFailed = 188;
constexpr int kDialMobileStart = 9;
constexpr int kMobileWaitS = 45;

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
// A language byte outside the table counts as language 0, which keeps the MsgTable index in range.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
const char* msg(const StateDesc* sd, int id) { return MsgTable[lang(sd)][id]; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }

int run(const char* a, const char* b, const char* c = nullptr, const char* d = nullptr) {
  const char* argv[] = {a, b, c, d, nullptr};
  return COM_SystemArgv(argv, nullptr);
}

// Takes down every wireless interface the unit lists.
void down_wireless() {
  char(*names)[16] = nullptr;
  const int n = MENU_NetOps()->WLAN_Init(&names);
  for (int i = 0; i < n && names; ++i) {
    // Each name is cut at 15 characters before it is read as a string, and only a name that passes
    // the check reaches ifdown.
    names[i][15] = 0;
    if (NET_IfaceNameOk(names[i])) run("/sbin/ifdown", names[i]);
  }
  free(names);
}

// Restarts networking for the written file; the command's status.
int finish(const char* type) {
  return run("/etc/init.d/networking", "restart", strcmp(type, "WLAN") == 0 ? "rausb0" : "eth0");
}

bool nonzero(const uint8_t a[4]) { return a[0] | a[1] | a[2] | a[3]; }

void save_pppoe(StateDesc* sd) {
  tPppoeParms p{};
  memcpy(p.username, raw(sd) + kCfgPppoeUser, sizeof p.username);
  memcpy(p.password, raw(sd) + kCfgPppoePassword, sizeof p.password);
  // The fields are copied whole from the configuration and may lack a terminator, so the last byte
  // is forced to zero; a value filling the field loses its last character.
  p.username[sizeof p.username - 1] = 0;
  p.password[sizeof p.password - 1] = 0;
  p.max_pppoe_idletime = static_cast<int32_t>(rd_be16(raw(sd), kCfgPppoeIdle));
  MENU_NetOps()->save_pppoe_parms(&p);
  memset(&p, 0, sizeof p);
}

bool pos_enabled(const StateDesc* sd) { return sd->pCfg->raw[kCfgPos] == 1; }
// The reload flag is raised even with POS switched off. With POS on, the capture is closed and
// reopened, the descriptor last and only when POS_OpenDB returned 0.
void reload_pos(StateDesc* sd) {
  tMenuPosOps* pos = MENU_PosOps();
  pos->POS_SetReloadFlag(1);
  if (!pos_enabled(sd)) return;
  pos->POS_CloseFd();
  pos->POS_CloseDB();
  if (pos->POS_OpenDB(1, nullptr) == 0) pos->POS_OpenFd();
}

void any_key(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  // The old state must be saved before cur_state is overwritten, or prev_state would hold the
  // any-key handler itself.
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}

}  // namespace

int MENU_WriteResolvConf(const uint8_t dns[4], const uint8_t dns2[4]) {
  const char* path = "/mtd1/resolv.conf";
  char text[80];
  // Two full addresses give 2 x 27 = 54 characters plus the terminator, so text holds them and n
  // is the real length to write.
  const int n = snprintf(text, sizeof text, "nameserver %d.%d.%d.%d\nnameserver %d.%d.%d.%d\n", dns[0], dns[1],
                         dns[2], dns[3], dns2[0], dns2[1], dns2[2], dns2[3]);
  COM_Mkdir("/mtd1", 0755);
  COM_Mkdir("/etc", 0755);
  const std::string host = ROOT_ResolveForWrite(path);
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  const bool ok = write(fd, text, static_cast<size_t>(n)) == n;
  close(fd);
  // The link is made even after a short write; the return value reports the write alone.
  COM_CreateSymbolLink(1, path, "/etc/resolv.conf");
  return ok ? 0 : -1;
}

// Returns 1 after a plain success and also for a missing sd or configuration; the UPnP summary and
// a failure return kStateBoxShown, even when an invalid mon means nothing is drawn.
int32_t Network_Restart(int mon, StateDesc* sd, int on_leave) {
  if (!sd || !sd->pCfg) return 1;
  tMenuNetOps* ops = MENU_NetOps();
  if (valid_mon(mon))
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", msg(sd, kMsgRestarting));
  for (int id : {kOptLanRestart, kOptWlanConnect, kOptMobileRestart}) set_value(id, 0);

  // Each kind of link is stopped, whatever type is now selected, because the one still running may
  // be of another type.
  ops->pppoe_stop();
  down_wireless();
  ops->DIAL_StopCurrentConnection();
  if ((sd->brand_id & 0xFF) == 14) {
    run("ifdown", "eth1");
    run("ifconfig", "eth1", "down");
  }

  const uint32_t net = rd_be32(raw(sd), kCfgNet1);
  const uint32_t type = net & kNet1ConnType;
  const char* type_name = type == kNetTypePppoe ? "PPPOE"
                          : type == kNetTypeLan ? "LAN"
                          : type == kNetTypeWlan ? "WLAN"
                          : type == kNetTypeMobile ? "MobileInternet"
                                                    : "NONE";
  bool restarted = false;
  std::string failure;
  uint8_t a[4][4] = {};
  // page_first starts four consecutive option ids: address, netmask, gateway, DNS. PPPOE and NONE
  // use those of the LAN page.
  int page_first = kOptLanIp;
  char text[256];
  // A failed write skips the bring-up but not the later steps; restarted stays false and failure
  // empty, which selects the LAN text at the end.
  if (NET_WriteInterfacesFileTyped(type_name) != 0) {
    COM_DBG("open(/mtd1/interfaces) failed : %s\n", strerror(errno));
  } else if (type == kNetTypePppoe) {
    finish(type_name);
    save_pppoe(sd);
    run("/sbin/route", "del", "default");
    if (ops->pppoe_start() != 0) {
      failure = msg(sd, kMsgPppoeFailed);
      ops->pppoe_stop();
    } else {
      restarted = true;
      CLK_SleepMs(1000);
      ops->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "PPPOE");
    }
  } else if (type == kNetTypeLan) {
    finish(type_name);
    ops->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "LAN");
    restarted = nonzero(a[0]);
  } else if (type == kNetTypeWlan) {
    page_first = kOptWlanIp;
    int count = 0;
    const int result = Update_WLANSetting(mon, sd, &count);
    COM_DBG("(wlan_result, wlan_count) = (%d, %d)\n", result, count);
    if (result == 1) finish(type_name);
    // The missing device is tested first, so its message wins over a key error; results other than
    // -2 and -1 go on to the address query.
    if (count == 0) {
      snprintf(text, sizeof text, "%s\n%s%s", msg(sd, kMsgWlanFailed), msg(sd, kMsgNoDevice), msg(sd, kMsgAnyKey));
      failure = text;
    } else if (result == -2) {
      snprintf(text, sizeof text, "%s\n%s%s", msg(sd, kMsgWlanFailed), msg(sd, kMsgNotHex), msg(sd, kMsgAnyKey));
      failure = text;
    } else if (result == -1) {
      const bool k128 = rd_be32(raw(sd), kCfgNet2) & kWlan128;
      char need[96];
      // The table text serves as the format, so in each language it must take two ints: 128 and 26
      // with kWlan128 set, otherwise 64 and 10.
      snprintf(need, sizeof need, msg(sd, kMsgKeyLength), k128 ? 128 : 64, k128 ? 26 : 10);
      snprintf(text, sizeof text, "%s\n%s\n%s", msg(sd, kMsgWlanFailed), need, msg(sd, kMsgAnyKey));
      failure = text;
    } else {
      ops->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "WLAN");
      restarted = nonzero(a[0]);
      if (!restarted) {
        snprintf(text, sizeof text, "%s\n%s", msg(sd, kMsgWlanFailed), msg(sd, kMsgAnyKey));
        failure = text;
      }
    }
  } else if (type == kNetTypeMobile) {
    page_first = kOptMobileIp;
    finish(type_name);
    MENU_DialOps()->DIAL_Execute(kDialMobileStart, DIAL_IgnoreLink);
    UnitInfo link{};
    // The poll alone decides success. It asks at most 45 times and sleeps 1000 ms after each miss,
    // so a dead link costs about 45 seconds and a link already up costs none.
    for (int s = 0; s < kMobileWaitS && !restarted; ++s) {
      if (ops->DIAL_GetDialPPPInfo(&link) >= 0) restarted = true;
      else CLK_SleepMs(1000);
    }
    if (restarted) ops->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "MOBILE_INTERNET");
    else failure = msg(sd, kMsgMobileFailed);
  } else {
    finish(type_name);
    restarted = true;
  }

  // The addresses read go to the active page; the LAN page keeps DNS2.
  for (int i = 0; i < 4; ++i)
    if (restarted) netpage::put_addr(page_first + i, a[i]);
  uint8_t dns2[4] = {};
  char t[20] = {};
  ops->COM_GetNetInfo(NETINFO_DNS2_PADDED, "auto", t);
  t[sizeof t - 1] = 0;
  for (int i = 0; i < 4; ++i) dns2[i] = static_cast<uint8_t>(atoi(t + 4 * i));
  netpage::put_addr(kOptLanDns2, dns2);
  COM_Mkdir("/etc/network", 0755);
  COM_LinkFileToCopy("/mtd1/interfaces", "/etc/network/interfaces");

  uint8_t dns[4];
  // Read back from the page, not from a: after a failed restart a was not copied there, so the
  // page's earlier DNS is used.
  netpage::read_addr(page_first + 3, dns);
  if (!(net & kNet1Dhcp)) MENU_WriteResolvConf(dns, dns2);
  uint8_t s[4][4];
  for (int i = 0; i < 4; ++i) netpage::read_addr(page_first + i, s[i]);
  COM_DBG("\n== net_type : 0x%08X ==\n\tIP: %d.%d.%d.%d\n\tNetmask: %d.%d.%d.%d\n\tGateway: %d.%d.%d.%d\n"
          "\tDNS:     %d.%d.%d.%d\n\tDNS2:    %d.%d.%d.%d\n==\n",
          net, s[0][0], s[0][1], s[0][2], s[0][3], s[1][0], s[1][1], s[1][2], s[1][3], s[2][0], s[2][1], s[2][2],
          s[2][3], s[3][0], s[3][1], s[3][2], s[3][3], dns2[0], dns2[1], dns2[2], dns2[3]);

  const int limit = rd_be16(raw(sd), kCfgBandwidth);
  // The setting is scaled by 1000, so 512 becomes 512000; the largest, 65535, gives 65535000 and
  // still fits an int.
  if (limit > 0) ops->network_traffic_control_on(limit * 1000);
  reload_pos(sd);

  // This branch returns before the plain endings, so here a failed restart shows only as X in the
  // summary; its failure text and on_leave are not used.
  if (CFG_UpnpOn(raw(sd)) && type != kNetTypePppoe) {
    UPnP_broadcast_stop();
    UPnP_broadcast(sd);
    const int port = rd_be16(raw(sd), kCfgWord2188);
    const netpage::Marks m = netpage::resubmit(sd, port, true, true);
    const char r = restarted ? 'v' : 'X';
    int n = snprintf(text, sizeof text,
                     "Network restart..........%c\nUPnP NAT setting.........%c\nDDNS submitted...........%c\n", r,
                     m.upnp, m.ddns);
    if (netpage::brand_checks_wan(sd) && n > 0) {
      // The three lines take 27 characters each, so the WAN part starts at 81 and has 175 bytes of
      // text left.
      const size_t at = static_cast<size_t>(n);
      if (m.wan == 'v') snprintf(text + at, sizeof text - at, "WAN connection...........%c\n", m.wan);
      else
        snprintf(text + at, sizeof text - at,
                 "WAN connection...........X\nDDNS Server can't connect to DVR !!\nPlease check router or port setting.");
    }
    if (valid_mon(mon)) {
      // Clearing comes before the box is drawn, since the reverse order would wipe the box.
      DVR_OsdClearAll(mon);
      any_key(mon, sd);
      OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
    }
    return kStateBoxShown;
  }
  if (restarted) {
    if (valid_mon(mon)) DVR_OsdClearAll(mon);
    return 1;
  }
  if (valid_mon(mon)) {
    DVR_OsdClearAll(mon);
    any_key(mon, sd);
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", failure.empty() ? msg(sd, kMsgLanFailed) : failure.c_str());
    MonDesc& m = sd->mon[mon];
    if (on_leave && m.cur_node && m.cur_node->parent) m.cur_node = m.cur_node->parent;
  }
  return kStateBoxShown;
}
