/*
 * Serves the option events of the IP camera pages, between the menu items, the stored connection
 * records and the cameras. MENU_IpCamEvent passes an event on to load, enter or apply once ip_item
 * accepts the record. Load fills items from the records and brings streams in line with their on
 * flags; apply writes one edited item back. A camera's own settings are read into g_dev on entry,
 * edited there, and sent with the g_changed mask on request. A search fills g_found on entry, a
 * confirmed row supplies the host, and leaving the page frees the devices.
 */
#include "menu/ipcam_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/unit_config.h"
#include "core/net_services.h"
#include "core/reapply.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_lookup.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "serial/dome_repeat.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kCmdStart = 10, kCmdStop = 11;
// The model number that narrows the device search to ONVIF and locks the format item.
constexpr int kModelOnvif = 17;
constexpr int kMsgCollecting = 183, kMsgRecollecting = 184, kMsgCannotGet = 185, kMsgCannotSet = 186;
constexpr uint32_t kListArg = 0x10000;  // a setting slot offering a list
constexpr int kValueEndCell = 36;
constexpr int kMaxDevices = 64;
constexpr size_t kBrandShown = 17;  // a longer brand is cut to this and "..."

// The device list of the last search, kept until the page is left.
UnitInfo* g_found = nullptr;
// The full count of the search, which may exceed kMaxDevices; rows exist for the first 64, so a
// row index is checked against both limits.
int g_found_n = 0;
ListDesc g_list;
// The text pointers lead into g_brand and g_found, so the rows are valid until free_found releases
// the devices.
ListItem g_rows[kMaxDevices];
char g_brand[kMaxDevices][kBrandShown + 4];
uint32_t g_changed = 0;  // "Device Setup" slots edited since the page opened
// The camera's settings as the page shows them: its own copy, since the
// channel's slots are emptied and refilled whenever its stream restarts.
tRtspCamSettingsCopy g_dev;

bool in_any_key_return(const MonDesc& m) {
  const StateRoutine* s = m.cur_state.load();
  return s && s->sfidx == kStateAnyKeyReturnIdx;
}
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool gui(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }
// Clamped to 0-32, so that a channel below this count can be shifted into a 32-bit channel mask.
int channels(const StateDesc* sd) { return sd->total_chnr < 0 ? 0 : (sd->total_chnr > 32 ? 32 : sd->total_chnr); }
// IP cameras take the last channels: with 16 in total and 4 of them IP this gives 12, and channels
// 12-15 are the IP ones.
int analog_count(const StateDesc* sd) {
  const int n = sd->total_chnr - sd->total_ipcam;
  return n < 0 ? 0 : n;
}
bool is_ip(const StateDesc* sd, int ch) { return ch >= analog_count(sd) && ch < channels(sd); }
RTSP_ClientContext* client(int ch) { return ch >= 0 && ch < kMaxChannels ? &RTSP_GetClientBlock()[ch] : nullptr; }
tRTSPClientConfig* conn(int ch) {
  return ch >= 0 ? reinterpret_cast<tRTSPClientConfig*>(DVR_GetIPCamCfg(ch)) : nullptr;
}
tCamCfg* cam_of(int ch) { return ch >= 0 ? CFG_Cam(DVR_GetCamCfg(static_cast<unsigned>(ch))) : nullptr; }
bool activated(int ch) { return IPCAM_On(conn(ch)); }
int selected(const StateDesc*) { return value(kOptIpSelect); }

// Replaces one bit field and keeps the rest. With shift 20, mask 0xF and v 3, bits 20-23 are
// cleared and 0x300000 is set; v is masked first, so a large value cannot spill into the
// neighbouring fields.
uint32_t with_field(uint32_t w, int shift, uint32_t mask, uint32_t v) { return (w & ~(mask << shift)) | ((v & mask) << shift); }

