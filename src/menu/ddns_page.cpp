// The e-mail, SMTP, DDNS and UPnP groups of "Network Setup", and the
// port-mapping and DDNS resubmission the web-port change, the network
// restart and "UPnP NAT Traversal" run. The DDNS record on flash is the
// reference: a failed submission puts it back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/text_util.h"
#include "menu/callback_network.h"
#include "menu/menu_records.h"
#include "menu/net_page_ops.h"
#include "menu/upnp_announce.h"
#include "net/ddns.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMsgNoHost = 9, kMsgUpdating = 10, kMsgSubmitOk = 11, kMsgTaken = 12, kMsgSubmitFailed = 13,
              kMsgQoOk = 162, kMsgRouterUpdating = 170, kMsgQoOkBrand = 191;
constexpr char kInvalidHost[] = "Invalid hostname!!";
constexpr int kDefaultSmtpPort = 2525;

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
// A stored language outside the message table falls back to 0, which keeps the MsgTable index in
// range.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
const char* msg(const StateDesc* sd, int id) { return MsgTable[lang(sd)][id]; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool upnp_on(StateDesc* sd) { return CFG_UpnpOn(raw(sd)); }
bool pppoe_active(StateDesc* sd) { return (rd_be32(raw(sd), kCfgNet1) & kNet1ConnType) == kNetTypePppoe; }
bool ddns_on(StateDesc* sd) { return rd_be32(raw(sd), kCfgNet1) & kNet1Ddns; }
unsigned brand(const StateDesc* sd) { return sd->brand_id & 0xFF; }

// Clears the item's whole buffer, then copies at most cap - 1 bytes, so the text stays terminated:
// with a capacity of 16, a 20-character source leaves 15. The limit n lets callers pass fixed-size
// fields that may have no terminator.
void set_text(int id, const char* s, size_t n) {
  int cap = 0;
  char* t = OptKbText(rec(id), &cap);
  if (!t || cap <= 0) return;
  memset(t, 0, static_cast<size_t>(cap));
  const size_t len = strnlen(s, n);
  memcpy(t, s, len < static_cast<size_t>(cap) ? len : static_cast<size_t>(cap) - 1);
}
// Reads at most the buffer's capacity, and gives an empty string when the item has no text buffer.
// submit treats that as no host name typed.
std::string item_text(int id) {
  int cap = 0;
  const char* t = OptKbText(rec(id), &cap);
  return t && cap > 0 ? std::string(t, strnlen(t, static_cast<size_t>(cap))) : std::string();
}

void show_ddns_items(bool on) {
  for (int id : {kOptQoDdns, kOptDdnsHost, kOptDdnsPort, kOptDdnsSubmit}) set_disabled(id, !on);
}
void show_smtp_items(bool on) {
  for (int id : {kOptSmtpServer, kOptSmtpSsl, kOptSmtpAccount, kOptSmtpPassword}) set_disabled(id, !on);
}
// load passes with_ssl true and apply passes false, so switching the default on the page leaves
// the SSL item as it was.
void show_default_items(bool shown, bool with_ssl) {
  for (int id : {kOptEmailAddress, kOptSmtpServer, kOptSmtpPort, kOptSmtpAccount, kOptSmtpPassword})
    set_disabled(id, !shown);
  if (with_ssl) set_disabled(kOptSmtpSsl, !shown);
}
// "DDNS Port" shows the web port under UPnP, which then owns it.
void ddns_port_flags(StateDesc* sd) {
  // PPPoE is the exception: the port item stays editable there even with UPnP on.
  set_readonly(kOptDdnsPort, upnp_on(sd) && !pppoe_active(sd));
}

// The mail defaults of the default DDNS service.
void write_mail_defaults(StateDesc* sd) {
  // Recipient, server and port are replaced in any case, the account only if the DDNS record can
  // be read. The password is not touched, which apply relies on when the default is switched off
  // again.
  uint8_t* r = raw(sd);
  memset(r + kCfgMailTo, 0, kCfgMailToLen);
  memset(r + kCfgSmtpServer, 0, kCfgSmtpServerLen);
  const std::string relay = DDNS_MailRelay();
  // One byte is held back for a relay name that is too long, so the zero fill above still
  // terminates it.
  memcpy(r + kCfgSmtpServer, relay.data(), relay.size() < kCfgSmtpServerLen ? relay.size() : kCfgSmtpServerLen - 1);
  wr_be16(r, kCfgSmtpPort, kDefaultSmtpPort);
  tDdnsParms p{};
  if (MENU_NetOps()->get_ddns_parms(&p) == 0) {
    // The DDNS host name doubles as the SMTP account name.
    memset(r + kCfgSmtpAccount, 0, kCfgSmtpAccountLen);
    memcpy(r + kCfgSmtpAccount, p.host, strnlen(p.host, kDdnsHostLen));
  }
}

// The address, server and account go into SMTP command lines and the mail's
// header: they are plain text. The password travels base64-encoded.
struct MailText {
  int id;
  // Offset and length of the text in the raw configuration block.
  size_t off, size;
  bool plain;
};
constexpr MailText kMailTexts[] = {{kOptEmailAddress, kCfgMailTo, kCfgMailToLen, true},
                                   {kOptSmtpServer, kCfgSmtpServer, kCfgSmtpServerLen, true},
                                   {kOptSmtpAccount, kCfgSmtpAccount, kCfgSmtpAccountLen, true},
                                   {kOptSmtpPassword, kCfgSmtpPassword, kCfgSmtpPasswordLen, false}};
const MailText* mail_text(const OptDesc* o) {
  for (const MailText& m : kMailTexts)
    if (is(o, m.id)) return &m;
  return nullptr;
}
// Text that is not marked plain is accepted unchecked. A negative capacity is passed on as 0,
// because the conversion to size_t would otherwise turn it into a huge length.
bool text_taken(const MailText& m, const char* text, int cap) {
  return !m.plain || COM_PlainText(text, cap > 0 ? static_cast<size_t>(cap) : 0);
}

// Decides what ddns_mail_event handles; an item missing from this list gets -1 there, and its load
// and apply branches are not reached. A new item of these groups therefore needs an entry here as
// well as its branch.
bool is_group_item(const OptDesc* o) {
  static constexpr int kIds[] = {kOptEmailAddress, kOptSmtpSetup, kOptEmailViaSmtp, kOptSmtpDefault, kOptSmtpServer,
                                 kOptSmtpPort,     kOptSmtpAccount, kOptSmtpPassword, kOptSmtpSsl, kOptDdnsSetup,
                                 kOptEnableDdns,   kOptDdnsHost,  kOptDdnsPort,     kOptDdnsAccount, kOptDdnsAccount + 1,
                                 kOptDdnsAccount + 2, kOptDdnsSubmit, kOptQoDdns};
  for (int id : kIds)
    if (is(o, id)) return true;
  return false;
}

int32_t any_key_fmt(int mon, StateDesc* sd, const char* text) { return netpage::any_key_box(mon, sd, 2, text); }

// Submits the typed (or default) name; the monitor then waits for a key.
int32_t submit(int mon, StateDesc* sd, bool qo, bool leaving) {
  tMenuNetOps* ops = MENU_NetOps();
  tDdnsParms old{};
  const bool had = ops->get_ddns_parms(&old) == 0;
  // -1 marks that there was no record, so a failure does not overwrite the port item.
  const int old_port = had ? static_cast<int>(old.port) : -1;
  const bool from_page = valid_mon(mon) && is(sd->mon[mon].cur_node, kOptDdnsSetup);
  // A plain submit counts only while this monitor is on the DDNS page; quick setup and leaving are
  // accepted from elsewhere.
  if (!from_page && !leaving && !qo) return 0;
  // Quick setup started away from the page draws no boxes and ends with kStateBoxShown further
  // down.
  const bool boxes = from_page || leaving;

  char name[kDdnsHostLen] = {};
  if (qo) {
    GetDefaultDdnsName(sd, name, sizeof name);
  } else {
    const std::string typed = item_text(kOptDdnsHost);
    if (typed.empty()) return any_key_fmt(mon, sd, msg(sd, kMsgNoHost));
    if (!MENU_DdnsNameOk(typed.c_str())) return any_key_fmt(mon, sd, kInvalidHost);
    // name is zero-filled and its last byte is left alone, so a name that is too long is cut but
    // still terminated.
    memcpy(name, typed.data(), typed.size() < kDdnsHostLen ? typed.size() : kDdnsHostLen - 1);
  }
  if (boxes && valid_mon(mon))
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", msg(sd, kMsgUpdating));
  // Starting from the old record keeps the fields that are not set below, such as those this page
  // does not show.
  tDdnsParms p = old;
  memset(p.host, 0, kDdnsHostLen);
  memcpy(p.host, name, strnlen(name, kDdnsHostLen - 1));
  p.port = static_cast<uint16_t>(value(kOptDdnsPort));
  p.activate = 1;
  p.update_time = static_cast<int32_t>(CLK_Time(nullptr));
  // DDNS_Update is given neither name nor port, so the record has to be saved before the call.
  ops->save_ddns_parms(&p);
  const int rc = ops->DDNS_Update("eth0", sd->model_name, sd->fw_version);
  // Takes the "updating" box away before a result is shown.
  if (valid_mon(mon)) DVR_OsdClearAll(mon);

  char text[256];
  if (rc == 0) {
    // The port reaches the configuration only after the service accepted it; a refused one leaves
    // the stored value alone.
    wr_be16(raw(sd), kCfgDdnsPort, static_cast<uint16_t>(p.port));
    const std::string domain = DDNS_ServiceDomain(brand(sd));
    if (!qo) {
      const std::string full = std::string(name) + "." + domain;
      snprintf(text, sizeof text, msg(sd, kMsgSubmitOk), full.c_str());
    } else {
      if (netpage::brand_checks_wan(sd)) snprintf(text, sizeof text, msg(sd, kMsgQoOkBrand), name, domain.c_str());
      else snprintf(text, sizeof text, msg(sd, kMsgQoOk), name);
      set_text(kOptDdnsHost, old.host, kDdnsHostLen);
    }
  } else {
    // A result of 1 means the name is taken; other nonzero results get the general failure
    // message.
    snprintf(text, sizeof text, "%s", msg(sd, rc == 1 ? kMsgTaken : kMsgSubmitFailed));
    set_text(kOptDdnsHost, old.host, kDdnsHostLen);
    if (old_port >= 0) set_value(kOptDdnsPort, old_port);
    // Undoes the save made before the update, but only when an old record was actually read.
    if (had) ops->save_ddns_parms(&old);
  }
  if (!boxes) return kStateBoxShown;
  const int32_t r = any_key_fmt(mon, sd, text);
  // Leaving goes up one level even after a failed submission, so the user is not held on the page.
  // A node without a parent stays current.
  if (leaving && valid_mon(mon) && sd->mon[mon].cur_node && sd->mon[mon].cur_node->parent)
    sd->mon[mon].cur_node = sd->mon[mon].cur_node->parent;
  return r;
}

// One record feeds two items: the host name sits at the start of p.host and the login text begins
// at kDdnsLoginAt within the same array. If the record cannot be read, both items keep their text.
void load_ddns_record_items(StateDesc* sd) {
  tDdnsParms p{};
  if (MENU_NetOps()->get_ddns_parms(&p) != 0) return;
  set_text(kOptDdnsHost, p.host, kDdnsHostLen);
  set_text(kOptDdnsAccount, p.host + kDdnsLoginAt, sizeof p.host - kDdnsLoginAt);
  (void)sd;
}

int32_t load(StateDesc* sd, OptDesc* o) {
  uint8_t* r = raw(sd);
  if (is(o, kOptEnableDdns)) {
    o->v.arg_vec[0] = ddns_on(sd) ? 1 : 0;
    show_ddns_items(ddns_on(sd));
  } else if (is(o, kOptDdnsHost) || is(o, kOptDdnsAccount)) {
    load_ddns_record_items(sd);
  } else if (is(o, kOptDdnsPort)) {
    // With UPnP on, the stored DDNS port is ignored for display: a web port of 8080 shows as 8080
    // whatever kCfgDdnsPort holds.
    o->v.arg_vec[0] = upnp_on(sd) ? rd_be16(r, kCfgWord2188) : rd_be16(r, kCfgDdnsPort);
    ddns_port_flags(sd);
  } else if (is(o, kOptDdnsSubmit) || is(o, kOptQoDdns)) {
    // Action items start at 0 on each load, so an earlier choice does not linger.
    o->v.arg_vec[0] = 0;
  } else if (is(o, kOptEmailViaSmtp)) {
    // The stored byte has the opposite sense of the item: 0 in the configuration shows as 1, and a
    // nonzero byte shows as 0.
    o->v.arg_vec[0] = r[kCfgSmtpAuth] ? 0 : 1;
    show_smtp_items(o->v.arg_vec[0] != 0);
  } else if (is(o, kOptSmtpDefault)) {
    const bool on = r[kCfgWord2560] != 0;
    o->v.arg_vec[0] = on;
    // While the default is on, loading this item writes to the configuration: the mail settings
    // are filled in again, which carries a changed DDNS host name into the account.
    if (on) {
      write_mail_defaults(sd);
      r[kCfgSmtpSsl] = 0;
    }
    show_default_items(!on, true);
  } else if (is(o, kOptSmtpPort)) {
    o->v.arg_vec[0] = rd_be16(r, kCfgSmtpPort);
  } else if (const MailText* m = mail_text(o)) {
    netpage::text_in(o, r + m->off, m->size);
  }
  return 2;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  uint8_t* r = raw(sd);
  const int v = o->v.arg_vec[0];
  if (const MailText* m = mail_text(o)) {
    int cap = 0;
    const char* t = OptKbText(o, &cap);
    if (!text_taken(*m, t, cap)) {
      COM_DBG("%s refused: control characters\n", OptName(o));
      // Puts the stored text back into the item, so the page does not go on showing what was
      // refused.
      netpage::text_in(o, r + m->off, m->size);
      return 2;
    }
    netpage::text_out(o, r + m->off, m->size);
  } else if (is(o, kOptSmtpPort)) {
    wr_be16(r, kCfgSmtpPort, static_cast<uint16_t>(v));
  } else if (is(o, kOptEmailViaSmtp)) {
    // Inverted in the same way as in load; both places must change together.
    r[kCfgSmtpAuth] = v ? 0 : 1;
    show_smtp_items(v != 0);
    return 1;
  } else if (is(o, kOptSmtpDefault)) {
    r[kCfgWord2560] = v ? 1 : 0;
    if (v) {
      write_mail_defaults(sd);
    } else {
      // Switching the default off writes the texts still held by the page items over the default
      // values. The password is left out because the defaults never replaced it.
      for (const MailText& m : kMailTexts)
        if (m.id != kOptSmtpPassword) netpage::text_out(rec(m.id), r + m.off, m.size);
      wr_be16(r, kCfgSmtpPort, static_cast<uint16_t>(value(kOptSmtpPort)));
    }
    show_default_items(!v, false);
  } else if (is(o, kOptEnableDdns)) {
    const uint32_t w = rd_be32(r, kCfgNet1);
    // Only the DDNS bit changes; the word also holds the connection type that pppoe_active reads.
    wr_be32(r, kCfgNet1, v ? (w | kNet1Ddns) : (w & ~kNet1Ddns));
    show_ddns_items(v != 0);
    return 1;
  } else if (is(o, kOptDdnsAccount)) {
    // Reads the whole record and replaces just the login part, so the host name and port are
    // written back as they were read.
    tDdnsParms p{};
    MENU_NetOps()->get_ddns_parms(&p);
    netpage::text_out(o, reinterpret_cast<uint8_t*>(p.host + kDdnsLoginAt), sizeof p.host - kDdnsLoginAt);
    MENU_NetOps()->save_ddns_parms(&p);
  } else if (is(o, kOptDdnsSubmit) || is(o, kOptQoDdns)) {
    // Cleared before submitting, so that one choice triggers one submission. With DDNS switched
    // off the choice is dropped without a message.
    o->v.arg_vec[0] = 0;
    if (!v || !ddns_on(sd)) return 2;
    return submit(mon, sd, is(o, kOptQoDdns), false);
  }
  return 2;
}

// Leaving the page normally submits what was typed. For brand 14, or with DDNS off, nothing is
// sent and the items return to the saved record, which discards the edits.
int32_t leave_ddns(int mon, StateDesc* sd) {
  if (brand(sd) == 14 || !ddns_on(sd)) {
    tDdnsParms p{};
    if (MENU_NetOps()->get_ddns_parms(&p) == 0) {
      set_text(kOptDdnsHost, p.host, kDdnsHostLen);
      set_value(kOptDdnsPort, p.port);
    }
    return 2;
  }
  return submit(mon, sd, false, true);
}

}  // namespace

