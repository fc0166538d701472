// The front end's commands, one at a time per endpoint, under the
// user-input lock so they interleave with the key loop and not inside it.
// Whatever a local key would do goes to the key loop as a key map, and the
// command waits until the loop has taken it: one state machine per monitor,
// whichever side pressed.
#include "ui/ipc_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/playback.h"
#include "core/input_lock.h"
#include "core/web_dome.h"
#include "core/web_users.h"
#include "ui/arg_kinds.h"
#include "ui/cmd_thread.h"
#include "ui/menu_draw.h"
#include "ui/live_ops.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/opt_index.h"

namespace {

// A pressed key is a cleared bit: Esc clears bit 0 of word 0, Enter bit 2, and the split-mode map
// clears bit 9 of word 0 together with bit 21 of word 1. A map built here must start from all
// ones.
constexpr Keymap kEscPress = {0xFFFFFFFEu, 0xFFFFFFFFu};
constexpr Keymap kEnterPress = {0xFFFFFFFBu, 0xFFFFFFFFu};
constexpr Keymap kModeDirect = {0xFFFFFDFFu, 0xFFDFFFFFu};
// Active low like the keys: AddKeyMap marks a map by clearing this bit, so a map with the bit set
// reads as a local one.
constexpr uint32_t kGuiFlagBit = 1u << 20;  // word 1: the map came from the front end

// These numbers are compared with the sfidx of the monitor's current state routine, so they must
// follow the state table.
constexpr int kStateMenu = 15;
constexpr int kStatePlayback = 19;
constexpr int kStateSetMonSeq = 38;
constexpr int kStateMotionArea = 42;
constexpr int kStatePrivacyArea = 43;

constexpr int kBrandDirectDate = 14;
constexpr int kMsgDateWarning = 151, kMsg720p = 232, kMsgBncOff = 233;
constexpr uint32_t kBoxColour = 14, kBoxButtons = 0x2800;
// Each repeat runs the list's callback while the user-input lock is held, so an unbounded count
// would keep the key loop out.
constexpr int kListPageRepeatMax = 64;  // a page request from outside is bounded
constexpr const char* kDefaultUserPassword = "9339";

// Login fields the password state reads, per monitor.
char g_login_pw[kMaxMonitors][16];

tIpcPlaybackOps g_pb = {Playback_IssueCommand};
// The second entry is null by default, which is why the callers test a peer function before
// calling it.
constexpr tIpcPeerOps kPeerOps = {StateFunc_Call_Background, nullptr};
tIpcPeerOps g_peer = kPeerOps;

// -1 when the monitor has no state yet; it equals none of the state constants, so the state checks
// then refuse the command.
int state_id(const StateDesc* sd, int mon) {
  const StateRoutine* s = sd->mon[mon].cur_state;
  return s ? s->sfidx : -1;
}

// The old state has to be saved before it is overwritten: write_value_item later looks at
// prev_state to tell whether the date question has already been asked.
void enter_state(MonDesc& m, const StateRoutine* s) {
  m.prev_state = m.cur_state.load();
  m.cur_state = s;
}

// Hands a map to the key loop and waits until the loop has dispatched it.
void hand_off(tIPC_Endpoint* ep, StateDesc* sd, Keymap k) {
  // A map that was not queued will never be dispatched, so waiting for it could block this thread
  // with the lock held.
  if (AddKeyMap(ep, sd, k, __FILE__, __LINE__) < 0) return;
  // AddKeyMap got its own copy of the map, so the flag is cleared again here to make the
  // remembered map equal to the one that was queued.
  IPC_SetLastKeymap(k.w0, k.w1 & ~kGuiFlagBit);
  DVR_WaitGuiKeyDone();
}

// The release goes out only after the loop has dispatched the press, so the two cannot merge and
// the key does not stay down for the next command.
void press(tIPC_Endpoint* ep, StateDesc* sd, Keymap k) {
  hand_off(ep, sd, k);
  hand_off(ep, sd, RELEASE_KEYMAP);
}

// A callback's answer for the key loop; not waited for.
void result_map(tIPC_Endpoint* ep, StateDesc* sd, int r) {
  // Zero means there is nothing to tell the loop. Otherwise the map is the answer widened to 64
  // bits, high word first, with bit 30 of the low word set: 1 becomes {0, 0x40000001}. AddKeyMap
  // then clears bit 20, so an answer cannot use that bit.
  if (r == 0) return;
  const Keymap k = {r >= 0 ? 0u : 0xFFFFFFFFu, static_cast<uint32_t>(r) | 1u << 30};
  AddKeyMap(ep, sd, k, __FILE__, __LINE__);
}

// Pages leave by the data endpoint and channel tables by the command endpoint, whichever one the
// command came in on. An endpoint without a link serves as both.
tIPC_Endpoint* data_ep(tIPC_Endpoint* ep) { return ep->link ? &ep->link->DataIPC : ep; }
tIPC_Endpoint* cmd_ep(tIPC_Endpoint* ep) { return ep->link ? &ep->link->CommandIPC : ep; }

void send_parent_page(tIPC_Endpoint* ep, const OptDesc* rec) {
  tIPC_Endpoint* d = data_ep(ep);
  // A record at the top of the tree has no parent, and then nothing is sent.
  if (rec && rec->parent && d->IPC_SendMenuPage) d->IPC_SendMenuPage(d, rec->parent, kIPC_MenuPage, 0);
}

// The label text a record command carries (only logged).
void body_label(const tIPC_DataToServ* b, char* out, size_t cap) {
  // The text follows the record's id word. It need not be terminated, so the length stops at 80
  // bytes or at the buffer's room less one for the NUL, whichever is smaller.
  const char* p = reinterpret_cast<const char*>(b) + 4;
  const size_t n = strnlen(p, std::min<size_t>(cap - 1, 80));
  memcpy(out, p, n);
  out[n] = '\0';
}

void show_question(StateDesc* sd, int mon, int msg) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  // A language beyond the table falls back to the first one. The message number is not checked, so
  // pass only the constants above.
  const char* text = MsgTable[lang < kMsgLanguages ? lang : 0][msg];
  // The text goes in as an argument and not as the format, so a percent sign in a translation is
  // printed as it stands.
  OsdShowMessageBox(mon, 1, kBoxColour, kBoxButtons, 0, "%s", text ? text : "");
}

