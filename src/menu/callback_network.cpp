/*
 * Connects the network menu pages to the stored configuration and to the services that use it.
 * Callback_NetworkSetup offers an event to netpage::ddns_mail_event first and sends the rest to
 * load, enter or apply. Most confirmed edits just set g_net_changed, and leaving the LAN or mobile
 * page, or its restart row, then calls Network_Restart. A new link type restarts at once, while
 * the web port and bandwidth reach their services without a network restart. The netpage helpers
 * move addresses and text between rows and bytes.
 */
#include "menu/callback_network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/port_assign.h"
#include "menu/menu_records.h"
#include "menu/menu_web_ops.h"
#include "menu/net_page_ops.h"
#include "menu/page_ops.h"
#include "menu/upnp_announce.h"
#include "net/interfaces_file.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMsgRestarting = 5, kMsgPortWarning = 153, kMsgPortFailed = 146;
constexpr const char kHttpdConf[] = "/mtd1/conf/httpd.conf";
// The configuration holds kbit/s and the row a count of steps: option 2 is 384 kbit/s.
constexpr int kRateStep = 192;  // kbit/s per "Bandwidth Throttle" option

// Set by apply when an edit needs a network restart. Entering a page clears it, so edits from an
// earlier page do not count, and it is cleared before a restart so that one batch of edits
// restarts the network once.
bool g_net_changed = false;

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
// The language indexes MsgTable, so an unknown value falls back to 0.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
uint32_t net_word(StateDesc* sd) { return rd_be32(raw(sd), kCfgNet1); }
void set_net_word(StateDesc* sd, uint32_t w) { wr_be32(raw(sd), kCfgNet1, w); }
bool pppoe_active(StateDesc* sd) { return (net_word(sd) & kNet1ConnType) == kNetTypePppoe; }

// "LAN Select"'s option of the type bits; combinations read as LAN.
int type_option(uint32_t net) {
  switch (net & kNet1ConnType) {
    case 0: return 0;
    case kNetTypePppoe: return 2;
    case kNetTypeWlan: return 3;
    case kNetTypeMobile: return 4;
    default: return 1;
  }
}
// The reverse of type_option, indexed by the row's option; the two must keep the same order.
constexpr uint32_t kTypeBits[5] = {0, kNetTypeLan, kNetTypePppoe, kNetTypeWlan, kNetTypeMobile};

// Options 1 and 2 share the LAN page, with the PPPoE rows shown for option 2 alone. Option 0
// disables all three pages.
void show_type_pages(int option) {
  const bool lan = option == 1 || option == 2;
  set_disabled(kOptLanSetup, !lan);
  set_disabled(kOptWlanSetup, option != 3);
  set_disabled(kOptMobileSetup, option != 4);
  for (int id : {kOptPppoeAccount, kOptPppoePassword, kOptPppoeMaxIdle}) set_shown(id, option == 2);
}

// Relies on the address rows having consecutive ids from first.
void set_addr_readonly(int first, int n, bool ro) {
  for (int i = 0; i < n; ++i) set_readonly(first + i, ro);
}

// The addresses of a link type into four items from first (IP, netmask,
// gateway, DNS).
void read_link(const char* type, int first, uint8_t a[4][4]) {
  // Clearing first makes an address the query leaves alone show as 0.0.0.0. The size is written
  // out because a is a pointer here, so sizeof would not give the 16 bytes.
  memset(a, 0, 16);
  MENU_NetOps()->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], type);
  for (int i = 0; i < 4; ++i) netpage::put_addr(first + i, a[i]);
}
// The second name server the unit uses ("000.000.000.000" when none).
void read_dns2(uint8_t out[4]) {
  char t[20] = {};
  MENU_NetOps()->COM_GetNetInfo(NETINFO_DNS2_PADDED, "auto", t);
  t[sizeof t - 1] = 0;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(atoi(t + 4 * i));
}

