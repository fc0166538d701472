// "Wireless Network Setup": the stored wireless settings, the access-point
// list a scan fills, and the check that hands the settings to the device.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/text_util.h"
#include "menu/callback_network.h"
#include "menu/menu_records.h"
#include "menu/net_page_ops.h"
#include "net/wlan.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMaxAps = 32;
constexpr int kMsgDetecting = 131, kMsgColMode = 133, kMsgColEssid = 134, kMsgColEncrypt = 135, kMsgInfra = 136,
              kMsgAdHoc = 137, kMsgKeyLength = 138, kMsgStarting = 140, kMsgAnyKey = 142;

char (*g_devs)[16] = nullptr;
tWLANAP* g_aps = nullptr;
bool g_changed = false;
ListDesc g_list{};
ListItem g_rows[kMaxAps];
char g_names[kMaxAps][64];
int g_row_ap[kMaxAps];  // the access point behind each row

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
// A language byte past the message tables falls back to table 0, so MsgTable is not indexed out of
// range.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
const char* msg(const StateDesc* sd, int id) { return MsgTable[lang(sd)][id]; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
// Mode, authentication, encryption, key level, key index and DHCP share this one big-endian word,
// so a change to one of them must carry the other bits along.
uint32_t flags(StateDesc* sd) { return rd_be32(raw(sd), kCfgNet2); }
// Comparing before the write keeps g_changed clear when an item is confirmed with its old value,
// and leaving the menu then causes no network restart.
void set_flags(StateDesc* sd, uint32_t w) {
  if (w != flags(sd)) g_changed = true;
  wr_be32(raw(sd), kCfgNet2, w);
}

void busy(int mon, StateDesc* sd, int id) {
  if (valid_mon(mon))
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", msg(sd, id));
}
// With no device list held it returns before drawing the box, so a second call, as when the list
// page is left after a choice, does nothing.
void release_devices(int mon, StateDesc* sd) {
  if (!g_devs) return;
  busy(mon, sd, kMsgDetecting);
  free(g_devs);
  g_devs = nullptr;
}
void release_aps() {
  free(g_aps);
  g_aps = nullptr;
}

// Wireless names go to the device as they are: a control character could
// not be typed at the unit and is taken for a forged name.
bool name_ok(const char* s, size_t cap) { return COM_PlainText(s, cap); }

// A scan prints names in double quotes: strip them only when both are there.
void unquote(const char* in, char out[64]) {
  // Reading at most 63 characters leaves room in out for the terminator. A five-character "abc"
  // with its quotes yields the three inner characters; a lone quote has n = 1 and is copied as it
  // is.
  const size_t n = strnlen(in, 63);
  if (n >= 2 && in[0] == '"' && in[n - 1] == '"') {
    memcpy(out, in + 1, n - 2);
    out[n - 2] = 0;
  } else {
    memcpy(out, in, n);
    out[n] = 0;
  }
}

// The key, its level and its index can be edited only while WEP is on.
void show_key_items(bool wep) {
  for (int id : {kOptWlanKey, kOptWlanKeyLevel, kOptWlanKeyIndex}) set_disabled(id, !wep);
}
void set_addr_readonly(bool ro) {
  for (int i = 0; i < 4; ++i) set_readonly(kOptWlanIp + i, ro);
}

void set_titles(StateDesc* sd) {
  g_list.header[0] = msg(sd, kMsgColMode);
  g_list.header[1] = msg(sd, kMsgColEssid);
  g_list.header[2] = msg(sd, kMsgColEncrypt);
}

// Earlier results are freed before the scan, because WLAN_Init and WLAN_ListAP write new pointers
// into the same globals.
int32_t scan(int mon, StateDesc* sd) {
  g_list.sel = 0;
  g_list.top = 0;
  release_devices(mon, sd);
  release_aps();
  tMenuNetOps* ops = MENU_NetOps();
  int aps = 0;
  if (ops->WLAN_Init(&g_devs) > 0 && g_devs) {
    // Only the first device is scanned. Its 16-byte name is cut off at the last byte because it is
    // then used as a string.
    g_devs[0][15] = 0;
    aps = ops->WLAN_ListAP(g_devs[0], &g_aps);
  }
  // A negative count or a missing table counts as no access points, so the loop below never reads
  // through a null g_aps.
  if (aps < 0 || !g_aps) aps = 0;
  COM_DBG("wlan_ap_count[%d]\n", aps);
  if (aps > kMaxAps) COM_DBG("max_list_item_size= %d,wlan_ap_count=%d,over size!\n", kMaxAps, aps);
  static const int8_t kWidths[3] = {14, 16, 7};
  for (int c = 0; c < 3; ++c) {
    g_list.width[c] = kWidths[c];
    g_list.kind[c] = kListColFixedText;
    g_list.no_select[c] = 1;
  }
  g_list.col_cnt = 3;
  g_list.items = g_rows;
  int rows = 0;
  for (int i = 0; i < aps && rows < kMaxAps; ++i) {
    const tWLANAP& ap = g_aps[i];
    unquote(ap.essid, g_names[rows]);
    COM_DBG("[%s] --> len = %d --> [%s]\n", ap.essid, static_cast<int>(strnlen(ap.essid, 64)), g_names[rows]);
    // A refused name takes no row: rows stays put and the next access point overwrites
    // g_names[rows]. If the second of three is refused, the rows map to access points 0 and 2,
    // which is why g_row_ap is needed.
    if (!name_ok(g_names[rows], 64)) continue;
    ListItem& it = g_rows[rows];
    it = ListItem{};
    it.text[0] = msg(sd, ap.mode > 0 ? kMsgAdHoc : kMsgInfra);
    // The row keeps a pointer into g_names, not a copy, so that array has to live as long as the
    // list is shown.
    it.text[1] = g_names[rows];
    it.text[2] = ap.encryption == 1 ? "ON" : "OFF";
    g_row_ap[rows++] = i;
  }
  g_list.count = rows;
  UpdateCurrList(sd, &g_list);
  return 2;
}

void store_text(StateDesc* sd, int id, size_t off) {
  OptDesc* o = rec(id);
  uint8_t now[64];
  netpage::text_out(o, now, sizeof now);
  // The whole 64-byte field is compared, so a difference after the terminator also counts as a
  // change.
  if (memcmp(now, raw(sd) + off, 64) != 0) {
    memcpy(raw(sd) + off, now, 64);
    g_changed = true;
  }
}

// The message is a format taking the key size and its number of hexadecimal digits. Ten digits are
// 40 bits and 26 are 104; the 24-bit initialisation vector of WEP makes these 64 and 128.
int32_t key_length_box(int mon, StateDesc* sd) {
  char a[96], b[96], text[256];
  snprintf(a, sizeof a, msg(sd, kMsgKeyLength), 64, 10);
  snprintf(b, sizeof b, msg(sd, kMsgKeyLength), 128, 26);
  snprintf(text, sizeof text, "%s\n%s\n%s", a, b, msg(sd, kMsgAnyKey));
  return netpage::any_key_box(mon, sd, 2, text);
}

// Copies one stored setting into its menu item. Loading the encryption or DHCP item also sets
// whether the items that depend on it can be edited, and the connect item is an action, so it
// loads as 0.
int32_t load(StateDesc* sd, OptDesc* o) {
  const uint32_t w = flags(sd);
  uint8_t* r = raw(sd);
  if (is(o, kOptWlanMode)) o->v.arg_vec[0] = (w & kWlanAdHoc) ? 1 : 0;
  else if (is(o, kOptWlanAuth)) o->v.arg_vec[0] = (w & kWlanShared) ? 1 : 0;
  else if (is(o, kOptWlanEncrypt)) {
    o->v.arg_vec[0] = (w & kWlanWep) ? 1 : 0;
    show_key_items(w & kWlanWep);
  } else if (is(o, kOptWlanKeyLevel)) o->v.arg_vec[0] = (w & kWlan128) ? 1 : 0;
  else if (is(o, kOptWlanKeyIndex)) o->v.arg_vec[0] = static_cast<int32_t>((w & kWlanKeyIdxMask) >> kWlanKeyIdxShift);
  else if (is(o, kOptWlanDhcp)) {
    o->v.arg_vec[0] = (w & kWlanDhcp) ? 1 : 0;
    set_addr_readonly(w & kWlanDhcp);
  } else if (is(o, kOptWlanEssid)) netpage::text_in(o, r + kCfgWlanEssid, 64);
  else if (is(o, kOptWlanKey)) netpage::text_in(o, r + kCfgWlanKey, 64);
  else if (o->id >= kOptWlanIp && o->id < kOptWlanIp + 4) netpage::put_addr(o->id, r + kCfgWlanAddr + 4 * (o->id - kOptWlanIp));
  else if (is(o, kOptWlanConnect)) o->v.arg_vec[0] = 0;
  return 0;
}

// Flag items change only the copy w, which set_flags stores once at the end. The two early
// returns, for a key of the wrong length and for a connect, happen in branches that leave w as it
// was.
int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  uint32_t w = flags(sd);
  const int v = o->v.arg_vec[0];
  COM_DBG("BEFORE CONFIRM 0x%08x\n", w);
  auto bit = [&](uint32_t b, bool on) { w = on ? (w | b) : (w & ~b); };
  if (is(o, kOptWlanMode)) bit(kWlanAdHoc, v == 1);
  else if (is(o, kOptWlanAuth)) bit(kWlanShared, v == 1);
  else if (is(o, kOptWlanKeyLevel)) bit(kWlan128, v == 1);
  else if (is(o, kOptWlanKeyIndex)) w = (w & ~kWlanKeyIdxMask) | ((static_cast<uint32_t>(v) << kWlanKeyIdxShift) & kWlanKeyIdxMask);
  else if (is(o, kOptWlanEncrypt)) {
    // The whole encryption field is cleared first, so no other method's bit can remain beside WEP.
    w &= ~kWlanEncMask;
    if (v) w |= kWlanWep;
    show_key_items(v != 0);
  } else if (is(o, kOptWlanDhcp)) {
    bit(kWlanDhcp, v != 0);
    set_addr_readonly(v != 0);
  } else if (is(o, kOptWlanEssid)) {
    int cap = 0;
    const char* t = OptKbText(o, &cap);
    if (t && !name_ok(t, static_cast<size_t>(cap))) {
      COM_DBG("network name refused: control characters\n");
      // The stored name is put back into the item, so the screen does not go on showing the name
      // that was refused.
      netpage::text_in(o, raw(sd) + kCfgWlanEssid, 64);
    } else {
      store_text(sd, kOptWlanEssid, kCfgWlanEssid);
    }
  } else if (o->id >= kOptWlanIp && o->id < kOptWlanIp + 4) {
    // arg_idx tells which of the address's four bytes was edited. For the second address item and
    // its third byte the offset from kCfgWlanAddr is 4 * 1 + 2 = 6.
    const int i = o->v.arg_idx >= 0 && o->v.arg_idx < 4 ? o->v.arg_idx : 0;
    uint8_t* at = raw(sd) + kCfgWlanAddr + 4 * (o->id - kOptWlanIp) + i;
    if (*at != static_cast<uint8_t>(o->v.arg_vec[i])) {
      *at = static_cast<uint8_t>(o->v.arg_vec[i]);
      g_changed = true;
    }
  } else if (is(o, kOptWlanKey)) {
    // The key is stored whatever its length. A length that does not suit the level only raises the
    // box here; Update_WLANSetting later refuses such a key while WEP is on.
    store_text(sd, kOptWlanKey, kCfgWlanKey);
    const size_t len = strnlen(reinterpret_cast<const char*>(raw(sd) + kCfgWlanKey), 64);
    const bool k128 = w & kWlan128;
    // Ten characters fit the 64-bit level and 26 the 128-bit level; ten characters with the
    // 128-bit level chosen bring up the box.
    if (!((len == 10 && !k128) || (len == 26 && k128))) {
      COM_DBG("[%s]password_len[%d] Level[%d]\n", len <= 10 ? "64bit" : "128bit", static_cast<int>(len), k128 ? 1 : 0);
      return key_length_box(mon, sd);
    }
  } else if (is(o, kOptWlanConnect)) {
    if (v) {
      // The restart below covers all changes so far, so the flag is cleared to avoid a second
      // restart on leaving the menu.
      g_changed = false;
      return Network_Restart(mon, sd, 0);
    }
  }
  set_flags(sd, w);
  COM_DBG("After CONFIRM: 0x%08x\n", flags(sd));
  return 2;
}