// Ids of the items whose change has to be confirmed through the date question before their
// callback runs.
bool date_item(int id) { return (id >= 20 && id <= 22) || (id >= 28 && id <= 31); }

// Stores the value, then runs the item's callbacks. With 0 the caller passes *r on to the key
// loop; with -1 it drops the answer, which covers both a refused body and a question that has just
// been opened.
int write_value_item(tIPC_Endpoint* ep, StateDesc* sd, uint32_t cmd, const tIPC_DataToServ* body, int* r) {
  const int mon = ep->monitor;
  MonDesc& m = sd->mon[mon];
  OptDesc* item = GetOptPtr(body->word0);
  if (!item || item->kind != kOptValue) {
    char label[81];
    body_label(body, label, sizeof label);
    COM_DBG("[%s][%d][item_type=0x%x][arg_type= 0x%x] action[0x%x]\n", label, static_cast<int>(body->word0),
            body->kind, body->arg_type, cmd);
    return -1;
  }
  if (IPC_Set_OptDesc(item, body, sd) < 0) return -1;
  // The monitor is moved to the item's page with the cursor on the item, so the callbacks and
  // later local keys see the same place as the front end.
  m.cur_node = item->parent;
  if (item->parent && OptIsPage(item->parent)) item->parent->p.cursor = item;
  if (date_item(item->id)) {
    if (cmd != kIPC_FromValueApply) return 0;
    // The first apply finds another previous state, opens the question and stops. An apply that
    // comes once the monitor has passed through StateFunc_Chgdatatime finds it in prev_state and
    // reaches the callback. One brand skips the question.
    if (DVR_GetBrandId() == kBrandDirectDate || m.prev_state.load() == &StateFunc_Chgdatatime) {
      *r = OptCall(item, mon, kOptEvApply, sd, 0);
      return 0;
    }
    COM_DBG("[%s]\n", OptName(item));
    enter_state(m, &StateFunc_Chgdatatime);
    show_question(sd, mon, kMsgDateWarning);
    return -1;
  }
  if (item->id == kOptVgaResolution) {
    if (cmd != kIPC_FromValueApply) return 0;
    // Choice 0 takes effect at once; any other asks first, choice 3 with its own message.
    if (body->value == 0) {
      *r = OptCall(item, mon, kOptEvApply, sd, 0);
      return 0;
    }
    m.redraw = 0;
    enter_state(m, &StateFunc_Chgdatatime);
    show_question(sd, mon, body->value == 3 ? kMsg720p : kMsgBncOff);
    return -1;
  }
  const ArgKind* kind = ArgKindOf(item->v.argtype);
  // The kind's own hook runs before the item's callback and also for items that have none;
  // ArgApplyChannel has the signature of such a hook.
  if (kind && kind->fe_apply) kind->fe_apply(item, sd, mon, cmd);
  if (!item->callback) return -1;
  // On an apply the callback is called twice, first with the changed event, whose answer is
  // dropped, then with the command itself. Kinds marked as actions get only the second call.
  if (cmd == kIPC_FromValueApply && !(kind && kind->action)) OptCall(item, mon, kOptEvChanged, sd, 0);
  *r = OptCall(item, mon, static_cast<int>(cmd), sd, 0);
  if (item->id == kOptSearchFrom || item->id == kOptSearchEnd) {
    // The state goes to the front end of the current monitor, which need not be the one that sent
    // the command; an index out of range falls back to monitor 0.
    const int cur = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
    tIPC* link = sd->mon[cur].ipc;
    if (link && link->CommandIPC.IPC_SendState)
      link->CommandIPC.IPC_SendState(&link->CommandIPC, sd->mon[cur].cur_state, 0, 1);
  }
  return 0;
}