void load_lan_addresses(StateDesc* sd) {
  uint8_t a[4][4], d2[4];
  // Under PPPoE the LAN rows show the addresses of that link instead.
  read_link(pppoe_active(sd) ? "PPPOE" : "LAN", kOptLanIp, a);
  read_dns2(d2);
  netpage::put_addr(kOptLanDns2, d2);
}

void load_mobile_addresses() {
  uint8_t a[4][4];
  read_link("MOBILE_INTERNET", kOptMobileIp, a);
  COM_DBG("\n== MOBILE_INTERNET ==\n\tIP: %d.%d.%d.%d\n\tNetmask: %d.%d.%d.%d\n\tGateway: %d.%d.%d.%d\n"
          "\tDNS:     %d.%d.%d.%d\n==\n",
          a[0][0], a[0][1], a[0][2], a[0][3], a[1][0], a[1][1], a[1][2], a[1][3], a[2][0], a[2][1], a[2][2],
          a[2][3], a[3][0], a[3][1], a[3][2], a[3][3]);
}

// Text items and their fields.
struct TextField {
  int id;
  size_t off, size;
};
// Maps each text row to its place and width in the configuration; load and apply both work from
// this table, so a new text row needs just an entry here.
constexpr TextField kTexts[] = {
    {kOptPppoeAccount, kCfgPppoeUser, 32},  {kOptPppoePassword, kCfgPppoePassword, 16},
    {kOptMobilePin, kCfgMobilePin, 16},     {kOptModemInit, kCfgModemInit, 32},
    {kOptDialNumber, kCfgDialNumber, 32},   {kOptMobileAccount, kCfgMobileUser, 32},
    {kOptMobilePassword, kCfgMobilePassword, 16},
};
const TextField* text_field(const OptDesc* o) {
  for (const TextField& f : kTexts)
    if (is(o, f.id)) return &f;
  return nullptr;
}

// Port rows are known by their parent page, not by their own ids.
bool port_item(const OptDesc* o) {
  return o && o->parent && (is(o->parent, kOptMobilePorts) || is(o->parent, kOptDialPorts));
}
bool on_port_page(int mon, StateDesc* sd) {
  return valid_mon(mon) && (is(sd->mon[mon].cur_node, kOptMobilePorts) || is(sd->mon[mon].cur_node, kOptDialPorts));
}

void busy_box(int mon, StateDesc* sd, int id) {
  if (valid_mon(mon))
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", MsgTable[lang(sd)][id]);
}

int web_port(StateDesc* sd) { return rd_be16(raw(sd), kCfgWord2188); }

// The identity file and the server's Listen line follow the stored port.
void publish_port(int port) {
  COM_SetPort(port);
  MENU_WebOps()->RMT_SetListenPort(port, kHttpdConf);
}

