// The start-up's network work: the export signing key named by the eth0
// MAC address, and PPPoE or mobile internet when the configuration asks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/process_control.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "net/dial.h"
#include "net/ip_query.h"
#include "net/net_setting.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"

namespace {

constexpr int kMsgGenKey = 64;
constexpr int kMsgPppoeTry = 67;
constexpr int kMsgPppoeFail = 68;
constexpr int kMsgMobileFail = 188;
constexpr int kMsgMobileTry = 189;
constexpr const char* kBoardHome = "/mtd1";
constexpr size_t kHomeMax = 80;

// The board's HOME: a board path, resolved under the root at each use, so
// the host user's home is never read or removed.
std::string board_home() {
  const char* h = getenv("HOME");
  // HOME counts only when it is absolute, at most 80 characters long, and ROOT_BoardPath gives
  // back a different pointer from the one it was handed. The last test compares pointers, not
  // text. In any other case, unset included, the home is /mtd1.
  std::string home = h && h[0] == '/' && strlen(h) <= kHomeMax && ROOT_BoardPath(h) != h ? ROOT_BoardPath(h)
                                                                                          : kBoardHome;
  return home;
}

// The output comes in pieces that need not end at a line end.
void collect(const char* piece, void* ctx) {
  // The pieces are only joined here. The caller searches the text after the command has ended, so
  // a MAC address split over two pieces is still found.
  if (piece) static_cast<std::string*>(ctx)->append(piece);
}

// The old keyring goes into a fresh private folder (mode 0700, file modes
// kept), never into the shared "/tmp" itself.
int keep_old_keyring(const std::string& keydir) {
  std::string tmpl = ROOT_ResolveForWrite("/tmp") + "/gnupg.XXXXXX";
  ROOT_Mkdir("/tmp", 01777);
  // mkdtemp replaces the six X characters in place, so from here on tmpl holds the real folder
  // name that the copy below uses. On failure the old keyring stays where it was.
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return -1;
  }
  const std::string src = ROOT_Path(keydir.c_str());
  const std::string cp_line = "/bin/cp -a " + keydir + "/. " + ROOT_BoardPath(tmpl.c_str());
  printf("Run \"%s\"\n", cp_line.c_str());
  // The trailing "/." makes cp take the folder's contents, dot files included, rather than create
  // a .gnupg folder inside the target.
  const std::string from = src + "/.";
  const char* cp[] = {"/bin/cp", "-a", from.c_str(), tmpl.c_str(), nullptr};
  UI_CmdThreadOps()->run(cp);
  const std::string rm_line = "/bin/rm -rf " + keydir;
  printf("Run \"%s\"\n", rm_line.c_str());
  const char* rm[] = {"/bin/rm", "-rf", src.c_str(), nullptr};
  return UI_CmdThreadOps()->run(rm);
}

// Fills four consecutive options from base on: with base 60, option 60 must be labelled "IP", 61
// "Netmask", 62 "Gateway" and 63 "DNS". An entry whose label differs is skipped, so a shifted
// option table does not get addresses written into unrelated items. At most four bytes go in,
// fewer if the option holds fewer.
void put_addresses(const char* const names[4], uint32_t base, const uint8_t* const addr[4]) {
  for (int i = 0; i < 4; ++i) {
    OptDesc* o = GetOptPtr(base + static_cast<uint32_t>(i));
    if (!o || !o->label || !o->label[0] || strcmp(o->label[0], names[i]) || !o->v.arg_vec) continue;
    for (int b = 0; b < 4 && b < o->v.count; ++b) o->v.arg_vec[b] = addr[i][b];
  }
}