// The pages that are edited in state kStateSetMonSeq; write_menu closes that state for them after
// storing.
bool seq_page(int id) {
  switch (id) {
    case 326: case 328: case 330: case 332: case 335: case 337: case 339: case 341: return true;
    default: return false;
  }
}

int write_menu(tIPC_Endpoint* ep, StateDesc* sd, uint32_t cmd, const tIPC_DataToServ* body, int* r) {
  const int mon = ep->monitor;
  OptDesc* menu = GetOptPtr(body->word0);
  if (!menu || !OptIsPage(menu) || cmd != kIPC_FromValueApply) {
    // A valid page with a command other than apply stores nothing, but its parent page is still
    // sent, so the front end has something to return to.
    COM_DBG("Error: Could not locate menu_idx[%d]command[0x%08x]\n", static_cast<int>(body->word0), cmd);
    if (!menu || !OptIsPage(menu)) return -1;
    send_parent_page(ep, menu);
    return 0;
  }
  sd->mon[mon].cur_node = menu;
  // Taken before the page is stored, so the checks below judge the state in which the user was
  // editing.
  const int st = state_id(sd, mon);
  if (IPC_Set_MenuDesc(menu, body, sd) < 0) return -1;
  if (seq_page(menu->id)) {
    if (st == kStateSetMonSeq) {
      COM_DBG("State(%d) should not be %d\n", kStateSetMonSeq, kStateSetMonSeq);
      press(ep, sd, kEscPress);
    } else {
      COM_DBG("Current statefunc=%d but should be %d\n", st, kStateSetMonSeq);
    }
  } else if (menu->id == kOptPrivacyMask || menu->id == kOptDetectArea) {
    // Esc takes the monitor out of the area editor the way a local key would. It has to be
    // dispatched before the parent page goes out below.
    if (st == kStateMotionArea || st == kStatePrivacyArea) press(ep, sd, kEscPress);
    else COM_DBG("Current statefunc=%d but should be %d\n", st, kStateMotionArea);
  } else if (menu->id == kOptCalendar) {
    *r = OptCall(menu, mon, kOptEvApply, sd, 0);
  }
  send_parent_page(ep, menu);
  return 0;
}