// The text slot of element ch of a keyboard item.
char* slot_of(OptDesc* o, int ch) {
  // For a keyboard item arg_vec holds the slot length, not a value. Slots lie one after another at
  // equal length, so with 32-byte slots channel 3 starts at byte 96. A length of zero or less
  // gives null.
  if (!o || !o->v.optlist || !o->v.arg_vec || ch < 0 || ch >= o->v.count || o->v.arg_vec[ch] <= 0) return nullptr;
  return o->v.optlist + static_cast<size_t>(ch) * static_cast<size_t>(o->v.arg_vec[ch]);
}
int slot_len(const OptDesc* o, int ch) { return o->v.arg_vec[ch]; }
// Clears the whole slot, then copies at most the smaller of the two sizes less one, so the text
// keeps its NUL: a 32-byte field put into a 16-byte slot gives at most 15 characters.
void slot_in(OptDesc* o, int ch, const char* field, size_t size) {
  char* s = slot_of(o, ch);
  if (!s) return;
  const size_t n = static_cast<size_t>(slot_len(o, ch));
  memset(s, 0, n);
  memcpy(s, field, strnlen(field, (size < n ? size : n) - 1));
}
// Copies slot text into a record field when it differs; the field always
// ends in a NUL inside its size.
void slot_out(OptDesc* o, int ch, char* field, size_t size) {
  const char* s = slot_of(o, ch);
  if (!s) return;
  const size_t n = strnlen(s, static_cast<size_t>(slot_len(o, ch)));
  // Text that does not fit with its NUL is dropped rather than cut, and the record keeps its old
  // value.
  if (n >= size) return;
  if (strnlen(field, size) == n && memcmp(field, s, n) == 0) return;
  memset(field, 0, size);
  memcpy(field, s, n);
}

// Each channel's entry is the item's width plus a NUL: at width 15, channel 2 starts at byte 32.
// The caller keeps ch below the item's count.
void set_status_text(OptDesc* o, int ch, const char* text) {
  if (!o || !o->v.optlist || o->v.width <= 0) return;
  const size_t entry = static_cast<size_t>(o->v.width) + 1;
  snprintf(o->v.optlist + static_cast<size_t>(ch) * entry, entry, "%s", text);
}

// Status can be opened while the stream runs; the connection items, the host and the search while
// it is stopped. This keeps the address and model from being edited under a running stream. The
// copy item follows the same rule, but is touched just for a monitor in GUI mode.
void stream_rule(int mon, bool running) {
  set_disabled(kOptStatus, !running);
  for (int id : {kOptConnSetup, kOptIpModelSelect, kOptIpHost, kOptDeviceSearch}) set_disabled(id, running);
  if (valid_mon(mon) && gui(mon)) set_disabled(kOptCopyIpCam, running);
}

// The client gets the dome protocol before the start command is handed over. The channel must have
// a client entry, since the pointer is used without a test.
void start_stream(int mon, StateDesc* sd, int ch) {
  sd->chbits_ipcamloss &= ~(1u << ch);
  if (const tCamCfg* cam = cam_of(ch)) client(ch)->dome_protocol = cam->dome_protocol;
  MENU_IpcamOps()->RTSP_AddCmd(kCmdStart, client(ch));
  stream_rule(mon, true);
  sd->ipcam_menu_stop &= ~(1u << ch);
}

// The loss bit is set along with the stop command because load_activated reads a set bit as "not
// running". The 50 ms pause means that stopping several channels in a row adds up.
void stop_stream(int mon, StateDesc* sd, int ch) {
  sd->chbits_ipcamloss |= 1u << ch;
  MENU_IpcamOps()->RTSP_AddCmd(kCmdStop, client(ch));
  CLK_SleepMs(50);
  stream_rule(mon, false);
  sd->ipcam_menu_stop |= 1u << ch;
}

// Loading this item also acts on the streams. On flag clear and loss bit clear means a stream to
// stop; flag set and loss bit set means one to start; the two other pairs already agree and are
// left alone.
void load_activated(int mon, StateDesc* sd, OptDesc* o) {
  COM_DBG("chbits_ipcamloss = 0x%X\n", sd->chbits_ipcamloss);
  for (int ch = 0; ch < channels(sd) && ch < o->v.count; ++ch) {
    tRTSPClientConfig* cc = conn(ch);
    if (!cc) continue;
    // An analog channel cannot keep the on flag, so a record left over from another channel split
    // is switched off here.
    if (!is_ip(sd, ch)) {
      cc->flags = cc->flags & ~kIpCamFlagOn;
      o->v.arg_vec[ch] = 0;
      continue;
    }
    const int v = (cc->flags & kIpCamFlagOn) ? 1 : 0;
    o->v.arg_vec[ch] = v;
    if (!cam_of(ch)) continue;
    const bool lost = (sd->chbits_ipcamloss >> ch) & 1;
    if (!v && !lost) {
      COM_DBG("Stop RTSP [ch%02d]\n", ch);
      stop_stream(mon, sd, ch);
    } else if (v && lost) {
      COM_DBG("Start RTSP [ch%02d]\n", ch);
      start_stream(mon, sd, ch);
    }
  }
}