void log_addresses(const uint8_t* ip, const uint8_t* nm, const uint8_t* gw, const uint8_t* dns) {
  printf("[%s() %d] IP: %d.%d.%d.%d\n\tNetmask: %d.%d.%d.%d\n\tGateway: %d.%d.%d.%d\n\tDNS:     %d.%d.%d.%d\n",
         "auto_network_connect", __LINE__, ip[0], ip[1], ip[2], ip[3], nm[0], nm[1], nm[2], nm[3], gw[0], gw[1],
         gw[2], gw[3], dns[0], dns[1], dns[2], dns[3]);
}

// The account the scripts are given, from the running block.
tPppoeParms pppoe_account(const StateDesc* sd) {
  tPppoeParms p{};
  const uint8_t* raw = sd->pCfg->raw;
  // The copy length is the width of the struct's field, not the length of the text, so widening a
  // field in tPppoeParms makes this read further into the block.
  memcpy(p.username, raw + kCfgPppoeUser, sizeof p.username);
  memcpy(p.password, raw + kCfgPppoePassword, sizeof p.password);
  p.max_pppoe_idletime = rd_be16(raw, kCfgPppoeIdle);
  return p;
}

// Returns 0 when the link came up and -1 when it did not. The address options are refreshed in
// both cases: from the PPPoE link on success, from the LAN settings on failure.
int pppoe(StateDesc* sd) {
  CMD_ShowAll(sd, 10, 0, CMD_MsgText(sd, kMsgPppoeTry));
  printf("Try to connect to internet via PPPoE... ");
  // An earlier session and the default route are removed before the new start, and the account is
  // saved first because pppoe_start takes no arguments.
  pppoe_stop();
  const char* route[] = {"/sbin/route", "del", "default", nullptr};
  UI_CmdThreadOps()->run(route);
  const tPppoeParms account = pppoe_account(sd);
  save_pppoe_parms(&account);
  uint8_t a[4][4] = {};
  const uint8_t* const addr[4] = {a[0], a[1], a[2], a[3]};
  int rc = 0;
  if (UI_CmdThreadOps()->pppoe_start() == 0) {
    CLK_SleepMs(1000);
    printf("PPPoE start successed!\n");
    query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "PPPOE");
    log_addresses(a[0], a[1], a[2], a[3]);
    CMD_ClearBlocks(sd);
  } else {
    query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "LAN");
    CMD_ShowAll(sd, 2, 0x10, CMD_MsgText(sd, kMsgPppoeFail));
    pppoe_stop();
    printf("PPPoE start failed!\n");
    rc = -1;
  }
  static const char* const kNames[4] = {"IP", "Netmask", "Gateway", "DNS"};
  put_addresses(kNames, 60, addr);
  return rc;
}

// Starts the dial, then asks for the PPP details up to kMobileQueries times, sleeping a second
// before each query. Any answer but -1 ends the wait. If none comes, the address options keep
// their old values and the result is -1.
int mobile(StateDesc* sd) {
  CMD_ShowAll(sd, 10, 0, CMD_MsgText(sd, kMsgMobileTry));
  DIAL_Execute(kDialCmdMobile, DIAL_IgnoreLink);
  UnitInfo info{};
  for (int i = 0; i < kMobileQueries; ++i) {
    CLK_SleepMs(1000);
    if (UI_CmdThreadOps()->DIAL_GetDialPPPInfo(&info) != -1) {
      CMD_ClearBlocks(sd);
      uint8_t a[4][4] = {};
      query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "MOBILE_INTERNET");
      const uint8_t* const addr[4] = {a[0], a[1], a[2], a[3]};
      static const char* const kNames[4] = {"IP", "Netmask", "Gateway", "DNS"};
      put_addresses(kNames, 96, addr);
      return 0;
    }
  }
  CMD_ShowAll(sd, 2, 0x10, CMD_MsgText(sd, kMsgMobileFail));
  return -1;
}

}  // namespace