void enter_menu(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_Header* hdr) {
  const int mon = ep->monitor;
  MonDesc& m = sd->mon[mon];
  const int id = hdr->state.child_id;
  // The id is signed in the header, so a negative one is refused before it is converted for the
  // lookup.
  OptDesc* target = id >= 0 ? GetOptPtr(static_cast<uint32_t>(id)) : nullptr;
  if (!target || !OptIsPage(target)) {
    COM_DBG("Error Cannot get menu ptr[%d]: [%p][0x%08x]\n", id, static_cast<void*>(target),
            target ? target->kind : 0xFFFFFFFFu);
    return;
  }
  if (state_id(sd, mon) != kStateMenu) {
    COM_DBG("Warning not in StateFunc_Menu!! (%d)\n", state_id(sd, mon));
    return;
  }
  OptDesc* cur = m.cur_node;
  // The page being left gets its leave event only when the target lies outside it; going deeper
  // into the same branch keeps it open.
  if (cur && cur != target && !IsOptAncestor(cur, target)) OptCall(cur, mon, kOptEvLeave, sd, 0);
  COM_DBG("%s %d[%s] menu\n", "ENTER", id, OptName(target));
  // The monitor is placed on the target's parent with the cursor on the target, and then Enter
  // opens it through the key loop. Both must be set before the press, since Enter acts on them.
  m.cur_node = target->parent;
  SetOptCursorPath(target);
  press(ep, sd, kEnterPress);
}

void leave_menu(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_Header* hdr) {
  if (!sd->mon[ep->monitor].cur_node) {
    COM_DBG("Local menu == NULL\n");
    return;
  }
  COM_DBG("%s %d menu\n", "EXIT", hdr->state.child_id);
  // The local menu steps back first; the page sent afterwards belongs to the record named by
  // menu_id, while child_id is only logged.
  press(ep, sd, kEscPress);
  const int id = hdr->state.menu_id;
  const OptDesc* rec = id >= 0 ? GetOptPtr(static_cast<uint32_t>(id)) : nullptr;
  if (rec && rec->parent) {
    COM_DBG("\n");
    send_parent_page(ep, rec);
  }
}

// Rebuilds the whole account table: the rows the front end sent, then default accounts up to the
// built-in slot, then the built-in one. The web users are exported last, from the finished table.
void save_accounts(StateDesc* sd, const tIPC_DataToServ* body) {
  if (!sd->pCfg) return;
  auto* users = reinterpret_cast<tUserRecord*>(sd->pCfg->raw + kCfgUsers);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(body) + kIPC_AccountListOff;
  for (int i = 0; i < kIPC_AccountCount; ++i) {
    tIPC_AccountEntry e;
    // Copied out because the list starts at a byte offset in the body, where an entry need not be
    // aligned.
    memcpy(&e, in + sizeof e * i, sizeof e);
    tUserRecord u;
    memcpy(&u, e.account, sizeof u);
    // The texts are fixed fields: always terminated, whatever came in.
    u.name[sizeof u.name - 1] = '\0';
    u.password[sizeof u.password - 1] = '\0';
    users[i] = u;
  }
  // Rows the body does not carry are reset to "user" plus their index and the default password;
  // they do not keep their old contents.
  for (int i = kIPC_AccountCount; i < kCfgBuiltinUser; ++i) {
    tUserRecord u{};
    u.account = static_cast<u8>(i);
    snprintf(u.name, sizeof u.name, "user%d", i);
    snprintf(u.password, sizeof u.password, "%s", kDefaultUserPassword);
    users[i] = u;
  }
  // This slot takes nothing from the body, so the front end cannot change the built-in account.
  CFG_BuiltinAccount(&users[kCfgBuiltinUser]);
  DVR_ExportWebUsers(sd, 0);
}