int32_t load(int mon, StateDesc* sd, OptDesc* o) {
  if (is(o, kOptIpSelect)) {
    // The selectable range is the IP channels alone: 16 channels with 4 IP cameras give 12 to 15.
    o->v.arg_min = analog_count(sd);
    o->v.arg_max = analog_count(sd) + sd->total_ipcam - 1;
    return 2;
  }
  if (!o->v.arg_vec) return 2;
  if (is(o, kOptActivated)) {
    load_activated(mon, sd, o);
    return 2;
  }
  // The six status items have consecutive indexes, and every channel's text starts as dashes.
  if (o->id >= kOptIpStatusFirst && o->id < kOptIpStatusFirst + 6) {
    for (int ch = 0; ch < o->v.count; ++ch) set_status_text(o, ch, "----");
    return 2;
  }
  for (int ch = 0; ch < channels(sd) && ch < o->v.count; ++ch) {
    const tRTSPClientConfig* cc = conn(ch);
    if (!cc) continue;
    int32_t& v = o->v.arg_vec[ch];
    const uint32_t f = cc->flags;
    if (is(o, kOptIpHost)) slot_in(o, ch, cc->host, sizeof cc->host);
    else if (is(o, kOptIpAccount)) slot_in(o, ch, cc->user, sizeof cc->user);
    else if (is(o, kOptIpPassword)) slot_in(o, ch, cc->password, sizeof cc->password);
    else if (is(o, kOptIpModelSelect)) v = IPCAM_Model(f);
    else if (is(o, kOptIpAdvanced)) v = (f & kIpCamFlagModelTable) ? 0 : 1;
    else if (is(o, kOptIpFormatSelect)) v = IPCAM_Variant(f);
    else if (is(o, kOptIpKeyOnly)) v = (f & kIpCamFlagKeyOnly) ? 1 : 0;
    else if (is(o, kOptIpProtocol)) v = IPCAM_Method(f);
    else if (is(o, kOptIpHttpPort)) v = cc->http_port;
    else if (is(o, kOptIpRtspPort)) v = cc->rtsp_port;
    else if (is(o, kOptIpDome) && is_ip(sd, ch)) {
      // Loading the dome item also corrects the configuration: a protocol above the dome item's
      // maximum falls back to its minimum, the dome id becomes 1, and the repeat command setup is
      // given the resulting protocol.
      tCamCfg* cam = cam_of(ch);
      const OptDesc* first = rec(kOptDomeProtocol);
      if (!cam || !first) continue;
      if (cam->dome_protocol > first->v.arg_max) cam->dome_protocol = static_cast<uint8_t>(first->v.arg_min);
      cam->dome_id = 1;
      v = cam->dome_protocol;
      Dome_Repeat_Cmd_Set_Cfg(ch, 1, v);
    }
  }
  return 2;
}

// Sets the locks from the stored flags, the same ones apply keeps up to date during editing:
// protocol and RTSP port are locked while the model table is used, key-only at format 1, and the
// format for an ONVIF model.
int32_t enter_connection(const StateDesc* sd) {
  const int ch = selected(sd);
  const tRTSPClientConfig* cc = conn(ch);
  if (!cc) return 2;
  const uint32_t f = cc->flags;
  const bool table = f & kIpCamFlagModelTable;
  if (OptDesc* adv = rec(kOptIpAdvanced); adv && adv->v.arg_vec && ch < adv->v.count) adv->v.arg_vec[ch] = table ? 0 : 1;
  set_disabled(kOptIpProtocol, table);
  set_disabled(kOptIpRtspPort, table);
  set_disabled(kOptIpKeyOnly, IPCAM_Variant(f) == 1);
  set_disabled(kOptIpFormatSelect, IPCAM_Model(f) == kModelOnvif);
  return 2;
}