// Fills a row from the configuration. The LAN select, DHCP, port and bandwidth branches also set
// up other rows or services, so loading them has effects beyond the row.
int32_t load(int mon, StateDesc* sd, OptDesc* o) {
  (void)mon;
  uint8_t* r = raw(sd);
  if (is(o, kOptLanSelect)) {
    const int t = type_option(net_word(sd));
    o->v.arg_vec[0] = t;
    show_type_pages(t);
  } else if (is(o, kOptLanDhcp)) {
    const bool on = net_word(sd) & kNet1Dhcp;
    o->v.arg_vec[0] = on;
    // Covers IP, netmask, gateway and both name servers; the mobile page has four such rows,
    // without a second name server.
    set_addr_readonly(kOptLanIp, 5, on);
    if (!pppoe_active(sd)) {
      load_lan_addresses(sd);
      uint8_t a[5][4];
      // Read back from the rows, so the log shows what the page shows.
      for (int i = 0; i < 5; ++i) netpage::read_addr(kOptLanIp + i, a[i]);
      COM_DBG("LAN: DHCP %s IP %d.%d.%d.%d Netmask %d.%d.%d.%d Gateway %d.%d.%d.%d DNS %d.%d.%d.%d DNS2 %d.%d.%d.%d\n",
              on ? "ON" : "OFF", a[0][0], a[0][1], a[0][2], a[0][3], a[1][0], a[1][1], a[1][2], a[1][3], a[2][0],
              a[2][1], a[2][2], a[2][3], a[3][0], a[3][1], a[3][2], a[3][3], a[4][0], a[4][1], a[4][2], a[4][3]);
    }
  } else if (is(o, kOptTriggerPort)) {
    int port = web_port(sd);
    // Port 0 cannot be listened on, so 80 is used and also stored, which keeps later readers of
    // web_port in agreement.
    if (port == 0) {
      COM_DBG("Woops!! http_port == 0!\n");
      port = 80;
      wr_be16(r, kCfgWord2188, 80);
    }
    o->v.arg_vec[0] = port;
    publish_port(port);
  } else if (is(o, kOptBandwidth)) {
    const int limit = rd_be16(r, kCfgBandwidth);
    // Whole steps, rounded down: a stored 400 shows as option 2, though the web server still gets
    // the full 400,000 bit/s.
    o->v.arg_vec[0] = limit * 1000 / (kRateStep * 1000);
    MENU_WebOps()->RMT_SetBandwidthThrottle(limit * 1000);
  } else if (is(o, kOptMobileDhcp)) {
    const bool on = r[kCfgMobileDhcp] != 0;
    o->v.arg_vec[0] = on;
    set_addr_readonly(kOptMobileIp, 4, on);
    load_mobile_addresses();
  } else if (is(o, kOptMobilePinAuth)) {
    o->v.arg_vec[0] = (rd_be32(r, kCfgMobileFlags) & kMobilePinAuth) ? 1 : 0;
  } else if (is(o, kOptPppoeMaxIdle)) {
    o->v.arg_vec[0] = rd_be16(r, kCfgPppoeIdle);
  } else if (is(o, kOptConnectAtBoot)) {
    o->v.arg_vec[0] = (net_word(sd) & kNet1AutoConnect) ? 1 : 0;
  } else if (is(o, kOptLanRestart) || is(o, kOptMobileRestart)) {
    // The restart rows are triggers, not settings, so they start at 0.
    o->v.arg_vec[0] = 0;
  } else if (const TextField* f = text_field(o)) {
    netpage::text_in(o, r + f->off, f->size);
  } else if (port_item(o)) {
    DVR_PortSelectCallback(kOptEvLoad, o, sd);
  }
  return 2;
}

int32_t enter(int mon, StateDesc* sd, OptDesc* o) {
  g_net_changed = false;
  if (is(o, kOptLanSetup)) {
    set_value(kOptLanRestart, 0);
    // Done again on entry, as the addresses may have changed since the rows were loaded; the
    // fields are locked if DHCP supplies them.
    set_addr_readonly(kOptLanIp, 5, net_word(sd) & kNet1Dhcp);
    load_lan_addresses(sd);
  } else if (is(o, kOptMobileSetup)) {
    set_value(kOptMobileRestart, 0);
    set_addr_readonly(kOptMobileIp, 4, raw(sd)[kCfgMobileDhcp] != 0);
    load_mobile_addresses();
  } else if ((is(o, kOptMobilePorts) || is(o, kOptDialPorts)) && valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    // The current state is saved before the notice takes over, so there is a state to go back to.
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_MenuNotice;
    OsdShowMessageBox(mon, 1, 2, 0x1100000, 0, "%s", MsgTable[lang(sd)][kMsgPortWarning]);
    return kStateBoxShown;
  }
  return 2;
}