// Items that are not mail texts are accepted. No capacity is known here, so the text must be
// null-terminated.
bool MENU_ItemTextOk(const OptDesc* o, const char* text) {
  const MailText* m = mail_text(o);
  return !m || text_taken(*m, text, INT32_MAX);
}

// Accepts letters, digits, hyphen and underscore, and refuses null or empty names. A dot is
// refused, since submit itself appends the dot and the service domain: "cam-01" passes, "cam.01"
// does not.
bool MENU_DdnsNameOk(const char* name) {
  if (!name || !*name) return false;
  for (const char* c = name; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_'))
      return false;
  return true;
}

// Builds the name from a brand prefix and the last three MAC bytes, so a unit gets the same name
// each time. For brand 5 and bytes 0a, 1b, 2c the result is "DVR_0a1b2c". A null sd counts as
// brand 0.
void GetDefaultDdnsName(StateDesc* sd, char* out, size_t size) {
  if (!out || size == 0) return;
  const unsigned b = sd ? brand(sd) : 0;
  const char* prefix = b == 0 ? "VELQ" : b == 2 ? "PEXAR" : "DVR";
  uint32_t mac[6] = {};
  MENU_NetOps()->get_mac(mac);
  snprintf(out, size, "%s_%02x%02x%02x", prefix, mac[3] & 0xFF, mac[4] & 0xFF, mac[5] & 0xFF);
}

namespace netpage {

// Maps the port if nat is set, saves the record with the new port, submits it and, for brands that
// check it, tests the port from outside. Each step that succeeds sets its mark to 'v'; a failed
// step does not stop the later ones.
Marks resubmit(StateDesc* sd, int port, bool full, bool nat) {
  tMenuNetOps* ops = MENU_NetOps();
  Marks m;
  // This call marks success on a nonzero result, whereas the DDNS update and the port check below
  // do so on 0.
  if (nat && ops->UPnP_NAT_Control(static_cast<uint16_t>(port), 0) != 0) m.upnp = 'v';
  if (full) set_value(kOptDdnsPort, port);
  tDdnsParms p{};
  ops->get_ddns_parms(&p);
  // A record without a host name gets the generated one, so a unit that was never set up can still
  // be submitted.
  if (!p.host[0]) {
    char name[kDdnsHostLen] = {};
    GetDefaultDdnsName(sd, name, sizeof name);
    memcpy(p.host, name, sizeof name);
  }
  p.port = static_cast<uint16_t>(port);
  ops->save_ddns_parms(&p);
  const bool ok = ops->DDNS_Update("eth0", sd->model_name, sd->fw_version) == 0;
  if (ok) m.ddns = 'v';
  // With full set, the page items follow the new port and name whatever the update returned;
  // otherwise they change only after a successful update.
  if (full) {
    ops->save_ddns_parms(&p);
    set_text(kOptDdnsHost, p.host, kDdnsHostLen);
  } else if (ok) {
    set_value(kOptDdnsPort, port);
    set_text(kOptDdnsHost, p.host, kDdnsHostLen);
  }
  if (brand_checks_wan(sd) && ops->CheckPortByApServer(static_cast<uint16_t>(port)) == 0) m.wan = 'v';
  return m;
}

// Returns -1 for an item outside these groups, which differs from all results of the handlers.
// Load and apply need a value item with an argument array, because they index arg_vec without
// checking again.
int32_t ddns_mail_event(int mon, int event, StateDesc* sd, OptDesc* opt) {
  if (!is_group_item(opt)) return -1;
  switch (event) {
    case kOptEvLoad:
      return opt->kind == kOptValue && opt->v.arg_vec ? load(sd, opt) : 2;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(mon, sd, opt) : 2;
    case kOptEvEnter:
      // Clears a submit choice left from an earlier visit.
      if (is(opt, kOptDdnsSetup)) set_value(kOptDdnsSubmit, 0);
      return 2;
    case kOptEvLeave:
      return is(opt, kOptDdnsSetup) ? leave_ddns(mon, sd) : 2;
    default:
      return 2;
  }
}

}  // namespace netpage

int32_t Callback_UPnPSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || opt->kind != kOptValue || !opt->v.arg_vec) return 2;
  uint8_t* r = raw(sd);
  if (is(opt, kOptUpnp) && (event == kOptEvLoad || event == kOptEvApply)) {
    if (event == kOptEvLoad) opt->v.arg_vec[0] = CFG_UpnpOn(r) ? 1 : 0;
    else CFG_SetUpnp(r, opt->v.arg_vec[0] != 0);
    // Read back from the configuration, so load and apply continue with the same state.
    const bool on = CFG_UpnpOn(r);
    set_disabled(kOptUpnpNat, !on);
    ddns_port_flags(sd);
    if (!on) {
      // Only a change made by the user stops the announcements; loading the item with UPnP off
      // leaves them alone.
      if (event == kOptEvApply) UPnP_broadcast_stop();
      return 2;
    }
    UPnP_broadcast(sd);
    // The DDNS port follows the web port once UPnP is on, so the record is submitted again. The
    // port mapping itself is left to "UPnP NAT Traversal", hence nat is false.
    if (event == kOptEvApply) netpage::resubmit(sd, rd_be16(r, kCfgWord2188), true, false);
    return 2;
  }
  if (is(opt, kOptUpnpNat) && event == kOptEvApply) {
    const int v = opt->v.arg_vec[0];
    // Reset before the work starts, so the item acts as a button and not as a stored setting.
    opt->v.arg_vec[0] = 0;
    if (!v) return 2;
    if (valid_mon(mon))
      OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s",
                        msg(sd, kMsgRouterUpdating));
    // The marks are printed below as single characters; the WAN line appears only for brands whose
    // check resubmit runs.
    const netpage::Marks m = netpage::resubmit(sd, rd_be16(r, kCfgWord2188), true, true);
    char text[160];
    if (netpage::brand_checks_wan(sd))
      snprintf(text, sizeof text,
               "UPnP NAT setting.........%c\nDDNS submitted...........%c\nWAN connection...........%c\n", m.upnp,
               m.ddns, m.wan);
    else
      snprintf(text, sizeof text, "UPnP NAT setting.........%c\nDDNS submitted...........%c\n", m.upnp, m.ddns);
    if (valid_mon(mon)) DVR_OsdClearAll(mon);
    return netpage::any_key_box(mon, sd, 2, text);
  }
  if (is(opt, kOptUpnpNat) && event == kOptEvLoad) opt->v.arg_vec[0] = 0;
  return 2;
}