// May be called again with nothing held, since free accepts null. The list count goes to zero too,
// as its rows would otherwise point into released memory.
void free_found() {
  free(g_found);
  g_found = nullptr;
  g_found_n = 0;
  g_list.count = 0;
}

int32_t enter_search(int mon, StateDesc* sd) {
  // While the monitor is in the any-key state no new search is run, and the earlier list stays as
  // it is.
  if (valid_mon(mon) && in_any_key_return(sd->mon[mon])) return 2;
  const tRTSPClientConfig* cc = conn(selected(sd));
  const int methods = cc && IPCAM_Model(cc->flags) == kModelOnvif ? kDiscoverOnvif : 7;
  free_found();
  // The device array belongs to this page from here on and is released with free. A negative
  // result counts as no devices.
  const int n = DVR_DiscoverNetDevices(methods, &g_found);
  g_found_n = n < 0 ? 0 : n;
  COM_DBG("%d devices found found!\n", g_found_n);
  const int rows = g_found_n < kMaxDevices ? g_found_n : kMaxDevices;
  for (int i = 0; i < rows; ++i) {
    const UnitInfo& u = g_found[i];
    // The record carries vendor, model and address at its first, second and
    // fourth 32-byte fields.
    const size_t len = strnlen(u.model, sizeof u.model);
    // A brand of up to 19 characters is shown whole; one of 20 or more becomes 17 characters and
    // three dots. Those 20 characters match the column's width and, with the NUL, exactly fill the
    // 21-byte buffer.
    if (len > kBrandShown + 2) snprintf(g_brand[i], sizeof g_brand[i], "%.*s...", static_cast<int>(kBrandShown), u.model);
    else snprintf(g_brand[i], sizeof g_brand[i], "%.*s", static_cast<int>(len), u.model);
    ListItem& it = g_rows[i];
    it = ListItem{};
    it.text[0] = g_brand[i];
    // Unlike the brand, these two texts are not copied, so g_found must outlive the list. The
    // vendor column comes from the field called model, and the model column from proj.
    it.text[1] = u.proj;
    it.text[2] = u.ip;
  }
  g_list = ListDesc{};
  g_list.items = g_rows;
  g_list.col_cnt = 3;
  g_list.header[0] = "Brand";
  g_list.header[1] = "Model";
  g_list.header[2] = "IP";
  g_list.width[0] = 20;
  g_list.width[1] = 12;
  g_list.width[2] = 15;
  for (int c = 0; c < 3; ++c) g_list.kind[c] = kListColFixedText;
  g_list.no_edit = 1;
  g_list.count = rows;
  UpdateCurrList(sd, &g_list);
  return 2;
}

// An address from the LAN goes into the host only when it fits with its
// NUL and holds nothing but printable characters without blanks.
bool host_text_ok(const char* s, size_t field) {
  const size_t n = strnlen(s, field);
  if (n == 0 || n >= field) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) <= ' ' || static_cast<unsigned char>(s[i]) >= 0x7F) return false;
  return true;
}

// Puts the chosen address into both the host item's slot and the connection record, so the page
// and the record agree at once. The channel is the one the host item points at. The page is left
// even when the address is refused.
int32_t choose_device(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  const int row = g_list.sel;
  if (row >= 0 && row < g_found_n && row < kMaxDevices) {
    const char* addr = g_found[row].ip;
    OptDesc* host = rec(kOptIpHost);
    const int ch = host ? host->v.arg_idx : -1;
    tRTSPClientConfig* cc = conn(ch);
    // One byte longer than the source field and zeroed, so the copy ends in a NUL even when the
    // address fills its field.
    char text[sizeof g_found[row].ip + 1] = {};
    memcpy(text, addr, strnlen(addr, sizeof g_found[row].ip));
    if (cc && host_text_ok(text, sizeof cc->host)) {
      slot_in(host, ch, text, sizeof cc->host);
      if (strncmp(cc->host, text, sizeof cc->host) != 0) {
        memset(cc->host, 0, sizeof cc->host);
        memcpy(cc->host, text, strlen(text));
      }
      COM_DBG("select [%d] [%s]\n", row, text);
    } else {
      COM_DBG("select [%d]: address not taken\n", row);
    }
  }
  // Swaps the current and previous states to leave the list, then moves the cursor up to the
  // parent record.
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  if (m.cur_node && m.cur_node->parent) m.cur_node = m.cur_node->parent;
  return 1;
}