// Stores the link type and adapts the pages to it. The old word is read before the new one is
// written because the restart depends on comparing the two.
int32_t apply_lan_select(int mon, StateDesc* sd, int v) {
  if (v < 0 || v > 4) v = 1;
  const uint32_t old = net_word(sd);
  uint32_t w = (old & ~kNet1ConnType) | kTypeBits[v];
  set_net_word(sd, w);
  raw(sd)[kCfgMobileSelected] = v == 4 ? 1 : 0;
  show_type_pages(v);
  // With UPnP on, PPPoE opens the DDNS port row and option 0 locks it; the other types leave it as
  // it was.
  if (CFG_UpnpOn(raw(sd))) {
    if (v == 2) set_readonly(kOptDdnsPort, false);
    else if (v == 0) set_readonly(kOptDdnsPort, true);
  }
  if (v == 1 || v == 2)
    if (OptDesc* page = rec(kOptLanSetup)) page->p.cursor = rec(kOptLanDhcp);
  // The bits are compared, not the options. A stored combination reads as LAN, yet choosing LAN
  // replaces it with the plain LAN bits and so restarts.
  if ((old & kNet1ConnType) == (w & kNet1ConnType)) return 2;
  return Network_Restart(mon, sd, 0);
}

// Tries a new web port and goes back to the old one if the server does not accept it. With UPnP on
// and no PPPoE, the port is also announced again and the results are listed in a box.
int32_t apply_trigger_port(int mon, StateDesc* sd, OptDesc* o) {
  const int old = web_port(sd), port = o->v.arg_vec[0];
  busy_box(mon, sd, kMsgRestarting);
  wr_be16(raw(sd), kCfgWord2188, static_cast<uint16_t>(port));
  // The Listen line has to be in the server's file before the reload, or the server would come up
  // on the old port.
  publish_port(port);
  bool ok = true;
  if (MENU_WebOps()->RMT_ReloadConfig() != 0) {
    COM_DBG("(orig_port, http_port) = (%d, %d)\n", old, port);
    // The port is put back in the configuration, the row and the published files, so that all
    // agree before the second reload.
    wr_be16(raw(sd), kCfgWord2188, static_cast<uint16_t>(old));
    o->v.arg_vec[0] = old;
    publish_port(old);
    if (MENU_WebOps()->RMT_ReloadConfig() != 0) COM_DBG("PANIC!! RMT_ReloadConfig() failed again.\n");
    ok = false;
  } else {
    COM_DBG("Trigger port change from %d to %d\n", old, port);
  }
  if (CFG_UpnpOn(raw(sd)) && !pppoe_active(sd)) {
    UPnP_broadcast_stop();
    UPnP_broadcast(sd);
    // Reads the port from the configuration, which after a failure holds the old one again, so the
    // port in use is submitted either way.
    const netpage::Marks m = netpage::resubmit(sd, web_port(sd), false, true);
    const char p = ok ? 'v' : 'X';
    char text[256];
    int n = snprintf(text, sizeof text, "Port allocated...........%c\nUPnP NAT setting.........%c\nDDNS submitted...........%c\n",
                     p, m.upnp, m.ddns);
    if (netpage::brand_checks_wan(sd) && n > 0)
      snprintf(text + n, sizeof text - static_cast<size_t>(n), "WAN connection...........%c\n", m.wan);
    return netpage::any_key_box(mon, sd, 2, text);
  }
  if (ok) {
    if (valid_mon(mon)) DVR_OsdClearAll(mon);
    return 1;
  }
  return netpage::any_key_box(mon, sd, 2, MsgTable[lang(sd)][kMsgPortFailed]);
}

int32_t apply_bandwidth(StateDesc* sd, int v) {
  // Compared in whole steps, so a stored limit below 192 counts as off.
  const int old = rd_be16(raw(sd), kCfgBandwidth) / kRateStep;
  if (v == old) return 2;
  tMenuNetOps* ops = MENU_NetOps();
  const int bps = v * kRateStep * 1000;
  // Turning the limit on, turning it off and changing its speed are separate calls, chosen by
  // which side is 0. Going from 0 to option 2 turns it on with 384,000 bit/s and stores 384. The
  // field has 16 bits, so options above 341 would not fit.
  if (old == 0) ops->network_traffic_control_on(bps);
  else if (v == 0) ops->network_traffic_control_off();
  else ops->network_traffic_control_speed(bps);
  wr_be16(raw(sd), kCfgBandwidth, static_cast<uint16_t>(v * kRateStep));
  MENU_WebOps()->RMT_SetBandwidthThrottle(bps);
  return 2;
}