// Takes the chosen access point's mode, name and WEP use into the settings, then sends the monitor
// back to the menu. It returns 1 without changing anything when no valid row is selected or the
// scan results are gone.
int32_t list_confirm(int mon, StateDesc* sd) {
  const int row = g_list.sel;
  COM_DBG("ACT_LIST_CONFIRM[%d]\n", row);
  if (row < 0 || row >= g_list.count || !g_aps) return 1;
  const tWLANAP& ap = g_aps[g_row_ap[row]];
  uint32_t w = flags(sd);
  set_value(kOptWlanMode, ap.mode > 0 ? 1 : 0);
  w = ap.mode > 0 ? (w | kWlanAdHoc) : (w & ~kWlanAdHoc);
  if (OptDesc* e = rec(kOptWlanEssid)) {
    int cap = 0;
    // The item's text is replaced first and store_text then copies it to the settings, so both
    // hold the same name. Clearing the whole buffer removes the rest of a longer old name, and
    // copying at most cap - 1 bytes keeps a terminator.
    if (char* t = OptKbText(e, &cap); t && cap > 0) {
      memset(t, 0, static_cast<size_t>(cap));
      memcpy(t, g_names[row], strnlen(g_names[row], static_cast<size_t>(cap) - 1));
    }
    store_text(sd, kOptWlanEssid, kCfgWlanEssid);
  }
  if (ap.encryption == 1) {
    w = (w & ~kWlanEncMask) | kWlanWep;
    set_value(kOptWlanEncrypt, 1);
    show_key_items(true);
  }
  set_flags(sd, w);
  release_devices(mon, sd);
  if (valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    // The monitor goes to the parent of the list item, the page from which the list was opened.
    m.cur_state = &StateFunc_Menu;
    if (OptDesc* list = rec(kOptWireless)) m.cur_node = list->parent;
  }
  return 1;
}

}  // namespace