namespace {

// gpg starts an agent that would outlive the recorder; the key work is done
// once at start, so the agent is stopped as soon as it is.
struct GpgAgentStop {
  // Set only once HOME and GNUPGHOME point at the board's keyring, so the early returns before
  // that run no gpgconf. After it, every return path stops the agent.
  bool armed = false;
  ~GpgAgentStop() {
    if (!armed) return;
    const char* stop[] = {"/usr/bin/gpgconf", "--kill", "all", nullptr};
    std::string out;
    COM_PopenArgv(stop, &out, collect, nullptr);
  }
};

}  // namespace

// Returns 0 when the check is skipped (model 5 or lower, or no MAC address), 1 when a key naming
// this MAC address exists or the script succeeded, and -1 when the script failed.
int CMD_AutoGenKey(StateDesc* sd) {
  if (sd->model_id <= 5) return 0;
  GpgAgentStop agent;
  const std::string home = board_home();
  uint8_t mac[6];
  if (UI_CmdThreadOps()->eth0_mac(mac) != 0) {
    printf("Warnning!!! Can't get mac address correctly\n");
    printf("Skip gpg key checking...\n");
    return 0;
  }
  // Twelve hex digits and the terminator: 00 1A 2B 3C 4D 5E becomes "001A2B3C4D5E". The search in
  // gpg's listing is case-sensitive, so the capitals matter.
  char mac_text[13];
  snprintf(mac_text, sizeof mac_text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  printf("MAC_Addr = [%s]\n", mac_text);
  // gpg and the script see the board's home under the root, never the host's.
  const std::string keydir = home + "/.gnupg";
  setenv("HOME", ROOT_Path(home.c_str()).c_str(), 1);
  setenv("GNUPGHOME", ROOT_Path(keydir.c_str()).c_str(), 1);
  agent.armed = true;
  std::string keys;
  const char* list[] = {"/bin/gpg", "--list-keys", nullptr};
  COM_PopenArgv(list, &keys, collect, nullptr);
  if (keys.find(mac_text) != std::string::npos) return 1;
  struct stat st;
  // Reached only when no listed key carries this MAC address, so a keyring found here belongs to
  // another identity and is moved aside before a new key is made.
  if (ROOT_Stat(keydir.c_str(), &st) == 0) keep_old_keyring(keydir);
  CMD_ShowAll(sd, 10, 0, CMD_MsgText(sd, kMsgGenKey));
  const uint32_t m = sd->model_id;
  const char* script = m == 6 || m == 8 || m == 0x80 ? "/bin/gen-key.sh" : "/usr/bin/gen-key.sh";
  const char* gen[] = {script, nullptr};
  const int rc = UI_CmdThreadOps()->run(gen);
  for (int mon = 0; mon < 6; ++mon) {
    if (!CMD_MonitorOn(sd, mon)) continue;
    CMD_ClearOsdBlock(mon);
    OsdClearScreen(mon, 0, 0, 0, 0, 0);
  }
  return rc == 0 ? 1 : -1;
}

int CMD_AutoNetworkConnect(StateDesc* sd) {
  // Without a configuration block the word is 0, which selects the case that does nothing. That is
  // why pppoe() can read pCfg without testing it.
  const uint32_t w = sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgNet1) : 0;
  const uint32_t type = w & kNet1ConnType;
  switch (type) {
    case 0:
    case 1:
    case 0x20:
      return 0;
    case 2:
      // With automatic connection off, the caller gets the same -1 as for a failed start.
      return (w & kNet1AutoConnect) ? pppoe(sd) : -1;
    case 0x100:
      return mobile(sd);
    default:
      printf("Warning! undefined type = 0x%08X\n", type);
      return 0;
  }
}

int CMD_StartShaping(StateDesc* sd) {
  const int kbps = sd->pCfg ? rd_be16(sd->pCfg->raw, kCfgBandwidth) : 0;
  if (kbps == 0) return 0;
  // The stored value is 16 bits wide, so the product is at most 65,535,000 and fits an int. For
  // example, 512 is passed as 512000, while 0 leaves shaping untouched.
  return network_traffic_control_on(kbps * 1000);
}