void dome_preset(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_DataToServ* body) {
  const int mon = ep->monitor;
  const int ch = sd->mon[mon].single_ch_idx;
  // With no single channel shown the index is negative and there is no camera record; the dome
  // call is then skipped, but Esc is still pressed.
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  const int preset = static_cast<int>(body->value);
  int func = 0;
  switch (body->u.f.value2) {
    case 1: printf("[%s() %d] Set Dome Preset %d\n", __func__, __LINE__, preset), func = 6; break;
    case 2: printf("[%s() %d] Go Dome Preset %d\n", __func__, __LINE__, preset), func = 7; break;
    case 3: printf("[%s() %d] TODO: Run Dome Tour %d\n", __func__, __LINE__, preset), func = 24; break;
    default: break;
  }
  if (func && cam && sd->pCfg && CORE_DomeOps()->Dome_Decipher) {
    // The record the menu's preset page builds: the camera's protocol and
    // address, the preset as the set point, path 2 and the controller word.
    tDomeCall call{};
    call.source = kDomeSourcePanel;
    call.cam = ch;
    call.func = func;
    call.block[kDomeWordType] = cam[kCamDomeProtocol];
    call.block[kDomeWordId] = cam[kCamDomeAddress];
    call.block[kDomeWordSetPoint] = preset;
    call.two = 2;
    const bool big = sd->model_id == 0x60 || sd->model_id == 0x68;
    // Path 1 needs both one of the two models and one of the two brands; every other combination
    // takes path 3.
    call.path = big && (sd->brand_id == 2 || sd->brand_id == 7) ? 1 : 3;
    call.path_word = rd_be32(sd->pCfg->raw, kCfgRs485Set);
    // The network cameras are the last total_ipcam channels: with 32 channels and 8 of them
    // network ones, channel 24 is the first to get its record attached.
    if (ch >= sd->total_chnr - sd->total_ipcam) call.ip_cam = sd->pCfg->raw + CFG_IpCamOff(ch);
    CORE_DomeOps()->Dome_Decipher(&call);
  }
  const OptDesc* cur = sd->mon[mon].cur_node;
  COM_DBG("$$$$$$$$$$$$$$$$$$$$$$$$$$[%d][%d]\n", state_id(sd, mon), cur ? cur->id : -1);
  press(ep, sd, kEscPress);
}

void list_confirm(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_DataToServ* body, int* r) {
  const int mon = ep->monitor;
  if (body->kind != kOptListPage) {
    char label[81];
    body_label(body, label, sizeof label);
    COM_DBG("[%s][type= 0x%x] action[0x%x]\n", label, body->kind, kIPC_FromListConfirm);
    return;
  }
  OptDesc* list = GetOptPtr(body->word0);
  if (!list || list->kind != kOptListPage) {
    COM_DBG("Error Cannot get listmenu ptr[%d]\n", static_cast<int>(body->word0));
    return;
  }
  sd->mon[mon].cur_node = list;
  // These two lists carry bodies of their own layout, so they must branch off before IPC_Set_List.
  // They leave the answer at 0, so no result map follows.
  if (list->id == kOptAccounts) return save_accounts(sd, body);
  if (list->id == kOptDomePreset) return dome_preset(ep, sd, body);
  if (IPC_Set_List(body, sd) < 0) return;
  if (list->callback) {
    COM_DBG("ListMenu[%s] - LIST_CONFIRM\n", OptName(list));
    *r = OptCall(list, mon, kOptEvListConfirm, sd, 0);
  }
  if (list->id == kOptWireless) send_parent_page(ep, list);
}

void list_page(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_DataToServ* body, int* r) {
  const int mon = ep->monitor;
  OptDesc* list = GetOptPtr(body->word0);
  OptDesc* cur = sd->mon[mon].cur_node;
  // Paging acts on the shared curr_list, so it is accepted only for the list this monitor stands
  // on.
  if (!list || list != cur) {
    COM_DBG("Error: CurrMenu[%s] plsmenu[%s]\n", OptName(cur), OptName(list));
    return;
  }
  ListDesc* l = sd->curr_list;
  if (!list->callback || !l || !l->paged) return;
  l->page_req = static_cast<int32_t>(body->word1);
  // Zero counts as one, and so does a word above the signed range, which turns negative in the
  // cast; 200 becomes 64.
  const int n = std::clamp<int>(static_cast<int>(body->word2), 1, kListPageRepeatMax);
  for (int i = 0; i < n; ++i) {
    OptCall(list, mon, kOptEvListPage, sd, 0);
    // Stops early once the callback reports position 1 for request 0, or position 2 for any other
    // request, so a large count does not repeat in vain.
    if ((l->page_pos == 1 && l->page_req == 0) || (l->page_pos == 2 && l->page_req != 0)) break;
  }
  *r = 1;
}