// Shows the message and leaves the page: the cursor is already on the page's parent when the
// any-key state takes over, so the page is not entered again with nothing to show.
int32_t back_with_message(int mon, StateDesc* sd, OptDesc* page, int msg) {
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", MsgTable[live::language(sd)][msg]);
  m.cur_node = page->parent;
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return kStateBoxShown;
}

void collecting(int mon, StateDesc* sd, int msg) {
  if (valid_mon(mon))
    OsdShowMessageBox(mon, gui(mon) ? 0 : 1, 10, 0x40000, 0x100, "%s", MsgTable[live::language(sd)][msg]);
}

// The value column that ends a value text at cell 36.
int value_column(const OptDesc* o) {
  // The same text is a unit or a separator depending on unit_flag. One value of width 8 with a
  // 2-character unit starts at 36 - 8 - 2 = 26. Four values of width 2 with a 1-character
  // separator take 11 cells, and 36 + 1 - 4 * 3 = 25.
  const OptValueFields& v = o->v;
  int sep = 0;
  while (!v.unit_flag && sep < 15 && v.sep[sep]) ++sep;
  int unit = 0;
  while (v.unit_flag && unit < 15 && v.sep[unit]) ++unit;
  const int per = v.per_row > 0 ? v.per_row : 1;
  return kValueEndCell + sep - per * (sep + v.width) - unit;
}

// Reads the camera's settings into g_dev and fits the page's items to them. Items and slots are
// walked in step, so the order of the child records must match the slot order.
int32_t enter_device_setup(int mon, StateDesc* sd, OptDesc* page) {
  const int ch = selected(sd);
  RTSP_ClientContext* ctx = client(ch);
  if (valid_mon(mon) && !gui(mon)) DVR_OsdClearAll(mon);
  collecting(mon, sd, kMsgCollecting);
  g_changed = 0;
  // The items let go of the texts of the last copy before it is replaced.
  OptDesc* item = page->p.child_head;
  for (int i = 0; item && i < kRtspCamSettings; ++i, item = item->next)
    if (g_dev.slot[i].options && item->v.optlist == g_dev.slot[i].options) item->v.optlist = nullptr;
  const int offered = ctx ? MENU_IpcamOps()->RTSP_ReadCamSettingsCopy(ctx, &g_dev) : 0;
  // The result is a mask with one bit per setting the camera offers; zero means there is nothing
  // to show, and the page is left with a message.
  if (offered == 0) return back_with_message(mon, sd, page, kMsgCannotGet);
  OptDesc* c = page->p.child_head;
  for (int i = 0; c && i < kRtspCamSettings; ++i, c = c->next) {
    if (c->kind != kOptValue || !c->v.arg_vec || ch >= c->v.count) continue;
    c->v.arg_idx = ch;
    // A setting that is not offered is hidden and turned back into a plain integer, so an item
    // that was a list for the last camera does not go on as one without its texts.
    if (!((offered >> i) & 1)) {
      c->disabled = c->vis_hidden = 1;
      c->v.argtype = ARGTYPE_INT;
      c->v.arg_vec[ch] = 0;
      continue;
    }
    const RTSP_CamSetting& s = g_dev.slot[i];
    c->disabled = c->vis_hidden = 0;
    c->v.arg_vec[ch] = s.value;
    c->v.argtype = s.argtype;
    c->v.arg_min = s.min;
    c->v.arg_max = s.max;
    // The list texts stay in g_dev, which is why the items release them before the next read. The
    // column is worked out last because it depends on the new width.
    if (s.argtype == kListArg) {
      c->v.opt_last = s.max;
      c->v.optlist = s.options;
      c->v.width = s.width;
      c->v.value_col = value_column(c);
    }
  }
  set_value(kOptDevApply, 0);
  if (valid_mon(mon)) DVR_OsdClearAll(mon);
  CLK_SleepMs(50);
  return 1;
}