// Routes the menu events of all wireless items. The column titles are set again on each call, so
// they follow the current language, and load and apply run only for value items that have an
// argument vector.
int32_t Callback_WLANSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  set_titles(sd);
  switch (event) {
    case kOptEvLoad:
      return opt->kind == kOptValue && opt->v.arg_vec ? load(sd, opt) : 0;
    case kOptEvEnter:
      if (is(opt, kOptWireless)) return scan(mon, sd);
      if (is(opt, kOptWlanNetSetting)) {
        const bool dhcp = flags(sd) & kWlanDhcp;
        set_addr_readonly(dhcp);
        // Under DHCP the items show the addresses the interface has now; the stored addresses are
        // not written here.
        if (dhcp) {
          uint8_t a[4][4] = {};
          MENU_NetOps()->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "WLAN");
          for (int i = 0; i < 4; ++i) netpage::put_addr(kOptWlanIp + i, a[i]);
        }
      }
      return 2;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(mon, sd, opt) : 2;
    case kOptEvListConfirm:
      return is(opt, kOptWireless) ? list_confirm(mon, sd) : 2;
    case kOptEvLeave:
      COM_DBG("EXIT MENU\n");
      if (is(opt, kOptWlanSetup)) {
        release_aps();
        // Freed directly rather than through release_devices, which would draw the "detecting" box
        // while the menu is closing.
        free(g_devs);
        g_devs = nullptr;
        if (g_changed) {
          g_changed = false;
          return Network_Restart(mon, sd, 1);
        }
      } else if (is(opt, kOptWireless)) {
        release_devices(mon, sd);
      }
      return 2;
    default:
      return 2;
  }
}