void login(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_Header* hdr, const tIPC_DataToServ* body) {
  // The field may fill all its bytes without a terminator; the extra zeroed byte ends the text.
  char user[sizeof body->u.login.user + 1] = {};
  memcpy(user, body->u.login.user, sizeof body->u.login.user);
  user[strnlen(user, sizeof user - 1)] = '\0';
  // The password never reaches the log.
  COM_DBG("IPC_PACKET_COMMAND_TO_SERVER_LOGIN: (%s,%s)\n", user, "***");
  MonDesc& m = sd->mon[ep->monitor];
  // Accepted only while the monitor stands on the user-name item, so a late or repeated login
  // cannot throw another page into the password state.
  if (!m.cur_node || m.cur_node->id != kOptInputUserName) {
    COM_DBG("Error: routine should be %d but it's at %d\n", 16, hdr->state.state_id);
    return;
  }
  // State, name and password are all in place before Enter is pressed, because the password state
  // handles that key and reads them.
  enter_state(m, &StateFunc_PasswdVerify);
  snprintf(m.user_name, sizeof m.user_name, "%s", user);
  char* pw = g_login_pw[ep->monitor];
  const size_t n = strnlen(body->u.login.password, sizeof body->u.login.password);
  // Cut to 15 characters so that the terminator fits.
  const size_t keep = std::min(n, sizeof g_login_pw[0] - 1);
  memcpy(pw, body->u.login.password, keep);
  pw[keep] = '\0';
  press(ep, sd, kEnterPress);
}

// One run of bytes per command, copied from the body's tables.
struct TableBytes {
  bool entries;  // entry bytes of every channel
  // Only the channels the unit has, at most kMaxChannels; otherwise all kMaxChannels are written.
  bool below_count;
  // Offsets inside a channel's entry; both are used whenever entries is set, so such a row must
  // not hold -1 here.
  int entry_bytes[2];
  int tail_bytes[3];  // bytes 128-143 of the first table, -1 unused
};

int write_ch_tables(StateDesc* sd, uint32_t cmd, const tIPC_DataToServ* body) {
  // Refused with 0 while any monitor is inside a menu, that is, on a record other than the one
  // with id 0.
  for (int mon = 0; mon < kMaxMonitors; ++mon) {
    const OptDesc* cur = sd->mon[mon].cur_node;
    if (cur && cur->id != 0) {
      COM_DBG("DVR monitor[%d/%d] in menu\n", mon, kMaxMonitors);
      return 0;
    }
  }
  static const TableBytes kTable[8] = {
      {true, true, {0, 1}, {138, -1, -1}}, {true, false, {2, 3}, {138, -1, -1}},
      {false, false, {-1, -1}, {138, 128, 129}}, {false, false, {-1, -1}, {130, 131, -1}},
      {false, false, {-1, -1}, {132, 133, -1}}, {false, false, {-1, -1}, {134, 135, -1}},
      {true, false, {4, 5}, {-1, -1, -1}}, {false, false, {-1, -1}, {136, 137, -1}},
  };
  // The range check in IPC_Command_Action bounds this index, so the command range must not outgrow
  // the eight rows.
  const TableBytes& t = kTable[cmd - kIPC_FromChTablesFirst];
  const uint8_t* in = reinterpret_cast<const uint8_t*>(body);
  int changed = 0;
  // Counts only bytes that differ, so sending the same tables again does not cause a save.
  auto copy = [&](uint8_t* dst, size_t in_off) {
    if (*dst != in[in_off]) ++changed;
    *dst = in[in_off];
  };
  // The bytes after the entries are taken from the first table alone and sit at the same offset in
  // the body.
  uint8_t* first = DVR_GetChKeyMaskTable(0);
  for (int b : t.tail_bytes)
    if (b >= 0 && first) copy(first + b, static_cast<size_t>(b));
  if (t.entries) {
    const int chs = t.below_count ? std::min<int>(sd->total_chnr, kMaxChannels) : kMaxChannels;
    for (int ch = 0; ch < chs; ++ch) {
      uint8_t* tbl = DVR_GetChKeyMaskTable(static_cast<unsigned>(ch));
      if (!tbl) continue;
      // Each table holds 16 entries, so channel 17 is entry 1 of the second table and its bytes
      // start at 144 + kKeyMaskSize in the body.
      const size_t entry = kKeyMaskSize * static_cast<size_t>(ch % 16);
      const size_t in_base = (ch < 16 ? 0 : kChTableSize) + entry;
      for (int b : t.entry_bytes) copy(tbl + entry + b, in_base + static_cast<size_t>(b));
    }
  }
  if (changed) SaveAllCurrentConfig();
  return changed;
}

}  // namespace