int32_t enter(int mon, StateDesc* sd, OptDesc* o) {
  if (is(o, kOptIpCamera)) {
    stream_rule(mon, activated(selected(sd)));
    return 2;
  }
  if (is(o, kOptConnSetup)) return enter_connection(sd);
  if (is(o, kOptDeviceSearch)) return enter_search(mon, sd);
  if (is(o, kOptStatus)) {
    const int ch = selected(sd);
    // Points the six status items at the selected camera before its codec text is requested.
    for (int id = kOptIpStatusFirst; id < kOptIpStatusFirst + 6; ++id)
      if (OptDesc* s = rec(id); s && ch < s->v.count) s->v.arg_idx = ch;
    DVR_GetIPCamCodecText(sd, ch);
    return 2;
  }
  if (is(o, kOptDeviceSetup)) return enter_device_setup(mon, sd, o);
  return 2;
}

// A user name the connection record cannot hold is refused: the item shows
// the stored one again.
void apply_account(OptDesc* o, int ch, tRTSPClientConfig* cc) {
  const char* s = slot_of(o, ch);
  if (!s) return;
  // Without this test slot_out would drop the long name silently, and the item would go on showing
  // a name that was not stored.
  if (strnlen(s, static_cast<size_t>(slot_len(o, ch))) >= sizeof cc->user) {
    COM_DBG("account of ch%02d longer than %zu characters refused\n", ch, sizeof cc->user - 1);
    slot_in(o, ch, cc->user, sizeof cc->user);
    return;
  }
  slot_out(o, ch, cc->user, sizeof cc->user);
}

// Edits are gathered in g_dev and reach the camera when the apply item becomes 1. That item is set
// back to 0 first, so one confirmation sends the settings once.
int32_t apply_device_item(int mon, StateDesc* sd, OptDesc* o) {
  const int ch = selected(sd);
  RTSP_ClientContext* ctx = client(ch);
  if (!ctx || !o->v.arg_vec) return 2;
  if (is(o, kOptDevApply)) {
    if (o->v.arg_vec[0] != 1) return 2;
    o->v.arg_vec[0] = 0;
    collecting(mon, sd, kMsgRecollecting);
    if (!MENU_IpcamOps()->RTSP_ApplyCamSettingsCopy(ctx, &g_dev, g_changed))
      return back_with_message(mon, sd, o->parent, kMsgCannotSet);
    if (valid_mon(mon)) DVR_OsdClearAll(mon);
    CLK_SleepMs(50);
    return 1;
  }
  const int slot = o->id - kOptDevSetupFirst;
  if (slot < 1 || slot >= kRtspCamSettings || ch >= o->v.count) return 2;
  const int v = o->v.arg_vec[ch];
  // Compared with the last edited value, not the camera's original: changing slot 3 from 50 to 60
  // and back leaves bit 3 set, and the slot still counts as changed.
  if (v != g_dev.slot[slot].value) {
    g_dev.slot[slot].value = v;
    g_changed |= 1u << slot;
  }
  return 2;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  // Device settings are split off first because they belong to g_dev, not to the connection record
  // handled below.
  if (o->id >= kOptDevSetupFirst && o->id <= kOptDevApply) return apply_device_item(mon, sd, o);
  if (o->kind != kOptValue || !o->v.arg_vec) return 2;
  // The channel is the one the item itself points at, not the one in the select item.
  const int ch = o->v.arg_idx;
  tRTSPClientConfig* cc = conn(ch);
  if (!cc || ch < 0 || ch >= o->v.count) return 2;
  const int v = o->v.arg_vec[ch];
  const uint32_t f = cc->flags;
  if (is(o, kOptIpHost)) {
    slot_out(o, ch, cc->host, sizeof cc->host);
  } else if (is(o, kOptIpAccount)) {
    apply_account(o, ch, cc);
  } else if (is(o, kOptIpPassword)) {
    slot_out(o, ch, cc->password, sizeof cc->password);
  } else if (is(o, kOptIpModelSelect)) {
    cc->flags = with_field(f, 24, 0xFF, static_cast<uint32_t>(v));
  } else if (is(o, kOptIpAdvanced)) {
    const bool table = v == 0;
    cc->flags = table ? (f | kIpCamFlagModelTable) : (f & ~kIpCamFlagModelTable);
    set_disabled(kOptIpRtspPort, table);
    set_disabled(kOptIpProtocol, table);
    if (!table) {
      // Leaving the model table makes the port and protocol shown in the items count, so both are
      // written to the record now, without waiting for an edit of their own.
      const OptDesc* port = rec(kOptIpRtspPort);
      const OptDesc* proto = rec(kOptIpProtocol);
      if (port && port->v.arg_vec && ch < port->v.count) cc->rtsp_port = static_cast<uint16_t>(port->v.arg_vec[ch]);
      // Starts from cc->flags, not from f: f was read before the table flag was cleared and would
      // bring it back.
      if (proto && proto->v.arg_vec && ch < proto->v.count)
        cc->flags = with_field(cc->flags, 20, 0xF, static_cast<uint32_t>(proto->v.arg_vec[ch]));
    }
  } else if (is(o, kOptIpFormatSelect)) {
    // The format has two bits, 18 and 19, so values 0-3 fit.
    cc->flags = with_field(f, 18, 3, static_cast<uint32_t>(v));
    set_disabled(kOptIpKeyOnly, v == 1);
  } else if (is(o, kOptIpKeyOnly)) {
    cc->flags = v ? (f | kIpCamFlagKeyOnly) : (f & ~kIpCamFlagKeyOnly);
  } else if (is(o, kOptIpProtocol)) {
    cc->flags = with_field(f, 20, 0xF, static_cast<uint32_t>(v));
  } else if (is(o, kOptIpDome)) {
    if (tCamCfg* cam = cam_of(ch)) cam->dome_protocol = static_cast<uint8_t>(v);
    Dome_Repeat_Cmd_Set_Cfg(ch, 1, v);
  } else if (is(o, kOptIpHttpPort)) {
    cc->http_port = static_cast<uint16_t>(v);
  } else if (is(o, kOptIpRtspPort)) {
    cc->rtsp_port = static_cast<uint16_t>(v);
  } else if (is(o, kOptActivated)) {
    // An unchanged on state ends here, so a running stream is not started a second time nor a
    // stopped one stopped again.
    if (((f & kIpCamFlagOn) != 0) == (v != 0)) return 2;
    cc->flags = v ? (f | kIpCamFlagOn) : (f & ~kIpCamFlagOn);
    if (v) start_stream(mon, sd, ch);
    else stop_stream(mon, sd, ch);
  }
  return 2;
}