// Stores a confirmed value. Text, DHCP and PIN edits go to the configuration and wait for the
// restart, while address rows just mark the change and keep their values in the menu.
int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  uint8_t* r = raw(sd);
  const int v = o->v.arg_vec ? o->v.arg_vec[0] : 0;
  if (is(o, kOptLanSelect)) return apply_lan_select(mon, sd, v);
  if (is(o, kOptLanDhcp)) {
    const uint32_t w = net_word(sd);
    set_net_word(sd, v ? (w | kNet1Dhcp) : (w & ~kNet1Dhcp));
    set_addr_readonly(kOptLanIp, 5, v != 0);
    g_net_changed = true;
  } else if (is(o, kOptLanIp) || is(o, kOptLanNetmask) || is(o, kOptLanGateway)) {
    g_net_changed = true;
  } else if (is(o, kOptLanDns) || is(o, kOptLanDns2)) {
    g_net_changed = true;
    uint8_t d[4], d2[4];
    // Both servers are read from the rows because the resolver file is written as a pair,
    // whichever one was edited. It is rewritten at once, ahead of the restart.
    netpage::read_addr(kOptLanDns, d);
    netpage::read_addr(kOptLanDns2, d2);
    MENU_WriteResolvConf(d, d2);
  } else if (is(o, kOptPppoeMaxIdle)) {
    wr_be16(r, kCfgPppoeIdle, static_cast<uint16_t>(v));
    g_net_changed = true;
  } else if (const TextField* f = text_field(o)) {
    netpage::text_out(o, r + f->off, f->size);
    g_net_changed = true;
  } else if (is(o, kOptMobileDhcp)) {
    r[kCfgMobileDhcp] = v ? 1 : 0;
    set_addr_readonly(kOptMobileIp, 4, v != 0);
    g_net_changed = true;
  } else if (o->id >= kOptMobileIp && o->id < kOptMobileIp + 4) {
    g_net_changed = true;
  } else if (is(o, kOptMobilePinAuth)) {
    const uint32_t w = rd_be32(r, kCfgMobileFlags);
    wr_be32(r, kCfgMobileFlags, v ? (w | kMobilePinAuth) : (w & ~kMobilePinAuth));
    g_net_changed = true;
  } else if (is(o, kOptConnectAtBoot)) {
    const uint32_t w = net_word(sd);
    // Does not set g_net_changed, so this choice alone causes no restart on leaving the page.
    set_net_word(sd, v ? (w | kNet1AutoConnect) : (w & ~kNet1AutoConnect));
  } else if (is(o, kOptLanRestart) || is(o, kOptMobileRestart)) {
    if (v) {
      // Cleared first, or leaving the page afterwards would restart the network a second time.
      g_net_changed = false;
      return Network_Restart(mon, sd, 0);
    }
  } else if (is(o, kOptTriggerPort)) {
    return apply_trigger_port(mon, sd, o);
  } else if (is(o, kOptBandwidth)) {
    return apply_bandwidth(sd, v);
  } else if (port_item(o)) {
    DVR_PortSelectCallback(kOptEvApply, o, sd);
  }
  return 2;
}

}  // namespace