// A channel pick from the front end shows its channel full screen, and the
// page follows that channel.
void ArgApplyChannel(OptDesc* item, StateDesc* sd, int mon, uint32_t cmd) {
  // Must come first: the channel index read on the next line is the one this call has set.
  DVR_Set_Full_Screen(item, sd, mon, static_cast<int>(cmd));
  // The column item counts three positions to a channel, so channel 5 is position 15.
  const int ch = sd->mon[mon].single_ch_idx * (item->id == kOptColumnPick ? 3 : 1);
  if (g_peer.Set_SubMenuArgIdx) g_peer.Set_SubMenuArgIdx(mon, sd, item, ch);
}

// The caller gets the live table and may replace its entries; the reset puts the defaults back.
tIpcPlaybackOps* IPC_PlaybackOps() { return &g_pb; }
void IPC_ResetPlaybackOps() { g_pb = {Playback_IssueCommand}; }
tIpcPeerOps* IPC_PeerOps() { return &g_peer; }
void IPC_ResetPeerOps() { g_peer = kPeerOps; }

// A monitor out of range gets an empty text and not a null pointer.
const char* IPC_LoginPassword(int mon) { return mon >= 0 && mon < kMaxMonitors ? g_login_pw[mon] : ""; }

// Every map this code queues passes here, so this is the one place that marks it as the front
// end's. The file and line are the caller's, for the log; the result is the endpoint's own, or -1
// when nothing could be queued.
int AddKeyMap(tIPC_Endpoint* ep, StateDesc* sd, Keymap map, const char* file, int line) {
  if (!ep) {
    printf("%s,%d: %s is NULL\n", file, line, "thread");
    return -1;
  }
  if (!ep->DVR_PutKeymap) {
    printf("%s,%d: %s is NULL\n", file, line, "AddKeyMap");
    return -1;
  }
  map.w1 &= ~kGuiFlagBit;
  return ep->DVR_PutKeymap(sd, map);
}

int IPC_ResendLastKeymap(tIPC_Endpoint* ep, StateDesc* sd) {
  // Both words hold a harmless release before IPC_LastKeymap is given their addresses. The map is
  // queued without waiting for its dispatch.
  Keymap k = RELEASE_KEYMAP;
  IPC_LastKeymap(&k.w0, &k.w1);
  return AddKeyMap(ep, sd, k, __FILE__, __LINE__);
}