bool ip_item(const OptDesc* o) {
  if (!o) return false;
  const int id = o->id;
  const bool in_range = (id >= kOptIpHost && id <= kOptIpProtocol) || (id >= kOptDeviceSetup && id <= kOptCopyIpCam) ||
                        id == kOptDeviceSearch || id == kOptIpDome || id == kOptIpCamera || id == kOptIpSelect;
  // The index alone is not enough: the option must be the very record the table holds under it, so
  // another record with the same number is turned away.
  return in_range && o == rec(id);
}

}  // namespace

// Lets other code refresh the locks from a channel's stored on flag, without starting or stopping
// its stream.
void MENU_IpCamStreamRule(int mon, StateDesc*, int ch) { stream_rule(mon, activated(ch)); }

// Returns -1 for an option or event it leaves to other handlers; an event it knows but has no work
// for gives 2.
int32_t MENU_IpCamEvent(int mon, int event, StateDesc* sd, OptDesc* opt) {
  if (!ip_item(opt)) return -1;
  switch (event) {
    case kOptEvLoad:
      return load(mon, sd, opt);
    case kOptEvEnter:
      return enter(mon, sd, opt);
    case kOptEvLeave:
      // Leaving matters for the search page alone, whose device array must be released; for the
      // other items the event is passed on.
      if (!is(opt, kOptDeviceSearch)) return -1;
      free_found();
      return 2;
    case kOptEvListConfirm:
      return is(opt, kOptDeviceSearch) ? choose_device(mon, sd) : 2;
    case kOptEvApply:
      return apply(mon, sd, opt);
    case kOptEvChanged:
    case kOptEvRestore:
      // The select item's change is the camera page's: it switches pages.
      return is(opt, kOptIpSelect) ? -1 : 2;
    default:
      return 2;
  }
}