namespace netpage {

bool network_changed() { return g_net_changed; }
void set_network_changed(bool on) { g_net_changed = on; }

void read_addr(int id, uint8_t out[4]) {
  const OptDesc* o = rec(id);
  for (int i = 0; i < 4; ++i)
    out[i] = o && o->v.arg_vec && o->v.count >= 4 ? static_cast<uint8_t>(o->v.arg_vec[i]) : 0;
}
void put_addr(int id, const uint8_t in[4]) {
  OptDesc* o = rec(id);
  if (!o || !o->v.arg_vec || o->v.count < 4) return;
  for (int i = 0; i < 4; ++i) o->v.arg_vec[i] = in[i];
}

// Compares the low byte alone; higher bits of brand_id do not matter.
bool brand_checks_wan(const StateDesc* sd) {
  const unsigned b = sd->brand_id & 0xFF;
  return b == 2 || b == 7;
}

// Shows text and puts the monitor in a state that waits for a key, saving the current one. An
// invalid monitor gets no box, but the return value is the same.
int any_key_box(int mon, StateDesc* sd, int colour, const char* text) {
  if (!valid_mon(mon)) return kStateBoxShown;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  OsdShowMessageBox(mon, 1, colour, 0x10, 0, "%s", text);
  return kStateBoxShown;
}

// Copies a stored field that may fill its whole width without a closing zero, hence strnlen. The
// buffer is cleared first and at most cap - 1 characters are copied, so the text ends in a zero.
void text_in(OptDesc* o, const uint8_t* src, size_t size) {
  int cap = 0;
  char* t = OptKbText(o, &cap);
  if (!t || cap <= 0) return;
  memset(t, 0, static_cast<size_t>(cap));
  const size_t n = strnlen(reinterpret_cast<const char*>(src), size);
  memcpy(t, src, n < static_cast<size_t>(cap) ? n : static_cast<size_t>(cap) - 1);
}
void text_out(OptDesc* o, uint8_t* dst, size_t size) {
  // The field is cleared before the copy, so a shorter text leaves no tail of the old one, and a
  // row without a text buffer empties it. One byte is kept for the closing zero: a 16-byte field
  // takes 15 characters.
  int cap = 0;
  const char* t = OptKbText(o, &cap);
  memset(dst, 0, size);
  if (!t || cap <= 0) return;
  const size_t n = strnlen(t, static_cast<size_t>(cap));
  memcpy(dst, t, n < size ? n : size - 1);
}

}  // namespace netpage

// Page 0 is LAN and page 1 WLAN; others give -1 and leave out untouched. The ids must run IP,
// netmask, gateway, name server from first.
int MENU_NetAddressOptions(int page, tIfaceAddrs* out) {
  const int first = page == 0 ? kOptLanIp : page == 1 ? kOptWlanIp : -1;
  if (first < 0 || !out) return -1;
  netpage::read_addr(first, out->address);
  netpage::read_addr(first + 1, out->netmask);
  netpage::read_addr(first + 2, out->gateway);
  netpage::read_addr(first + 3, out->nameserver);
  return 0;
}

int MENU_DdnsPortValue() { return value(kOptDdnsPort); }

int32_t Callback_NetworkSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  // A negative result means the event was not one of its own and is handled below.
  const int32_t mail = netpage::ddns_mail_event(mon, event, sd, opt);
  if (mail >= 0) return mail;
  switch (event) {
    case kOptEvLoad:
      return opt->kind == kOptValue && opt->v.arg_vec ? load(mon, sd, opt) : 2;
    case kOptEvChanged:
    case kOptEvRestore:
      // Port edits are followed while a port page is the monitor's current node; changes arriving
      // elsewhere are ignored. The selection is synchronised before the callback sees the event.
      if (port_item(opt) && on_port_page(mon, sd)) {
        DVR_PortSelectSync(opt, opt->v.arg_vec[0], sd);
        DVR_PortSelectCallback(event, opt, sd);
      }
      return 2;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(mon, sd, opt) : 2;
    case kOptEvEnter:
      return enter(mon, sd, opt);
    case kOptEvLeave:
      // Several edits on a page lead to a single restart here. The flag is cleared before the
      // call, so the next leave does not repeat it.
      if ((is(opt, kOptLanSetup) || is(opt, kOptMobileSetup)) && g_net_changed) {
        g_net_changed = false;
        return Network_Restart(mon, sd, 1);
      }
      return 2;
    default:
      return 2;
  }
}

int32_t Callback_RouterSetting(int, int, StateDesc*, OptDesc*, int, int, int) { return 2; }