// Returns -1 only when the header, endpoint or monitor is unusable. A command that is refused,
// unknown or lacks its body still gives 0, with the reason at most in the log.
int IPC_Command_Action(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_Header* hdr, const tIPC_DataToServ* body) {
  if (!hdr || !ep) {
    COM_DBG("Error: pQdata==NULL\n");
    return -1;
  }
  if (!sd) sd = DVR_GetStateDesc();
  const uint32_t cmd = hdr->command;
  const int mon = ep->monitor;
  if (mon < 0 || mon >= kMaxMonitors) return -1;
  MonDesc& m = sd->mon[mon];
  // From here to the unlock at the end each case must leave by break; a return would keep the key
  // loop locked out.
  DVR_LockUserInput("IPC_Command_Action");
  int r = 0;
  switch (cmd) {
    case kIPC_FromKeyCode:
      if (body && ep->DVR_KeyCodeToKeymap) {
        // Only the low byte is the key code. It is played as a press and then a release.
        const int code = static_cast<uint8_t>(body->word0);
        ep->DVR_KeyCodeToKeymap(sd, code, 1);
        ep->DVR_KeyCodeToKeymap(sd, code, 0);
      }
      break;
    case kIPC_FromKeymap:
      // Passed on as it came, with no release added: a sender of raw maps has to send its own.
      if (body) hand_off(ep, sd, Keymap{body->word0, body->word1});
      break;
    case kIPC_FromSplitMode: {
      const int st = state_id(sd, mon);
      if (st != kStateLiveIdx && st != kStatePlayback) {
        COM_DBG("Discard direct mode on [%d] state\n", st);
        break;
      }
      if (!body || static_cast<int32_t>(body->word0) < 0 || static_cast<int32_t>(body->word0) >= m.layout_cnt) {
        COM_DBG("Discard direct mode [%d] of [%d]\n", body ? static_cast<int>(body->word0) : -1, m.layout_cnt);
        break;
      }
      m.saved_sp_mode = m.sp_mode_idx;
      // The page has to be set before the keys, because the press returns only after the loop has
      // dispatched them.
      SetPendingSplitPage(static_cast<int>(body->word0));
      press(ep, sd, kModeDirect);
      break;
    }
    case kIPC_FromCallChannels:
      if (!body) break;
      for (int ch = 0; ch < 16; ++ch) {
        if (!(sd->analog_mask >> ch & 1)) continue;
        // A channel is called when none of the body's bits is set in its mask: with word 0 of the
        // mask at 0xFFFFFFFE, a body of {1, 0} matches and {2, 0} does not. An all-zero body
        // matches every analog channel.
        const Keymap& k = sd->chkey_mask[ch];
        if ((k.w0 & body->word0) == 0 && (k.w1 & body->word1) == 0 && g_peer.StateFunc_Call_Background)
          g_peer.StateFunc_Call_Background(ch, sd);
      }
      break;
    case kIPC_FromCallSeq:
      if (g_peer.StateFunc_Call_Background) g_peer.StateFunc_Call_Background(0xff, sd);
      break;
    case kIPC_FromMenuEnter:
      enter_menu(ep, sd, hdr);
      break;
    case kIPC_FromMenuLeave:
      leave_menu(ep, sd, hdr);
      break;
    case kIPC_FromValueChanged:
    case kIPC_FromValueApply:
    case kIPC_FromValueRestore:
      if (!body) break;
      // The body's kind only picks the writer; each writer looks the record up by id and checks
      // its real kind again.
      if (body->kind == kOptValue) {
        if (write_value_item(ep, sd, cmd, body, &r) < 0) r = 0;
      } else if (body->kind == kOptSubmenu) {
        if (write_menu(ep, sd, cmd, body, &r) < 0) r = 0;
      }
      result_map(ep, sd, r);
      break;
    // Accepted and ignored, so they do not end up in the log as unknown commands.
    case kIPC_FromListUp:
    case kIPC_FromListDown:
      break;
    case kIPC_FromListConfirm:
      if (!body) break;
      list_confirm(ep, sd, body, &r);
      result_map(ep, sd, r);
      break;
    case kIPC_FromListPage:
      if (!body) break;
      list_page(ep, sd, body, &r);
      result_map(ep, sd, r);
      break;
    case kIPC_FromLogin:
      if (body) login(ep, sd, hdr, body);
      break;
    case kIPC_FromAskChTables: {
      tIPC_Endpoint* c = cmd_ep(ep);
      if (c->IPC_SendChTables) c->IPC_SendChTables(c, kIPC_ChTables, 0);
      break;
    }
    case kIPC_FromNoop:
      // With a single active monitor nothing is sent at all.
      if (sd->active_mon_cnt >= 2) hand_off(ep, sd, RELEASE_KEYMAP);
      break;
    case kIPC_FromPtzSpeed: {
      if (!body) break;
      uint32_t speed = body->word0;
      // Out of range means full speed, not the nearest limit: 0 gives 100 and so does 250. The
      // result fits the record's byte.
      if (speed < 1 || speed > 100) speed = 100;
      const int ch = m.single_ch_idx;
      uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
      if (cam) cam[kCamPtzSpeed] = static_cast<uint8_t>(speed);
      break;
    }
    default:
      // The table commands are consecutive numbers, so they are recognised by range and told apart
      // by the row they select.
      if (cmd >= kIPC_FromChTablesFirst && cmd <= kIPC_FromChTablesLast) {
        if (body) write_ch_tables(sd, cmd, body);
        break;
      }
      COM_DBG("[%s]:Unknown command Recv'd[0x%08x][%u]\n", ep->path, cmd, cmd);
      break;
  }
  DVR_UnlockUserInput("IPC_Command_Action");
  return 0;
}