// Checks the stored settings and hands them to the first wireless device. It returns 1 when they
// were handed over, 0 when there is no device, -1 for a key of the wrong length and -2 for a key
// that is not hexadecimal; in the last three cases WLAN_SetDev is not called.
int Update_WLANSetting(int mon, StateDesc* sd, int* count) {
  busy(mon, sd, kMsgDetecting);
  char(*devs)[16] = nullptr;
  const int n = MENU_NetOps()->WLAN_Init(&devs);
  if (count) *count = n > 0 ? n : 0;
  if (n <= 0 || !devs) {
    free(devs);
    return 0;
  }
  const uint32_t w = flags(sd);
  tWLANDev dev{};
  memcpy(dev.name, devs[0], sizeof dev.name);
  dev.name[sizeof dev.name - 1] = 0;
  free(devs);
  memcpy(dev.essid, raw(sd) + kCfgWlanEssid, sizeof dev.essid);
  dev.essid[sizeof dev.essid - 1] = 0;
  dev.mode = (w & kWlanAdHoc) ? 1 : 0;
  dev.auth = (w & kWlanShared) ? 1 : 0;
  dev.encryption = (w & kWlanWep) ? 1 : 0;
  dev.key_level = (w & kWlan128) ? 1 : 0;
  // The stored index counts from 0 and the device's from 1, so a stored 2 becomes 3.
  dev.key_index = ((w & kWlanKeyIdxMask) >> kWlanKeyIdxShift) + 1;
  dev.dhcp = (w & kWlanDhcp) ? 1 : 0;
  if (dev.encryption) {
    const char* key = reinterpret_cast<const char*>(raw(sd) + kCfgWlanKey);
    const size_t len = strnlen(key, 64);
    // The key itself never reaches the log: its length and the verdict do.
    const bool fits = (len == 26 && dev.key_level == 1) || (len == 10 && dev.key_level == 0);
    COM_DBG("CHECKING key of %d characters: %s\n", static_cast<int>(len), fits ? "length fits" : "wrong length");
    if (!fits) return -1;
    for (size_t i = 0; i < len; ++i)
      if (!isxdigit(static_cast<unsigned char>(key[i]))) {
        COM_DBG("CHECKING key: character %d is not hexadecimal\n", static_cast<int>(i));
        return -2;
      }
    memcpy(dev.hex_key, key, len);
  }
  // Stored settings are checked again here: a name with control characters is handed over as an
  // empty one, and the other settings still go through.
  if (!name_ok(dev.essid, sizeof dev.essid)) dev.essid[0] = 0;
  MENU_NetOps()->WLAN_SetDev(&dev);
  memset(dev.hex_key, 0, sizeof dev.hex_key);
  busy(mon, sd, kMsgStarting);
  COM_DBG("Retreive/Set IP\n");
  return 1;
}
